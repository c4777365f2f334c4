/*
 * Converts between AppleSingle bytes and a FileData record. Reading checks the header, then the
 * whole descriptor table, and only then walks the entries, testing each data range before touching
 * it. Building goes the other way with a fixed layout, so every offset follows from the fork's
 * length alone. Both directions go through the same big-endian helpers, which do no bounds checks
 * and rely on their callers for them.
 */
#include "formats/applesingle.h"

#include <algorithm>
#include <climits>

namespace prodisk {

namespace {

using namespace applesingle;

uint32_t read_be16(const uint8_t* data, size_t offset) {
  return (static_cast<uint32_t>(data[offset]) << 8) | data[offset + 1];
}

// The bytes 00 05 16 00 give 0x0005 shifted up 16 bits, joined with 0x1600: 0x00051600.
uint32_t read_be32(const uint8_t* data, size_t offset) {
  return (read_be16(data, offset) << 16) | read_be16(data, offset + 2);
}

void write_be16(uint8_t* data, size_t offset, uint32_t value) {
  data[offset] = static_cast<uint8_t>(value >> 8);
  data[offset + 1] = static_cast<uint8_t>(value);
}

// The second call passes the whole value; the byte casts in write_be16 drop its upper half.
void write_be32(uint8_t* data, size_t offset, uint32_t value) {
  write_be16(data, offset, value >> 16);
  write_be16(data, offset + 2, value);
}

struct Descriptor {
  uint32_t id = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// True when `length` bytes from `offset` lie inside a buffer of `size` bytes.
bool fits(uint64_t offset, uint64_t length, size_t size) {
  // Subtracting after the first test cannot wrap below zero. With size 100, offset 90 and length
  // 20, 20 exceeds the 10 bytes left, so the range is refused.
  return offset <= size && length <= size - offset;
}

void print_outside_file(Output& out, uint32_t id) {
  out.problem("        Entry ID %u lies outside the file, ignoring!\n", id);
}

}  // namespace

bool is_applesingle(std::span<const uint8_t> buffer) {
  // The size test comes first so that a short buffer is never read.
  return buffer.size() >= 4 && read_be32(buffer.data(), kMagicOffset) == kMagic;
}

bool read_applesingle(FileData& record, std::span<const uint8_t> buffer, Output& out) {
  const uint8_t* data = buffer.data();
  const size_t size = buffer.size();
  if (!is_applesingle(buffer) || size < static_cast<size_t>(kHeaderLength)) {
    out.problem("      Invalid AppleSingle file!\n");
    return false;
  }
  const uint32_t nb_entry = read_be16(data, kEntryCountOffset);
  // Two entries need 26 + 2 * 12 = 50 bytes. Once this passes, every descriptor read in the loop
  // stays inside the buffer.
  if (!fits(kHeaderLength, uint64_t{nb_entry} * kDescriptorLength, size)) {
    out.problem("      Invalid AppleSingle file!\n");
    return false;
  }

  // When an ID occurs twice, the later usable entry overwrites what the earlier one stored.
  for (uint32_t i = 0; i < nb_entry; ++i) {
    const size_t at = kHeaderLength + size_t{i} * kDescriptorLength;
    const Descriptor entry{read_be32(data, at + kDescriptorIdOffset),
                           read_be32(data, at + kDescriptorDataOffset),
                           read_be32(data, at + kDescriptorLengthOffset)};
    if (entry.id == kDataForkId) {
      // The INT_MAX limit is there because data_length is an int.
      if (!fits(entry.offset, entry.length, size) || entry.length > INT_MAX) {
        print_outside_file(out, entry.id);
        continue;
      }
      record.data.emplace(data + entry.offset, data + entry.offset + entry.length);
      record.data_length = static_cast<int>(entry.length);
    } else if (entry.id == kProdosFileInfoId) {
      // The descriptor's length is not looked at: the info is always 8 bytes.
      if (!fits(entry.offset, kInfoLength, size)) {
        print_outside_file(out, entry.id);
        continue;
      }
      const size_t info = entry.offset;
      // Narrowing keeps the low-order part of each wider field: an access of 00 C3 becomes C3.
      record.access = static_cast<uint8_t>(read_be16(data, info + kInfoAccessOffset));
      record.file_type = static_cast<uint8_t>(read_be16(data, info + kInfoFileTypeOffset));
      record.file_aux_type = static_cast<uint16_t>(read_be32(data, info + kInfoAuxTypeOffset));
    } else {
      out.print("        Entry ID %u unsupported, ignoring!\n", entry.id);
      out.print("        (See RFC 1740 for the list of AppleSingle entry IDs.)\n");
    }
  }
  return true;
}

std::vector<uint8_t> build_applesingle(const FileData& record) {
  size_t length = 0;
  // The smaller of the stated and the actual length is used, so the copy below cannot run past the
  // data; a missing fork counts as empty.
  if (record.data && record.data_length > 0) {
    length = std::min(static_cast<size_t>(record.data_length), record.data->size());
  }
  uint32_t access = record.access;
  uint32_t file_type = record.file_type;
  uint32_t aux_type = record.file_aux_type;
  if (record.entry != nullptr) {
    access = record.entry->access;
    file_type = record.entry->file_type;
    aux_type = record.entry->file_aux_type;
  }

  // Zero filling also covers the header's filler bytes, which are not written below.
  std::vector<uint8_t> image(length + kBuiltOverhead, 0);
  uint8_t* out = image.data();
  write_be32(out, kMagicOffset, kMagic);
  write_be32(out, kVersionOffset, kVersion);
  write_be16(out, kEntryCountOffset, kBuiltEntryCount);

  size_t at = kHeaderLength;
  write_be32(out, at + kDescriptorIdOffset, kDataForkId);
  write_be32(out, at + kDescriptorDataOffset, kBuiltDataOffset);
  write_be32(out, at + kDescriptorLengthOffset, static_cast<uint32_t>(length));
  at += kDescriptorLength;
  write_be32(out, at + kDescriptorIdOffset, kProdosFileInfoId);
  // The info follows the fork directly: a 100-byte fork starts at 50, its info at 150, and the
  // image ends at 158.
  write_be32(out, at + kDescriptorDataOffset, static_cast<uint32_t>(kBuiltDataOffset + length));
  write_be32(out, at + kDescriptorLengthOffset, kInfoLength);

  if (length > 0) std::copy_n(record.data->begin(), length, image.begin() + kBuiltDataOffset);
  const size_t info = kBuiltDataOffset + length;
  write_be16(out, info + kInfoAccessOffset, access);
  write_be16(out, info + kInfoFileTypeOffset, file_type);
  write_be32(out, info + kInfoAuxTypeOffset, aux_type);
  return image;
}

}  // namespace prodisk
