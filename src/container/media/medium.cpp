/*
 * Turns the tracks of floppy images into 512-byte blocks, and changes of blocks back into file
 * bytes. decode_tracks fills a MediumState with the blocks, the faults and the homes, which say
 * where the good copies of each sector lie. Medium gives read access to that state. write_blocks
 * works on copies: it encodes each changed sector over its good copies, reads the touched tracks
 * back, and only then returns the byte ranges to store, with the file's checksum last. A refusal
 * noted in the state stops it at the start.
 */
#include "container/media/medium.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "container/media/medium_state.h"

namespace prodisk::media {

void put_le16(std::span<uint8_t> b, size_t at, uint32_t value) {
  b[at] = static_cast<uint8_t>(value);
  b[at + 1] = static_cast<uint8_t>(value >> 8);
}
void put_le32(std::span<uint8_t> b, size_t at, uint32_t value) {
  put_le16(b, at, value & 0xFFFF);
  put_le16(b, at + 2, value >> 16);
}
void put_be32(std::span<uint8_t> b, size_t at, uint32_t value) {
  for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
}

uint32_t crc32_of(std::span<const uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt: feed it in pieces.
  constexpr size_t kPiece = 1u << 30;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    // Each call carries the CRC on from the last, so the pieces give the same result as one pass;
    // no bytes at all give 0.
    const size_t length = std::min(kPiece, bytes.size() - at);
    crc = crc32(crc, bytes.data() + at, static_cast<uInt>(length));
  }
  return static_cast<uint32_t>(crc);
}

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "$%08X", value);
  return text;
}

BitTrack MediumState::track_bits(const Stream& stream, std::span<const uint8_t> file_bytes) const {
  // A flux track is read from the bits already made of it, whatever file_bytes holds, so a change
  // to the file would not show here.
  if (stream.flux) return BitTrack{stream.flux_bits, stream.bit_count};
  // A view into file_bytes, which has to outlive it. Bits are rounded up to whole bytes (51201
  // bits take 6401), and widened first so that the + 7 cannot wrap.
  return BitTrack{file_bytes.subspan(stream.file_offset, (uint64_t{stream.bit_count} + 7) / 8),
                  stream.bit_count};
}

// ---- tracks to blocks

namespace {

// The first block of track `track`, side `side` of a 3.5" disk of `sides` sides.
uint64_t first_block_35(int track, int side, int sides) {
  // The number of sectors depends on the track, so the blocks before this one are added up track
  // by track. decode_tracks also passes the track after the last, which gives the size of the
  // disk.
  uint64_t block = 0;
  for (int t = 0; t < track; ++t) block += static_cast<uint64_t>(sides * sectors_35(t));
  return block + static_cast<uint64_t>(side * sectors_35(track));
}

void refuse(MediumState& state, Refusal why, Place place) {
  // The first reason found stays: write protection, then flux, then the tracks in order.
  if (state.refusal.why == Refusal::kNone) state.refusal = {why, place};
}

// The sectors of one track, each with its good copies.
struct SectorCopies {
  std::vector<uint32_t> data_bits;
  const std::vector<uint8_t>* data = nullptr;  // the first good copy
  bool damaged = false;                        // an address field without a good data field
};
// The data pointers in `sectors` point into `found`: moving a TrackRead keeps them good, but those
// of a copy would still point into the original.
struct TrackRead {
  std::vector<FoundSector> found;
  std::vector<SectorCopies> sectors;
  bool standard = true;  // no sector of another track or out of range, no copies that differ
};

// Sorts the fields found on one track into its sectors. Fields that belong elsewhere are left out
// and clear `standard`; the rest is still read, and it is for the caller to refuse changes.
TrackRead read_track(const MediumState& state, std::span<const uint8_t> file, const Stream& stream,
                     int track, int side) {
  const bool small = state.size == DiskSize::k525;
  const int spt = small ? kSectors525 : sectors_35(track);
  TrackRead r;
  r.sectors.resize(static_cast<size_t>(spt));
  r.found = find_sectors(state.track_bits(stream, file), state.size);
  for (const FoundSector& f : r.found) {
    const bool ours = (small ? (f.track & 0xFF) == track : f.track == track) && f.side == side &&
                      f.sector >= 0 && f.sector < spt;
    if (!ours) {
      r.standard = false;
      continue;
    }
    SectorCopies& c = r.sectors[static_cast<size_t>(f.sector)];
    if (!f.data) {
      c.damaged = true;
      continue;
    }
    // Two good copies that differ: the sector is not where it seems (copy protection).
    if (c.data && *c.data != *f.data) r.standard = false;
    if (!c.data) c.data = &*f.data;
    // Each good copy is noted, not just the first, since write_blocks has to change them all
    // alike.
    c.data_bits.push_back(f.data_bit);
  }
  return r;
}

// Where sector `sector` of a track lies in the blocks: the block, the offset in it, and the
// index of its home.
struct SectorSpot {
  uint64_t block = 0;
  size_t offset = 0;
  size_t home = 0;
};
SectorSpot spot_of(const MediumState& state, int track, int side, int sector) {
  if (state.size == DiskSize::k525) {
    // Physical sector p holds half (p / 2) % 2 of block k of the track.
    const int half = (sector / 2) % 2;
    // Sectors 0, 4, 8 and 12 start blocks 0 to 3 of the track, and 1, 5, 9 and 13 start blocks 4
    // to 7; the second half lies two sectors on. Sector 7 gives half 1, base 5 and k = 5, so on
    // track 2 it is the second half of block 21.
    const int base = sector - 2 * half;
    const int k = base % 4 == 0 ? base / 4 : 4 + (base - 1) / 4;
    return {static_cast<uint64_t>(track) * 8 + static_cast<uint64_t>(k),
            static_cast<size_t>(half) * gcr::kSector525Bytes,
            static_cast<size_t>(track * kSectors525 + sector)};
  }
  // A 3.5" sector is a whole block, so homes are numbered by block; write_blocks counts on that
  // when it passes a block number as the home.
  const uint64_t block = first_block_35(track, side, state.sides) + static_cast<uint64_t>(sector);
  return {block, 0, block};
}

// The sector's bytes as they are on the disk: 256 bytes, or the tags and the block.
std::vector<uint8_t> sector_bytes(const MediumState& state, std::span<const uint8_t> blocks,
                                  const SectorSpot& spot) {
  const size_t size = state.size == DiskSize::k525 ? gcr::kSector525Bytes : kBlockSize;
  std::vector<uint8_t> bytes;
  if (state.size == DiskSize::k35) {
    const auto& tags = state.homes[spot.home].tags;
    bytes.assign(tags.begin(), tags.end());
  }
  const auto from = blocks.subspan(spot.block * kBlockSize + spot.offset, size);
  bytes.insert(bytes.end(), from.begin(), from.end());
  return bytes;
}

}  // namespace

