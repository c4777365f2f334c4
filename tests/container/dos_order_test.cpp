// The sector order of DOS-order images, against tables written out from the format's
// documentation rather than computed by the code under test.
#include "container/dos_order.h"

#include <gtest/gtest.h>

#include "support/disk_orders.h"

namespace prodisk::test {
namespace {

using container::dos_order_offset;

// ProDOS block of a track (0-7) -> DOS 3.3 logical sectors of its first and second half, as the
// ProDOS technical documentation tabulates it.
constexpr int kDocumentedSectors[8][2] = {
    {0x0, 0xE}, {0xD, 0xC}, {0xB, 0xA}, {0x9, 0x8}, {0x7, 0x6}, {0x5, 0x4}, {0x3, 0x2}, {0x1, 0xF},
};

TEST(DosOrder, EveryBlockOfA35TrackDiskLiesInTheDocumentedSectors) {
  for (uint64_t block = 0; block < 280; ++block) {
    for (int half = 0; half < 2; ++half) {
      uint64_t track = block / 8;
      uint64_t expected = track * 4096 + kDocumentedSectors[block % 8][half] * 256;
      EXPECT_EQ(dos_order_offset(block, half), expected) << "block " << block << " half " << half;
    }
  }
}

// The same table follows from the two physical interleaves (DOS 3.3 logical sector -> physical
// sector, ProDOS sector -> physical sector) that the test-side builder uses.
TEST(DosOrder, DocumentedTableAgreesWithThePhysicalInterleaves) {
  for (int block = 0; block < 8; ++block) {
    EXPECT_EQ(dos_sector_of(block, 0), kDocumentedSectors[block][0]) << block;
    EXPECT_EQ(dos_sector_of(block, 1), kDocumentedSectors[block][1]) << block;
  }
}

TEST(DosOrder, OffsetsOfChosenBlocks) {
  struct Case {
    uint64_t block;
    uint64_t first;
    uint64_t second;
  };
  const Case cases[] = {
      {0, 0x00000, 0x00E00},    // boot block: sector 0 is what the disk controller loads first
      {2, 0x00B00, 0x00A00},    // volume directory key block
      {7, 0x00100, 0x00F00},    // last block of track 0
      {8, 0x01000, 0x01E00},    // track 1
      {140, 0x11700, 0x11600},  // track 17, fifth block
      {279, 0x22100, 0x22F00},  // last block of a 140 KB disk
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_order_offset(c.block, 0), c.first) << c.block;
    EXPECT_EQ(dos_order_offset(c.block, 1), c.second) << c.block;
  }
}

}  // namespace
}  // namespace prodisk::test
