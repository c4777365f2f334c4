/*
 * Turns text into 64-bit masks in which bit i stands for byte i, so that blanks, quotes and line
 * feeds can be found with bit operations instead of a loop over characters. Two functions work on
 * the start of one line, up to 64 bytes of it, and two on a whole text in blocks of 64. Where SSE2
 * is there, 16 bytes are compared at a time; otherwise the bytewise functions do the work, with
 * the same masks as the result.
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
    // The loop below loads 16 bytes at a time and may go past the line's end, so the rest of the
    // copy needs defined bytes.
    std::memset(copy + count, 0, kMaskedBytes - count);
    from = copy;
  }
  LineMasks masks;
  // Rounded up to whole loads: a line of 20 bytes takes two and reads 32 bytes.
  const size_t parts = (std::min(size, kMaskedBytes) + 15) / 16;
  for (size_t part = 0; part < parts; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + part * 16));
    const unsigned shift = static_cast<unsigned>(part * 16);
    masks.blanks |= (equal_bits(bytes, ' ') | equal_bits(bytes, '\t')) << shift;
    masks.double_quotes |= equal_bits(bytes, '"') << shift;
    masks.single_quotes |= equal_bits(bytes, '\'') << shift;
  }
  // The last load may have matched bytes after the line, such as bits 20 to 31 for a line of 20
  // bytes; they are dropped here.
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

// Finds the line's end itself and returns its length without the feed, at most 64. For "a b", a
// feed and more text, it returns 3 with blanks equal to 2. A result of 64 means that no feed was
// among those bytes.
size_t mask_line_bytewise(const char* line, const char* text_end, LineMasks& masks) {
  const size_t count = std::min(static_cast<size_t>(text_end - line), kMaskedBytes);
  const void* feed = std::memchr(line, '\n', count);
  const size_t size =
      feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - line) : count;
  masks = line_masks_bytewise(line, size);
  return size;
}

void mask_blocks_bytewise(const char* text, size_t size, uint64_t* blanks, uint64_t* stops) {
  // Only whole blocks are masked: for 130 bytes two masks are written to each array, and the last
  // 2 bytes are left to the caller.
  for (size_t block = 0; block < size / kMaskedBytes; ++block) {
    blanks[block] = 0;
    stops[block] = 0;
    for (size_t i = 0; i < kMaskedBytes; ++i) {
      const char c = text[block * kMaskedBytes + i];
      const uint64_t bit = uint64_t{1} << i;
      if (c == ' ' || c == '\t') blanks[block] |= bit;
      if (c == '\n' || c == '"' || c == '\'') stops[block] |= bit;
    }
  }
}

void mask_blocks(const char* text, size_t size, uint64_t* blanks, uint64_t* stops) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i double_quote = _mm_set1_epi8('"');
  const __m128i single_quote = _mm_set1_epi8('\'');
  auto bits = [](__m128i matches) {
    // Widened to 64 bits before the shift, which goes up to 48 and would not fit a 32-bit value.
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(matches)));
  };
  for (size_t block = 0; block < size / kMaskedBytes; ++block) {
    uint64_t block_blanks = 0;
    uint64_t block_stops = 0;
    for (unsigned part = 0; part < kMaskedBytes / 16; ++part) {
      const __m128i bytes = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(text + block * kMaskedBytes + part * 16));
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab));
      const __m128i stop = _mm_or_si128(
          _mm_cmpeq_epi8(bytes, feed),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, double_quote), _mm_cmpeq_epi8(bytes, single_quote)));
      block_blanks |= bits(blank) << (part * 16);
      block_stops |= bits(stop) << (part * 16);
    }
    blanks[block] = block_blanks;
    stops[block] = block_stops;
  }
#else
  mask_blocks_bytewise(text, size, blanks, stops);
#endif
}

}  // namespace prodisk
