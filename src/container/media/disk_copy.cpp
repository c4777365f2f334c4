// DiskCopy 4.2 files: an 84-byte header (big-endian numbers), the blocks of the disk in order,
// then 12 tag bytes a block. The header's checksum of the data is made anew when blocks change;
// one that was stale before (tools that wrote the blocks and left it) is reported, not refused.
//
//   $00 64  disk name (a Pascal string)      $4C  4  tag checksum
//   $40  4  data size                         $50  1  disk encoding (0-3: 400K, 800K, 720K, 1440K)
//   $44  4  tag size                          $51  1  format byte
//   $48  4  data checksum                     $52  2  $0100
#include "container/media/medium_state.h"

namespace prodisk::media {

namespace {

constexpr size_t kHeaderSize = 84;
constexpr size_t kDataSize = 0x40;
constexpr size_t kTagSize = 0x44;
constexpr size_t kDataChecksum = 0x48;
constexpr size_t kTagChecksum = 0x4C;
constexpr size_t kEncoding = 0x50;
constexpr size_t kFormatByte = 0x51;
constexpr size_t kPrivate = 0x52;
// The most blocks a ProDOS volume has.
constexpr uint64_t kMostBlocks = 65535;

constexpr const char* kEncodingNames[] = {"400 KB GCR", "800 KB GCR", "720 KB MFM", "1440 KB MFM"};

struct Header {
  uint64_t data_size = 0;
  uint64_t tag_size = 0;
  unsigned encoding = 0;
};

std::optional<Header> header_of(std::span<const uint8_t> file, uint64_t file_size) {
  if (file.size() < kHeaderSize) return std::nullopt;
  Header h{be32(file, kDataSize), be32(file, kTagSize), file[kEncoding]};
  if (file[0] > 63 || file[kPrivate] != 0x01 || file[kPrivate + 1] != 0x00) return std::nullopt;
  if (h.data_size == 0 || h.data_size % kBlockSize != 0 || h.data_size / kBlockSize > kMostBlocks) {
    return std::nullopt;
  }
  if (h.tag_size % 12 != 0 || h.encoding > 3) return std::nullopt;
  if (kHeaderSize + h.data_size + h.tag_size > file_size) return std::nullopt;
  return h;
}

}  // namespace

uint32_t disk_copy_checksum(std::span<const uint8_t> area) {
  uint32_t sum = 0;
  for (size_t at = 0; at + 1 < area.size(); at += 2) {
    sum += static_cast<uint32_t>((area[at] << 8) | area[at + 1]);
    sum = (sum >> 1) | (sum << 31);
  }
  return sum;
}

std::optional<Format> disk_copy_signature(std::span<const uint8_t> head, uint64_t file_size) {
  if (header_of(head, file_size)) return Format::kDiskCopy;
  return std::nullopt;
}

Opened open_disk_copy(std::vector<uint8_t> bytes) {
  const auto header = header_of(bytes, bytes.size());
  if (!header) return {std::nullopt, OpenError::kNotDiskCopy};
  auto state = std::make_unique<MediumState>();
  state->format = Format::kDiskCopy;
  state->file = std::move(bytes);
  const std::span<const uint8_t> file = state->file;
  state->data_offset = kHeaderSize;
  state->blocks = header->data_size / kBlockSize;
  state->data.assign(file.begin() + kHeaderSize,
                     file.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + header->data_size));
  state->unreadable.assign(state->blocks, std::nullopt);
  const uint32_t stored = be32(file, kDataChecksum);
  const uint32_t sum = disk_copy_checksum(state->data);
  if (stored != sum) {
    state->warnings.push_back("data checksum " + hex32(stored) + " stored, " + hex32(sum) +
                              " computed");
  }
  // The tags of block 0 are not summed.
  if (header->tag_size > 12) {
    const uint32_t stored_tags = be32(file, kTagChecksum);
    const uint32_t tags = disk_copy_checksum(
        file.subspan(kHeaderSize + header->data_size + 12, header->tag_size - 12));
    if (stored_tags != tags) {
      state->warnings.push_back("tag checksum " + hex32(stored_tags) + " stored, " + hex32(tags) +
                                " computed");
    }
  }
  state->description = "DiskCopy 4.2, " + std::string(kEncodingNames[header->encoding]) + " disk";
  const uint64_t kilobytes = header->data_size / 1024;
  static constexpr uint64_t kEncodingKilobytes[] = {400, 800, 720, 1440};
  if (kilobytes != kEncodingKilobytes[header->encoding]) {
    state->description += ", " + std::to_string(state->blocks) + " blocks";
  }
  return {Medium(std::move(state)), OpenError::kNone};
}

std::vector<uint8_t> create_disk_copy(std::span<const uint8_t> blocks, const NewMedium& about) {
  const size_t tags = blocks.size() / kBlockSize * 12;
  std::vector<uint8_t> file(kHeaderSize, 0);
  const std::string name = about.name.substr(0, 63);
  file[0] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), file.begin() + 1);
  put_be32(file, kDataSize, static_cast<uint32_t>(blocks.size()));
  put_be32(file, kTagSize, static_cast<uint32_t>(tags));
  put_be32(file, kDataChecksum, disk_copy_checksum(blocks));
  put_be32(file, kTagChecksum, 0);  // the tags are zeros
  file[kEncoding] = 1;              // 800 KB GCR
  file[kFormatByte] = 0x24;         // an Apple II disk
  file[kPrivate] = 0x01;
  file.insert(file.end(), blocks.begin(), blocks.end());
  file.resize(file.size() + tags, 0);
  return file;
}

}  // namespace prodisk::media
