/*
 * Turns at most the first 64 bytes of a line into three bit sets. With SSE2, line_masks compares
 * 16 bytes at a time and trims the surplus bits at the end; without it, the bytewise loop does the
 * work. mask_line_bytewise finds the line feed first, then runs that loop on the bytes before it.
 */
#include "source/line_masks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace prodisk {

using line_mask_detail::first_bits;
#if defined(__SSE2__)
using line_mask_detail::equal_bits;
#endif

LineMasks line_masks_bytewise(const char* line, size_t size) {
  LineMasks masks;
  const size_t count = std::min(size, kMaskedBytes);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    switch (line[i]) {
      case ' ':
      case '\t':
        masks.blanks |= bit;
        break;
      case '"':
        masks.double_quotes |= bit;
        break;
      case '\'':
        masks.single_quotes |= bit;
        break;
      default:
        break;
    }
  }
  return masks;
}

LineMasks line_masks(const char* line, size_t size, const char* text_end) {
#if defined(__SSE2__)
  alignas(16) char copy[kMaskedBytes];
  const char* from = line;
  if (text_end - line < static_cast<ptrdiff_t>(kMaskedBytes)) {
    // Too near the end of the text to read 64 bytes: the line's bytes go to a copy first.
    const size_t count = std::min(size, kMaskedBytes);
    std::memcpy(copy, line, count);
    // Zeros match none of the characters compared, and the loads below may reach past count.
    std::memset(copy + count, 0, kMaskedBytes - count);
    from = copy;
  }
  LineMasks masks;
  // Rounded up: a 20-byte line takes (20 + 15) / 16 = 2 loads, so 12 bytes past its end are
  // compared too.
  const size_t parts = (std::min(size, kMaskedBytes) + 15) / 16;
  for (size_t part = 0; part < parts; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + part * 16));
    const unsigned shift = static_cast<unsigned>(part * 16);
    masks.blanks |= (equal_bits(bytes, ' ') | equal_bits(bytes, '\t')) << shift;
    masks.double_quotes |= equal_bits(bytes, '"') << shift;
    masks.single_quotes |= equal_bits(bytes, '\'') << shift;
  }
  // Drops matches from beyond the line: a size of 20 keeps bits 0 to 19.
  const uint64_t kept = first_bits(size);
  masks.blanks &= kept;
  masks.double_quotes &= kept;
  masks.single_quotes &= kept;
  return masks;
#else
  (void)text_end;
  return line_masks_bytewise(line, size);
#endif
}

size_t mask_line_bytewise(const char* line, const char* text_end, LineMasks& masks) {
  const size_t count = std::min(static_cast<size_t>(text_end - line), kMaskedBytes);
  const void* feed = std::memchr(line, '\n', count);
  // Without a line feed the length is count, so 64 means the line may go on.
  const size_t size =
      feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - line) : count;
  masks = line_masks_bytewise(line, size);
  return size;
}

}  // namespace prodisk
