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
    std::memset(copy + count, 0, kMaskedBytes - count);
    from = copy;
  }
  LineMasks masks;
  const size_t parts = (std::min(size, kMaskedBytes) + 15) / 16;
  for (size_t part = 0; part < parts; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + part * 16));
    const unsigned shift = static_cast<unsigned>(part * 16);
    masks.blanks |= (equal_bits(bytes, ' ') | equal_bits(bytes, '\t')) << shift;
    masks.double_quotes |= equal_bits(bytes, '"') << shift;
    masks.single_quotes |= equal_bits(bytes, '\'') << shift;
  }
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
  const size_t size =
      feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - line) : count;
  masks = line_masks_bytewise(line, size);
  return size;
}

size_t count_byte(std::string_view text, char byte) {
  const char* at = text.data();
  const char* const end = at + text.size();
  size_t count = 0;
#if defined(__SSE2__)
  // Each of 16 byte counters takes at most 255 matches before they are added up.
  const __m128i wanted = _mm_set1_epi8(byte);
  while (end - at >= 16) {
    __m128i counters = _mm_setzero_si128();
    for (int round = 0; round < 255 && end - at >= 16; ++round, at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, wanted));  // a match is -1
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; at != end; ++at) count += *at == byte ? 1 : 0;
  return count;
}

}  // namespace prodisk
