// Where things lie on a ProDOS volume: one constant for each fact of its geometry. The byte
// layout of each structure sits beside its codec (records.h).
#pragma once

#include "container/bytes.h"

namespace prodisk {

// Blocks 0 and 1 hold the boot code.
inline constexpr int kBootBlockCount = 2;
// The volume directory starts at block 2 (its key block, which holds the volume header).
inline constexpr int kVolumeKeyBlock = 2;
// A volume made here has its directory in blocks 2 to 5 and its bitmap from block 6 on; the
// blocks up to the last directory block are never handed out or given back on any volume.
inline constexpr int kLastVolumeDirectoryBlock = 5;
inline constexpr int kNewBitmapBlock = kLastVolumeDirectoryBlock + 1;
// The volume header's total-blocks field: a volume holds at most 65,535 blocks.
inline constexpr int kMaxVolumeBlocks = 0xFFFF;

// One bit per block, the first block in the high bit of the first byte.
inline constexpr int kBlocksPerBitmapBlock = kBlockSize * 8;
inline int bitmap_block_count(int nb_block) {
  return div_round_up(nb_block, kBlocksPerBitmapBlock);
}

// Bit of `block` in the volume bitmap: bitmap block (counted from the first), byte, mask.
struct BitmapBit {
  int bitmap_block = 0;
  int byte = 0;
  uint8_t mask = 0;
};
inline BitmapBit bitmap_bit(int block) {
  return {block / kBlocksPerBitmapBlock, (block % kBlocksPerBitmapBlock) / 8,
          static_cast<uint8_t>(0x80 >> (block % 8))};
}

}  // namespace prodisk