bool track_has_sectors(const MediumState& state, size_t stream, int track) {
  const Stream& s = state.streams[stream];
  for (const FoundSector& found : find_sectors(state.track_bits(s, state.file), state.size)) {
    if (found.track == track && found.data) return true;
  }
  return false;
}

// Fills the blocks, faults and homes from the tracks in `map`. The streams and the file must be in
// place already, and a refusal set before the call is kept. Damaged or missing sectors do not stop
// it: their bytes stay zero, the block is noted in `unreadable` and changes are refused.
void decode_tracks(MediumState& state, const TrackMap& map) {
  state.size = map.size;
  state.sides = map.sides;
  state.stream_of = map.stream_of;
  const bool small = map.size == DiskSize::k525;
  state.blocks =
      small ? static_cast<uint64_t>(map.tracks) * 8 : first_block_35(map.tracks, 0, map.sides);
  state.data.assign(state.blocks * kBlockSize, 0);
  state.unreadable.assign(state.blocks, std::nullopt);
  state.homes.assign(small ? static_cast<size_t>(map.tracks) * kSectors525 : state.blocks, {});

  for (int track = 0; track < map.tracks; ++track) {
    for (int side = 0; side < map.sides; ++side) {
      const int spt = small ? kSectors525 : sectors_35(track);
      const auto stream = map.stream_of[static_cast<size_t>(track * map.sides + side)];
      TrackRead r;
      // A track without a stream keeps these empty sectors, so each of them is reported missing
      // below.
      r.sectors.resize(static_cast<size_t>(spt));
      if (stream) {
        const Stream& s = state.streams[*stream];
        if (s.flux) refuse(state, Refusal::kFluxTrack, {track, side, 0});
        r = read_track(state, state.file, s, track, side);
      }
      if (!r.standard) refuse(state, Refusal::kNonStandardTrack, {track, side, 0});
      for (int sector = 0; sector < spt; ++sector) {
        const SectorCopies& c = r.sectors[static_cast<size_t>(sector)];
        const SectorSpot spot = spot_of(state, track, side, sector);
        const Place place{track, side, sector};
        if (!c.data) {
          const SectorFault fault = c.damaged ? SectorFault::kBadChecksum : SectorFault::kMissing;
          if (!state.unreadable[spot.block])
            state.unreadable[spot.block] = Unreadable{place, fault};
          refuse(state, Refusal::kUnreadable, place);
          continue;
        }
        SectorHome& h = state.homes[spot.home];
        h.stream = static_cast<int>(*stream);
        h.data_bits = c.data_bits;
        uint8_t* into = state.data.data() + spot.block * kBlockSize + spot.offset;
        if (small) {
          std::copy(c.data->begin(), c.data->end(), into);
        } else {
          // The tags are kept aside so that a changed block can be written back with them; `data`
          // holds only the 512 bytes that follow.
          std::copy(c.data->begin(), c.data->begin() + gcr::kTagBytes, h.tags.begin());
          std::copy(c.data->begin() + gcr::kTagBytes, c.data->end(), into);
        }
      }
    }
  }
}

