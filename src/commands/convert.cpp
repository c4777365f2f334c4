#include "commands/convert.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>

#include "commands/volume.h"
#include "prodos/bytes.h"
#include "prodos/layout.h"
#include "prodos/messages.h"

namespace prodisk {

namespace {

namespace two_img = container::two_img;

// The bytes of `chunk` in the source file: none when they cannot be read, nothing when the
// chunk does not lie in the file apart from the disk data (a header may say anything).
std::optional<std::vector<uint8_t>> read_chunk(const HostFile& file, uint64_t file_size,
                                               const two_img::Header& header,
                                               const two_img::Chunk& chunk) {
  if (chunk.offset > file_size || chunk.length > file_size - chunk.offset ||
      chunk.overlaps(header.data.offset, header.data.length)) {
    return std::vector<uint8_t>();
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(chunk.length));
  if (!bytes.empty() && !file.read_at(chunk.offset, bytes.data(), bytes.size()).ok()) {
    return std::nullopt;
  }
  return bytes;
}

// The new 2MG file's header and what follows its data: the source's header with the numbers of
// the new file (ProDOS order, the data right after the header, then the comment and the creator
// data), when the source is a 2MG file whose header is honoured; a new header otherwise.
Status two_img_parts(Volume& source, uint32_t blocks, std::vector<uint8_t>& head,
                     std::vector<uint8_t>& tail) {
  const auto new_header = two_img::encode_new(blocks);
  head.assign(new_header.begin(), new_header.end());
  const std::optional<two_img::Header>& header = source.layout().header();
  HostFile* file = source.block_data.file();
  if (source.image_format != container::Kind::k2mg || !header || file == nullptr) return Status();
  std::vector<uint8_t> old(two_img::kHeaderSize);
  const uint64_t size = source.layout().file_size();
  std::optional<std::vector<uint8_t>> comment = read_chunk(*file, size, *header, header->comment);
  std::optional<std::vector<uint8_t>> creator_data =
      read_chunk(*file, size, *header, header->creator_data);
  HostStatus read = file->read_at(0, old.data(), old.size());
  if (!read.ok() || !comment || !creator_data) {
    return Status(Problem::kReadFailed, source.image_path).because(read.reason());
  }
  // Creator, version, flags and the reserved bytes come along; the numbers are the new file's.
  std::copy(old.begin() + two_img::field::kCreator, old.begin() + two_img::field::kHeaderLength,
            head.begin() + two_img::field::kCreator);
  std::copy(old.begin() + two_img::field::kVersion, old.begin() + two_img::field::kFormat,
            head.begin() + two_img::field::kVersion);
  std::copy(old.begin() + two_img::field::kFlags, old.begin() + two_img::field::kBlocks,
            head.begin() + two_img::field::kFlags);
  std::copy(old.begin() + two_img::field::kCreatorDataLength + 4, old.end(),
            head.begin() + two_img::field::kCreatorDataLength + 4);
  uint64_t next = two_img::kHeaderSize + uint64_t{blocks} * kBlockSize;
  auto place = [&](const std::vector<uint8_t>& bytes, int offset_field, int length_field) {
    if (bytes.empty()) return;
    write_le32(head.data(), offset_field, static_cast<uint32_t>(next));
    write_le32(head.data(), length_field, static_cast<uint32_t>(bytes.size()));
    tail.insert(tail.end(), bytes.begin(), bytes.end());
    next += bytes.size();
  };
  place(*comment, two_img::field::kCommentOffset, two_img::field::kCommentLength);
  place(*creator_data, two_img::field::kCreatorDataOffset, two_img::field::kCreatorDataLength);
  return Status();
}

// convert_image, failing with a status.
Status convert(Context& ctx, Volume& source, const std::string& target_path) {
  const std::optional<container::Kind> kind = container::kind_of_path(target_path);
  if (!kind) return Status(Problem::kUnknownFormat, target_path);
  std::error_code same_error;
  if (std::filesystem::equivalent(source.image_path, target_path, same_error)) {
    return Status(Problem::kConvertedOntoItself, target_path);
  }
  const uint64_t blocks = static_cast<uint64_t>(source.nb_block);
  const container::Layout layout = container::Layout::for_new_image(*kind, blocks);
  if (layout.refusal() != container::Refusal::kNone) {
    return Status(Problem::kContainerTooSmall, target_path, source.nb_block);
  }
  std::vector<uint8_t> file;
  std::vector<uint8_t> tail;
  try {
    std::vector<uint8_t> head;
    if (*kind == container::Kind::k2mg) {
      Status parts = two_img_parts(source, static_cast<uint32_t>(blocks), head, tail);
      if (!parts.ok()) return parts;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * kBlockSize);
    for (uint64_t n = 0; n < blocks; ++n) {
      std::copy_n(source.block(static_cast<int>(n)), kBlockSize, bytes.begin() + n * kBlockSize);
    }
    if (!source.block_data.read_failure().ok()) {
      return Status(Problem::kReadFailed, source.image_path)
          .because(source.block_data.read_failure().reason());
    }
    file.resize(static_cast<size_t>(layout.file_size()));
    std::copy(head.begin(), head.end(), file.begin());
    layout.scatter(bytes, file);
    file.insert(file.end(), tail.begin(), tail.end());
  } catch (const std::bad_alloc&) {
    return Status(Problem::kNoMemory);
  }
  return write_image_file(ctx.faults, target_path, file, file.size());
}

}  // namespace

bool convert_image(Context& ctx, Volume& source, const std::string& target_path) {
  // Loading said already that the file holds no whole volume.
  if (source.shape != VolumeShape::kWhole) return false;
  const Status converted = convert(ctx, source, target_path);
  report(ctx.out, converted);
  return converted.ok();
}

}  // namespace prodisk
