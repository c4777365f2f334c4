#include "source/line_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace prodisk {
namespace {

// A text of fewer than `longest` bytes drawn from `alphabet`.
std::string random_text(std::mt19937& random, const std::string& alphabet, size_t longest) {
  std::string text(random() % longest, ' ');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}

// The masks read 64 bytes at once where the text allows it and copy the line first near the end
// of the text: both agree with the byte-by-byte reading, for lines of every length at every
// distance from the end of the text.
TEST(LineMasks, AgreeWithTheBytewiseReading) {
  std::mt19937 random(5);
  const std::string alphabet = std::string("A \t\"';*\xA0\x89\xA2\xA7\x22\x20\x09", 15) + '\0';
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(random, alphabet, 150);
    const size_t start = text.empty() ? 0 : random() % text.size();
    const size_t size = random() % (text.size() - start + 1);
    const char* line = text.data() + start;
    SCOPED_TRACE(testing::PrintToString(text) + " from " + std::to_string(start) + ", " +
                 std::to_string(size) + " bytes");
    const LineMasks fast = line_masks(line, size, text.data() + text.size());
    const LineMasks slow = line_masks_bytewise(line, size);
    EXPECT_EQ(fast.blanks, slow.blanks);
    EXPECT_EQ(fast.double_quotes, slow.double_quotes);
    EXPECT_EQ(fast.single_quotes, slow.single_quotes);
  }
}

// Finding where a line ends while its masks are read: the same as a byte at a time, for lines
// that end at a line feed or at the end of the text within the 64 bytes, or go on past them.
TEST(LineMasks, MaskLineFindsTheEndAsTheBytewiseReading) {
  std::mt19937 random(6);
  const std::string alphabet = std::string("A \t\"';*\n\xA0\x8A", 10) + '\0';
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 150 + 1, ' ');
    for (char& c : text) c = random() % 8 == 0 ? alphabet[random() % alphabet.size()] : 'x';
    const size_t start = random() % text.size();
    SCOPED_TRACE(testing::PrintToString(text) + " from " + std::to_string(start));
    LineMasks fast;
    LineMasks slow;
    const char* end = text.data() + text.size();
    EXPECT_EQ(mask_line(text.data() + start, end, fast),
              mask_line_bytewise(text.data() + start, end, slow));
    EXPECT_EQ(fast.blanks, slow.blanks);
    EXPECT_EQ(fast.double_quotes, slow.double_quotes);
    EXPECT_EQ(fast.single_quotes, slow.single_quotes);
  }
}

// The masks of a whole text agree with the byte-by-byte reading, and read from any byte on they
// give the bits of the bytes from there: at least TextMasks::kSeen of them; past those, a bit is
// clear or tells about its byte.
TEST(LineMasks, TextMasksAgreeWithTheBytewiseReading) {
  std::mt19937 random(7);
  const std::string alphabet = std::string("A \t\"';\n\xA0\x8A\xA2", 9) + '\0';
  for (int i = 0; i < 200; ++i) {
    const std::string text = random_text(random, alphabet, 1000);
    SCOPED_TRACE(testing::PrintToString(text));
    const size_t blocks = text.size() / kMaskedBytes;
    std::vector<uint64_t> blanks(blocks), stops(blocks), slow_blanks(blocks), slow_stops(blocks);
    mask_blocks(text.data(), text.size(), blanks.data(), stops.data());
    mask_blocks_bytewise(text.data(), text.size(), slow_blanks.data(), slow_stops.data());
    EXPECT_EQ(blanks, slow_blanks);
    EXPECT_EQ(stops, slow_stops);
    TextMasks masks;
    masks.read(text.data(), text.size());
    for (size_t pos = 0; pos + 2 * kMaskedBytes < text.size(); ++pos) {
      uint64_t blank_bits = 0, stop_bits = 0;
      for (size_t i = 0; i < TextMasks::kSeen; ++i) {
        const char c = text[pos + i];
        blank_bits |= uint64_t{c == ' ' || c == '\t'} << i;
        stop_bits |= uint64_t{c == '\n' || c == '"' || c == '\''} << i;
      }
      const uint64_t seen = (uint64_t{1} << TextMasks::kSeen) - 1;
      ASSERT_EQ(masks.blanks_from(pos) & seen, blank_bits) << pos;
      ASSERT_EQ(masks.stops_from(pos) & seen, stop_bits) << pos;
      // Past the bytes seen, a bit is clear or tells about its byte.
      for (size_t i = TextMasks::kSeen; i < kMaskedBytes; ++i) {
        const char c = text[pos + i];
        if ((masks.blanks_from(pos) >> i) & 1) {
          ASSERT_TRUE(c == ' ' || c == '\t') << pos;
        }
        if ((masks.stops_from(pos) >> i) & 1) {
          ASSERT_TRUE(c == '\n' || c == '"' || c == '\'') << pos;
        }
      }
    }
  }
}

}  // namespace
}  // namespace prodisk
