#include "commands/convert.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>

#include "commands/volume.h"
#include "container/bytes.h"
#include "container/container.h"
#include "container/two_img.h"

namespace prodisk {

namespace {

namespace two_img = container::two_img;

// The bytes of `chunk` in the source file: none when they cannot be read, nothing when the
// chunk does not lie in the file apart from the disk data (a header may say anything).
std::optional<std::vector<uint8_t>> read_chunk(const container::Source& file, uint64_t file_size,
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

// For a 2MG source whose header is honoured: the new file's header made from it (its creator,
// version, flags and reserved bytes; the numbers of the new file, the data right after the
// header, then the comment and the creator data), and those two after the data. Nothing for
// another source.
Status keep_two_img_header(Volume& source, uint32_t blocks, std::vector<uint8_t>& head,
                           std::vector<uint8_t>& tail) {
  if (source.container().describe().kind != "2mg") return Status();
  const container::Source file = source.source();
  uint64_t file_size = 0;
  std::vector<uint8_t> old(two_img::kHeaderSize);
  HostStatus read = file.size(file_size);
  if (read.ok() && file_size >= old.size()) read = file.read_at(0, old.data(), old.size());
  if (!read.ok()) return Status(Problem::kReadFailed, source.path()).because(read.reason());
  const std::optional<two_img::Header> header = two_img::decode(old, file_size);
  if (!header) return Status();
  std::optional<std::vector<uint8_t>> comment =
      read_chunk(file, file_size, *header, header->comment);
  std::optional<std::vector<uint8_t>> creator_data =
      read_chunk(file, file_size, *header, header->creator_data);
  if (!comment || !creator_data) return Status(Problem::kReadFailed, source.path());

  namespace field = two_img::field;
  auto keep = [&](int from, int to) {
    std::copy(old.begin() + from, old.begin() + to, head.begin() + from);
  };
  keep(field::kCreator, field::kHeaderLength);
  keep(field::kVersion, field::kFormat);
  keep(field::kFlags, field::kBlocks);
  keep(field::kCreatorDataLength + 4, static_cast<int>(two_img::kHeaderSize));
  uint64_t next = two_img::kHeaderSize + uint64_t{blocks} * kBlockSize;
  auto place = [&](const std::vector<uint8_t>& bytes, int offset_field, int length_field) {
    if (bytes.empty()) return;
    write_le32(head.data(), offset_field, static_cast<uint32_t>(next));
    write_le32(head.data(), length_field, static_cast<uint32_t>(bytes.size()));
    tail.insert(tail.end(), bytes.begin(), bytes.end());
    next += bytes.size();
  };
  place(*comment, field::kCommentOffset, field::kCommentLength);
  place(*creator_data, field::kCreatorDataOffset, field::kCreatorDataLength);
  return Status();
}

// convert_image, failing with a status.
Status convert(Context& ctx, Volume& source, const std::string& target_path) {
  const std::optional<container::Kind> kind = container::kind_of_path(target_path);
  if (!kind) return Status(Problem::kUnknownFormat, target_path);
  // The file itself, not the name of a partition of it (card.hdv@2): a medium converted onto
  // itself would wait forever for its own lock.
  std::error_code same_error;
  if (std::filesystem::equivalent(source.file_path(), target_path, same_error)) {
    return Status(Problem::kConvertedOntoItself, target_path);
  }
  const uint64_t blocks = static_cast<uint64_t>(source.block_count());
  container::NewImage made = container::create(*kind, blocks);
  // A container that is not made at all says why (a Binary II file), as for CREATEVOLUME.
  if (!made.container && made.refusal == container::Refusal::Kind::kOther) {
    return Status(Problem::kContainerRefused, target_path).because(made.refusal.why);
  }
  if (!made.container) {
    Status too_small(Problem::kContainerTooSmall, target_path, source.block_count());
    if (*kind == container::Kind::kDo || *kind == container::Kind::kDsk) {
      too_small.because("a .do or .dsk image holds 280");
    }
    return too_small;
  }

  std::vector<uint8_t> file;
  try {
    std::vector<uint8_t> tail;
    if (*kind == container::Kind::k2mg) {
      Status kept = keep_two_img_header(source, static_cast<uint32_t>(blocks), made.head, tail);
      if (!kept.ok()) return kept;
    }
    std::vector<container::BlockWrite> writes;
    writes.reserve(static_cast<size_t>(blocks));
    for (uint64_t n = 0; n < blocks; ++n) {
      writes.push_back({n, source.block(static_cast<int>(n)), nullptr});
    }
    const container::Failure& read = source.read_failure();
    if (!read.ok()) return Status(Problem::kReadFailed, source.path()).because(read.reason());
    container::FileChange change;
    const container::Failure written =
        made.container->write_blocks(container::Source::zeros(made.file_size), writes, change);
    if (!written.ok()) {
      return Status(Problem::kVolumeFileNotWritten, target_path).because(written.reason());
    }
    file = made.head;
    container::apply(change, file);
    file.resize(std::max<size_t>(file.size(), static_cast<size_t>(made.file_size)));
    file.insert(file.end(), tail.begin(), tail.end());
  } catch (const std::bad_alloc&) {
    return Status(Problem::kNoMemory);
  }
  return write_image_file(ctx.faults, target_path, file, file.size());
}

}  // namespace

Status convert_image(Context& ctx, Volume& source, const std::string& target_path) {
  return convert(ctx, source, target_path);
}

}  // namespace prodisk
