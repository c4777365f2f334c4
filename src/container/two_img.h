// The 2MG header: 64 bytes (or more) in front of the disk data that say where the data is, in
// which order, whether the image may be changed, and where an optional comment and the
// creator's own data are kept.
//
//   0x00  4  magic "2IMG"                 0x18  4  offset of the disk data
//   0x04  4  creator                      0x1C  4  length of the disk data
//   0x08  2  header length (64 or more)   0x20  4  comment offset    0x24  4  comment length
//   0x0A  2  version                      0x28  4  creator data offset, 0x2C  4  its length
//   0x0C  4  image format                 0x30 16  reserved
//   0x10  4  flags (bit 31: write-protected)
//   0x14  4  number of ProDOS blocks
//
// Numbers are little-endian. Only the disk data is ever written: the header, the comment, the
// creator data and any other byte of the file stay as they are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace prodisk::container::two_img {

inline constexpr uint64_t kHeaderSize = 64;

namespace field {
inline constexpr int kMagic = 0x00;
inline constexpr int kCreator = 0x04;
inline constexpr int kHeaderLength = 0x08;
inline constexpr int kVersion = 0x0A;
inline constexpr int kFormat = 0x0C;
inline constexpr int kFlags = 0x10;
inline constexpr int kBlocks = 0x14;
inline constexpr int kDataOffset = 0x18;
inline constexpr int kDataLength = 0x1C;
inline constexpr int kCommentOffset = 0x20;
inline constexpr int kCommentLength = 0x24;
inline constexpr int kCreatorDataOffset = 0x28;
inline constexpr int kCreatorDataLength = 0x2C;
}  // namespace field

// What the disk data holds.
inline constexpr uint32_t kFormatDos = 0;      // 256-byte sectors in DOS 3.3 order
inline constexpr uint32_t kFormatProdos = 1;   // 512-byte blocks in ProDOS order
inline constexpr uint32_t kFormatNibbles = 2;  // raw disk nibbles, no sectors at all
inline constexpr uint32_t kFlagWriteProtected = 0x80000000u;

struct Chunk {
  uint64_t offset = 0;
  uint64_t length = 0;
  // Whether the chunk shares a byte with [offset, offset + length) of the file.
  bool overlaps(uint64_t other_offset, uint64_t other_length) const {
    return length > 0 && other_length > 0 && offset < other_offset + other_length &&
           other_offset < offset + length;
  }
};

// A header whose numbers describe the file: the magic is "2IMG", the header is at least 64 bytes
// long and lies inside the file, the image format is one of the three above, and the disk data
// starts after the header and ends inside the file.
struct Header {
  std::array<uint8_t, 4> creator{};
  uint16_t header_length = 0;
  uint16_t version = 0;
  uint32_t format = 0;
  uint32_t flags = 0;
  uint32_t blocks = 0;
  // The disk data. A header whose data length is 0 (some writers leave it so) has data that runs
  // for its number of blocks when that fits in the file, to the end of the file otherwise.
  Chunk data;
  Chunk comment;
  Chunk creator_data;

  bool write_protected() const { return (flags & kFlagWriteProtected) != 0; }
};

// The header of a file of `file_size` bytes whose first bytes are `head` (up to 64 of them), when
// it is one to honour; none otherwise.
std::optional<Header> decode(std::span<const uint8_t> head, uint64_t file_size);

// Whether `head` (the first bytes of a file) starts with the magic "2IMG" and has the
// write-protect flag set, whatever its other fields say: a file marked so is never changed, even
// when its header is not honoured.
bool marked_write_protected(std::span<const uint8_t> head);

// The header of a new image of `blocks` ProDOS blocks in ProDOS order, the data right after it.
std::array<uint8_t, kHeaderSize> encode_new(uint32_t blocks);

}  // namespace prodisk::container::two_img
