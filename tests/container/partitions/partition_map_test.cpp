// The partition layer's reader on media laid out by the test side: each layout, the probing of
// CFFA cards, hostile maps, blocks that cannot be read, and naming a partition.
#include "container/partitions/partition_map.h"

#include <gtest/gtest.h>

#include <functional>

#include "container/partitions/medium_path.h"
#include "container/partitions/partition_support.h"
#include "support/partition_media.h"

namespace prodisk::test {
namespace {

using media::ApmEntry;
using media::Extent;
using media::Medium;
using partitions::Content;
using partitions::MapError;
using partitions::Problem;
using partitions::Scheme;

// Both slot lengths are counts of blocks, so a medium size made from them needs a factor of 512.
constexpr uint64_t kSlot = media::kCffaSlot;
constexpr uint64_t kLarge = media::kCffaLargeSlot;
// In bytes, unlike the slot lengths above. The 64-bit operand keeps 4 * kGiB from overflowing 32
// bits.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// One partition as the reader should report it: first and blocks count 512-byte blocks, and the
// test multiplies them before comparing with the reader's byte offsets.
struct Expected {
  unsigned index;
  uint64_t first;
  uint64_t blocks;
  std::string name;
  std::string type;
  std::string volume;  // "" when no ProDOS volume
  uint32_t volume_blocks = 0;
};

// A medium and its expected reading. The medium is held as a function so that it is built when its
// test runs and not when the tests are registered.
struct LayoutCase {
  // Also used as the test's name, so it may hold only letters, digits and underscores.
  std::string label;
  std::function<Medium()> make;
  Scheme scheme;
  std::vector<Expected> partitions;
  // GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
  // would dump the raw bytes of the struct.
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }
};

// An Apple map whose own entry comes last, so the volumes are numbered from 1 and the map is
// partition 5. The fourth entry has no name and a lower-case type, which must still count as
// ProDOS, and it ends exactly with the medium: 3464 + 632 = 4096. The selection tests reuse this
// medium.
Medium small_apm() {
  Medium m(2 << 20);  // 4,096 blocks
  media::write_apm(m, {{64, 1000, "Work", "Apple_PRODOS"},
                       {1064, 1600, "Games", "Apple_PRODOS"},
                       {2664, 800, "Mac", "Apple_HFS"},
                       {3464, 632, "", "apple_prodos"},
                       {1, 63, "Apple", "Apple_partition_map"}});
  // The volume name differs from the partition name "Work", so a test can tell which of the two
  // was matched.
  m.put_volume(64, media::prodos_volume("Work.Disk", 1000, 2));
  m.put_volume(1064, media::prodos_volume("GAMES", 1600));
  m.put_volume(2664, media::hfs_volume());
  m.put_volume(3464, media::prodos_volume("tools", 632));
  return m;
}

// Two groups of partitions, three and two, which the reader must number through as 1 to 5. They
// lie end to end from block 256 to 1636 + 280 = 1916, the length of the medium.
Medium small_microdrive() {
  Medium m(1916 * 512);
  // The second partition's size has a top byte, which belongs to two-drive setups.
  media::write_microdrive(m, {{256, 400}, {656, 0x01000190}, {1056, 300}},
                          {{1356, 280}, {1636, 280}});
  const char* names[] = {"A01", "A02", "A03", "A04", "A05"};
  const uint64_t starts[] = {256, 656, 1056, 1356, 1636};
  // The second size is what remains of 0x01000190 without its top byte: 0x190 is 400.
  const int sizes[] = {400, 400, 300, 280, 280};
  for (int i = 0; i < 5; ++i) m.put_volume(starts[i], media::prodos_volume(names[i], sizes[i]));
  return m;
}

// The partitions start at block 3, behind the map, and lie end to end: 3 + 280 = 283, 283 + 280 =
// 563, and 563 + 400 fills the medium.
Medium small_focusdrive() {
  Medium m((3 + 280 + 280 + 400) * 512);
  media::write_focusdrive(m, {{3, 280, "DIRTEST"}, {283, 280, "BIGFILES"}, {563, 400, "VOL4"}});
  m.put_volume(3, media::prodos_volume("DIRTEST", 280, 3));
  // Named differently from its partition "BIGFILES", as after a reformat, so the reader must
  // report both names separately.
  m.put_volume(283, media::prodos_volume("NEW.DISK", 280));
  // The third partition was never formatted.
  return m;
}

// Volumes of `blocks` at the given first blocks of a card of `size` bytes.
Medium card(uint64_t size, std::vector<std::pair<uint64_t, int>> volumes) {
  Medium m(size);
  int n = 0;
  for (auto [first, blocks] : volumes) {
    // The number in the name counts the volumes given and not the slots. With slots 1, 2 and 4
    // filled, the volume in slot 4 is called CARD.VOL3.
    m.put_volume(first, media::prodos_volume("CARD.VOL" + std::to_string(++n), blocks));
  }
  return m;
}

// The expected reading of a card's slot. It has no partition name, and a slot without a volume is
// still listed, with its type and volume empty.
Expected slot(unsigned index, uint64_t first, uint64_t blocks, std::string volume = "",
              uint32_t volume_blocks = 0) {
  return {index, first, blocks, "", volume.empty() ? "" : "ProDOS", volume, volume_blocks};
}

std::vector<LayoutCase> layout_cases() {
  return {
      {"ApmOfThreeVolumesAndAnHfsPartition",
       small_apm,
       Scheme::kApm,
       {{1, 64, 1000, "Work", "Apple_PRODOS", "Work.Disk", 1000},
        {2, 1064, 1600, "Games", "Apple_PRODOS", "GAMES", 1600},
        {3, 2664, 800, "Mac", "Apple_HFS", "", 0},
        {4, 3464, 632, "", "apple_prodos", "tools", 632},
        {5, 1, 63, "Apple", "Apple_partition_map", "", 0}}},
      {"MicroDriveOfTwoGroups",
       small_microdrive,
       Scheme::kMicroDrive,
       {{1, 256, 400, "", "ProDOS", "A01", 400},
        {2, 656, 400, "", "ProDOS", "A02", 400},
        {3, 1056, 300, "", "ProDOS", "A03", 300},
        {4, 1356, 280, "", "ProDOS", "A04", 280},
        {5, 1636, 280, "", "ProDOS", "A05", 280}}},
      {"FocusDriveWithNamesAndAnUnformattedPartition",
       small_focusdrive,
       Scheme::kFocusDrive,
       {{1, 3, 280, "DIRTEST", "ProDOS", "DIRTEST", 280},
        {2, 283, 280, "BIGFILES", "ProDOS", "NEW.DISK", 280},
        {3, 563, 400, "VOL4", "", "", 0}}},
      {"Cffa4WithABlankSlotAndAShortLastSlot",
       [] {
         // 100 MB is 204800 blocks. Three slots take 196608 of them, so the fourth is cut to the
         // remaining 8192 instead of running past the end.
         return card(100 << 20, {{0, 65535}, {kSlot, 65535}, {3 * kSlot, 8192}});
       },
       Scheme::kCffa4,
       {slot(1, 0, kSlot, "CARD.VOL1", 65535), slot(2, kSlot, kSlot, "CARD.VOL2", 65535),
        slot(3, 2 * kSlot, kSlot), slot(4, 3 * kSlot, 8192, "CARD.VOL3", 8192)}},
      {"Cffa4WithAnHfsSlot",
       [] {
         // Slot 1 holds HFS, so the card is recognised by the ProDOS volume in slot 2, which is
         // the first one card() names.
         Medium m = card(4 * kSlot * 512, {{kSlot, 4000}});
         m.put_volume(0, media::hfs_volume());
         return m;
       },
       Scheme::kCffa4,
       {{1, 0, kSlot, "", "HFS", "", 0},
        slot(2, kSlot, kSlot, "CARD.VOL1", 4000),
        slot(3, 2 * kSlot, kSlot),
        slot(4, 3 * kSlot, kSlot)}},
      {"Sparse4GbCffa8CardOfEight32MbVolumes",
       [] {
         std::vector<std::pair<uint64_t, int>> volumes;
         for (uint64_t i = 0; i < 8; ++i) volumes.push_back({i * kSlot, 65535});
         // Eight slots cover only 256 MB of the 4 GB. The blocks behind them belong to no
         // partition and must not be reported.
         return card(4 * kGiB, volumes);
       },
       Scheme::kCffa8,
       [] {
         std::vector<Expected> slots;
         for (unsigned i = 0; i < 8; ++i) {
           slots.push_back(
               slot(i + 1, i * kSlot, kSlot, "CARD.VOL" + std::to_string(i + 1), 65535));
         }
         return slots;
       }()},
      {"Sparse4GbCffa6CardWithVolumesInBoth1GbSlots",
       [] {
         // Volumes at 4 * kSlot and one large slot further on. The second large slot starts beyond
         // the end of an eight-slot layout, so its volume settles the choice for six slots.
         return card(4 * kGiB, {{0, 65535}, {4 * kSlot, 65535}, {4 * kSlot + kLarge, 20000}});
       },
       Scheme::kCffa6,
       {slot(1, 0, kSlot, "CARD.VOL1", 65535), slot(2, kSlot, kSlot), slot(3, 2 * kSlot, kSlot),
        slot(4, 3 * kSlot, kSlot), slot(5, 4 * kSlot, kLarge, "CARD.VOL2", 65535),
        slot(6, 4 * kSlot + kLarge, kLarge, "CARD.VOL3", 20000)}},
      {"CardWithOnlyAFifthVolumeIsTheTieOfFourSlotsAnd1GbOnes",
       [] {
         // The volume at 4 * kSlot would start the fifth slot of either larger layout. The tie
         // goes to the layout with large slots, and the fifth slot is cut to the one kSlot that
         // the medium still has. No sixth slot is listed, as it would start past the end.
         return card(5 * kSlot * 512, {{0, 65535}, {4 * kSlot, 300}});
       },
       Scheme::kCffa6,
       {slot(1, 0, kSlot, "CARD.VOL1", 65535), slot(2, kSlot, kSlot), slot(3, 2 * kSlot, kSlot),
        slot(4, 3 * kSlot, kSlot), slot(5, 4 * kSlot, kSlot, "CARD.VOL2", 300)}},
      {"CardLongerThanFourSlotsWithNothingPastThemIsFourSlots",
       [] {
         // Length alone does not make a card larger: with no volume behind slot 4, the last two
         // slots' worth of blocks is left out. Slot 1 may be blank, since slot 2 holds a volume.
         return card(6 * kSlot * 512, {{kSlot, 65535}});
       },
       Scheme::kCffa4,
       {slot(1, 0, kSlot), slot(2, kSlot, kSlot, "CARD.VOL1", 65535), slot(3, 2 * kSlot, kSlot),
        slot(4, 3 * kSlot, kSlot)}},
      // No partition map: the file is read as a plain container.
      {"PlainFloppyVolume",
       [] {
         return card(280 * 512, {{0, 280}});
       },
       Scheme::kNone,
       {}},
      {"Plain32MbVolume",
       [] {
         // A medium of exactly one slot has room for no second volume, so it is a plain volume and
         // not a card.
         return card(kSlot * 512, {{0, 65535}});
       },
       Scheme::kNone,
       {}},
      {"LargeFileWithNoVolumeInItsFirstSlots",
       [] {
         // The volume starts at block 200, which is not the start of a slot, so probing the slots
         // finds nothing despite the length of the medium.
         return card(4 * kSlot * 512, {{200, 300}});
       },
       Scheme::kNone,
       {}},
      {"EmptyMedium", [] { return Medium(0); }, Scheme::kNone, {}},
      {"MediumShorterThanABlock", [] { return Medium(100); }, Scheme::kNone, {}},
  };
}

class Layouts : public testing::TestWithParam<LayoutCase> {};

// Builds the medium, reads it through the watching reader, and compares every field of every
// partition with the table.
TEST_P(Layouts, ReadsEveryPartitionWithAHandfulOfBlocks) {
  const LayoutCase& c = GetParam();
  const Medium medium = c.make();
  const WatchedReading r = read_watched(medium);
  EXPECT_FALSE(r.outside);
  // The cap holds for the 4 GB cards as well, so finding the layout must not turn into a scan of
  // the medium.
  EXPECT_LE(r.reads, 40u);
  EXPECT_EQ(r.map.error, MapError::kNone) << partitions::map_error_text(r.map);
  ASSERT_EQ(r.map.scheme, c.scheme) << partitions::scheme_name(r.map.scheme);
  // Fatal on a mismatch, because the loop below indexes both lists. It also checks that a medium
  // without a map lists no partitions.
  ASSERT_EQ(r.map.partitions.size(), c.partitions.size());
  for (size_t i = 0; i < c.partitions.size(); ++i) {
    const Expected& e = c.partitions[i];
    const partitions::Partition& p = r.map.partitions[i];
    SCOPED_TRACE("partition " + std::to_string(e.index));
    EXPECT_EQ(p.index, e.index);
    EXPECT_EQ(p.offset, e.first * 512);
    EXPECT_EQ(p.length, e.blocks * 512);
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.type, e.type);
    // An empty volume name in the table stands for a partition without a ProDOS volume, so one
    // column drives both checks.
    EXPECT_EQ(p.holds_prodos(), !e.volume.empty());
    EXPECT_EQ(p.volume_name, e.volume);
    EXPECT_EQ(p.volume_blocks, e.volume_blocks);
    EXPECT_EQ(p.problem, Problem::kNone) << partitions::problem_text(p);
  }
}

