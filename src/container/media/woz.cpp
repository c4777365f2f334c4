// WOZ files: a header with a CRC-32 of the rest, then chunks. INFO says which disk it is, TMAP
// which track data lies under each head position (quarter tracks on 5.25" disks, track and side
// on 3.5" disks), TRKS holds the bits of every track (WOZ 1: fixed records of 6,656 bytes; WOZ 2:
// a table of 160 entries naming whole 512-byte blocks of the file), and FLUX, in WOZ 2.1, a
// second map for tracks held as flux timings. All numbers are little-endian.
#include <algorithm>

#include "container/media/medium_state.h"

namespace prodisk::media {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kInfoSize = 60;
constexpr size_t kMapSize = 160;
constexpr size_t kNoTrack = 0xFF;
// WOZ 1: each TRKS record holds 6,646 bytes of bits, then the bytes used and the bit count.
constexpr size_t kWoz1Record = 6656;
constexpr size_t kWoz1Bits = 6646;
constexpr size_t kWoz1BitCount = 6648;
// WOZ 2: 160 entries of starting block, block count and bit count.
constexpr size_t kWoz2Entry = 8;
// A flux track longer than this many bits is not one revolution of a floppy disk.
constexpr uint64_t kLongestFluxTrack = 1u << 22;

namespace info {
constexpr size_t kVersion = 0;
constexpr size_t kDiskType = 1;
constexpr size_t kWriteProtected = 2;
constexpr size_t kCreator = 5;
constexpr size_t kSides = 37;
constexpr size_t kBootFormat = 38;
constexpr size_t kBitTiming = 39;
constexpr size_t kLargestTrack = 44;
constexpr size_t kFluxBlock = 46;
}  // namespace info

struct Chunk {
  size_t data = 0;
  size_t size = 0;
};

// Flux timings to bits: each interval (bytes of 255 add up until one is not 255) spans the
// nearest whole number of bit cells, at least one; it gives that many bits less one of 0, then
// a 1.
std::vector<uint8_t> flux_to_bits(std::span<const uint8_t> flux, unsigned cell, uint32_t& bits) {
  std::vector<uint8_t> out;
  bits = 0;
  uint64_t ticks = 0;
  const auto put = [&](bool one) {
    if (bits % 8 == 0) out.push_back(0);
    if (one) out.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
    ++bits;
  };
  for (uint8_t byte : flux) {
    ticks += byte;
    if (byte == 0xFF) continue;
    const uint64_t cells = std::max<uint64_t>(1, (ticks + cell / 2) / cell);
    ticks = 0;
    if (bits + cells > kLongestFluxTrack) break;
    for (uint64_t k = 1; k < cells; ++k) put(false);
    put(true);
  }
  return out;
}

}  // namespace

