// Little-endian helpers for ProDOS structures and block-count arithmetic.
#pragma once

#include <cstdint>

namespace prodisk {

// As an int, it takes the type of the other operand, so products with the uint64_t block numbers
// of the container code are 64 bits wide.
inline constexpr int kBlockSize = 512;

inline unsigned read_byte(const uint8_t* data, int offset) {
  return data[offset];
}
// The bytes are put together one by one, so the data needs no alignment and the host's byte order
// does not matter: 0x34, 0x12 gives 0x1234. The offset is not checked; both bytes must lie inside
// the data.
inline unsigned read_le16(const uint8_t* data, int offset) {
  return data[offset] | (static_cast<unsigned>(data[offset + 1]) << 8);
}
inline unsigned read_le24(const uint8_t* data, int offset) {
  return data[offset] | (static_cast<unsigned>(data[offset + 1]) << 8) |
         (static_cast<unsigned>(data[offset + 2]) << 16);
}
inline uint32_t read_le32(const uint8_t* data, int offset) {
  return read_le24(data, offset) | (static_cast<uint32_t>(data[offset + 3]) << 24);
}
inline void write_le16(uint8_t* data, int offset, unsigned value) {
  data[offset] = static_cast<uint8_t>(value);
  data[offset + 1] = static_cast<uint8_t>(value >> 8);
}
// Bits above the low 24 are dropped without notice: 0x1234567 is stored as 67 45 23.
inline void write_le24(uint8_t* data, int offset, unsigned value) {
  write_le16(data, offset, value);
  data[offset + 2] = static_cast<uint8_t>(value >> 16);
}
inline void write_le32(uint8_t* data, int offset, uint32_t value) {
  write_le24(data, offset, value);
  data[offset + 3] = static_cast<uint8_t>(value >> 24);
}

// 0 for 0, 1 below b (negative values included), otherwise a / b rounded up.
inline int div_round_up(int a, int b) {
  if (a == 0) return 0;
  if (a < b) return 1;
  // For a = 513 and b = 512 this is 1024 / 512 = 2. The sum a + b - 1 must fit in an int.
  return (a + b - 1) / b;
}

}  // namespace prodisk
