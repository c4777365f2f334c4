// What a medium keeps after it is opened, shared by the readers and writers of each file format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/media/gcr.h"
#include "container/media/medium.h"
#include "container/media/track.h"

namespace prodisk::media {

// The bits of one track: in the file, or decoded from the flux timings there.
struct Stream {
  uint64_t file_offset = 0;
  uint32_t bit_count = 0;
  bool flux = false;
  std::vector<uint8_t> flux_bits;
};

// Where a sector is, so that it can be written: the stream of its track, and the first disk byte
// of its data field in each good copy.
struct SectorHome {
  int stream = -1;
  std::vector<uint32_t> data_bits;
  std::array<uint8_t, gcr::kTagBytes> tags{};
};

// The streams of a disk's tracks: stream_of[track * sides + side], none where the file holds no
// track.
struct TrackMap {
  DiskSize size = DiskSize::k525;
  int tracks = 35;
  int sides = 1;
  std::vector<std::optional<size_t>> stream_of;
};

struct MediumState {
  Format format = Format::kWoz;
  std::string description;
  std::vector<std::string> warnings;
  std::vector<uint8_t> file;
  uint64_t blocks = 0;
  std::vector<uint8_t> data;  // blocks × 512
  std::vector<std::optional<Unreadable>> unreadable;
  ChangeRefusal refusal;

  // Media of tracks.
  DiskSize size = DiskSize::k525;
  int sides = 1;
  std::vector<Stream> streams;
  std::vector<SectorHome> homes;  // 5.25": track × 16 + physical sector; 3.5": the block
  std::vector<std::optional<size_t>> stream_of;  // as in TrackMap
  bool woz_crc = false;                          // the WOZ header holds a CRC32 to make anew

  // DiskCopy 4.2: the blocks lie in the file from data_offset.
  uint64_t data_offset = 0;

  BitTrack track_bits(const Stream& stream, std::span<const uint8_t> file_bytes) const;
};

// The number of sectors on a track of a 3.5" disk (12 on the outer zone down to 8).
constexpr int sectors_35(int track) {
  return 12 - track / 16;
}
inline constexpr int kTracks35 = 80;
inline constexpr int kSectors525 = 16;

// Decodes the sectors of every track of `map` into state.data, the homes of the sectors and the
// unreadable blocks, and sets state.blocks and the refusal of changes where a track is held as
// flux, is not standard or does not read.
void decode_tracks(MediumState& state, const TrackMap& map);
// Whether the stream holds at least one good sector of track `track`.
bool track_has_sectors(const MediumState& state, size_t stream, int track);

// The physical sector of half `half` (0: the first 256 bytes) of block `block_of_track` (0-7) of
// a 5.25" track, in the ProDOS skew.
constexpr int physical_sector(int block_of_track, int half) {
  const int lo = block_of_track < 4 ? 4 * block_of_track : 4 * (block_of_track - 4) + 1;
  return lo + 2 * half;
}

// Lays out a new track: bits of disk bytes and sync bytes of `sync_bits` bits (10 in a WOZ
// track, 8 in a NIB track, which keeps no timing).
class TrackWriter {
 public:
  explicit TrackWriter(int sync_bits) : sync_bits_(sync_bits) {}
  void put(uint8_t disk_byte, int bits = 8);
  void put(std::span<const uint8_t> disk_bytes);
  void sync(int count);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t bit_count() const { return bit_count_; }

 private:
  int sync_bits_;
  std::vector<uint8_t> bytes_;
  uint32_t bit_count_ = 0;
};

// A new 5.25" track of 16 sectors in physical order (`sectors` holds them by physical sector,
// 256 bytes each). Gaps in sync bytes: before the first sector, between address and data fields,
// after each sector.
void new_track_525(TrackWriter& out, int track, std::span<const uint8_t> sectors, int first_gap,
                   int field_gap, int sector_gap);

Opened open_woz(std::vector<uint8_t> file);
Opened open_nib(std::vector<uint8_t> file, Format format);
Opened open_disk_copy(std::vector<uint8_t> file);
std::optional<Format> disk_copy_signature(std::span<const uint8_t> head, uint64_t file_size);
std::vector<uint8_t> create_woz(std::span<const uint8_t> blocks, const NewMedium& about);
std::vector<uint8_t> create_nib(std::span<const uint8_t> blocks);
std::vector<uint8_t> create_disk_copy(std::span<const uint8_t> blocks, const NewMedium& about);
// The DiskCopy checksum of an area: each 16-bit big-endian word added, then the sum rotated
// right one bit.
uint32_t disk_copy_checksum(std::span<const uint8_t> area);

// Little- and big-endian numbers of a file, and the CRC-32 of WOZ files.
inline uint32_t le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}
inline uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
         (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}
void put_le16(std::span<uint8_t> b, size_t at, uint32_t value);
void put_le32(std::span<uint8_t> b, size_t at, uint32_t value);
void put_be32(std::span<uint8_t> b, size_t at, uint32_t value);
uint32_t crc32_of(std::span<const uint8_t> bytes);
// A checksum as the warnings show it: "$" and eight hexadecimal digits.
std::string hex32(uint32_t value);

}  // namespace prodisk::media