// Whether every sector of the tracks of `touched` streams reads from `file` as `blocks` say,
// from the same places: a track laid out so oddly that a write would disturb another of its
// sectors is found here, before anything is written.
bool tracks_read_back(const MediumState& state, std::span<const uint8_t> file,
                      std::span<const uint8_t> blocks, const std::vector<bool>& touched) {
  const int tracks = static_cast<int>(state.stream_of.size()) / state.sides;
  for (int track = 0; track < tracks; ++track) {
    for (int side = 0; side < state.sides; ++side) {
      const auto stream = state.stream_of[static_cast<size_t>(track * state.sides + side)];
      if (!stream || !touched[*stream]) continue;
      const TrackRead r = read_track(state, file, state.streams[*stream], track, side);
      if (!r.standard) return false;
      for (int sector = 0; sector < static_cast<int>(r.sectors.size()); ++sector) {
        const SectorCopies& c = r.sectors[static_cast<size_t>(sector)];
        const SectorSpot spot = spot_of(state, track, side, sector);
        // Comparing the bit positions too catches a good copy that vanished, moved or appeared
        // through the write, even where the first copy still reads right.
        if (!c.data || c.data_bits != state.homes[spot.home].data_bits ||
            *c.data != sector_bytes(state, blocks, spot)) {
          return false;
        }
      }
    }
  }
  return true;
}

// ---- new tracks

