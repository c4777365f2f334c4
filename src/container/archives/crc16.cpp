/*
 * Computes the CRC a byte at a time from a table built at compile time. Passing an earlier result
 * as the seed continues it over further bytes.
 */
#include "container/archives/crc16.h"

#include <array>

namespace prodisk::archives {
namespace {

constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte << 8;
    // For byte 1, seven shifts reach $8000, the eighth gives $11021, and the 16-bit cast stores
    // $1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[byte] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = make_table();

}  // namespace

uint16_t crc16(std::span<const uint8_t> bytes, uint16_t seed) {
  unsigned crc = seed;
  for (uint8_t b : bytes) crc = ((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]) & 0xFFFF;
  return static_cast<uint16_t>(crc);
}

}  // namespace prodisk::archives
