// A new, empty volume: its boot blocks, its volume directory and its bitmap.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "prodos/boot_block.h"

namespace prodisk {

// The first blocks of a new volume of `nb_block` blocks named `stored_name` (upper case; its
// letter case in the flags word `lowercase`), created at `date` and `time`: `boot` in blocks 0
// and 1, the volume directory in blocks 2 to 5 with the header in block 2, and the bitmap from
// block 6 on, which marks every block after it free. Every later block of the volume is zeros.
std::vector<uint8_t> new_volume_blocks(int nb_block, std::string_view stored_name,
                                       uint16_t lowercase, uint16_t date, uint16_t time,
                                       const BootBlocks& boot = kBootBlocks);

}  // namespace prodisk