void TrackWriter::put(uint8_t disk_byte, int bits) {
  for (int k = 0; k < bits; ++k) {
    // Past the eighth bit only zeros follow: put(0xFF, 10) writes 1111111100. Bits fill each byte
    // from the top, and the spare bits of the last one are zero.
    const bool bit = k < 8 && ((disk_byte >> (7 - k)) & 1);
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
}
void TrackWriter::put(std::span<const uint8_t> disk_bytes) {
  for (uint8_t b : disk_bytes) put(b);
}
void TrackWriter::sync(int count) {
  for (int k = 0; k < count; ++k) put(0xFF, sync_bits_);
}

void new_track_525(TrackWriter& out, int track, std::span<const uint8_t> sectors, int first_gap,
                   int field_gap, int sector_gap) {
  constexpr uint8_t kVolume = 254;
  out.sync(first_gap);
  for (int sector = 0; sector < kSectors525; ++sector) {
    out.put(gcr::kAddressPrologue);
    const auto t = static_cast<uint8_t>(track);
    const auto s = static_cast<uint8_t>(sector);
    // The fourth value is the XOR of the other three, so a reader can check the address: track 2,
    // sector 3 gives 254 ^ 2 ^ 3 = 255.
    for (uint8_t value : {kVolume, t, s, static_cast<uint8_t>(kVolume ^ t ^ s)}) {
      out.put(gcr::four_and_four(value));
    }
    out.put(gcr::kEpilogue);
    out.sync(field_gap);
    out.put(gcr::kDataPrologue);
    out.put(gcr::encode_525(sectors.subspan(static_cast<size_t>(sector) * gcr::kSector525Bytes)
                                .first<gcr::kSector525Bytes>()));
    out.put(gcr::kEpilogue);
    out.sync(sector_gap);
  }
}

// ---- the medium

Medium::Medium(std::unique_ptr<MediumState> state) : state_(std::move(state)) {}
// A moved-from Medium has no state: it can only be destroyed or assigned to, as the other methods
// follow the pointer.
Medium::Medium(Medium&&) noexcept = default;
Medium& Medium::operator=(Medium&&) noexcept = default;
Medium::~Medium() = default;

Format Medium::format() const {
  return state_->format;
}
const std::string& Medium::description() const {
  return state_->description;
}
const std::vector<std::string>& Medium::warnings() const {
  return state_->warnings;
}
uint64_t Medium::block_count() const {
  return state_->blocks;
}
// `block` must be below block_count(). Bytes that could not be decoded are zeros here;
// unreadable() tells which blocks have them.
std::span<const uint8_t> Medium::block(uint64_t block) const {
  return std::span<const uint8_t>(state_->data).subspan(block * kBlockSize, kBlockSize);
}
std::optional<Unreadable> Medium::unreadable(uint64_t block) const {
  return state_->unreadable[block];
}
const ChangeRefusal& Medium::change_refusal() const {
  return state_->refusal;
}

// Works out which file bytes change and stores nothing itself: the ranges it returns are to be
// written in their order. The Medium keeps its old contents, so a second call starts from the same
// bytes as the first, without the first call's changes.
Written Medium::write_blocks(std::span<const BlockChange> changes) const {
  const MediumState& s = *state_;
  // decode_tracks sets a refusal for a missing sector or a flux track, so past this check
  // write_sector can count on a home with a stream and on bits that lie in the file.
  if (s.refusal.why != Refusal::kNone) return {{}, s.refusal};
  std::vector<uint8_t> file = s.file;
  std::vector<uint8_t> blocks = s.data;
  std::vector<bool> touched(s.streams.size(), false);
  Written written;
  // The file bytes [first, end) a change of the current block wrote.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  const auto write_sector = [&](size_t home, std::span<const uint8_t> bytes) {
    const SectorHome& h = s.homes[home];
    const Stream& stream = s.streams[static_cast<size_t>(h.stream)];
    touched[static_cast<size_t>(h.stream)] = true;
    const BitTrack track = s.track_bits(stream, file);
    const std::span<uint8_t> bits =
        std::span<uint8_t>(file).subspan(stream.file_offset, track.bytes.size());
    std::vector<uint8_t> nibbles;
    if (s.size == DiskSize::k525) {
      const auto encoded = gcr::encode_525(bytes.first<gcr::kSector525Bytes>());
      nibbles.assign(encoded.begin(), encoded.end());
    } else {
      std::array<uint8_t, gcr::kSector35Bytes> sector{};
      std::copy(h.tags.begin(), h.tags.end(), sector.begin());
      std::copy(bytes.begin(), bytes.end(), sector.begin() + gcr::kTagBytes);
      const auto encoded = gcr::encode_35(sector);
      nibbles.assign(encoded.begin(), encoded.end());
    }
    // All good copies get the same bytes; if they differed, read_track would call the track
    // non-standard.
    for (uint32_t at : h.data_bits) {
      const uint64_t bits_written = write_nibbles(track, bits, at, nibbles);
      // The bytes of those bits, in one piece or two where the field runs round the end.
      const uint64_t end = uint64_t{at} + bits_written;
      const uint64_t track_bytes = track.bytes.size();
      const auto add = [&](uint64_t first_bit, uint64_t end_bit) {
        spans.emplace_back(stream.file_offset + first_bit / 8,
                           stream.file_offset + std::min((end_bit + 7) / 8, track_bytes));
      };
      // Example: a field at bit 51000 of a 51200-bit track that takes 2744 bits ends at 53744, so
      // it gives bits 51000 to 51200 and 0 to 2544: bytes 6375 to 6400 and 0 to 318 of the track.
      if (end <= track.bit_count) {
        add(at, end);
      } else {
        add(at, track.bit_count);
        add(0, end - track.bit_count);
      }
    }
  };
  for (const BlockChange& change : changes) {
    if (change.block >= s.blocks || change.bytes.size() != kBlockSize) continue;
    spans.clear();
    std::copy(change.bytes.begin(), change.bytes.end(),
              blocks.begin() + static_cast<std::ptrdiff_t>(change.block * kBlockSize));
    if (s.format == Format::kDiskCopy) {
      std::copy(
          change.bytes.begin(), change.bytes.end(),
          file.begin() + static_cast<std::ptrdiff_t>(s.data_offset + change.block * kBlockSize));
    } else if (s.size == DiskSize::k525) {
      const int track = static_cast<int>(change.block / 8);
      const int k = static_cast<int>(change.block % 8);
      for (int half = 0; half < 2; ++half) {
        // Block 13 is k = 5 of track 1, whose halves lie in sectors 5 and 7: physical_sector must
        // be the reverse of spot_of.
        write_sector(static_cast<size_t>(track * kSectors525 + physical_sector(k, half)),
                     change.bytes.subspan(static_cast<size_t>(half) * gcr::kSector525Bytes,
                                          gcr::kSector525Bytes));
      }
    } else {
      write_sector(change.block, change.bytes);
    }
    if (s.format == Format::kDiskCopy) {
      const uint64_t at = s.data_offset + change.block * kBlockSize;
      spans.emplace_back(at, at + kBlockSize);
    }
    // Each change in its turn, with the bytes it leaves: a block changed twice is written twice.
    for (const auto& [first, end] : spans) {
      written.ranges.push_back(
          {first,
           std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(first),
                                file.begin() + static_cast<std::ptrdiff_t>(end)),
           change.block});
    }
  }
  // Checked once for all changes: if one track fails, no range is returned, not even for the
  // others.
  if (s.format != Format::kDiskCopy && !tracks_read_back(s, file, blocks, touched)) {
    return {{}, {Refusal::kNonStandardTrack, {}}};
  }
  // The file's checksum last, over what it holds once every change is in.
  if (s.format == Format::kDiskCopy) {
    // Only the data area is summed; the tags do not change, so their checksum stays as it is.
    const auto area = std::span<const uint8_t>(file).subspan(s.data_offset, s.blocks * kBlockSize);
    put_be32(file, 0x48, disk_copy_checksum(area));
    written.ranges.push_back(
        {0x48, std::vector<uint8_t>(file.begin() + 0x48, file.begin() + 0x4C), std::nullopt});
  } else if (s.format == Format::kWoz && s.woz_crc) {
    // The CRC lies in bytes 8 to 11 and covers the file from byte 12 on, so it does not cover
    // itself.
    put_le32(file, 8, crc32_of(std::span<const uint8_t>(file).subspan(12)));
    written.ranges.push_back(
        {8, std::vector<uint8_t>(file.begin() + 8, file.begin() + 12), std::nullopt});
  }
  return written;
}