Opened open_woz(std::vector<uint8_t> bytes) {
  auto state = std::make_unique<MediumState>();
  state->format = Format::kWoz;
  state->file = std::move(bytes);
  const std::span<const uint8_t> file = state->file;
  if (format_of_signature(file) != Format::kWoz || file.size() < kHeaderSize) {
    return {std::nullopt, OpenError::kNoSignature};
  }
  const bool woz1 = file[3] == '1';

  // A CRC that does not match is reported; the tracks are read all the same.
  const uint32_t stored_crc = le32(file, 8);
  state->woz_crc = stored_crc != 0;
  if (stored_crc != 0) {
    const uint32_t crc = crc32_of(file.subspan(kHeaderSize));
    if (crc != stored_crc) {
      state->warnings.push_back("CRC32 " + hex32(stored_crc) + " stored, " + hex32(crc) +
                                " computed");
    }
  }

  std::optional<Chunk> info_chunk, tmap, trks, flux;
  for (size_t at = kHeaderSize; at + 8 <= file.size();) {
    const uint32_t size = le32(file, at + 4);
    const Chunk chunk{at + 8, size};
    if (size > file.size() - chunk.data) break;  // a cut-off chunk ends the file
    const std::string_view id(reinterpret_cast<const char*>(file.data() + at), 4);
    if (id == "INFO" && !info_chunk) info_chunk = chunk;
    if (id == "TMAP" && !tmap) tmap = chunk;
    if (id == "TRKS" && !trks) trks = chunk;
    if (id == "FLUX" && !flux) flux = chunk;
    at = chunk.data + size;
  }
  if (!info_chunk || info_chunk->size < info::kSides || !tmap || tmap->size < kMapSize || !trks) {
    return {std::nullopt, OpenError::kDamagedChunks};
  }
  const auto info = file.subspan(info_chunk->data, std::min(info_chunk->size, kInfoSize));
  const auto info_byte = [&](size_t at) -> unsigned { return at < info.size() ? info[at] : 0; };
  const unsigned version = info_byte(info::kVersion);
  const unsigned disk_type = info_byte(info::kDiskType);
  if (disk_type != 1 && disk_type != 2) return {std::nullopt, OpenError::kUnknownDisk};
  const DiskSize size = disk_type == 1 ? DiskSize::k525 : DiskSize::k35;
  const bool v2_info = !woz1 && version >= 2;
  unsigned cell = v2_info ? info_byte(info::kBitTiming) : 0;
  if (cell == 0) cell = size == DiskSize::k525 ? 32 : 16;
  const bool has_flux = !woz1 && version >= 3 && flux && flux->size >= kMapSize &&
                        (info_byte(info::kFluxBlock) | (info_byte(info::kFluxBlock + 1) << 8)) != 0;

  // The streams of the TRKS entries the maps name, each made once.
  std::vector<std::optional<size_t>> stream_of_entry(kMapSize * 2);
  const auto stream_for = [&](size_t entry, bool as_flux) -> std::optional<size_t> {
    if (entry >= kMapSize) return std::nullopt;
    auto& known = stream_of_entry[entry + (as_flux ? kMapSize : 0)];
    if (known) return known;
    Stream stream;
    if (woz1) {
      const uint64_t record = uint64_t{entry} * kWoz1Record;
      if (record + kWoz1Record > trks->size) return std::nullopt;
      const size_t at = trks->data + static_cast<size_t>(record);
      stream.file_offset = at;
      stream.bit_count = le16(file, at + kWoz1BitCount);
      if (stream.bit_count > kWoz1Bits * 8) return std::nullopt;
    } else {
      if ((entry + 1) * kWoz2Entry > trks->size) return std::nullopt;
      const size_t at = trks->data + entry * kWoz2Entry;
      const uint64_t start = uint64_t{le16(file, at)} * kBlockSize;
      const uint64_t room = uint64_t{le16(file, at + 2)} * kBlockSize;
      const uint32_t count = le32(file, at + 4);
      const uint64_t length = as_flux ? count : (uint64_t{count} + 7) / 8;
      if (start == 0 || length > room || start + length > file.size()) return std::nullopt;
      if (as_flux) {
        stream.flux = true;
        stream.flux_bits =
            flux_to_bits(file.subspan(static_cast<size_t>(start), static_cast<size_t>(length)),
                         cell, stream.bit_count);
      } else {
        stream.file_offset = start;
        stream.bit_count = count;
      }
    }
    if (stream.bit_count == 0) return std::nullopt;
    state->streams.push_back(std::move(stream));
    known = state->streams.size() - 1;
    return known;
  };
  // The stream under map entry `index`: FLUX first, then TMAP.
  const auto stream_at = [&](size_t index) -> std::optional<size_t> {
    if (has_flux && file[flux->data + index] != kNoTrack) {
      return stream_for(file[flux->data + index], true);
    }
    if (file[tmap->data + index] != kNoTrack) return stream_for(file[tmap->data + index], false);
    return std::nullopt;
  };

  TrackMap map;
  map.size = size;
  if (size == DiskSize::k525) {
    // Whole track t is quarter track 4t; where it is not imaged, the nearest quarter track is.
    const auto whole_track = [&](int track) {
      const size_t q = static_cast<size_t>(track) * 4;
      auto stream = stream_at(q);
      if (!stream) stream = stream_at(q + 1);
      if (!stream && q > 0) stream = stream_at(q - 1);
      return stream;
    };
    map.tracks = 40;
    map.sides = 1;
    for (int track = 0; track < map.tracks; ++track) map.stream_of.push_back(whole_track(track));
    // Tracks past 35 count when every one of them holds sectors of its own.
    for (int track = 35; track < 40 && map.tracks == 40; ++track) {
      const auto stream = map.stream_of[static_cast<size_t>(track)];
      if (!stream || !track_has_sectors(*state, *stream, track)) map.tracks = 35;
    }
    map.stream_of.resize(static_cast<size_t>(map.tracks));
  } else {
    const auto index = [&](int track, int side) {
      return static_cast<size_t>(woz1 ? track + kTracks35 * side : 2 * track + side);
    };
    unsigned sides = v2_info ? info_byte(info::kSides) : 0;
    if (sides != 1 && sides != 2) {
      sides = 1;
      for (int track = 0; track < kTracks35; ++track) {
        if (file[tmap->data + index(track, 1)] != kNoTrack) sides = 2;
      }
    }
    map.tracks = kTracks35;
    map.sides = static_cast<int>(sides);
    for (int track = 0; track < map.tracks; ++track) {
      for (int side = 0; side < map.sides; ++side)
        map.stream_of.push_back(stream_at(index(track, side)));
    }
  }

  if (info_byte(info::kWriteProtected) == 1) state->refusal = {Refusal::kWriteProtected, {}};
  decode_tracks(*state, map);

  std::string text = woz1 ? "WOZ 1" : version >= 3 ? "WOZ 2.1" : "WOZ 2";
  if (size == DiskSize::k525) {
    text += ", 5.25\" disk, " + std::to_string(map.tracks) + " tracks";
  } else {
    text += ", 3.5\" disk, " + std::string(map.sides == 2 ? "2 sides" : "1 side");
  }
  const size_t flux_tracks = static_cast<size_t>(std::count_if(
      state->streams.begin(), state->streams.end(), [](const Stream& s) { return s.flux; }));
  if (flux_tracks > 0) text += ", " + std::to_string(flux_tracks) + " flux tracks";
  if (info_byte(info::kWriteProtected) == 1) text += ", write-protected";
  state->description = std::move(text);
  return {Medium(std::move(state)), OpenError::kNone};
}