INSTANTIATE_TEST_SUITE_P(Partitions, Layouts, testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return info.param.label; });

// ---- Hostile and damaged maps

struct HostileCase {
  // A damaged or misleading medium with the exact complaint expected. When error is kNone, text
  // lists the problems of single partitions, and the other partitions stay usable.
  std::string label;
  std::function<Medium()> make;
  Scheme scheme;
  MapError error;
  std::string text;  // the map's error, or the problems of its partitions, one a line
  // Numbers of the blocks whose reading is made to fail. The default lets the other cases leave it
  // out.
  std::set<uint64_t> failing = {};
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }
};

// An Apple map on a medium of the given number of blocks, with no volumes in it. Entries are
// numbered in the order given, from 1. Without the descriptor, block 0 lacks its "ER".
Medium apm(uint64_t blocks, std::vector<ApmEntry> entries, bool descriptor = true) {
  Medium m(blocks * 512);
  media::write_apm(m, entries, descriptor);
  return m;
}

// The lambdas that use map_entry capture by value. They run long after this function has returned,
// so a reference to its local would dangle.
std::vector<HostileCase> hostile_cases() {
  const ApmEntry map_entry{1, 63, "Apple", "Apple_partition_map"};
  return {
      {"ApmEntryPastTheMediumAndOneRunningPastIt",
       [=] {
         // On 1000 blocks, partition 3 starts at 5000 and has nothing inside. Partition 4 starts
         // inside but would end at 464 + 4000 = 4464, which is a different problem. The map itself
         // is still accepted.
         return apm(1000, {map_entry,
                           {64, 400, "A", "Apple_PRODOS"},
                           {5000, 10, "B", "Apple_HFS"},
                           {464, 4000, "C", "Apple_PRODOS"}});
       },
       Scheme::kApm, MapError::kNone,
       "partition 3 starts past the end of the medium\n"
       "partition 4 runs past the end of the medium\n"},
      {"ApmOverlappingPartitions",
       [=] {
         // The first two volumes cover 64 to 464 and 300 to 500, so each is reported against the
         // other. The third starts at 600 and is left without a complaint.
         return apm(1000, {map_entry,
                           {64, 400, "A", "Apple_PRODOS"},
                           {300, 200, "B", "Apple_PRODOS"},
                           {600, 100, "C", "Apple_PRODOS"}});
       },
       Scheme::kApm, MapError::kNone,
       "partition 2 overlaps partition 3\npartition 3 overlaps partition 2\n"},
      {"ApmPartitionOverItsOwnMap",
       [=] {
         // Blocks 0 to 400 cover the map in blocks 1 to 63. The map's entry reports the overlap,
         // while the other entry gets the more telling complaint of lying over the map.
         return apm(1000, {map_entry, {0, 400, "Loop", "Apple_PRODOS"}});
       },
       Scheme::kApm, MapError::kNone,
       "partition 1 overlaps partition 2\npartition 2 lies over the partition map\n"},
      {"ApmCountOf2To32EntriesLessOne",
       [=] {
         ApmEntry e = map_entry;
         // The largest 32-bit count: adding one to it in 32 bits would wrap to 0, and the claim
         // would look small. It must be refused before any entry is looked for.
         e.entries = 0xFFFFFFFF;
         return apm(1000, {e});
       },
       Scheme::kApm, MapError::kEntryCount,
       "the partition map claims 4294967295 entries, and the medium cannot hold them"},
      {"ApmCountOfZero",
       [=] {
         ApmEntry e = map_entry;
         // Refused like a count that is too high, since the entry making the claim is itself one
         // entry.
         e.entries = 0;
         return apm(1000, {e});
       },
       Scheme::kApm, MapError::kEntryCount,
       "the partition map claims 0 entries, and the medium cannot hold them"},
      {"ApmCountFarPastAnyMapOnA4GbCard",
       [=] {
         // A card of this size has 8388608 blocks and so has room for 100000 entries. The fixed
         // limit of 256 has to refuse the count here, not the check against the medium's length.
         Medium m(4 * kGiB);
         ApmEntry e = map_entry;
         e.entries = 100000;
         media::write_apm(m, {e});
         return m;
       },
       Scheme::kApm, MapError::kTooManyEntries,
       "the partition map claims 100000 entries, more than 256"},
      {"ApmEntryWithoutItsSignature",
       [=] {
         ApmEntry broken{64, 100, "A", "Apple_PRODOS"};
         broken.signature = "XX";
         return apm(1000, {map_entry, broken});
       },
       Scheme::kApm, MapError::kBadEntry, "entry 2 of the partition map is not an entry"},
      {"ApmEntriesThatDisagree",
       [=] {
         ApmEntry other{64, 100, "A", "Apple_PRODOS"};
         // Entry 2 claims three entries while entry 1 keeps the count it is normally given, so the
         // two cannot both be right.
         other.entries = 3;
         return apm(1000, {map_entry, other});
       },
       Scheme::kApm, MapError::kEntriesDisagree,
       "entry 2 of the partition map gives another count of entries"},
      {"ApmEntryThatCannotBeRead",
       [=] {
         // Entry n lies in block n, so failing block 2 loses the second entry. The whole map is
         // then given up, including the entry already read.
         return apm(1000, {map_entry, {64, 100, "A", "Apple_PRODOS"}});
       },
       Scheme::kApm,
       MapError::kUnreadable,
       "block 2 of the partition map cannot be read",
       {2}},
      // Without "ER" in block 0, "PM" in block 1 may be a volume's boot code.
      {"PmWithoutADescriptorAndABrokenMapIsNoMap",
       [=] {
         // The same broken entry as above, which is an error when a descriptor is there. Without
         // one the medium is taken as having no map at all.
         ApmEntry broken{64, 100, "A", "Apple_PRODOS"};
         broken.signature = "XX";
         return apm(1000, {map_entry, broken}, false);
       },
       Scheme::kNone, MapError::kNone, ""},
      {"PmWithoutADescriptorAndASoundMapIsAMap",
       [=] {
         // The missing descriptor alone does not rule a map out; it only makes the reader demand
         // that all entries hold up.
         return apm(1000, {map_entry, {64, 100, "A", "Apple_PRODOS"}}, false);
       },
       Scheme::kApm, MapError::kNone, ""},
      {"MicroDriveCountsOutOfRangeAreNoMap",
       [] {
         Medium m(1000 * 512);
         // Nine extents in the first group are one more than it can hold, so the block is not
         // believed to be a map, and no error is raised.
         media::write_microdrive(m, std::vector<Extent>(9, Extent{256, 10}), {});
         return m;
       },
       Scheme::kNone, MapError::kNone, ""},
      {"MicroDriveWithoutPartitionsIsNoMap",
       [] {
         Medium m(1000 * 512);
         // Only the second group has an extent. A map whose first group is empty is not taken for
         // one.
         media::write_microdrive(m, {}, {{256, 10}});
         return m;
       },
       Scheme::kNone, MapError::kNone, ""},
      {"MicroDrivePartitionOverTheMapAndPastTheEnd",
       [] {
         Medium m(1000 * 512);
         // The first partition starts at block 0 and so covers the map. The second begins at 300,
         // exactly where the first ends, which is no overlap. The third has the largest possible
         // start and size, whose sum would wrap in 32 bits.
         media::write_microdrive(m, {{0, 300}, {300, 300}, {0xFFFFFFFF, 0xFFFFFFFF}}, {});
         return m;
       },
       Scheme::kMicroDrive, MapError::kNone,
       "partition 1 lies over the partition map\npartition 3 starts past the end of the medium\n"},
      {"FocusDriveCountsOutOfRangeAreNoMap",
       [] {
         Medium m(1000 * 512);
         // The last argument replaces the count of partitions; 31 is one above the 30 that this
         // layout holds.
         media::write_focusdrive(m, {{3, 10, "A"}}, 31);
         return m;
       },
       Scheme::kNone, MapError::kNone, ""},
      {"FocusDriveNamesThatCannotBeRead",
       [] {
         Medium m(1000 * 512);
         // The partition's extent is readable and only the block of names is lost, yet the map is
         // refused as a whole instead of listing nameless partitions.
         media::write_focusdrive(m, {{3, 10, "A"}});
         return m;
       },
       Scheme::kFocusDrive,
       MapError::kUnreadable,
       "block 2 of the partition map cannot be read",
       {2}},
      {"FocusDriveOnAMediumOfOneBlock",
       [] {
         Medium m(512);
         // The only block is put together by hand, with the signature at its start and a 1 at byte
         // 0x0F. It is recognised, but the rest of the map would lie in block 1, which this medium
         // lacks. The reader has to report that without asking for a block outside.
         media::Bytes b(512, 0);
         std::string sig = "Parsons Engin.";
         std::copy(sig.begin(), sig.end(), b.begin());
         b[0x0F] = 1;
         m.put(0, b);
         return m;
       },
       Scheme::kFocusDrive, MapError::kUnreadable, "block 1 of the partition map cannot be read"},
      {"FocusDriveOverlapsAndTheMap",
       [] {
         Medium m(1000 * 512);
         // A starts at block 2, the last block of the map. B covers 100 to 200 and so contains C
         // at 150 to 160. D also starts at 150 but has no blocks, so it overlaps nothing and is
         // not reported.
         media::write_focusdrive(m, {{2, 10, "A"}, {100, 100, "B"}, {150, 10, "C"}, {150, 0, "D"}});
         return m;
       },
       Scheme::kFocusDrive, MapError::kNone,
       "partition 1 lies over the partition map\npartition 2 overlaps partition 3\n"
       "partition 3 overlaps partition 2\n"},
  };
}

