/*
 * Reads and builds the 2MG header. decode returns a header only when its numbers agree with the
 * file's size, filling in a missing data length, while marked_write_protected looks at the magic
 * and the flag alone and so still answers for a header that decode turns down. encode_new builds
 * the header of a fresh image.
 */
#include "container/two_img.h"

#include <algorithm>

#include "container/bytes.h"

namespace prodisk::container::two_img {

namespace {

// Both numbers are widened to 64 bits, so their sum in Chunk::overlaps cannot wrap.
Chunk chunk_at(const uint8_t* head, int offset_field, int length_field) {
  return Chunk{read_le32(head, offset_field), read_le32(head, length_field)};
}

}  // namespace

std::optional<Header> decode(std::span<const uint8_t> head, uint64_t file_size) {
  if (head.size() < kHeaderSize || file_size < kHeaderSize) return std::nullopt;
  const uint8_t* bytes = head.data();
  if (!std::equal(bytes + field::kMagic, bytes + field::kMagic + 4, "2IMG")) return std::nullopt;

  Header header;
  std::copy_n(bytes + field::kCreator, header.creator.size(), header.creator.begin());
  header.header_length = static_cast<uint16_t>(read_le16(bytes, field::kHeaderLength));
  header.version = static_cast<uint16_t>(read_le16(bytes, field::kVersion));
  header.format = read_le32(bytes, field::kFormat);
  header.flags = read_le32(bytes, field::kFlags);
  header.blocks = read_le32(bytes, field::kBlocks);
  header.data = chunk_at(bytes, field::kDataOffset, field::kDataLength);
  header.comment = chunk_at(bytes, field::kCommentOffset, field::kCommentLength);
  header.creator_data = chunk_at(bytes, field::kCreatorDataOffset, field::kCreatorDataLength);

  if (header.header_length < kHeaderSize || header.header_length > file_size) return std::nullopt;
  // The known formats are 0 to 2 without a gap, so one comparison is enough.
  if (header.format > kFormatNibbles) return std::nullopt;
  if (header.data.offset < header.header_length || header.data.offset > file_size) {
    return std::nullopt;
  }
  // Cannot wrap: the offset was just found to be no larger than the file.
  const uint64_t room = file_size - header.data.offset;
  // In a file of 143424 bytes with data at 64, room is 143360. A header of 280 blocks declares
  // just that; one of 1600 blocks, or of none, gets the room instead.
  if (header.data.length == 0) {
    const uint64_t declared = static_cast<uint64_t>(header.blocks) * kBlockSize;
    header.data.length = declared > 0 && declared <= room ? declared : room;
  }
  if (header.data.length > room) return std::nullopt;
  return header;
}

bool marked_write_protected(std::span<const uint8_t> head) {
  if (head.size() < kHeaderSize) return false;
  const uint8_t* bytes = head.data();
  return std::equal(bytes + field::kMagic, bytes + field::kMagic + 4, "2IMG") &&
         (read_le32(bytes, field::kFlags) & kFlagWriteProtected) != 0;
}

// Fields not written stay zero: no flags, no comment, no creator data.
std::array<uint8_t, kHeaderSize> encode_new(uint32_t blocks) {
  std::array<uint8_t, kHeaderSize> header{};
  uint8_t* bytes = header.data();
  std::copy_n("2IMG", 4, bytes + field::kMagic);
  std::copy_n(">QK<", 4, bytes + field::kCreator);
  write_le16(bytes, field::kHeaderLength, kHeaderSize);
  write_le16(bytes, field::kVersion, 1);
  write_le32(bytes, field::kFormat, kFormatProdos);
  write_le32(bytes, field::kBlocks, blocks);
  write_le32(bytes, field::kDataOffset, kHeaderSize);
  write_le32(bytes, field::kDataLength, blocks * kBlockSize);
  return header;
}

}  // namespace prodisk::container::two_img
