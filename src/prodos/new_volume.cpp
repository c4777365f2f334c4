/*
 * Builds the leading blocks of an empty volume in one zero-filled buffer, which the caller
 * receives by value. The boot code, the volume header, the links of the other directory blocks and
 * the bitmap are laid into it by block number. Whatever is not written stays zero, which means an
 * empty directory slot or, in the bitmap, a block in use.
 */
#include "prodos/new_volume.h"

#include <algorithm>

#include "container/bytes.h"
#include "prodos/boot_block.h"
#include "prodos/geometry.h"
#include "prodos/records.h"

namespace prodisk {

namespace {

inline constexpr uint8_t kNewVolumeVersion = 5;
inline constexpr uint8_t kNewVolumeAccess = 0xC3;

}  // namespace

std::vector<uint8_t> new_volume_blocks(int nb_block, std::string_view stored_name,
                                       uint16_t lowercase, uint16_t date, uint16_t time,
                                       const BootBlocks& boot) {
  const int nb_bitmap_block = bitmap_block_count(nb_block);
  // The buffer ends after the bitmap, or at the end of the volume if that comes first.
  const int nb_head_block = std::min(kNewBitmapBlock + nb_bitmap_block, nb_block);
  std::vector<uint8_t> blocks(static_cast<size_t>(nb_head_block) * kBlockSize);
  auto block = [&](int number) { return blocks.data() + static_cast<size_t>(number) * kBlockSize; };

  std::copy(boot.begin(), boot.end(), block(0));
  // The total-blocks field holds at most 65,535: the last block of a 32 MB volume lies past it.
  const int volume_blocks = std::min(nb_block, kMaxVolumeBlocks);
  VolumeHeaderFields header;
  header.next_block = kVolumeKeyBlock + 1;
  header.name = stored_name;
  header.lowercase = lowercase;
  header.creation_date = date;
  header.creation_time = time;
  header.modification_date = date;
  header.modification_time = time;
  header.version_created = kNewVolumeVersion;
  header.access = kNewVolumeAccess;
  header.bitmap_pointer = kNewBitmapBlock;
  header.total_blocks = volume_blocks;
  encode_volume_header(header, block(kVolumeKeyBlock));
  // The header encoder has linked the key block already. Blocks 3, 4 and 5 get the previous links
  // 2, 3 and 4 and the next links 4, 5 and 0, where 0 ends the chain.
  for (int number = kVolumeKeyBlock + 1; number <= kLastVolumeDirectoryBlock; number++) {
    write_le16(block(number), kDirPrevious, static_cast<unsigned>(number - 1));
    write_le16(block(number), kDirNext,
               number == kLastVolumeDirectoryBlock ? 0 : static_cast<unsigned>(number + 1));
  }
  // Every block of the volume after the bitmap is free; the bitmap runs on through its
  // consecutive blocks.
  for (int number = kNewBitmapBlock + nb_bitmap_block; number < volume_blocks; ++number) {
    const BitmapBit bit = bitmap_bit(number);
    uint8_t* bitmap = block(kNewBitmapBlock + bit.bitmap_block);
    bitmap[bit.byte] = static_cast<uint8_t>(bitmap[bit.byte] | bit.mask);
  }
  return blocks;
}

}  // namespace prodisk
