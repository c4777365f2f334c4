// The real media of ../shared/images/media against the listings made of them by another
// implementation: the layout, where each partition lies, and the volume it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "container/partitions/partition_map.h"
#include "container/partitions/partition_support.h"
#include "support/partition_media.h"

namespace prodisk::test {
namespace {

using partitions::Scheme;

// Parses each medium's text listing into rows of partition number, block range and volume, then
// checks those rows against the map that the partition layer reads from the same medium. The
// parameterised test runs this for four layouts, taking the scheme and partition count from the
// case and the rest from the listing. A separate test checks fixed names, types and ranges on the
// APM sample. Both skip when the medium is absent.
struct Listed {
  unsigned index = 0;
  uint64_t first = 0;
  uint64_t last = 0;
  std::string volume;  // empty: "no ProDOS volume"
  uint32_t total_blocks = 0;
};

// "# MicroDrive partition 3, blocks 82176-102655" then "# volume=A03 total_blocks=20480 ...".
std::vector<Listed> read_listing(const std::filesystem::path& path) {
  std::ifstream in(path);
  // The three captures are number, first block and last block, the last one inclusive.
  const std::regex section(R"(^# .*(?:partition|entry|slot) (\d+)\b.*, blocks (\d+)-(\d+))");
  const std::regex volume(R"(^# volume=(\S+) total_blocks=(\d+))");
  std::vector<Listed> listed;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, section)) {
      listed.push_back(
          {static_cast<unsigned>(std::stoul(m[1])), std::stoull(m[2]), std::stoull(m[3]), "", 0});
    } else if (!listed.empty() && std::regex_search(line, m, volume)) {
      // A volume line belongs to the section read last. A section without one keeps its empty name
      // and zero blocks, and a volume line before the first section is ignored.
      listed.back().volume = m[1];
      listed.back().total_blocks = static_cast<uint32_t>(std::stoul(m[2]));
    }
  }
  return listed;
}

struct RealCase {
  std::string file;
  Scheme scheme;
  size_t partitions;
  friend void PrintTo(const RealCase& c, std::ostream* os) { *os << c.file; }
};

class RealMedia : public testing::TestWithParam<RealCase> {};

TEST_P(RealMedia, AgreeWithTheirListings) {
  const RealCase& c = GetParam();
  const std::optional<media::Medium> medium = media::real_medium(c.file);
  if (!medium) GTEST_SKIP() << c.file << " is not in " << media::real_media_folder();
  const std::vector<Listed> listed =
      read_listing(media::real_media_folder() / (c.file + ".listing.txt"));
  // Without rows the loop below would check nothing and the test would pass.
  ASSERT_FALSE(listed.empty());

  const WatchedReading r = read_watched(*medium);
  EXPECT_FALSE(r.outside);
  // Caps the blocks asked for, so a reader that scans the medium fails here.
  EXPECT_LE(r.reads, 40u);
  ASSERT_TRUE(r.map.partitioned()) << partitions::map_error_text(r.map);
  EXPECT_EQ(r.map.scheme, c.scheme) << partitions::scheme_name(r.map.scheme);
  EXPECT_EQ(r.map.partitions.size(), c.partitions);
  for (const Listed& l : listed) {
    SCOPED_TRACE("partition " + std::to_string(l.index));
    // Must stop the test here, because the next line indexes the vector; listings count from 1,
    // the vector from 0.
    ASSERT_LE(l.index, r.map.partitions.size());
    const partitions::Partition& p = r.map.partitions[l.index - 1];
    EXPECT_EQ(p.index, l.index);
    EXPECT_EQ(p.first_block(), l.first);
    // Both ends are included: 82176-102655 gives 102655 - 82176 + 1 = 20480 blocks.
    EXPECT_EQ(p.blocks(), l.last - l.first + 1);
    EXPECT_EQ(p.problem, partitions::Problem::kNone) << partitions::problem_text(p);
    EXPECT_EQ(p.holds_prodos(), !l.volume.empty());
    EXPECT_EQ(p.volume_name, l.volume);
    EXPECT_EQ(p.volume_blocks, l.total_blocks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Partitions, RealMedia,
    testing::Values(RealCase{"cp2-apm-prodos-hfs.iso.gz", Scheme::kApm, 3},
                    RealCase{"cp2-microdrive-HD120MB.po.gz", Scheme::kMicroDrive, 10},
                    RealCase{"derived-cffa4.hdv.gz", Scheme::kCffa4, 4},
                    RealCase{"derived-focusdrive.hdv.gz", Scheme::kFocusDrive, 3}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores: cp2-microdrive-HD120MB.po.gz is
      // cut at its first dot and becomes cp2_microdrive_HD120MB.
      std::string name = info.param.file.substr(0, info.param.file.find('.'));
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The APM sample's other partitions, which its listing leaves out.
TEST(RealMedia, ApmSampleListsItsHfsPartitionAndItsMap) {
  const std::optional<media::Medium> medium = media::real_medium("cp2-apm-prodos-hfs.iso.gz");
  if (!medium) GTEST_SKIP() << "cp2-apm-prodos-hfs.iso.gz is not in " << media::real_media_folder();
  const partitions::MediumMap map = read_watched(*medium).map;
  ASSERT_EQ(map.partitions.size(), 3u);
  EXPECT_EQ(map.partitions[0].name, "ProDOS_Part");
  EXPECT_EQ(map.partitions[0].type, "Apple_PRODOS");
  EXPECT_EQ(map.partitions[1].name, "HFS_Part");
  EXPECT_EQ(map.partitions[1].type, "Apple_HFS");
  EXPECT_EQ(map.partitions[1].content, partitions::Content::kHfs);
  EXPECT_EQ(map.partitions[2].type, "Apple_partition_map");
  // The map lists itself as a partition: blocks 1 to 3, just after block 0.
  EXPECT_EQ(map.partitions[2].first_block(), 1u);
  EXPECT_EQ(map.partitions[2].blocks(), 3u);
}

}  // namespace
}  // namespace prodisk::test
