// CREATEVOLUME in process: the image handed back to the driver, and sizes the command line
// never passes.
#include "commands/volume.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/in_process.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

// A size of 144 KB is 288 blocks of 512 bytes. Seven are taken from the start, two for boot, four
// for the volume directory and one for the bitmap, which leaves 281 free.
TEST(CreateVolumeInProcess, HandsBackTheNewVolumeLoaded) {
  TempDir dir;
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image = create_volume(ctx, (dir / "new.2mg").string(), "Work.Disk", 144);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(image->container().describe().kind, "2mg");
  EXPECT_EQ(image->container().describe().header_size, 64u);
  EXPECT_EQ(image->block_count(), 288);
  EXPECT_EQ(image->bitmap().free_count(), 281);
  EXPECT_EQ(image->header().volume_name, "WORK.DISK");
  EXPECT_EQ(image->header().volume_name_case, "Work.Disk");
  EXPECT_EQ(image->header().total_blocks, 288);
}

// The sizes sit just outside the limits: 143 is one below the 144 accepted above, and 32769 KB
// would be 65538 blocks, more than a 16-bit block number can address.
TEST(CreateVolumeInProcess, SizesOutsideTheRangeWriteNothing) {
  TempDir dir;
  for (int size : {0, 143, 32769}) {
    Output out;
    Context ctx{out, reporter(out)};
    std::filesystem::path path = dir / "odd.po";
    EXPECT_EQ(create_volume(ctx, path.string(), "ODD", size), nullptr) << size;
    EXPECT_EQ(out.text(), "  Error : Invalide volume size : '" + std::to_string(size) + "KB'.\n");
    // The refusal has to come before the file is created, or an empty odd.po would be left behind.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace prodisk::test
