/*
 * Finds out which volumes a medium holds and puts what it found into words. read_partition_map
 * offers the medium to one layout reader after another and returns the first map that a reader
 * claims. make_partition turns a range of blocks into a Partition and has probe_volume look at its
 * block 2, and settle_problems then judges the finished list against the medium's size, the map's
 * blocks and the other partitions. The selection functions and the text functions only read such a
 * map; a Selection points into it, so the map must outlive the Selection and keep its partition
 * list unchanged.
 */
#include "container/partitions/partition_map.h"

#include <algorithm>
#include <charconv>

#include "container/partitions/schemes.h"

namespace prodisk::partitions {
namespace {

// The volume directory's key block, as far as a probe needs it.
namespace key_block {
// The constants down to kTotalBlocks are byte offsets within the 512-byte block; two-byte fields
// are read low byte first.
inline constexpr size_t kPrevious = 0;
// One byte holds two values: the storage type in the high four bits and the name's length in the
// low four. 0xF5 is a volume header with a five-character name.
inline constexpr size_t kStorageAndLength = 4;
inline constexpr size_t kName = 5;
inline constexpr size_t kLowercase = 26;
inline constexpr size_t kEntryLength = 35;
inline constexpr size_t kEntriesPerBlock = 36;
inline constexpr size_t kTotalBlocks = 41;
inline constexpr uint8_t kVolumeStorage = 0xF;
// Entries of 39 bytes, 13 to a block. Asking for both values keeps a block of other data from
// passing as a volume directory on its first bytes alone.
inline constexpr uint8_t kEntryBytes = 0x27;
inline constexpr uint8_t kEntriesInBlock = 0x0D;
}  // namespace key_block

// An HFS volume's master directory block, 1024 bytes into it, begins with "BD".
inline constexpr std::string_view kHfsSignature = "BD";
// Counted from the partition's start. Block 2 begins at byte 1024, where HFS keeps its master
// directory block too, so one read serves both tests.
inline constexpr uint64_t kVolumeKeyBlock = 2;

// Folds ASCII letters only, whatever the locale. Passing both end iterators makes texts of
// different length unequal instead of comparing a prefix.
bool same_text(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return fold(x) == fold(y);
  });
}

bool is_map_entry(const Partition& partition) {
  return same_text(partition.type, "Apple_partition_map");
}

// Ends are exclusive, so ranges that merely touch do not meet: for 0-64 and 64-128 the test 64 <
// 64 fails.
bool intersect(uint64_t a_first, uint64_t a_end, uint64_t b_first, uint64_t b_end) {
  return a_first < b_end && b_first < a_end;
}

std::string number_text(uint64_t value) {
  return std::to_string(value);
}

}  // namespace

