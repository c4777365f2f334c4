// The set of blocks that directory walks have met, in both of its forms: the short list it
// starts as and the flags it turns into past a few dozen blocks.
#include <gtest/gtest.h>

#include "prodos/directory_chain.h"

namespace prodisk {
namespace {

TEST(VisitedBlocks, AnswersAlikeAsAListAndAsFlags) {
  VisitedBlocks visited(1000);
  for (int block = 10; block < 110; block += 2) {
    visited.insert(block);
    visited.insert(block);  // twice: still one block
    EXPECT_TRUE(visited.contains(block));
    EXPECT_FALSE(visited.contains(block + 1));
    if (block == 40) {
      // Still a list: erasing works there, then the block comes back.
      visited.erase(20);
      EXPECT_FALSE(visited.contains(20));
      visited.insert(20);
    }
  }
  // Past the list's length: every block inserted before is still there.
  for (int block = 10; block < 110; ++block) EXPECT_EQ(visited.contains(block), block % 2 == 0);
  visited.erase(50);
  EXPECT_FALSE(visited.contains(50));
  // Blocks outside the volume are never met.
  visited.insert(-1);
  visited.insert(1000);
  EXPECT_FALSE(visited.contains(-1));
  EXPECT_FALSE(visited.contains(1000));
}

}  // namespace
}  // namespace prodisk
