// Where the blanks and quotes of a line lie, as bits: the fields of a line are then found with a
// few bit operations instead of a test per byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The masks of the line that starts at `line`, in a text that ends at `text_end`, and where the
// line ends: the bytes are read 16 at a time until its line feed or the end of the text shows,
// 64 at most. Gives the line's length (without its line feed; bits past it clear) when it ends
// within the first 64 bytes, else kMaskedBytes with the masks of those bytes.
inline size_t mask_line(const char* line, const char* text_end, LineMasks& masks);
size_t mask_line_bytewise(const char* line, const char* text_end, LineMasks& masks);

// The masks of the whole blocks of 64 bytes of a text, read once for all its lines: bit i of
// word k tells about byte 64k + i. Blanks are spaces and tabs; stops are line feeds and quotes,
// where a line without quotes ends. The bytes of a last, partial block get none.
void mask_blocks(const char* text, size_t size, uint64_t* blanks, uint64_t* stops);
void mask_blocks_bytewise(const char* text, size_t size, uint64_t* blanks, uint64_t* stops);

// The same masks, kept from text to text, and read from any byte on.
class TextMasks {
 public:
  // Room for the masks of a text of `size` bytes, made now rather than at the first read.
  void reserve(size_t size) {
    blanks_.reserve(size / kMaskedBytes);
    stops_.reserve(size / kMaskedBytes);
  }
  // Masks the size / 64 whole blocks of `text`.
  void read(const char* text, size_t size) {
    const size_t blocks = size / kMaskedBytes;
    if (blanks_.size() < blocks) {
      blanks_.resize(blocks);
      stops_.resize(blocks);
    }
    mask_blocks(text, size, blanks_.data(), stops_.data());
  }
  // The masks' bits from byte `pos` on, in a text whose blocks reach 64 bytes past pos + 64: those
  // of the next kSeen bytes at least; a bit past them tells about its byte, or is clear.
  static constexpr size_t kSeen = kMaskedBytes - 7;
  uint64_t blanks_from(size_t pos) const { return bits_from(blanks_.data(), pos); }
  uint64_t stops_from(size_t pos) const { return bits_from(stops_.data(), pos); }

 private:
  static uint64_t bits_from(const uint64_t* mask, size_t pos) {
    if constexpr (std::endian::native == std::endian::little) {
      // The eight bytes of the mask from the one that holds bit `pos`: one load.
      uint64_t bits;
      std::memcpy(&bits, reinterpret_cast<const char*>(mask) + pos / 8, sizeof bits);
      return bits >> (pos % 8);
    } else {
      const size_t shift = pos % kMaskedBytes;
      const uint64_t high = mask[pos / kMaskedBytes + 1];
      return (mask[pos / kMaskedBytes] >> shift) | (high << 1 << (63 - shift));
    }
  }

  std::vector<uint64_t> blanks_;
  std::vector<uint64_t> stops_;
};

// The rest is read by every line of a text, and is inline.
namespace line_mask_detail {

inline uint64_t first_bits(size_t count) {
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

#if defined(__SSE2__)
// Bit i for each byte i of the 16 at `at` that equals `byte`.
inline uint64_t equal_bits(__m128i bytes, char byte) {
  return static_cast<uint64_t>(
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)))));
}
#endif

}  // namespace line_mask_detail

inline size_t mask_line(const char* line, const char* text_end, LineMasks& masks) {
#if defined(__SSE2__)
  using line_mask_detail::equal_bits;
  using line_mask_detail::first_bits;
  alignas(16) char copy[kMaskedBytes];
  const char* from = line;
  const size_t left = static_cast<size_t>(text_end - line);
  if (left < kMaskedBytes) {
    // Too near the end of the text to read 64 bytes: a copy, where line feeds stand for the
    // bytes past the end so that the line ends there.
    std::memcpy(copy, line, left);
    std::memset(copy + left, '\n', kMaskedBytes - left);
    from = copy;
  }
  masks = LineMasks{};
  for (unsigned shift = 0; shift < kMaskedBytes; shift += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + shift));
    masks.blanks |= (equal_bits(bytes, ' ') | equal_bits(bytes, '\t')) << shift;
    masks.double_quotes |= equal_bits(bytes, '"') << shift;
    masks.single_quotes |= equal_bits(bytes, '\'') << shift;
    const uint64_t feeds = equal_bits(bytes, '\n');
    if (feeds != 0) {
      const size_t size = shift + static_cast<size_t>(std::countr_zero(feeds));
      const uint64_t kept = first_bits(size);
      masks.blanks &= kept;
      masks.double_quotes &= kept;
      masks.single_quotes &= kept;
      return size;
    }
  }
  return kMaskedBytes;
#else
  return mask_line_bytewise(line, text_end, masks);
#endif
}

}  // namespace prodisk
