// The group codes of Apple's floppy formats: the 6-and-2 translate table shared by 5.25" and
// 3.5" disks, the 4-and-4 code of 5.25" address fields, and the data fields of both sizes of
// sector. Everything here works on disk bytes ("nibbles") and knows nothing about tracks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace prodisk::media::gcr {

// The disk byte of each 6-bit value, and the value of each disk byte (kInvalid for a byte that
// is not in the table: a damaged field, or one of the markers D5 and AA).
inline constexpr std::array<uint8_t, 64> kSixAndTwo = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
inline constexpr uint8_t kInvalid = 0xFF;
uint8_t six_and_two_value(uint8_t disk_byte);

// Field markers: address and data prologues, and the first two bytes of an epilogue.
inline constexpr std::array<uint8_t, 3> kAddressPrologue = {0xD5, 0xAA, 0x96};
inline constexpr std::array<uint8_t, 3> kDataPrologue = {0xD5, 0xAA, 0xAD};
inline constexpr std::array<uint8_t, 3> kEpilogue = {0xDE, 0xAA, 0xEB};

// 4-and-4: a byte as two disk bytes, odd bits first, each interleaved with 1s.
inline constexpr std::array<uint8_t, 2> four_and_four(uint8_t value) {
  return {static_cast<uint8_t>((value >> 1) | 0xAA), static_cast<uint8_t>(value | 0xAA)};
}
inline constexpr uint8_t from_four_and_four(uint8_t first, uint8_t second) {
  return static_cast<uint8_t>(((first << 1) | 1) & second);
}

// A 5.25" sector: 256 bytes written as 342 chained 6-bit values and a checksum value.
inline constexpr size_t kSector525Bytes = 256;
inline constexpr size_t kSector525Nibbles = 343;
std::array<uint8_t, kSector525Nibbles> encode_525(std::span<const uint8_t, kSector525Bytes> data);
// The bytes, or none when a disk byte is not in the table or the checksum does not hold.
std::optional<std::array<uint8_t, kSector525Bytes>> decode_525(
    std::span<const uint8_t, kSector525Nibbles> nibbles);

// A 3.5" sector: 12 tag bytes and 512 data bytes, scrambled through three running sums and
// written as 175 groups of a "twos" value and three 6-bit values (the last group has two), then
// a group of four for the 24-bit checksum.
inline constexpr size_t kSector35Bytes = 524;
inline constexpr size_t kTagBytes = 12;
inline constexpr size_t kSector35Nibbles = 703;
std::array<uint8_t, kSector35Nibbles> encode_35(std::span<const uint8_t, kSector35Bytes> data);
std::optional<std::array<uint8_t, kSector35Bytes>> decode_35(
    std::span<const uint8_t, kSector35Nibbles> nibbles);

}  // namespace prodisk::media::gcr
