// The CRC-16 of ShrinkIt archives: polynomial $1021, not reflected, no final XOR (the XMODEM
// kind). Headers use seed 0, disk threads of newer records seed $FFFF.
#pragma once

#include <cstdint>
#include <span>

namespace prodisk::archives {

uint16_t crc16(std::span<const uint8_t> bytes, uint16_t seed);

}  // namespace prodisk::archives
