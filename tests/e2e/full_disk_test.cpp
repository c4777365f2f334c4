// Commands on real file systems that run out of room: a small tmpfs or a loop-mounted ext4 file
// system made by the test. Mounting needs root (CI runs as root); elsewhere the tests skip and
// say why. Each case ends in a clear message, the usual exit code, and no byte lost: the image
// and the host files are either as they were or completely changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#ifndef _WIN32
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "e2e/small_mount.h"
#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

const std::string kNoSpace = "No space left on device";

// Reproduction 1: a 32 MB volume (a sparse file) on an 8 MB ext4 file system with 630 KB free,
// and a 3,000,000-byte file added. The file cannot fit: a message, and not a byte changed.
TEST(FullDisk, AddFileToASparseImageOnAFullExt4) {
  std::string why_not;
  std::unique_ptr<SmallMount> mount = SmallMount::ext4(8, why_not);
  if (!mount) GTEST_SKIP() << why_not;
  std::string image = (mount->path() / "v.po").string();
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", image, "V", "32MB"}).exit_code, 0);
  mount->fill_leaving(630 * 1024);
  TempDir host;
  Bytes big = pattern_bytes(3'000'000, 7);
  write_file(host / "big", big);
  const Bytes before = read_file(image);

  RunResult r = run_prodisk({"ADDFILE", image, "/V", (host / "big").string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  Error : Impossible to write Prodos image '" + image + "' (" + kNoSpace +
                       "), the image is left unchanged.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(read_file(image) == before);
  RunResult check = run_prodisk({"CHECKVOLUME", image});
  EXPECT_EQ(without_banner(check.out), "  - Check volume '" + image + "'\n");

  // With room again, the same file goes in and comes back whole.
  fs::remove(mount->path() / "filler");
  r = run_prodisk({"ADDFILE", image, "/V", (host / "big").string()});
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  ASSERT_EQ(run_prodisk({"EXTRACTFILE", image, "/V/big", (host / "out").string()}).exit_code, 0);
  EXPECT_TRUE(read_file(host / "out" / "big#000000") == big);
}

// Reproduction 2: an 800 KB volume on a 400 KB tmpfs and a 600,000-byte file added. The
// process used to die of SIGBUS; now it says there is no room and changes nothing.
TEST(FullDisk, AddFileOnAFullTmpfsIsAMessageNotASignal) {
  std::string why_not;
  std::unique_ptr<SmallMount> mount = SmallMount::tmpfs(400, why_not);
  if (!mount) GTEST_SKIP() << why_not;
  std::string image = (mount->path() / "v.po").string();
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", image, "V", "800KB"}).exit_code, 0);
  TempDir host;
  write_file(host / "big", pattern_bytes(600'000, 3));
  const Bytes before = read_file(image);

  RunResult r = run_prodisk({"ADDFILE", image, "/V", (host / "big").string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("  Error : Impossible to write Prodos image '" + image + "' (" + kNoSpace +
                       "), the image is left unchanged.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(read_file(image) == before);
  // Reading every block of the volume (the holes included) needs no room.
  EXPECT_EQ(run_prodisk({"CATALOG", image, "-V"}).exit_code, 0);
}

// Reproduction 3: INDENTFILE of a 1.9 MB source with less room left than its new text needs.
// The source was cut off half-way; now it keeps every byte and nothing is left beside it.
TEST(FullDisk, IndentOnANearlyFullFileSystemKeepsTheSource) {
  std::string text;
  for (int line = 0; text.size() < 1'900'000; ++line) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "L%05d LDA #%d ;count %d\n", line, line % 256, line);
    text += buffer;
  }
  std::string why_not;
  std::unique_ptr<SmallMount> mount =
      SmallMount::tmpfs(static_cast<int>(text.size() / 1024) + 292, why_not);
  if (!mount) GTEST_SKIP() << why_not;
  fs::path source = mount->path() / "big.s";
  write_text(source, text);
  auto before = files_below(mount->path());

  RunResult r = run_prodisk({"INDENTFILE", source.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  Error : Impossible to update file '" + source.string() + "' (" +
                       kNoSpace + ").\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(files_below(mount->path()) == before);
}

// An extraction into a file system that fills up half-way: every file that could not be written
// is an error and is not there; every file that is there is whole.
TEST(FullDisk, ExtractionIntoAFullFileSystemLeavesOnlyWholeFiles) {
  std::string why_not;
  std::unique_ptr<SmallMount> mount = SmallMount::tmpfs(256, why_not);
  if (!mount) GTEST_SKIP() << why_not;
  TempDir dir;
  VolumeSpec spec;
  spec.name = "Vol";
  spec.total_blocks = 1600;
  for (int k = 0; k < 12; ++k) {
    spec.add(file("F" + std::to_string(k), pattern_bytes(40'000, static_cast<uint8_t>(k + 1))));
  }
  build_volume(spec).save_po(dir / "disk.po");
  RunResult r = run_prodisk({"EXTRACTVOLUME", (dir / "disk.po").string(), mount->path().string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("(" + kNoSpace + ")"), std::string::npos) << r.out;
  auto files = files_below(mount->path() / "Vol");
  int whole = 0;
  for (int k = 0; k < 12; ++k) {
    auto found = files.find("F" + std::to_string(k) + "#060000");
    if (found == files.end()) continue;
    EXPECT_TRUE(found->second == pattern_bytes(40'000, static_cast<uint8_t>(k + 1))) << k;
    ++whole;
  }
  EXPECT_GT(whole, 0);
  EXPECT_LT(whole, 12);
  EXPECT_NE(r.out.find("Error(s) : " + std::to_string(12 - whole)), std::string::npos) << r.out;
}

// CREATEVOLUME where not even the first blocks fit: a message, and no file at all.
TEST(FullDisk, CreateVolumeWithoutRoomLeavesNoFile) {
  std::string why_not;
  std::unique_ptr<SmallMount> mount = SmallMount::tmpfs(64, why_not);
  if (!mount) GTEST_SKIP() << why_not;
  mount->fill_leaving(0);
  auto before = files_below(mount->path());
  std::string image = (mount->path() / "v.2mg").string();
  RunResult r = run_prodisk({"CREATEVOLUME", image, "V", "32MB"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(without_banner(r.out), "  - Create volume '" + image +
                                       "' :\n  Error : Impossible to create file '" + image +
                                       "' on disk (" + kNoSpace + ").\n");
  EXPECT_TRUE(files_below(mount->path()) == before);
}

}  // namespace
}  // namespace prodisk::test
