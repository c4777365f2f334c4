// The boot loader written into blocks 0 and 1 of every new volume: block 0 boots from a block
// device or starts from a Disk II, block 1 holds what a Disk II needs besides.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace prodisk {

// Assembled from src/prodos/boot/boot.s (regenerate with src/prodos/boot/make_table.sh).
extern const std::array<uint8_t, 1024> kBootBlocks;

// Blocks 0 and 1 of a volume.
using BootBlocks = std::array<uint8_t, 1024>;

// The loaders this code knows in the boot blocks of a volume.
enum class BootKind { kUnknown, kProdisk, kProdiskBlockDevices, kProdos8 };
// Which one blocks 0 and 1 hold (in prodos/boot_kind.cpp).
BootKind recognise_boot_blocks(std::span<const uint8_t> block0, std::span<const uint8_t> block1);
// Its name in listings; nullptr for kUnknown.
const char* boot_kind_name(BootKind kind);

}  // namespace prodisk