VolumeProbe probe_volume(std::span<const uint8_t> block) {
  namespace k = key_block;
  VolumeProbe probe;
  // The size test comes before any field is read, since the fields reach up to byte 42. A short
  // block stays kUnknown.
  if (block.size() < kBlock) return probe;
  const unsigned length = block[k::kStorageAndLength] & 0x0F;
  // A key block is the first of its directory and so has no previous block. An empty name is
  // refused as well, so a volume reported as ProDOS has a name.
  if (get_uint<Endian::kLittle>(block, k::kPrevious, 2) == 0 &&
      (block[k::kStorageAndLength] >> 4) == k::kVolumeStorage && length > 0 &&
      block[k::kEntryLength] == k::kEntryBytes &&
      block[k::kEntriesPerBlock] == k::kEntriesInBlock) {
    probe.content = Content::kProdos;
    probe.volume_name = get_text(block, k::kName, length);
    const uint32_t lowercase = get_uint<Endian::kLittle>(block, k::kLowercase, 2);
    // Bit 15 says that the lower-case flags are in use; bit 14 belongs to the first character, bit
    // 13 to the second, and so on. Flags of 0xC000 turn "DISK" into "dISK". With at most 15
    // characters the shift never runs out of bits.
    for (size_t i = 0; (lowercase & 0x8000) != 0 && i < probe.volume_name.size(); ++i) {
      char& c = probe.volume_name[i];
      if ((lowercase & (0x4000u >> i)) != 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    probe.volume_blocks = get_uint<Endian::kLittle>(block, k::kTotalBlocks, 2);
  } else if (starts_with(block, kHfsSignature)) {
    probe.content = Content::kHfs;
  }
  return probe;
}

std::string_view content_type(Content content) {
  switch (content) {
    case Content::kUnknown:
      return "";
    case Content::kProdos:
      return "ProDOS";
    case Content::kHfs:
      return "HFS";
  }
  return "";
}

Partition make_partition(const MediumReader& medium, unsigned index, uint64_t start,
                         uint64_t count) {
  Partition partition;
  partition.index = index;
  partition.offset = start * kBlock;
  partition.map_length = count * kBlock;
  // The subtraction is made only when the start lies inside the medium, so it cannot wrap. On a
  // medium of 1000 blocks, a partition of 200 from block 900 has 100 inside: length is 51200 bytes
  // while map_length stays 102400.
  const uint64_t inside = start < medium.blocks() ? std::min(count, medium.blocks() - start) : 0;
  partition.length = inside * kBlock;
  Block block{};
  // Block 2 must belong to the partition itself; in a range of one or two blocks it would be a
  // neighbour's. A failed read leaves the content unknown and is not reported.
  if (inside > kVolumeKeyBlock && medium.read(start + kVolumeKeyBlock, block)) {
    VolumeProbe probe = probe_volume(block);
    partition.content = probe.content;
    partition.volume_name = std::move(probe.volume_name);
    partition.volume_blocks = probe.volume_blocks;
  }
  partition.type = content_type(partition.content);
  return partition;
}

// Runs once the whole list is filled in, because overlaps can only be judged between finished
// entries. Each partition carries one problem, so the order of the tests sets which one is told.
void settle_problems(MediumMap& map, uint64_t blocks, uint64_t map_end) {
  for (Partition& p : map.partitions) {
    // An entry of no length covers no blocks, so it can neither lie over the map nor overlap; it
    // keeps the problem it came with.
    if (p.map_length == 0) continue;
    const uint64_t first = p.first_block();
    const uint64_t end = first + p.map_length / kBlock;
    // Starting past the end outranks lying over the map, and that outranks being clipped.
    if (first >= blocks) {
      p.problem = Problem::kPastEnd;
    } else if (!is_map_entry(p) && intersect(first, end, 0, map_end)) {
      p.problem = Problem::kOverMap;
    } else if (p.length < p.map_length) {
      p.problem = Problem::kClipped;
    }
  }
  // Sorted by their first block, each partition meets only those that start before it ends.
  std::vector<Partition*> placed;
  // Partitions wholly past the end are left out, as they share no block of the medium. Those over
  // the map stay in, so that their neighbours are still marked. The pointers are good only while
  // map.partitions is not resized.
  for (Partition& p : map.partitions) {
    if (p.map_length > 0 && p.problem != Problem::kPastEnd) placed.push_back(&p);
  }
  std::sort(placed.begin(), placed.end(),
            [](const Partition* a, const Partition* b) { return a->offset < b->offset; });
  for (size_t i = 0; i < placed.size(); ++i) {
    const uint64_t end = placed[i]->offset + placed[i]->map_length;
    // The first partition that starts at or after this end stops the search, since the ones behind
    // it start no earlier.
    for (size_t j = i + 1; j < placed.size() && placed[j]->offset < end; ++j) {
      // Both sides of the pair are marked, each with the other's index. kOverlaps replaces kNone
      // or kClipped but no graver problem, and the first overlap found stays: if A meets B and
      // then C, A goes on naming B.
      for (auto [one, other] : {std::pair{placed[i], placed[j]}, std::pair{placed[j], placed[i]}}) {
        if (one->problem == Problem::kNone || one->problem == Problem::kClipped) {
          one->problem = Problem::kOverlaps;
          one->other = other->index;
        }
      }
    }
  }
}

MediumMap read_partition_map(uint64_t size, const ReadAt& read_at) {
  const MediumReader medium(size, read_at);
  MediumMap map;
  // The layouts with a signature first; CFFA, which has none, last.
  for (auto read : {read_apm, read_microdrive, read_focusdrive, read_cffa}) {
    // A reader also returns true for a map it recognised but could not read, so a damaged map
    // comes back with its error and is not tried as another layout.
    if (read(medium, map)) return map;
    // A reader that declines may have left something in the map; the next one must start from an
    // empty one.
    map = MediumMap{};
  }
  return map;
}

// For the two card layouts unknown content counts as ProDOS, so only a recognised HFS volume is
// ruled out. CFFA slots and plain media count only when the probe found ProDOS.
bool meant_for_prodos(const MediumMap& map, const Partition& partition) {
  if (partition.holds_prodos()) return true;
  switch (map.scheme) {
    case Scheme::kApm:
      return same_text(partition.type, "Apple_PRODOS");
    case Scheme::kMicroDrive:
    case Scheme::kFocusDrive:
      return partition.content != Content::kHfs;
    default:
      return false;
  }
}

Selection select_partition(const MediumMap& map, std::string_view selector) {
  Selection selection;
  unsigned number = 0;
  const char* end = selector.data() + selector.size();
  // Only a selector that is digits to its end is a number; "3A" is looked up as a name. A number
  // too large for unsigned leaves `number` at 0, which matches no 1-based index and so ends as
  // kNoSuchNumber.
  if (!selector.empty() && std::from_chars(selector.data(), end, number).ptr == end) {
    for (const Partition& p : map.partitions) {
      if (p.index == number) selection.partition = &p;
    }
    if (selection.partition == nullptr) selection.error = SelectError::kNoSuchNumber;
    return selection;
  }
  for (const Partition& p : map.partitions) {
    // Empty names are skipped, so an empty selector matches nothing. A partition whose own name
    // and volume name both match counts once, not as two.
    const bool named = (!p.name.empty() && same_text(p.name, selector)) ||
                       (!p.volume_name.empty() && same_text(p.volume_name, selector));
    if (!named) continue;
    // A second match drops the first, so an ambiguous name never picks a partition by its place in
    // the map.
    if (selection.partition != nullptr) return Selection{nullptr, SelectError::kSeveral};
    selection.partition = &p;
  }
  if (selection.partition == nullptr) selection.error = SelectError::kNoSuchName;
  return selection;
}

std::string_view scheme_name(Scheme scheme) {
  switch (scheme) {
    case Scheme::kNone:
      return "no partition map";
    case Scheme::kApm:
      return "Apple Partition Map";
    case Scheme::kMicroDrive:
      return "MicroDrive";
    case Scheme::kFocusDrive:
      return "FocusDrive";
    case Scheme::kCffa4:
      return "CFFA (4 slots)";
    case Scheme::kCffa6:
      return "CFFA (4 slots and 2 of 1 GB)";
    case Scheme::kCffa8:
      return "CFFA (8 slots)";
  }
  return "";
}

std::string_view scheme_word(Scheme scheme) {
  switch (scheme) {
    case Scheme::kNone:
      return "";
    case Scheme::kApm:
      return "apm";
    case Scheme::kMicroDrive:
      return "microdrive";
    case Scheme::kFocusDrive:
      return "focusdrive";
    case Scheme::kCffa4:
      return "cffa4";
    case Scheme::kCffa6:
      return "cffa6";
    case Scheme::kCffa8:
      return "cffa8";
  }
  return "";
}

// What error_value means depends on the error: a block number, a claimed count or an entry's
// number.
std::string map_error_text(const MediumMap& map) {
  const std::string value = number_text(map.error_value);
  switch (map.error) {
    case MapError::kNone:
      return "";
    case MapError::kUnreadable:
      return "block " + value + " of the partition map cannot be read";
    case MapError::kEntryCount:
      return "the partition map claims " + value + " entries, and the medium cannot hold them";
    case MapError::kTooManyEntries:
      return "the partition map claims " + value + " entries, more than " +
             number_text(kMostApmEntries);
    case MapError::kBadEntry:
      return "entry " + value + " of the partition map is not an entry";
    case MapError::kEntriesDisagree:
      return "entry " + value + " of the partition map gives another count of entries";
  }
  return "";
}

std::string problem_text(const Partition& p) {
  const std::string which = "partition " + number_text(p.index);
  switch (p.problem) {
    case Problem::kNone:
      return "";
    case Problem::kClipped:
      return which + " runs past the end of the medium";
    case Problem::kPastEnd:
      return which + " starts past the end of the medium";
    case Problem::kOverMap:
      return which + " lies over the partition map";
    case Problem::kOverlaps:
      return which + " overlaps partition " + number_text(p.other);
  }
  return "";
}

// The texts lack a subject, which the caller puts in front: "has no partition 9 (it has 4)".
std::string select_error_text(const MediumMap& map, std::string_view selector, SelectError error) {
  const std::string named(selector);
  switch (error) {
    case SelectError::kNone:
      return "";
    case SelectError::kNoSuchNumber:
      return "has no partition " + named + " (it has " + number_text(map.partitions.size()) + ")";
    case SelectError::kNoSuchName:
      return "has no partition or volume named " + named;
    case SelectError::kSeveral:
      return "has several partitions named " + named + ": give its number";
  }
  return "";
}

}  // namespace prodisk::partitions
