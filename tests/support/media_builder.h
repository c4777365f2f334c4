// Test-side disk media: WOZ 1, 2 and 2.1, NIB, NB2 and DiskCopy 4.2 files laid out from the
// formats' documented layouts with tables of their own (the 6-and-2 table is derived here from
// the rule that defines it), never by the product; and a decoder of the same files, written apart
// from the product's, that says what each sector holds, whether the file's checksums hold and
// where each data field lies, so that a write can be checked bit by bit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace prodisk::test::floppy {

using Bytes = std::vector<uint8_t>;

// How the sectors of one track are laid out.
struct TrackSpec {
  std::vector<int> order;    // physical sectors in the order they pass the head (default 0, 1, ...)
  int lead_sync = 48;        // sync bytes before the first sector
  int field_sync = 6;        // between an address field and its data field
  int gap_sync = 16;         // after each sector
  int sync_bits = 10;        // bits of each sync byte (8 in nibble files, which keep no timing)
  uint32_t rotate_bits = 0;  // the stream starts this far into the laid-out track
  std::set<int> missing;     // sectors without a field at all
  std::set<int> bad_data;    // sectors whose data checksum is wrong
  std::map<int, int> track_written;  // sector -> track number its address field names
  uint8_t volume = 254;
};

struct DiskSpec {
  bool three_half = false;  // 3.5" (blocks of 524-byte sectors) or 5.25"
  int sides = 2;            // 3.5" only
  TrackSpec every;          // for each track, unless `tracks` names it (track * 2 + side)
  std::map<int, TrackSpec> tracks;
  Bytes tags;  // 3.5": 12 bytes a block (zeros when empty)
};

struct WozSpec {
  int version = 2;  // 1, 2, or 3 (2.1: the tracks in flux_tracks held as flux timings)
  bool write_protected = false;
  bool crc = true;  // false: 0 in the header ("not computed")
  std::set<int> flux_tracks;
  std::string meta = "title\tTest disk\n";
  bool extra_chunk = true;    // an unknown chunk between TRKS and META
  std::set<int> only_tracks;  // when not empty, the other tracks are left out (small fuzz seeds)
};

// The tracks of `blocks` (ProDOS order) as streams of bits, track 0 first (3.5": side 0 then 1).
struct TrackBits {
  Bytes bits;
  uint32_t bit_count = 0;
};
std::vector<TrackBits> lay_out_tracks(const Bytes& blocks, const DiskSpec& disk);

Bytes woz_file(const Bytes& blocks, const DiskSpec& disk, const WozSpec& woz);
// A NIB (6,656 bytes a track) or NB2 (6,384) file: each track's bytes from its first, round the
// track again as far as the file's track length goes. Syncs are laid out as 8-bit bytes.
Bytes nibble_file(const Bytes& blocks, const DiskSpec& disk, size_t track_size);

struct DiskCopySpec {
  int encoding = 1;  // 0 400K, 1 800K, 2 720K, 3 1440K
  bool tags = true;  // 12 tag bytes a block, from `tag_bytes` or zeros
  Bytes tag_bytes;
  bool stale_checksum = false;
  std::string name = "Test";
};
Bytes disk_copy_file(const Bytes& blocks, const DiskCopySpec& spec);

// ---- decoding

struct Field {
  size_t stream = 0;       // index into Decoded::streams
  uint64_t first_bit = 0;  // the data field's first rewritable bit in the stream ...
  uint64_t end_bit = 0;    // ... and the bit after its checksum (past bit_count when it wraps)
};

struct DecodedSector {
  bool good = false;
  Bytes data;  // 256 bytes (5.25") or 524 (3.5": tags, then the block)
  std::vector<Field> copies;
};

struct Decoded {
  bool checksums_ok = false;  // WOZ CRC32 (when not 0), DiskCopy data and tag checksums
  uint64_t blocks = 0;
  Bytes data;  // every block, zeros where a sector did not read
  std::set<uint64_t> bad_blocks;
  // Where every track's bits are in the file (byte offset, bits).
  struct StreamPlace {
    uint64_t offset = 0;
    uint64_t bit_count = 0;
  };
  std::vector<StreamPlace> streams;
  // Sectors by (track * 2 + side) * 16 + sector.
  std::map<int, DecodedSector> sectors;
  std::set<std::pair<uint64_t, uint64_t>> checksum_bytes;  // [begin, end) file bytes of checksums
  // The sector keys of a block.
  std::vector<int> sectors_of(uint64_t block) const;
  bool three_half = false;
  int sides = 1;
};

enum class Kind { kWoz, kNib, kNb2, kDiskCopy };
Decoded decode(const Bytes& file, Kind kind);

// The bits of `after` that differ from `before` outside the data fields of `blocks` (decoded
// from `before`) and the checksum bytes: none after a write that kept everything else.
uint64_t bits_changed_outside(const Bytes& before, const Bytes& after, Kind kind,
                              const std::set<uint64_t>& blocks);

// Gunzips a shared medium into memory (none when the file is absent).
std::optional<Bytes> read_medium(const std::string& path);

}  // namespace prodisk::test::floppy
