// One track's bits (after a first byte that picks 5.25" or 3.5" and a partial last byte):
// every sector found is rewritten with other bytes, which changes no bit but those of the disk
// bytes of its data field, and reading from there gives the new bytes back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "container/media/gcr.h"
#include "container/media/track.h"

namespace prodisk::fuzz {

using namespace prodisk::media;

void fail(const char* what) {
  std::fprintf(stderr, "track: %s\n", what);
  std::abort();
}

std::vector<uint8_t> encoded(DiskSize disk, const std::vector<uint8_t>& plain) {
  if (disk == DiskSize::k525) {
    if (plain.size() != gcr::kSector525Bytes) fail("a 5.25\" sector of another size");
    const auto n =
        gcr::encode_525(std::span<const uint8_t, gcr::kSector525Bytes>(plain.data(), plain.size()));
    const auto back = gcr::decode_525(n);
    if (!back || !std::equal(plain.begin(), plain.end(), back->begin())) {
      fail("5.25\" sector encoding does not decode");
    }
    return {n.begin(), n.end()};
  }
  if (plain.size() != gcr::kSector35Bytes) fail("a 3.5\" sector of another size");
  const auto n =
      gcr::encode_35(std::span<const uint8_t, gcr::kSector35Bytes>(plain.data(), plain.size()));
  const auto back = gcr::decode_35(n);
  if (!back || !std::equal(plain.begin(), plain.end(), back->begin())) {
    fail("3.5\" sector encoding does not decode");
  }
  return {n.begin(), n.end()};
}

void check_rewrite(const uint8_t* data, size_t size) {
  const DiskSize disk = (data[0] & 1) ? DiskSize::k35 : DiskSize::k525;
  const std::vector<uint8_t> bits(data + 1, data + size);
  const uint32_t bit_count = static_cast<uint32_t>(bits.size() * 8 - (data[0] >> 5));
  const BitTrack track{bits, bit_count};
  for (const FoundSector& sector : find_sectors(track, disk)) {
    if (sector.address_bit >= bit_count ||
        (sector.has_data_field && sector.data_bit >= bit_count)) {
      fail("a place outside the track");
    }
    if (!sector.data) continue;
    std::vector<uint8_t> plain(sector.data->size());
    for (size_t i = 0; i < plain.size(); ++i)
      plain[i] = static_cast<uint8_t>(i * 31 + sector.sector);
    const std::vector<uint8_t> nibbles = encoded(disk, plain);
    std::vector<uint8_t> after = bits;
    write_nibbles(track, after, sector.data_bit, nibbles);
    // Reading the new bits from the field's first disk byte gives the new disk bytes, and the
    // bits that changed are only those of disk bytes read there.
    const BitTrack changed{after, bit_count};
    std::vector<bool> ours(bit_count, false);
    unsigned reg = 0;
    uint32_t at = sector.data_bit;
    size_t got = 0;
    for (uint64_t i = 0; i < bit_count && got < nibbles.size(); ++i) {
      const bool bit = changed.bit(at);
      if (reg != 0 || bit) {
        ours[at] = true;
        reg = (reg << 1) | bit;
        if (reg & 0x80) {
          if (reg != nibbles[got++]) fail("the field does not read back as written");
          reg = 0;
        }
      }
      at = (at + 1) % bit_count;
    }
    if (got != nibbles.size()) fail("the field is not read whole");
    for (size_t i = 0; i < bits.size(); ++i) {
      const unsigned differ = bits[i] ^ after[i];
      for (unsigned k = 0; k < 8; ++k) {
        if (((differ >> (7 - k)) & 1) && (8 * i + k >= bit_count || !ours[8 * i + k])) {
          fail("a bit outside the field changed");
        }
      }
    }
  }
}

}  // namespace prodisk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 2) prodisk::fuzz::check_rewrite(data, size);
  return 0;
}
