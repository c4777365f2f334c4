// The partitions of a medium: a hard-disk image or a CF/SD card that holds several volumes, each
// a contiguous range of its 512-byte blocks.
//
//   Apple Partition Map  block 0 a driver descriptor ("ER"), blocks 1..N one entry each ("PM")
//   MicroDrive           block 0 a table of up to 16 partitions (magic $CCCA)
//   FocusDrive           block 0 a table of up to 30 partitions, blocks 1-2 their names
//   CFFA                 no map: a volume at the start of every 32 MB slot, found by probing
//
// The map is read through a callback, a handful of blocks, never the whole medium: each reading
// is checked against the medium's size first, and no number from the medium is used before it
// is checked. A medium in none of these layouts has "no partition map" and is read as a plain
// container. Damaged partitions are listed with their problem; a map that cannot be read at all
// is an error of the whole medium.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace prodisk::partitions {

// Reads `into.size()` bytes of the medium from `offset`; false when they cannot be read. The
// reader asks only for whole blocks inside the medium.
using ReadAt = std::function<bool(uint64_t offset, std::span<uint8_t> into)>;

enum class Scheme {
  kNone,        // no partition map: a plain volume, or something else
  kApm,         // Apple Partition Map
  kMicroDrive,  // MicroDrive card
  kFocusDrive,  // FocusDrive card
  kCffa4,       // CFFA, four 32 MB slots
  kCffa6,       // CFFA, four 32 MB slots and two of 1 GB (the GS/OS driver's layout)
  kCffa8,       // CFFA, eight 32 MB slots
};

// What a partition holds, as its block 2 shows it.
enum class Content {
  kUnknown,  // nothing recognised: empty, unformatted, or another file system
  kProdos,   // a ProDOS volume directory
  kHfs,      // an HFS master directory block
};

// Why a partition may not be used as it stands.
enum class Problem {
  kNone,
  kClipped,   // it runs past the end of the medium: only its start is there (it may be read)
  kPastEnd,   // it starts at or past the end of the medium: none of it is there
  kOverMap,   // it lies over the blocks of the partition map itself
  kOverlaps,  // it shares blocks with another partition (`other`)
};

struct Partition {
  unsigned index = 0;       // 1-based: the entry of the map, or the slot of a CFFA card
  uint64_t offset = 0;      // bytes from the start of the medium
  uint64_t length = 0;      // bytes of the partition inside the medium
  uint64_t map_length = 0;  // bytes the map gives it (more than `length` when clipped)
  std::string name;         // from the map (Apple Partition Map, FocusDrive); may be empty
  std::string type;         // the map's type (Apple_PRODOS, Apple_HFS...), or "ProDOS", "HFS", ""
  Content content = Content::kUnknown;
  std::string volume_name;     // the ProDOS volume's name, lower-case flags applied
  uint32_t volume_blocks = 0;  // the ProDOS volume's total_blocks
  Problem problem = Problem::kNone;
  unsigned other = 0;  // the partition it overlaps

  bool holds_prodos() const { return content == Content::kProdos; }
  // Whether its blocks may be read (and, by the volume's own rules, changed).
  bool usable() const { return problem == Problem::kNone || problem == Problem::kClipped; }
  uint64_t first_block() const { return offset / 512; }
  uint64_t blocks() const { return length / 512; }
};

enum class MapError {
  kNone,
  kUnreadable,       // a block of the map could not be read
  kEntryCount,       // an entry count of 0, or more entries than the medium has blocks
  kTooManyEntries,   // more entries than any medium of volumes needs (kMostApmEntries)
  kBadEntry,         // an entry without its "PM" signature
  kEntriesDisagree,  // entries that give different entry counts
};

// The most map entries read: past this a count is taken as damage, never as blocks to read.
inline constexpr uint32_t kMostApmEntries = 256;

struct MediumMap {
  Scheme scheme = Scheme::kNone;
  std::vector<Partition> partitions;  // in map order
  MapError error = MapError::kNone;   // set: the map was recognised but cannot be read
  uint64_t error_value = 0;           // the entry, or the count, the error is about

  bool partitioned() const { return scheme != Scheme::kNone && error == MapError::kNone; }
};

// The map of a medium of `size` bytes. Blocks that cannot be read make the map unreadable, or,
// when probing for a volume, count as holding none.
MediumMap read_partition_map(uint64_t size, const ReadAt& read_at);

// What block 2 of a partition holds, as read_partition_map fills it in.
struct VolumeProbe {
  Content content = Content::kUnknown;
  std::string volume_name;
  uint32_t volume_blocks = 0;
};
VolumeProbe probe_volume(std::span<const uint8_t> block_2);

// A partition named on a command line: its number ("3"), or the name of the partition or of the
// volume it holds, in any letter case.
enum class SelectError { kNone, kNoSuchNumber, kNoSuchName, kSeveral };
struct Selection {
  const Partition* partition = nullptr;
  SelectError error = SelectError::kNone;
};
Selection select_partition(const MediumMap& map, std::string_view selector);

// Whether a partition is one of the medium's ProDOS volumes, read or not: one that holds a
// ProDOS volume, an Apple_PRODOS partition of an Apple Partition Map whatever it holds, and a
// MicroDrive or FocusDrive partition that holds no HFS volume. A listing of the medium goes
// through these, so that a volume cut off, damaged or lying over another is said, not passed
// over; a blank CFFA slot is none.
bool meant_for_prodos(const MediumMap& map, const Partition& partition);

// The words of the layout and of what went wrong, for listings and error lines.
std::string_view scheme_name(Scheme scheme);  // "Apple Partition Map", "CFFA (8 slots)"...
std::string_view scheme_word(Scheme scheme);  // "apm", "cffa8"...: the CREATEPARTITIONS words
std::string map_error_text(const MediumMap& map);
std::string problem_text(const Partition& partition);
std::string select_error_text(const MediumMap& map, std::string_view selector, SelectError error);

}  // namespace prodisk::partitions
