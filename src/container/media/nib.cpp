// NIB and NB2 files: 35 (or 40) tracks of disk bytes as a controller latched them, 6,656 or 6,384
// bytes a track, with nothing else. A NIB track is longer than a turn of the disk, so its end
// repeats its start: every good copy of a sector is rewritten when the sector changes.
#include "container/media/medium_state.h"

namespace prodisk::media {

namespace {

constexpr size_t kNibTrack = 6656;
constexpr size_t kNb2Track = 6384;

}  // namespace

Opened open_nib(std::vector<uint8_t> bytes, Format format) {
  const size_t track_size = format == Format::kNib ? kNibTrack : kNb2Track;
  const size_t tracks = bytes.size() / track_size;
  if (bytes.size() % track_size != 0 || (tracks != 35 && tracks != 40)) {
    return {std::nullopt, OpenError::kWrongSize};
  }
  auto state = std::make_unique<MediumState>();
  state->format = format;
  state->file = std::move(bytes);
  TrackMap map;
  map.size = DiskSize::k525;
  map.tracks = static_cast<int>(tracks);
  map.sides = 1;
  for (size_t track = 0; track < tracks; ++track) {
    state->streams.push_back(
        {track * track_size, static_cast<uint32_t>(track_size * 8), false, {}});
    map.stream_of.push_back(track);
  }
  decode_tracks(*state, map);
  state->description = std::string(format == Format::kNib ? "NIB" : "NB2") + ", 5.25\" disk, " +
                       std::to_string(tracks) + " tracks";
  return {Medium(std::move(state)), OpenError::kNone};
}

std::vector<uint8_t> create_nib(std::span<const uint8_t> blocks) {
  std::vector<uint8_t> file;
  for (int track = 0; track < 35; ++track) {
    std::vector<uint8_t> sectors(kSectors525 * gcr::kSector525Bytes);
    for (int k = 0; k < 8; ++k) {
      for (int half = 0; half < 2; ++half) {
        const auto from =
            blocks.subspan((static_cast<size_t>(track) * 8 + static_cast<size_t>(k)) * kBlockSize +
                               static_cast<size_t>(half) * gcr::kSector525Bytes,
                           gcr::kSector525Bytes);
        std::copy(from.begin(), from.end(),
                  sectors.begin() +
                      physical_sector(k, half) * static_cast<std::ptrdiff_t>(gcr::kSector525Bytes));
      }
    }
    // 48 + 16 × (14 + 6 + 349 + 44) sync and field bytes: exactly one NIB track.
    TrackWriter out(8);
    new_track_525(out, track, sectors, 48, 6, 44);
    file.insert(file.end(), out.bytes().begin(), out.bytes().end());
  }
  return file;
}

}  // namespace prodisk::media
