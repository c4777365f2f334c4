// The boot loader written into block 0 of every new volume.
#pragma once

#include <array>
#include <cstdint>

namespace prodisk {

// Assembled from src/prodos/boot/boot.s (regenerate with src/prodos/boot/make_table.sh).
extern const std::array<uint8_t, 512> kBootBlock;

}  // namespace prodisk
