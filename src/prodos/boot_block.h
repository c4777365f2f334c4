// The boot loader written into blocks 0 and 1 of every new volume: block 0 boots from a block
// device or starts from a Disk II, block 1 holds what a Disk II needs besides.
#pragma once

#include <array>
#include <cstdint>

namespace prodisk {

// Assembled from src/prodos/boot/boot.s (regenerate with src/prodos/boot/make_table.sh).
extern const std::array<uint8_t, 1024> kBootBlocks;

}  // namespace prodisk
