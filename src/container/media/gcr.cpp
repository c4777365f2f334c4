/*
 * Turns the data fields of 5.25" and 3.5" sectors from plain bytes into disk bytes and back. Both
 * encoders end by looking 6-bit values up in kSixAndTwo; the decoders go back through kInverse and
 * return nothing when a disk byte is not in the table or the checksum fails. The 5.25" pair chains
 * its values by XOR, while the 3.5" pair keeps three running sums in step through Sums. No state
 * outlives a call.
 */
#include "container/media/gcr.h"

namespace prodisk::media::gcr {

namespace {

constexpr std::array<uint8_t, 256> inverse_table() {
  std::array<uint8_t, 256> inverse{};
  // Filled first, so that a byte the table lacks reads as kInvalid; real values stop at 63 and
  // cannot be mistaken for it.
  inverse.fill(kInvalid);
  for (size_t value = 0; value < 64; ++value) {
    inverse[kSixAndTwo[value]] = static_cast<uint8_t>(value);
  }
  return inverse;
}
constexpr std::array<uint8_t, 256> kInverse = inverse_table();

// The two low bits of a byte with bit 0 and bit 1 swapped, as the twos values hold them.
constexpr uint8_t swapped_low_bits(uint8_t byte) {
  // The swap undoes itself (01 gives 10, and 10 gives 01), so encode_525 and decode_525 share it.
  return static_cast<uint8_t>(((byte & 1) << 1) | ((byte >> 1) & 1));
}

}  // namespace

uint8_t six_and_two_value(uint8_t disk_byte) {
  return kInverse[disk_byte];
}

std::array<uint8_t, kSector525Nibbles> encode_525(std::span<const uint8_t, kSector525Bytes> data) {
  std::array<uint8_t, 342> values{};
  for (size_t i = 0; i < 86; ++i) {
    uint8_t twos = swapped_low_bits(data[i]);
    twos |= static_cast<uint8_t>(swapped_low_bits(data[i + 86]) << 2);
    // 86 twos values have room for 258 bytes, so the last two (i = 84 and 85) leave their top pair
    // zero.
    if (i + 172 < kSector525Bytes)
      twos |= static_cast<uint8_t>(swapped_low_bits(data[i + 172]) << 4);
    values[i] = twos;
  }
  for (size_t k = 0; k < kSector525Bytes; ++k) values[86 + k] = static_cast<uint8_t>(data[k] >> 2);
  std::array<uint8_t, kSector525Nibbles> nibbles{};
  uint8_t previous = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    nibbles[i] = kSixAndTwo[values[i] ^ previous];
    previous = values[i];
  }
  // The last value goes out once more, unchained: each value then counts twice in the XOR of the
  // whole field, which comes to zero.
  nibbles[342] = kSixAndTwo[previous];
  return nibbles;
}

std::optional<std::array<uint8_t, kSector525Bytes>> decode_525(
    std::span<const uint8_t, kSector525Nibbles> nibbles) {
  std::array<uint8_t, 342> values{};
  uint8_t chained = 0;
  for (size_t i = 0; i < kSector525Nibbles; ++i) {
    const uint8_t value = kInverse[nibbles[i]];
    if (value == kInvalid) return std::nullopt;
    chained ^= value;
    if (i < values.size()) values[i] = chained;
  }
  // The checksum value makes the XOR of all 343 values zero.
  if (chained != 0) return std::nullopt;
  std::array<uint8_t, kSector525Bytes> data{};
  for (size_t k = 0; k < kSector525Bytes; ++k) {
    // Byte 200, say, has its high six bits in values[286] and its low two in values[28], shifted
    // up by 4 (200 = 2 * 86 + 28).
    const uint8_t twos = static_cast<uint8_t>((values[k % 86] >> (2 * (k / 86))) & 3);
    data[k] = static_cast<uint8_t>((values[86 + k] << 2) | swapped_low_bits(twos));
  }
  return data;
}

namespace {

// The three running sums that scramble a 3.5" sector. Each plain byte is stored XOR one sum's low
// byte, then added into the next sum with the carry out of the previous one; the first sum is
// rotated left one bit before every group.
struct Sums {
  uint32_t s0 = 0, s1 = 0, s2 = 0;