// ---- opening and making

std::optional<Format> format_of_signature(std::span<const uint8_t> head, uint64_t file_size) {
  static constexpr uint8_t kTail[] = {0xFF, 0x0A, 0x0D, 0x0A};
  // The length is tested first, as `head` may be shorter than eight bytes. What is not WOZ goes to
  // the DiskCopy test, which needs 84 bytes of head.
  if (head.size() >= 8 && head[0] == 'W' && head[1] == 'O' && head[2] == 'Z' &&
      (head[3] == '1' || head[3] == '2') && std::equal(head.begin() + 4, head.begin() + 8, kTail)) {
    return Format::kWoz;
  }
  return disk_copy_signature(head, file_size);
}

std::optional<Format> format_of_signature(std::span<const uint8_t> file) {
  return format_of_signature(file, file.size());
}

std::optional<Format> format_of_extension(std::string_view extension) {
  std::string lower(extension);
  // The cast matters: tolower is undefined for a negative char. The names below include the dot,
  // so an extension without it matches nothing.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == ".woz") return Format::kWoz;
  if (lower == ".nib") return Format::kNib;
  if (lower == ".nb2") return Format::kNb2;
  if (lower == ".dc" || lower == ".dc42" || lower == ".image") return Format::kDiskCopy;
  return std::nullopt;
}

Opened open_medium(std::vector<uint8_t> file, Format format) {
  switch (format) {
    case Format::kWoz:
      return open_woz(std::move(file));
    case Format::kNib:
    case Format::kNb2:
      return open_nib(std::move(file), format);
    case Format::kDiskCopy:
      return open_disk_copy(std::move(file));
  }
  return {};
}

// DiskCopy takes only 1600 blocks because create_disk_copy writes the 800 KB encoding whatever it
// is given. NB2 files can be opened but not made.
bool can_create(Format format, uint64_t blocks) {
  switch (format) {
    case Format::kWoz:
      return blocks == 280 || blocks == 1600;
    case Format::kNib:
      return blocks == 280;
    case Format::kDiskCopy:
      return blocks == 1600;
    case Format::kNb2:
      return false;
  }
  return false;
}

std::optional<std::vector<uint8_t>> create_medium(Format format, std::span<const uint8_t> blocks,
                                                  const NewMedium& about) {
  // Past this check the input is exactly 280 or 1600 whole blocks; an empty input stops here too,
  // as can_create accepts 0 blocks for no format.
  if (blocks.size() % kBlockSize != 0 || !can_create(format, blocks.size() / kBlockSize)) {
    return std::nullopt;
  }
  switch (format) {
    case Format::kWoz:
      return create_woz(blocks, about);
    case Format::kNib:
      return create_nib(blocks);
    case Format::kDiskCopy:
      return create_disk_copy(blocks, about);
    case Format::kNb2:
      break;
  }
  return std::nullopt;
}

}  // namespace prodisk::media
