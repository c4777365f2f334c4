#include "source/line_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace prodisk {
namespace {

// The masks read 64 bytes at once where the text allows it and copy the line first near the end
// of the text: both agree with the byte-by-byte reading, for lines of every length at every
// distance from the end of the text.
TEST(LineMasks, AgreeWithTheBytewiseReading) {
  std::mt19937 random(5);
  const std::string alphabet = std::string("A \t\"';*\xA0\x89\xA2\xA7\x22\x20\x09", 15) + '\0';
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 150, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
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

TEST(LineMasks, CountByteCountsEveryOccurrence) {
  // Long enough for the counters of the vector loop to be added up more than once.
  std::string text(16 * 300 + 7, 'x');
  size_t expected = 0;
  for (size_t i = 0; i < text.size(); i += 3) {
    text[i] = '\n';
    ++expected;
  }
  EXPECT_EQ(count_byte(text, '\n'), expected);
  EXPECT_EQ(count_byte(std::string(16 * 256, '\n'), '\n'), 16u * 256);
  EXPECT_EQ(count_byte("", '\n'), 0u);
  EXPECT_EQ(count_byte("a\nb", '\n'), 1u);
}

}  // namespace
}  // namespace prodisk
