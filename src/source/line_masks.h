// Where the blanks and quotes of a line lie, as bits: the fields of a line are then found with a
// few bit operations instead of a test per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace prodisk {

// The bytes one set of masks covers.
inline constexpr size_t kMaskedBytes = 64;

// Bit i tells about byte i of a line.
struct LineMasks {
  uint64_t blanks = 0;  // spaces and tabs
  uint64_t double_quotes = 0;
  uint64_t single_quotes = 0;
};

// The masks of the first min(size, 64) bytes at `line`; the bits past them are clear. The line
// lies in a text that ends at `text_end`: where 64 bytes are left in it, they are read at once with
// vector instructions, past the end of the line too.
LineMasks line_masks(const char* line, size_t size, const char* text_end);

// The same, a byte at a time: what hosts without vector instructions use, and what the vector
// version is tested against.
LineMasks line_masks_bytewise(const char* line, size_t size);

// How many times `byte` occurs in `text`.
size_t count_byte(std::string_view text, char byte);

}  // namespace prodisk