  void rotate() {
    // Bit 8 is the carry for add_a, and bit 0 the bit that comes round: 0x81 becomes 0x103, so
    // mask_a gives 0x03 and add_a puts 1 more into s2. A carry that add_c left in s0 is dropped
    // here.
    s0 = (s0 & 0xFF) << 1;
    if (s0 & 0x100) s0 += 1;
  }
  uint8_t mask_a() const { return static_cast<uint8_t>(s0); }
  void add_a(uint8_t plain) {
    s2 += plain;
    if (s0 > 0xFF) {
      s2 += 1;
      s0 &= 0xFF;
    }
  }
  uint8_t mask_b() const { return static_cast<uint8_t>(s2); }
  void add_b(uint8_t plain) {
    s1 += plain;
    if (s2 > 0xFF) {
      s1 += 1;
      s2 &= 0xFF;
    }
  }
  uint8_t mask_c() const { return static_cast<uint8_t>(s1); }
  void add_c(uint8_t plain) {
    s0 += plain;
    if (s1 > 0xFF) {
      s0 += 1;
      s1 &= 0xFF;
    }
  }
};

constexpr size_t kGroups = 175;

}  // namespace

std::array<uint8_t, kSector35Nibbles> encode_35(std::span<const uint8_t, kSector35Bytes> data) {
  std::array<uint8_t, kSector35Nibbles> nibbles{};
  size_t out = 0;
  const auto put_group = [&](uint8_t a, uint8_t b, uint8_t c, bool with_c) {
    // The top two bits of a, b and c side by side: 0xC0, 0x40 and 0x80 give 0x36.
    const uint8_t twos =
        static_cast<uint8_t>(((a & 0xC0) >> 2) | ((b & 0xC0) >> 4) | ((c & 0xC0) >> 6));
    nibbles[out++] = kSixAndTwo[twos];
    nibbles[out++] = kSixAndTwo[a & 0x3F];
    nibbles[out++] = kSixAndTwo[b & 0x3F];
    if (with_c) nibbles[out++] = kSixAndTwo[c & 0x3F];
  };
  Sums sums;
  size_t in = 0;
  for (size_t g = 0; g < kGroups; ++g) {
    sums.rotate();
    const uint8_t a = data[in++] ^ sums.mask_a();
    // The sums take in the plain byte, not the scrambled one; the decoder has it too by the time
    // it needs the next mask.
    sums.add_a(data[in - 1]);
    const uint8_t b = data[in++] ^ sums.mask_b();
    sums.add_b(data[in - 1]);
    if (in == kSector35Bytes) {
      put_group(a, b, 0, false);
      break;
    }
    const uint8_t c = data[in++] ^ sums.mask_c();
    sums.add_c(data[in - 1]);
    put_group(a, b, c, true);
  }
  put_group(static_cast<uint8_t>(sums.s2), static_cast<uint8_t>(sums.s1),
            static_cast<uint8_t>(sums.s0), true);
  return nibbles;
}

std::optional<std::array<uint8_t, kSector35Bytes>> decode_35(
    std::span<const uint8_t, kSector35Nibbles> nibbles) {
  std::array<uint8_t, kSector35Nibbles> values{};
  for (size_t i = 0; i < kSector35Nibbles; ++i) {
    values[i] = kInverse[nibbles[i]];
    if (values[i] == kInvalid) return std::nullopt;
  }
  size_t at = 0;
  const auto take = [&](uint8_t twos, int shift) {
    return static_cast<uint8_t>(values[at++] | ((twos << shift) & 0xC0));
  };
  std::array<uint8_t, kSector35Bytes> data{};
  size_t out = 0;
  Sums sums;
  for (size_t g = 0; g < kGroups; ++g) {
    const uint8_t twos = values[at++];
    const uint8_t a = take(twos, 2);
    const uint8_t b = take(twos, 4);
    sums.rotate();
    data[out] = a ^ sums.mask_a();
    sums.add_a(data[out++]);
    data[out] = b ^ sums.mask_b();
    sums.add_b(data[out++]);
    // The last group has no third byte: the next value is already the twos of the checksum.
    if (out == kSector35Bytes) break;
    const uint8_t c = take(twos, 6);
    data[out] = c ^ sums.mask_c();
    sums.add_c(data[out++]);
  }
  const uint8_t twos = values[at++];
  const uint8_t k2 = take(twos, 2);
  const uint8_t k1 = take(twos, 4);
  const uint8_t k0 = take(twos, 6);
  // Only low bytes were stored; s1 may still hold a carry in bit 8 from the last add_b.
  if (k0 != static_cast<uint8_t>(sums.s0) || k1 != static_cast<uint8_t>(sums.s1) ||
      k2 != static_cast<uint8_t>(sums.s2)) {
    return std::nullopt;
  }
  return data;
}

}  // namespace prodisk::media::gcr
