/*
 * Reorders the sectors of disk images between ProDOS and DOS 3.3 order and assembles 2MG files
 * byte by byte. Both conversions go through each_sector, which pairs the two offsets of a sector,
 * and differ only in the direction of the copy. The pairing comes from dos_sector_of, which
 * matches the two tables on the physical sector.
 */
#include "support/disk_orders.h"

#include <algorithm>
#include <stdexcept>

namespace prodisk::test {

namespace {

constexpr size_t kSector = 256;
constexpr size_t kTrack = 16 * kSector;

void put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Calls move(prodos-order offset, DOS-order offset) for every sector of `size` bytes.
template <typename Move>
void each_sector(size_t size, Move move) {
  // Checked before the first move, as a partial track would send offsets past the end of the
  // buffers. An empty image passes and moves nothing.
  if (size % kTrack != 0) throw std::invalid_argument("not whole tracks");
  for (size_t track = 0; track < size / kTrack; ++track) {
    for (int prodos_sector = 0; prodos_sector < 16; ++prodos_sector) {
      // ProDOS sector 1 is half 1 of block 0: physical sector 2, which is DOS sector 14, so offset
      // 0x100 pairs with 0xE00.
      int dos_sector = dos_sector_of(prodos_sector / 2, prodos_sector % 2);
      move(track * kTrack + prodos_sector * kSector, track * kTrack + dos_sector * kSector);
    }
  }
}

}  // namespace

int dos_sector_of(int block_of_track, int half) {
  int physical = kPhysicalOfProdosSector[static_cast<size_t>(block_of_track * 2 + half)];
  // The search always finds a match for a valid index, because both tables hold each number from 0
  // to 15 once.
  auto found = std::find(kPhysicalOfDosSector.begin(), kPhysicalOfDosSector.end(), physical);
  return static_cast<int>(found - kPhysicalOfDosSector.begin());
}

Bytes dos_ordered(const Bytes& prodos_order) {
  Bytes out(prodos_order.size());
  each_sector(prodos_order.size(), [&](size_t prodos_at, size_t dos_at) {
    std::copy_n(prodos_order.begin() + prodos_at, kSector, out.begin() + dos_at);
  });
  return out;
}

Bytes prodos_ordered(const Bytes& dos_order) {
  Bytes out(dos_order.size());
  each_sector(dos_order.size(), [&](size_t prodos_at, size_t dos_at) {
    std::copy_n(dos_order.begin() + dos_at, kSector, out.begin() + prodos_at);
  });
  return out;
}

Bytes two_img_file(const Bytes& data, const TwoImgSpec& spec) {
  const size_t comment_at = spec.data_offset + data.size();
  const size_t creator_at = comment_at + spec.comment.size();
  // At least 64 bytes, so the header writes below stay in bounds even with a small data offset and
  // no data.
  Bytes out(std::max<size_t>(64, creator_at + spec.creator_data.size()), 0);
  std::copy(data.begin(), data.end(), out.begin() + spec.data_offset);
  std::copy(spec.comment.begin(), spec.comment.end(), out.begin() + comment_at);
  std::copy(spec.creator_data.begin(), spec.creator_data.end(), out.begin() + creator_at);

  // The header last: a hostile data offset below 64 lets it win over the data.
  std::fill_n(out.begin(), 64, 0);
  std::copy_n(spec.magic.begin(), std::min<size_t>(4, spec.magic.size()), out.begin());
  std::copy_n(spec.creator.begin(), std::min<size_t>(4, spec.creator.size()), out.begin() + 4);
  out[8] = static_cast<uint8_t>(spec.header_length);
  out[9] = static_cast<uint8_t>(spec.header_length >> 8);
  out[10] = 1;  // version
  put32(out, 0x0C, spec.format);
  put32(out, 0x10, spec.flags);
  put32(out, 0x14, spec.blocks);
  put32(out, 0x18, spec.data_offset);
  put32(out, 0x1C, spec.data_length.value_or(static_cast<uint32_t>(data.size())));
  // A given comment offset is written even when there is no comment; the length is then 0.
  if (!spec.comment.empty() || spec.comment_offset) {
    put32(out, 0x20, spec.comment_offset.value_or(static_cast<uint32_t>(comment_at)));
    put32(out, 0x24, static_cast<uint32_t>(spec.comment.size()));
  }
  if (!spec.creator_data.empty()) {
    put32(out, 0x28, static_cast<uint32_t>(creator_at));
    put32(out, 0x2C, static_cast<uint32_t>(spec.creator_data.size()));
  }
  return out;
}

}  // namespace prodisk::test
