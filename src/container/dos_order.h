// DOS 3.3 sector order: how the 512-byte ProDOS blocks of a 5.25" disk lie in an image file that
// keeps the disk's 256-byte sectors track by track in DOS 3.3 logical order.
//
// A track holds 16 sectors, that is 8 blocks; each block is two sectors of one track. ProDOS and
// DOS 3.3 number the physical sectors of a track through different interleaves, so the two
// halves of a block are not neighbours in DOS order:
//
//   block of the track   0      1      2      3      4      5      6      7
//   DOS 3.3 sectors      0,E    D,C    B,A    9,8    7,6    5,4    3,2    1,F
//
// (first half, second half). Block n lies on track n / 8 at place n % 8.
#pragma once

#include <array>
#include <cstdint>

namespace prodisk::container {

inline constexpr uint64_t kSectorSize = 256;
inline constexpr uint64_t kSectorsPerTrack = 16;
inline constexpr uint64_t kTrackSize = kSectorSize * kSectorsPerTrack;
inline constexpr uint64_t kBlocksPerTrack = 8;
// A 35-track 5.25" disk: 560 sectors, 280 blocks.
inline constexpr uint64_t kDiskIIImageSize = 35 * kTrackSize;
// Its size as CREATEVOLUME takes it: 140 KB.
inline constexpr int kDiskIIKilobytes = static_cast<int>(kDiskIIImageSize / 1024);

// The DOS 3.3 sector of each half of a block, by the block's place in its track.
inline constexpr std::array<std::array<uint8_t, 2>, kBlocksPerTrack> kDosSectorOfBlockHalf = {{
    {0x0, 0xE},
    {0xD, 0xC},
    {0xB, 0xA},
    {0x9, 0x8},
    {0x7, 0x6},
    {0x5, 0x4},
    {0x3, 0x2},
    {0x1, 0xF},
}};

// Where half `half` (0: bytes 0-255, 1: bytes 256-511) of block `block` starts, counted from the
// first byte of the sector data.
constexpr uint64_t dos_order_offset(uint64_t block, int half) {
  return block / kBlocksPerTrack * kTrackSize +
         kDosSectorOfBlockHalf[block % kBlocksPerTrack][half & 1] * kSectorSize;
}

}  // namespace prodisk::container
