// nulib2, an independent ShrinkIt archiver, as the oracle: the archives it makes of test-side
// volumes read block for block, and the archives written here pass its integrity test and
// extract to the same disk.
#include <gtest/gtest.h>

#include <string>

#include "container/archives/nufx.h"
#include "container/archives/nufx_writer.h"
#include "container/archives/oracle.h"

namespace prodisk::archives {
namespace {

using nufx_test::Bytes;
using prodisk::test::TempDir;

// nulib2 stores a file as a disk image (-k) under the file's name.
Bytes nulib2_archive(const TempDir& dir, const Bytes& volume, const std::string& flags) {
  prodisk::test::write_file(dir.path() / "disk.po", volume);
  std::filesystem::remove(dir.path() / "a.sdk");
  std::string out;
  EXPECT_EQ(nufx_test::run_in(dir, "nulib2 -ak" + flags + " a.sdk disk.po", &out), 0) << out;
  return prodisk::test::read_file(dir.path() / "a.sdk");
}

// nulib2's integrity test of `archive`, then the disk it extracts.
Bytes nulib2_disk(const TempDir& dir, const Bytes& archive) {
  prodisk::test::write_file(dir.path() / "b.sdk", archive);
  std::string out;
  EXPECT_EQ(nufx_test::run_in(dir, "nulib2 -i b.sdk", &out), 0) << out;
  EXPECT_EQ(nufx_test::run_in(dir, "nulib2 -p b.sdk > b.disk"), 0);
  return prodisk::test::read_file(dir.path() / "b.disk");
}

TEST(ArchiveOracle, Nulib2ArchivesOfEveryKindAndSizeReadBlockForBlock) {
  REQUIRE_NULIB2();
  TempDir dir;
  struct Case {
    size_t blocks;
    const char* flags;
    uint16_t format;
  };
  for (const Case& c : {Case{280, "", 3}, Case{280, "0", 0}, Case{1600, "", 3}, Case{1600, "0", 0},
                        Case{65535, "", 3}}) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, flags '" + c.flags + "'");
    const Bytes volume = nufx_test::mixed_volume(c.blocks, uint32_t(c.blocks));
    const Bytes archive = nulib2_archive(dir, volume, c.flags);
    Result<DiskArchive> read = read_disk_archive(archive);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().volume, volume);
    EXPECT_EQ(read.value().description.format, c.format);
    EXPECT_EQ(read.value().description.disk_name, "disk.po");
    // Noise does not compress: nulib2 stores it as it is.
    if (c.blocks == 280 && c.format == 3) {
      const Bytes noise = nufx_test::noise(280 * 512, 5);
      Result<DiskArchive> stored = read_disk_archive(nulib2_archive(dir, noise, ""));
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(stored.value().volume, noise);
    }
  }
  for (auto [flags, name] : {std::pair{"z", "Deflate"}, std::pair{"zz", "bzip2"}}) {
    Result<DiskArchive> read =
        read_disk_archive(nulib2_archive(dir, nufx_test::mixed_volume(280, 1), flags));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "record 1 (disk.po): the disk image is compressed with " +
                                std::string(name) +
                                ", which is not read (only uncompressed, LZW/1 and LZW/2 disk "
                                "images are)");
  }
}

TEST(ArchiveOracle, ArchivesWrittenHerePassNulib2AndExtractTheSameDisk) {
  REQUIRE_NULIB2();
  TempDir dir;
  for (size_t blocks : {280u, 1600u, 65535u}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    const Bytes volume = nufx_test::mixed_volume(blocks, uint32_t(blocks) + 1);
    Result<std::vector<uint8_t>> made = create_disk_archive(volume, "NEW.DISK", nullptr);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(nulib2_disk(dir, made.value()), volume);
  }
  // Rewrites of a nulib2 archive (either kind) and of test-side LZW/1 and Binary II archives.
  const Bytes volume = nufx_test::mixed_volume(1600, 3);
  Bytes fresh = volume;
  for (size_t i = 0; i < fresh.size(); i += 700) fresh[i] ^= 0x5A;
  std::vector<std::pair<std::string, Bytes>> originals = {
      {"nulib2 LZW/2", nulib2_archive(dir, volume, "")},
      {"nulib2 uncompressed", nulib2_archive(dir, volume, "0")}};
  nufx_test::ArchiveSpec lzw1;
  lzw1.records = {nufx_test::file_record("README", Bytes(100, 'r')),
                  nufx_test::disk_record(volume, 2, "OLD.DISK", 1)};
  originals.emplace_back("LZW/1 after a file", nufx_test::build(lzw1));
  nufx_test::ArchiveSpec bxy;
  bxy.binary_ii = true;
  bxy.records = {nufx_test::disk_record(volume, 3, "WRAPPED")};
  originals.emplace_back("Binary II", nufx_test::build(bxy));
  for (const auto& [name, original] : originals) {
    SCOPED_TRACE(name);
    Result<std::vector<uint8_t>> rewritten = rewrite_disk_archive(original, fresh);
    ASSERT_TRUE(rewritten) << rewritten.error();
    // nulib2 extracts every record to its output: the disk is the last part.
    const Bytes out = nulib2_disk(dir, rewritten.value());
    ASSERT_GE(out.size(), fresh.size());
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), out.end() - fresh.size()));
  }
}

}  // namespace
}  // namespace prodisk::archives
