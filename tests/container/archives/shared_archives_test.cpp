// The real archives of the shared collection (skipped when it is absent): each expands to the
// disk nulib2 extracts, holds the volume its listing names, and survives a rewrite of one block
// with every other thread kept and nulib2's integrity test passing.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <string>

#include "container/archives/nufx.h"
#include "container/archives/nufx_writer.h"
#include "container/archives/oracle.h"

namespace prodisk::archives {
namespace {

using nufx_test::Bytes;

struct Real {
  const char* file;
  bool binary_ii;
};

TEST(ArchiveShared, RealArchivesReadAsTheirListingsAndNulib2Say) {
  for (const Real& real :
       {Real{"cp2-test-files.sdk", false}, Real{"hughbe-PRIME3.BBS.D1.SHK", false},
        Real{"hughbe-HCIIGS_1.1-2of6.bxy", true}}) {
    SCOPED_TRACE(real.file);
    const std::filesystem::path shared = prodisk::test::shared_images_folder();
    const std::filesystem::path path = shared / "media" / real.file;
    if (shared.empty() || !std::filesystem::exists(path)) {
      GTEST_SKIP() << "no shared archive " << real.file;
    }
    const Bytes archive = prodisk::test::read_file(path);
    Result<DiskArchive> read = read_disk_archive(archive);
    ASSERT_TRUE(read) << read.error();
    const Bytes& volume = read.value().volume;
    const Description& d = read.value().description;
    EXPECT_EQ(d.binary_ii, real.binary_ii);
    EXPECT_EQ(d.format, 3);
    EXPECT_EQ(d.record_version, 3);

    // The listing's first line names the volume and its size.
    std::ifstream listing(path.string() + ".listing.txt");
    std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("volume=(\\S+) total_blocks=(\\d+)")));
    EXPECT_EQ(std::to_string(d.blocks), m[2].str());
    ASSERT_EQ(volume.size(), size_t(d.blocks) * 512);
    const size_t name_length = volume[1024 + 4] & 0x0F;
    std::string listed = m[1].str();  // in the letter case of the volume's case bits
    for (char& c : listed) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(volume.begin() + 1024 + 5, volume.begin() + 1024 + 5 + name_length),
              listed);

    Bytes fresh = volume;
    fresh[512 * 7 + 100] ^= 0xFF;
    Result<std::vector<uint8_t>> rewritten = rewrite_disk_archive(archive, fresh);
    ASSERT_TRUE(rewritten) << rewritten.error();
    EXPECT_EQ(nufx_test::read_disk(rewritten.value()), fresh);
    EXPECT_EQ(nufx_test::all_but_the_disk(rewritten.value()), nufx_test::all_but_the_disk(archive));

    if (!nufx_test::have_nulib2()) continue;  // the rest asks the oracle
    prodisk::test::TempDir dir;
    std::filesystem::copy_file(path, dir.path() / "real.shk");
    ASSERT_EQ(nufx_test::run_in(dir, "nulib2 -p real.shk > real.disk"), 0);
    EXPECT_EQ(prodisk::test::read_file(dir.path() / "real.disk"), volume);
    prodisk::test::write_file(dir.path() / "new.shk", rewritten.value());
    std::string out;
    EXPECT_EQ(nufx_test::run_in(dir, "nulib2 -i new.shk", &out), 0) << out;
    ASSERT_EQ(nufx_test::run_in(dir, "nulib2 -p new.shk > new.disk"), 0);
    EXPECT_EQ(prodisk::test::read_file(dir.path() / "new.disk"), fresh);
  }
}

}  // namespace
}  // namespace prodisk::archives
