// Blocks lent to the store from another file: read where they are needed before the write-back,
// with the bytes the image held kept for putting back, and read again from the image once the
// write-back has put them there.
#include "prodos/block_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of_block(const uint8_t* block) {
  return Bytes(block, block + kBlockSize);
}

TEST(BlockStore, LentBlocksAreReadFromTheirFileAndKeepWhatTheImageHeld) {
  test::TempDir dir;
  const Bytes image = test::pattern_bytes(1024 * kBlockSize, 1);  // two chunks of blocks
  const Bytes lender = test::pattern_bytes(4 * kBlockSize, 9);
  test::write_file(dir / "image", image);
  test::write_file(dir / "lender", lender);
  HostFile image_file;
  ASSERT_TRUE(
      HostFile::open((dir / "image").string(), HostFile::Access::kRead, nullptr, image_file).ok());
  auto source = std::make_shared<HostFile>();
  ASSERT_TRUE(
      HostFile::open((dir / "lender").string(), HostFile::Access::kRead, nullptr, *source).ok());
  const container::Layout layout = container::Layout::for_new_image(container::Kind::kPo, 1024);
  BlockStore store = BlockStore::from_file(std::move(image_file), layout);
  auto image_block = [&](size_t n) {
    return Bytes(image.begin() + static_cast<long>(n * kBlockSize),
                 image.begin() + static_cast<long>((n + 1) * kBlockSize));
  };
  auto lent_block = [&](size_t k) {
    return Bytes(lender.begin() + static_cast<long>(k * kBlockSize),
                 lender.begin() + static_cast<long>((k + 1) * kBlockSize));
  };

  store.block(0);  // reads the first chunk: block 5 is read before it is lent
  ASSERT_TRUE(store.lend(5, source, 0).ok());
  ASSERT_TRUE(store.lend(6, source, kBlockSize).ok());
  ASSERT_TRUE(store.lend(700, source, 2 * kBlockSize).ok());  // never read
  uint64_t offset = 0;
  EXPECT_EQ(store.lent_from(6, offset), source.get());
  EXPECT_EQ(offset, kBlockSize);
  EXPECT_EQ(store.lent_from(7, offset), nullptr);
  ASSERT_NE(store.original(5), nullptr);
  EXPECT_EQ(bytes_of_block(store.original(5)), image_block(5));
  EXPECT_EQ(store.original(700), nullptr);  // the image file must be asked

  // Needed before the write-back: the lent bytes, the image's still kept.
  EXPECT_EQ(bytes_of_block(store.block(5)), lent_block(0));
  EXPECT_EQ(store.lent_from(5, offset), nullptr);
  EXPECT_EQ(bytes_of_block(store.original(5)), image_block(5));
  EXPECT_EQ(bytes_of_block(store.block(700)), lent_block(2));

  // Replaced whole after the loan: the new bytes stay, the image's are still kept.
  std::memset(store.block_for_overwrite(6), 0xEE, kBlockSize);
  EXPECT_EQ(store.lent_from(6, offset), nullptr);
  EXPECT_EQ(bytes_of_block(store.original(6)), image_block(6));
  EXPECT_EQ(bytes_of_block(store.block(6)), Bytes(kBlockSize, 0xEE));

  // After the write-back (here: none took place), lent blocks are what the image file holds.
  ASSERT_TRUE(store.lend(8, source, 3 * kBlockSize).ok());
  store.changes_written();
  EXPECT_EQ(store.lent_from(8, offset), nullptr);
  EXPECT_EQ(bytes_of_block(store.block(8)), image_block(8));
}

// A store filled from memory cannot lend: it copies the bytes at once, and a source that cannot
// give them is a failed read, which keeps the write-back from writing anything.
TEST(BlockStore, CopyThatCannotBeReadIsAFailedRead) {
  test::TempDir dir;
  test::write_file(dir / "lender", test::pattern_bytes(kBlockSize + 100, 9));
  auto source = std::make_shared<HostFile>();
  ASSERT_TRUE(
      HostFile::open((dir / "lender").string(), HostFile::Access::kRead, nullptr, *source).ok());
  BlockStore store(Bytes(8 * kBlockSize, 0x55));
  ASSERT_TRUE(store.lend(2, source, 0).ok());
  EXPECT_TRUE(store.read_failure().ok());
  EXPECT_EQ(bytes_of_block(store.block(2)), test::pattern_bytes(kBlockSize, 9));
  EXPECT_FALSE(store.lend(3, source, kBlockSize).ok());  // only 100 bytes left there
  EXPECT_EQ(store.read_failure().error(), HostStatus::kEndedEarly);
}

}  // namespace
}  // namespace prodisk