// Folds a reading into the one string the table holds. An error of the map comes first and alone;
// otherwise each partition with a problem adds a line in the order of the map, and a sound map
// gives an empty string.
std::string problems_of(const partitions::MediumMap& map) {
  if (map.error != MapError::kNone) return partitions::map_error_text(map);
  std::string lines;
  for (const partitions::Partition& p : map.partitions) {
    if (p.problem != Problem::kNone) lines += partitions::problem_text(p) + "\n";
  }
  return lines;
}

class HostileMaps : public testing::TestWithParam<HostileCase> {};

// Whatever the map claims, the reader must stay inside the medium and within the same small number
// of reads as for a sound one, so a huge count must not lead to a long loop.
TEST_P(HostileMaps, GiveClearErrorsAndNeverReadOutsideTheMedium) {
  const HostileCase& c = GetParam();
  const Medium medium = c.make();
  const WatchedReading r = read_watched(medium, c.failing);
  EXPECT_FALSE(r.outside);
  EXPECT_LE(r.reads, 40u);
  EXPECT_EQ(r.map.scheme, c.scheme) << partitions::scheme_name(r.map.scheme);
  EXPECT_EQ(r.map.error, c.error);
  EXPECT_EQ(problems_of(r.map), c.text);
  EXPECT_EQ(r.map.partitioned(), c.scheme != Scheme::kNone && c.error == MapError::kNone);
  // A map that cannot be read gives no partition, not the entries read before its error.
  if (c.error != MapError::kNone) {
    EXPECT_TRUE(r.map.partitions.empty());
  }
  for (const partitions::Partition& p : r.map.partitions) {
    // Whatever the map says, what is left of a partition lies inside the medium.
    EXPECT_LE(p.offset + p.length, std::max(medium.size(), p.offset)) << p.index;
    if (p.problem == Problem::kPastEnd) {
      EXPECT_EQ(p.length, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Partitions, HostileMaps, testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return info.param.label; });

TEST(HostileMaps, AFullMapOf256EntriesReadsEachOnceAndItsVolumesOnce) {
  // The map's own entry and 255 more make 256, the highest count accepted. The map fills blocks 1
  // to 256, and the partitions follow from 300 in steps of 10. The last ends at 300 + 254 * 10 +
  // 10 = 2850, inside the medium, so no partition has a problem.
  std::vector<ApmEntry> entries{{1, 256, "Apple", "Apple_partition_map"}};
  for (uint64_t i = 0; i < 255; ++i) entries.push_back({300 + i * 10, 10, "P", "Apple_PRODOS"});
  const Medium m = apm(3000, entries);
  const WatchedReading r = read_watched(m);
  EXPECT_EQ(r.map.partitions.size(), 256u);
  EXPECT_EQ(problems_of(r.map), "");
  // Two reads an entry, one for the entry and one to look for a volume, with two to spare: 514 in
  // all. Comparing partitions with each other must cost no further reads.
  EXPECT_LE(r.reads, 2u * 256 + 2);
  EXPECT_FALSE(r.outside);
}

TEST(HostileMaps, AVolumeWhoseBlock2CannotBeReadHoldsNothing) {
  const Medium m = small_apm();
  // The first partition starts at block 64, so this is block 2 of its volume. The loss stays with
  // that partition: the map is still accepted and the next volume is still found.
  const WatchedReading r = read_watched(m, {64 + 2});
  ASSERT_TRUE(r.map.partitioned());
  EXPECT_FALSE(r.map.partitions[0].holds_prodos());
  EXPECT_TRUE(r.map.partitions[1].holds_prodos());
}

// ---- Naming a partition

TEST(SelectPartition, ByNumberPartitionNameOrVolumeNameInAnyCase) {
  const Medium m = small_apm();
  const partitions::MediumMap map = read_watched(m).map;
  struct Case {
    std::string selector;
    // Partitions are numbered from 1, which leaves 0 free to mean that nothing was selected.
    unsigned index;  // 0: refused
    std::string error;
  };
  // "games" matches both the partition's name and its volume's, but in one partition, so it is not
  // ambiguous. The number of twenty digits is too large for 64 bits; it must be refused with its
  // digits as typed and not wrap round to a partition that exists.
  const Case cases[] = {
      {"1", 1, ""},
      {"5", 5, ""},
      {"games", 2, ""},      // partition and volume name
      {"work.disk", 1, ""},  // the volume's name
      {"WORK", 1, ""},       // the partition's name
      {"TOOLS", 4, ""},      // a volume in a partition without a name
      {"mac", 3, ""},
      {"0", 0, "has no partition 0 (it has 5)"},
      {"6", 0, "has no partition 6 (it has 5)"},
      {"99999999999999999999", 0, "has no partition 99999999999999999999 (it has 5)"},
      {"Nothing", 0, "has no partition or volume named Nothing"},
      {"", 0, "has no partition or volume named "},
  };
  for (const Case& c : cases) {
    const partitions::Selection s = partitions::select_partition(map, c.selector);
    EXPECT_EQ(s.partition ? s.partition->index : 0, c.index) << c.selector;
    // Asked for after a successful selection too, where the text must be empty.
    EXPECT_EQ(partitions::select_error_text(map, c.selector, s.error), c.error) << c.selector;
  }
}

TEST(SelectPartition, ANameOfTwoPartitionsIsRefused) {
  Medium m(2000 * 512);
  // "Same" names partition 1, and the volume put into partition 2 below is called "SAME". The
  // clash is thus between a partition name and a volume name, and neither kind may win over the
  // other.
  media::write_apm(m, {{64, 300, "Same", "Apple_PRODOS"},
                       {364, 300, "Other", "Apple_PRODOS"},
                       {1, 63, "Apple", "Apple_partition_map"}});
  m.put_volume(364, media::prodos_volume("SAME", 300));
  const partitions::MediumMap map = read_watched(m).map;
  const partitions::Selection s = partitions::select_partition(map, "same");
  EXPECT_EQ(s.partition, nullptr);
  EXPECT_EQ(partitions::select_error_text(map, "same", s.error),
            "has several partitions named same: give its number");
}

TEST(SelectPartition, TheVolumeOfAMediumPathFollowsItsLastAt) {
  const std::set<std::string> files{"card.hdv", "mail@home.po", "a@b/card.hdv"};
  // Stands in for the file system, so the splitting is tested against a fixed set of paths and
  // needs no files on disk.
  auto exists = [&](const std::string& path) { return files.count(path) != 0; };
  struct Case {
    std::string argument;
    std::string file;
    // No value means that no partition was asked for. An empty string means that an "@" was typed
    // with nothing behind it, and select_partition refuses that as a name.
    std::optional<std::string> selector;
  };
  const Case cases[] = {
      {"card.hdv", "card.hdv", std::nullopt},
      {"card.hdv@3", "card.hdv", "3"},
      {"card.hdv@Games", "card.hdv", "Games"},
      {"card.hdv@", "card.hdv", ""},
      {"mail@home.po", "mail@home.po", std::nullopt},  // a file of that name
      {"mail@home.po@2", "mail@home.po", "2"},
      {"a@b/card.hdv", "a@b/card.hdv", std::nullopt},  // an "@" in a folder's name
      {"a@b/new.hdv", "a@b/new.hdv", std::nullopt},
      {"/dev/sdb@2", "/dev/sdb", "2"},
  };
  for (const Case& c : cases) {
    const partitions::MediumPath path = partitions::split_medium_path(c.argument, exists);
    EXPECT_EQ(path.file, c.file) << c.argument;
    EXPECT_EQ(path.selector, c.selector) << c.argument;
  }
}

}  // namespace
}  // namespace prodisk::test