// ---- new WOZ 2 files

namespace {

// The order of the sectors around a new 3.5" track in each speed zone (4:1 interleave).
constexpr std::array<std::array<int, 12>, 5> kInterleave35 = {{
    {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11},
    {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8},
    {0, 5, 3, 8, 1, 6, 4, 9, 2, 7},
    {0, 7, 5, 3, 1, 8, 6, 4, 2},
    {0, 2, 4, 6, 1, 3, 5, 7},
}};
constexpr uint8_t kFormat35 = 0x24;  // double-sided, 4:1

void new_track_35(TrackWriter& out, int track, int side, std::span<const uint8_t> blocks) {
  out.sync(50);
  const int spt = sectors_35(track);
  const auto t = static_cast<uint8_t>(track & 0x3F);
  const auto s = static_cast<uint8_t>((side << 5) | (track >> 6));
  for (int k = 0; k < spt; ++k) {
    const int sector = kInterleave35[static_cast<size_t>(track / 16)][static_cast<size_t>(k)];
    const auto n = static_cast<uint8_t>(sector);
    out.put(gcr::kAddressPrologue);
    for (uint8_t value :
         {t, n, s, kFormat35, static_cast<uint8_t>((t ^ n ^ s ^ kFormat35) & 0x3F)}) {
      out.put(gcr::kSixAndTwo[value]);
    }
    out.put(0xDE);
    out.put(0xAA);
    out.sync(5);
    out.put(gcr::kDataPrologue);
    out.put(gcr::kSixAndTwo[n]);
    std::array<uint8_t, gcr::kSector35Bytes> sector_bytes{};
    const auto block = blocks.subspan(static_cast<size_t>(sector) * kBlockSize, kBlockSize);
    std::copy(block.begin(), block.end(), sector_bytes.begin() + gcr::kTagBytes);
    out.put(gcr::encode_35(sector_bytes));
    out.put(0xDE);
    out.put(0xAA);
    out.sync(40);
  }
}

void append(std::vector<uint8_t>& file, std::string_view text) {
  for (char ch : text) file.push_back(static_cast<uint8_t>(ch));
}

}  // namespace

