/*
 * Writes small inputs for the medium targets. Patterned disks are encoded by the test-side media
 * builder, cut down to a few tracks or blocks, and saved in the folder of the target that reads
 * them. Track and NIB inputs get a selector byte in front, because those targets take their
 * settings from the first byte; WOZ and DiskCopy inputs are plain files. The folders are made
 * first, since saving does not create them.
 */
#include "media_seeds.h"

#include <fstream>

#include "support/image_builder.h"
#include "support/media_builder.h"

namespace prodisk::fuzz {

namespace {

namespace tm = test::floppy;
using test::Bytes;

void save(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes with_selector(uint8_t selector, const Bytes& bytes) {
  Bytes out = {selector};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

}  // namespace

// Inputs stay small: a few tracks of a WOZ file, one track's bits, the first tracks of a NIB
// file, a DiskCopy file of a few blocks.
void write_media_seeds(const std::filesystem::path& root) {
  for (const char* name : {"media_woz", "media_track", "media_nib", "media_disk_copy"}) {
    std::filesystem::create_directories(root / name);
  }
  const Bytes small = test::pattern_bytes(280 * 512, 5);
  const Bytes large = test::pattern_bytes(1600 * 512, 6);
  tm::DiskSpec wrapped;
  wrapped.every.rotate_bits = 2003;
  tm::DiskSpec three_half;
  three_half.three_half = true;
  three_half.every.rotate_bits = 4001;
  three_half.tags = test::pattern_bytes(1600 * 12, 2);

  tm::WozSpec woz2;
  woz2.only_tracks = {0, 1};
  save(root / "media_woz" / "woz2", tm::woz_file(small, wrapped, woz2));
  tm::WozSpec woz1 = woz2;
  woz1.version = 1;
  woz1.only_tracks = {2};
  save(root / "media_woz" / "woz1", tm::woz_file(small, wrapped, woz1));
  tm::WozSpec flux = woz2;
  flux.version = 3;
  flux.flux_tracks = {0};
  save(root / "media_woz" / "flux", tm::woz_file(small, tm::DiskSpec{}, flux));
  tm::WozSpec woz35 = woz2;
  woz35.only_tracks = {0};
  save(root / "media_woz" / "woz35", tm::woz_file(large, three_half, woz35));

  const auto small_tracks = tm::lay_out_tracks(small, wrapped);
  const auto large_tracks = tm::lay_out_tracks(large, three_half);
  // Bit 0 of the selector picks the disk size, and its top three bits say how many bits of the
  // last byte to drop. Both 0 and 1 leave those at zero, so whole bytes are used.
  save(root / "media_track" / "track525", with_selector(0, small_tracks[3].bits));
  save(root / "media_track" / "track35", with_selector(1, large_tracks[0].bits));
  save(root / "media_track" / "track35-zone5", with_selector(1, large_tracks.back().bits));

  tm::DiskSpec nibble;
  nibble.every.sync_bits = 8;
  Bytes nib = tm::nibble_file(small, nibble, 6656);
  // Three tracks, 19968 bytes, are enough, because the target fills the file up to 35 tracks with
  // zeros. The cut falls on a track boundary.
  nib.resize(3 * 6656);
  save(root / "media_nib" / "nib", with_selector(0, nib));
  Bytes nb2 = tm::nibble_file(small, nibble, 6384);
  nb2.resize(2 * 6384);
  save(root / "media_nib" / "nb2", with_selector(1, nb2));

  const Bytes few = test::pattern_bytes(8 * 512, 4);
  save(root / "media_disk_copy" / "tags", tm::disk_copy_file(few, {}));
  save(root / "media_disk_copy" / "plain", tm::disk_copy_file(few, {3, false, {}, false, "Plain"}));
  save(root / "media_disk_copy" / "stale", tm::disk_copy_file(few, {1, true, few, true, "Stale"}));
}

}  // namespace prodisk::fuzz
