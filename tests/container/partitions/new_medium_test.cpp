// The CREATEPARTITIONS form and the map of a new medium: what the words ask for, where each
// partition goes, and that the map written reads back in the test-side reader and in the
// product's own.
#include "container/partitions/new_medium.h"

#include <gtest/gtest.h>

#include <cctype>

#include "container/partitions/partition_support.h"
#include "support/partition_media.h"

namespace prodisk::test {
namespace {

using partitions::RequestError;
using partitions::Scheme;

// Takes its argument by value, so the caller's string is left alone. The cast to unsigned char
// matters because std::toupper is undefined for a negative char.
std::string upper(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Takes the words as a vector so that a test can pass a braced list. The string views in the
// tables point at string literals, which live as long as the program.
partitions::ParsedRequest parse(std::vector<std::string_view> words) {
  return partitions::parse_medium_request(words);
}

TEST(NewMediumRequest, WordsOfTheCommand) {
  // One command line and what it should ask for. A scheme of kNone marks words that must be
  // refused, and its volumes are then left empty.
  struct Case {
    std::vector<std::string_view> words;
    Scheme scheme;
    std::vector<std::pair<std::string, uint64_t>> volumes;  // name, blocks
  };
  // The parentheses pick the count constructor: eight copies of a nameless volume of 65536 blocks,
  // which at 512 bytes a block is 32 MB. The layout word given alone must expand to this full set
  // of slots.
  const std::vector<std::pair<std::string, uint64_t>> cffa8(8, {"", 65536});
  const Case cases[] = {
      {{"cffa8"}, Scheme::kCffa8, cffa8},
      {{"CFFA4"}, Scheme::kCffa4, {{"", 65536}, {"", 65536}, {"", 65536}, {"", 65536}}},
      {{"cffa6"}, Scheme::kCffa6, std::vector<std::pair<std::string, uint64_t>>(6, {"", 65536})},
      {{"apm", "4x32MB"}, Scheme::kApm, {{"", 65536}, {"", 65536}, {"", 65536}, {"", 65536}}},
      {{"Apm", "Work=800KB", "2X144kb", "Games=32mb"},
       Scheme::kApm,
       {{"Work", 1600}, {"", 288}, {"", 288}, {"Games", 65536}}},
      {{"microdrive", "16x1MB"},
       Scheme::kMicroDrive,
       std::vector<std::pair<std::string, uint64_t>>(16, {"", 2048})},
      {{"focusdrive", "A=100KB"}, Scheme::kNone, {}},  // below 140KB: refused
      {{"focusdrive", "A=140KB"}, Scheme::kFocusDrive, {{"A", 280}}},
      {{"cffa4", "3x32MB", "4MB"},
       Scheme::kCffa4,
       {{"", 65536}, {"", 65536}, {"", 65536}, {"", 8192}}},
  };
  for (const Case& c : cases) {
    const partitions::ParsedRequest p = parse(c.words);
    // Only the presence of an error is checked here; the exact wording belongs to the refusal test
    // below.
    if (c.scheme == Scheme::kNone) {
      EXPECT_NE(p.error, RequestError::kNone) << c.words[0];
      continue;
    }
    ASSERT_EQ(p.error, RequestError::kNone) << partitions::request_error_text(p);
    EXPECT_EQ(p.request.scheme, c.scheme);
    // Fatal on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(p.request.volumes.size(), c.volumes.size()) << c.words[0];
    for (size_t i = 0; i < c.volumes.size(); ++i) {
      EXPECT_EQ(p.request.volumes[i].name, c.volumes[i].first);
      // Sizes are in 512-byte blocks, so "800KB" gives 1600 and "2X144kb" gives two entries of
      // 288, each in its place among the other words.
      EXPECT_EQ(p.request.volumes[i].blocks, c.volumes[i].second);
    }
  }
}

TEST(NewMediumRequest, RefusalsSayWhatIsWrong) {
  // Words paired with the full text of their refusal. The first row has no words at all, and its
  // message must quote an empty layout name rather than read a word that is not there. The volume
  // limits are crossed by one each time; in the cffa8 row the total is reached over several words,
  // 7 + 1 + 1 = 9.
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{}, "unknown layout '': apm, microdrive, focusdrive, cffa4, cffa6 or cffa8"},
      {{"gpt"}, "unknown layout 'gpt': apm, microdrive, focusdrive, cffa4, cffa6 or cffa8"},
      {{"apm"}, "the apm layout needs at least one volume"},
      {{"focusdrive"}, "the focusdrive layout needs at least one volume"},
      {{"apm", "32"}, "invalid volume size in '32': 140KB, or 144KB to 32MB"},
      {{"apm", "64MB"}, "invalid volume size in '64MB': 140KB, or 144KB to 32MB"},
      {{"apm", "141KB"}, "invalid volume size in '141KB': 140KB, or 144KB to 32MB"},
      {{"apm", "Work=1GB"}, "invalid volume size in 'Work=1GB': 140KB, or 144KB to 32MB"},
      {{"apm", "Work"}, "'Work' is not a volume: SIZE, COUNTxSIZE or NAME=SIZE"},
      {{"apm", "=32MB"}, "'=32MB' is not a volume: SIZE, COUNTxSIZE or NAME=SIZE"},
      {{"apm", "0x32MB"}, "'0x32MB' is not a volume: SIZE, COUNTxSIZE or NAME=SIZE"},
      {{"apm", "99999999999x32MB"},
       "'99999999999x32MB' is not a volume: SIZE, COUNTxSIZE or NAME=SIZE"},
      {{"cffa4", "5x32MB"}, "too many volumes: the cffa4 layout holds 4 at most"},
      {{"cffa8", "7x32MB", "A=1MB", "B=1MB"}, "too many volumes: the cffa8 layout holds 8 at most"},
      {{"focusdrive", "31x1MB"}, "too many volumes: the focusdrive layout holds 30 at most"},
      {{"microdrive", "17x1MB"}, "too many volumes: the microdrive layout holds 16 at most"},
      {{"apm", "63x1MB"}, "too many volumes: the apm layout holds 62 at most"},
      {{"cffa4", "Work=32MB"},
       "a CFFA card of one volume is a plain volume: give two volumes or more"},
  };
  for (const auto& [words, text] : cases) {
    const partitions::ParsedRequest p = parse(words);
    EXPECT_EQ(partitions::request_error_text(p), text);
  }
}

// A plan laid into a test-side medium: its map, and a test-side volume in every partition.
media::Medium lay_out(const partitions::MediumPlan& plan) {
  // The plan's size and the offsets of its map pieces are in bytes, while put_volume takes a block
  // number, so each partition is converted with first_block().
  media::Medium m(plan.size);
  for (const partitions::MapPiece& piece : plan.map) m.put(piece.offset, piece.bytes);
  // The volume is made with volume_blocks and not with the partition's length, since the two
  // differ: a partition of 65536 blocks carries a volume of 65535, and a slot of 65536 may carry
  // one of 2048.
  for (const partitions::Partition& p : plan.partitions) {
    m.put_volume(p.first_block(),
                 media::prodos_volume(p.volume_name, static_cast<int>(p.volume_blocks)));
  }
  return m;
}

// A request with the medium and partitions expected from it. An empty partition list marks a
// request that must be refused, so its size_blocks is not looked at.
struct PlanCase {
  std::vector<std::string_view> words;
  media::Layout layout;
  uint64_t size_blocks;
  std::vector<std::tuple<uint64_t, uint64_t, std::string, uint32_t>>
      partitions;  // first,
                   // blocks, volume, its blocks
};

// Each request is parsed, planned and laid into a medium, which is then read twice. The plan, the
// test side's reading and the product's reading are all held to the same expected numbers, so an
// error shared by the plan and the product's reader still shows up against the table.
TEST(NewMediumPlan, MapsReadBackInBothReadersWithEveryVolumeInPlace) {
  const PlanCase cases[] = {
      {{"apm", "Work=800KB", "2x144KB"},
       media::Layout::kApm,
       64 + 1600 + 288 + 288,
       {{64, 1600, "Work", 1600}, {1664, 288, "VOL2", 288}, {1952, 288, "VOL3", 288}}},
      {{"apm", "32MB"}, media::Layout::kApm, 64 + 65536, {{64, 65536, "VOL1", 65535}}},
      {{"microdrive", "9x200KB"},
       media::Layout::kMicroDrive,
       1008 * 4,  // 256 + 3600 blocks, on whole cylinders of 16 x 63
       [] {
         std::vector<std::tuple<uint64_t, uint64_t, std::string, uint32_t>> v;
         // Volumes of 200KB are 400 blocks, packed from block 256 without gaps. The ninth starts
         // at 256 + 8 * 400 = 3456 and ends at 3856, and the medium is rounded up to four
         // cylinders of 1008, which is 4032 blocks.
         for (uint64_t i = 0; i < 9; ++i)
           v.push_back({256 + 400 * i, 400, "VOL" + std::to_string(i + 1), 400});
         return v;
       }()},
      {{"focusdrive", "Dirs=100KB"}, media::Layout::kFocusDrive, 0, {}},
      {{"focusdrive", "Dirs=144KB", "Big=1MB"},
       media::Layout::kFocusDrive,
       3 + 288 + 2048,
       {{3, 288, "Dirs", 288}, {291, 2048, "Big", 2048}}},
      {{"cffa4", "3x32MB", "4MB"},
       media::Layout::kCffa4,
       3 * 65536 + 8192,
       {{0, 65536, "VOL1", 65535},
        {65536, 65536, "VOL2", 65535},
        {131072, 65536, "VOL3", 65535},
        {196608, 8192, "VOL4", 8192}}},
      {{"cffa8", "1MB", "1MB", "1MB", "1MB", "1MB", "1MB"},
       media::Layout::kCffa8,
       5 * 65536 + 2048,
       [] {
         std::vector<std::tuple<uint64_t, uint64_t, std::string, uint32_t>> v;
         // Slots start at fixed places, so the first five partitions are full slots of 65536
         // blocks although their volumes have 2048. The sixth ends with the medium, which stops
         // after its 2048 blocks.
         for (uint64_t i = 0; i < 6; ++i)
           v.push_back({65536 * i, i < 5 ? 65536 : 2048, "VOL" + std::to_string(i + 1), 2048});
         return v;
       }()},
      {{"cffa6", "4x1MB", "Big=32MB", "Last=2MB"},
       media::Layout::kCffa6,
       4 * 65536 + 2097152 + 4096,
       {{0, 65536, "VOL1", 2048},
        {65536, 65536, "VOL2", 2048},
        {131072, 65536, "VOL3", 2048},
        {196608, 65536, "VOL4", 2048},
        {262144, 2097152, "Big", 65535},
        {262144 + 2097152, 4096, "Last", 4096}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(std::string(c.words[0]) + " " + std::string(c.words.size() > 1 ? c.words[1] : ""));
    const partitions::ParsedRequest parsed = parse(c.words);
    // A refused request goes no further, because it leaves nothing to plan.
    if (c.partitions.empty()) {
      EXPECT_NE(parsed.error, RequestError::kNone);
      continue;
    }
    ASSERT_EQ(parsed.error, RequestError::kNone) << partitions::request_error_text(parsed);
    const partitions::MediumPlan plan = partitions::plan_medium(parsed.request);
    // The plan counts bytes and the table counts blocks.
    EXPECT_EQ(plan.size, c.size_blocks * 512);
    ASSERT_EQ(plan.partitions.size(), c.partitions.size());
    const media::Medium m = lay_out(plan);

    // The test side's reading of the map.
    std::vector<media::FoundPartition> found = media::read_layout(m, c.layout);
    if (c.layout == media::Layout::kApm) {
      // The volumes come first; the map describes itself last.
      ASSERT_EQ(found.size(), c.partitions.size() + 1);
      EXPECT_EQ(found.back().type, "Apple_partition_map");
      // The map takes blocks 1 to 63, which is why the first volume of every apm case starts at
      // block 64.
      EXPECT_EQ(found.back().start, 1u);
      EXPECT_EQ(found.back().blocks, 63u);
      EXPECT_EQ(m.block(0)[0], 'E');
      // Dropped once checked, so that what is left lines up with the table by index.
      found.pop_back();
    }
    ASSERT_GE(found.size(), c.partitions.size());
    // The product's reading of the same bytes.
    const WatchedReading r = read_watched(m);
    ASSERT_TRUE(r.map.partitioned()) << partitions::map_error_text(r.map);
    // More partitions than asked for are accepted, since only the leading ones are compared. The
    // apm map's own entry has not been removed from this list.
    ASSERT_GE(r.map.partitions.size(), c.partitions.size());
    for (size_t i = 0; i < c.partitions.size(); ++i) {
      const auto& [first, blocks, volume, volume_blocks] = c.partitions[i];
      EXPECT_EQ(plan.partitions[i].first_block(), first);
      EXPECT_EQ(plan.partitions[i].blocks(), blocks);
      EXPECT_EQ(plan.partitions[i].volume_blocks, volume_blocks);
      EXPECT_EQ(found[i].start, first);
      EXPECT_EQ(found[i].blocks, blocks);
      EXPECT_EQ(found[i].volume, upper(volume));  // stored names are upper case
      EXPECT_EQ(found[i].volume_blocks, volume_blocks);
      // These two layouts keep a partition name besides the volume's. It must equal the volume
      // name with its case kept, including the "VOL2" made up for a volume given without a name.
      if (c.layout == media::Layout::kApm || c.layout == media::Layout::kFocusDrive) {
        EXPECT_EQ(found[i].name, volume);
      }
      EXPECT_EQ(r.map.partitions[i].offset, first * 512);
      // Compared with the case as typed, unlike the test side's upper-case reading above: the
      // product's reader must give back "Work" and not "WORK".
      EXPECT_EQ(r.map.partitions[i].volume_name, volume);
      EXPECT_TRUE(r.map.partitions[i].holds_prodos());
    }
    // A CFFA card is known only by its volumes: six 32 MB slots read as the eight-slot card,
    // and the map-less layouts are recognised as such.
    EXPECT_EQ(r.map.scheme, plan.scheme);
  }
}

}  // namespace
}  // namespace prodisk::test