std::vector<uint8_t> create_woz(std::span<const uint8_t> blocks, const NewMedium& about) {
  const bool small = blocks.size() / kBlockSize == 280;
  std::vector<TrackWriter> tracks;
  std::vector<uint8_t> tmap(kMapSize, kNoTrack);
  if (small) {
    for (int track = 0; track < 35; ++track) {
      // The 16 sectors by physical number, from the eight blocks of the track.
      std::vector<uint8_t> sectors(kSectors525 * gcr::kSector525Bytes);
      for (int k = 0; k < 8; ++k) {
        for (int half = 0; half < 2; ++half) {
          const auto from = blocks.subspan(
              (static_cast<size_t>(track) * 8 + static_cast<size_t>(k)) * kBlockSize +
                  static_cast<size_t>(half) * gcr::kSector525Bytes,
              gcr::kSector525Bytes);
          std::copy(from.begin(), from.end(),
                    sectors.begin() + physical_sector(k, half) *
                                          static_cast<std::ptrdiff_t>(gcr::kSector525Bytes));
        }
      }
      tracks.emplace_back(10);
      new_track_525(tracks.back(), track, sectors, 40, 6, 14);
      // The neighbouring quarter tracks read the same track, as imaging tools record them.
      const auto index = static_cast<uint8_t>(track);
      tmap[static_cast<size_t>(4 * track)] = index;
      tmap[static_cast<size_t>(4 * track + 1)] = index;
      if (track > 0) tmap[static_cast<size_t>(4 * track - 1)] = index;
    }
  } else {
    size_t first = 0;
    for (int track = 0; track < kTracks35; ++track) {
      for (int side = 0; side < 2; ++side) {
        const size_t count = static_cast<size_t>(sectors_35(track)) * kBlockSize;
        tracks.emplace_back(10);
        new_track_35(tracks.back(), track, side, blocks.subspan(first, count));
        first += count;
        tmap[static_cast<size_t>(2 * track + side)] = static_cast<uint8_t>(tracks.size() - 1);
      }
    }
  }

  size_t largest = 0;
  for (const TrackWriter& t : tracks) largest = std::max(largest, (t.bytes().size() + 511) / 512);

  std::vector<uint8_t> file;
  append(file, "WOZ2");
  file.insert(file.end(), {0xFF, 0x0A, 0x0D, 0x0A, 0, 0, 0, 0});
  append(file, "INFO");
  file.insert(file.end(), {60, 0, 0, 0});
  std::vector<uint8_t> info(kInfoSize, 0);
  info[info::kVersion] = 2;
  info[info::kDiskType] = small ? 1 : 2;
  info[4] = 1;  // cleaned: no stray bits
  std::string creator = about.creator.substr(0, 32);
  creator.resize(32, ' ');
  std::copy(creator.begin(), creator.end(), info.begin() + info::kCreator);
  info[info::kSides] = small ? 1 : 2;
  info[info::kBootFormat] = small ? 1 : 0;
  info[info::kBitTiming] = small ? 32 : 16;
  put_le16(info, info::kLargestTrack, static_cast<uint32_t>(largest));
  file.insert(file.end(), info.begin(), info.end());
  append(file, "TMAP");
  file.insert(file.end(), {160, 0, 0, 0});
  file.insert(file.end(), tmap.begin(), tmap.end());

  // TRKS: the table at 256, the tracks from block 3, each in whole blocks.
  std::vector<uint8_t> table(kMapSize * kWoz2Entry, 0);
  std::vector<uint8_t> data;
  for (size_t k = 0; k < tracks.size(); ++k) {
    const size_t count = (tracks[k].bytes().size() + 511) / 512;
    put_le16(table, k * kWoz2Entry, static_cast<uint32_t>(3 + data.size() / 512));
    put_le16(table, k * kWoz2Entry + 2, static_cast<uint32_t>(count));
    put_le32(table, k * kWoz2Entry + 4, tracks[k].bit_count());
    data.insert(data.end(), tracks[k].bytes().begin(), tracks[k].bytes().end());
    data.resize(data.size() + count * 512 - tracks[k].bytes().size(), 0);
  }
  append(file, "TRKS");
  std::array<uint8_t, 4> length{};
  put_le32(length, 0, static_cast<uint32_t>(table.size() + data.size()));
  file.insert(file.end(), length.begin(), length.end());
  file.insert(file.end(), table.begin(), table.end());
  file.insert(file.end(), data.begin(), data.end());

  const std::string meta = "creator\t" + about.creator + "\n";
  append(file, "META");
  put_le32(length, 0, static_cast<uint32_t>(meta.size()));
  file.insert(file.end(), length.begin(), length.end());
  append(file, meta);

  put_le32(file, 8, crc32_of(std::span<const uint8_t>(file).subspan(kHeaderSize)));
  return file;
}

}  // namespace prodisk::media
