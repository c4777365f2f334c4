#include "commands/volume.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>

#include "host/host.h"
#include "host/host_file.h"
#include "host/journal.h"
#include "host/new_file.h"
#include "prodos/boot_block.h"
#include "prodos/bytes.h"
#include "prodos/layout.h"
#include "prodos/messages.h"
#include "prodos/names.h"

namespace prodisk {

namespace {

inline constexpr int kMinVolumeSize = 144;
inline constexpr int kMaxVolumeSize = 32768;
inline constexpr uint8_t kNewVolumeVersion = 5;
inline constexpr uint8_t kNewVolumeAccess = 0xC3;

// The blocks a volume of `nb_block` blocks declares: the total-blocks field holds at most 65,535.
int volume_blocks(int nb_block) {
  return std::min(nb_block, kMaxVolumeBlocks);
}

void fill_volume_key_block(uint8_t* block, std::string_view stored_name, uint16_t lowercase,
                           int nb_block, uint16_t date, uint16_t time) {
  VolumeHeaderFields header;
  header.next_block = kVolumeKeyBlock + 1;
  header.name = stored_name;
  header.lowercase = lowercase;
  header.creation_date = date;
  header.creation_time = time;
  header.modification_date = date;
  header.modification_time = time;
  header.version_created = kNewVolumeVersion;
  header.access = kNewVolumeAccess;
  header.bitmap_pointer = kNewBitmapBlock;
  header.total_blocks = volume_blocks(nb_block);
  encode_volume_header(header, block);
}

// Writes the new image file: `head`, then zeros up to `file_size` bytes, which the host keeps as
// a hole where it can (they take no room until written). The file is made beside the path and
// renamed over it once complete, so a failure leaves no half file and an old file as it was;
// an old image is locked first, so that commands still working on it end before it goes. An
// image reached through a symbolic link is replaced where it lies; the link stays.
// Only an ordinary file, a symbolic link (see above) or nothing is replaced: a FIFO, a device or
// a folder stays.
Status write_volume_file(HostFaults* faults, const std::string& image_path,
                         const std::vector<uint8_t>& head, uint64_t file_size) {
  std::error_code error;
  const auto type = std::filesystem::symlink_status(image_path, error).type();
  if (type != std::filesystem::file_type::not_found &&
      type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink) {
    return Status(Problem::kVolumeFileNotWritten, image_path)
        .because(type == std::filesystem::file_type::directory ? "Is a directory"
                                                               : "not a regular file");
  }
  // The old image, locked, gets back what an unfinished change of it took (its journal): the
  // journal must not outlive it and be rolled back over the new one. A journal of no image at
  // all goes.
  HostFile old;
  JournalFound found = JournalFound::kNone;
  HostStatus opened = open_journalled(image_path, HostFile::Access::kRead,
                                      HostFile::Lock::kExclusive, faults, old, found);
  if (opened.error() == ENOENT) {
    if (HostStatus status = remove_host_file(journal_path(image_path), faults);
        !status.ok() && status.error() != ENOENT) {
      return Status(Problem::kVolumeFileNotWritten, image_path).because(status.reason());
    }
  } else if (opened.error() == HostStatus::kJournalDamaged ||
             opened.error() == HostStatus::kJournalNotWritable) {
    return Status(Problem::kVolumeFileNotWritten, image_path).because(opened.reason());
  }
  // An interrupt waits until the new file is in place or gone, so that none is left behind.
  HeldSignals held;
  NewHostFile image;
  HostStatus status = NewHostFile::create(file_behind_links(image_path), faults, image);
  if (!status.ok()) return Status(Problem::kVolumeFileNotCreated, image_path);
  status = image.file().write_at(0, head.data(), head.size());
  if (status.ok()) status = image.file().set_length(file_size);
  if (status.ok()) status = image.commit();
  if (!status.ok())
    return Status(Problem::kVolumeFileNotWritten, image_path).because(status.reason());
  return Status();
}

// write_new_volume, failing with a status.
Status make_volume_file(HostFaults* faults, const std::string& image_path,
                        const std::string& new_volume_name, int volume_size) {
  std::optional<container::Kind> kind = container::kind_of_path(image_path);
  if (!kind) return Status(Problem::kUnknownFormat, image_path);
  if (!check_prodos_name(new_volume_name)) return Status(Problem::kInvalidName, new_volume_name);
  const bool disk_ii_size = volume_size == container::kDiskIIKilobytes;
  if (container::is_disk_ii(*kind)
          ? !disk_ii_size
          : !disk_ii_size && (volume_size < kMinVolumeSize || volume_size > kMaxVolumeSize)) {
    // The command line never passes such a size; refused here so that no odd volume is written.
    return Status(Problem::kInvalidVolumeSize, image_path, volume_size);
  }
  std::string stored_name = to_upper_ascii(new_volume_name);
  uint16_t lowercase = compute_lowercase_flags(new_volume_name);
  ProdosDateTime now = get_current_date_time();

  // Only the blocks before the first free one hold anything: the rest of the file is zeros,
  // which the host file gets without our writing them.
  const container::Layout layout =
      container::Layout::for_new_image(*kind, static_cast<uint64_t>(volume_size) * 2);
  std::vector<uint8_t> head;
  try {
    head = build_volume_head(layout, stored_name, lowercase, now.date, now.time);
  } catch (const std::bad_alloc&) {
    return Status(Problem::kNoMemory);
  }
  return write_volume_file(faults, image_path, head, layout.file_size());
}

}  // namespace

std::vector<uint8_t> build_volume_head(const container::Layout& layout,
                                       std::string_view stored_name, uint16_t lowercase,
                                       uint16_t date, uint16_t time) {
  int nb_block = static_cast<int>(layout.block_count());
  int nb_bitmap_block = bitmap_block_count(nb_block);
  int nb_head_block = std::min(kNewBitmapBlock + nb_bitmap_block, nb_block);
  // In DOS order the blocks are spread over the file: they are laid out in order first.
  const bool in_order = layout.order() == container::Order::kProdos;
  std::vector<uint8_t> blocks(static_cast<size_t>(in_order ? nb_head_block : nb_block) *
                              kBlockSize);
  auto block = [&](int number) { return blocks.data() + static_cast<size_t>(number) * kBlockSize; };

  std::copy(kBootBlocks.begin(), kBootBlocks.end(), block(0));
  fill_volume_key_block(block(kVolumeKeyBlock), stored_name, lowercase, nb_block, date, time);
  for (int number = kVolumeKeyBlock + 1; number <= kLastVolumeDirectoryBlock; number++) {
    write_le16(block(number), kDirPrevious, static_cast<unsigned>(number - 1));
    write_le16(block(number), kDirNext,
               number == kLastVolumeDirectoryBlock ? 0 : static_cast<unsigned>(number + 1));
  }
  // Every block of the volume after the bitmap is free; the bitmap runs on through its
  // consecutive blocks. The last block of a 32 MB file lies past the volume's end.
  uint8_t* bitmap = block(kNewBitmapBlock);
  const int last_free = volume_blocks(nb_block);
  for (int number = kNewBitmapBlock + nb_bitmap_block; number < last_free;) {
    if (number % 8 == 0 && number + 8 <= last_free) {
      bitmap[number / 8] = 0xFF;
      number += 8;
    } else {
      bitmap[number / 8] |= static_cast<uint8_t>(0x80 >> (number % 8));
      number++;
    }
  }
  std::vector<uint8_t> file = layout.new_image_head();
  if (in_order) {
    file.insert(file.end(), blocks.begin(), blocks.end());
  } else {
    file.resize(static_cast<size_t>(layout.file_size()));
    layout.scatter(blocks, file);
  }
  return file;
}

bool write_new_volume(Context& ctx, const std::string& image_path,
                      const std::string& new_volume_name, int volume_size) {
  const Status made = make_volume_file(ctx.faults, image_path, new_volume_name, volume_size);
  report(ctx.out, made);
  return made.ok();
}

std::unique_ptr<Volume> create_volume(Context& ctx, const std::string& image_path,
                                      const std::string& new_volume_name, int volume_size) {
  if (!write_new_volume(ctx, image_path, new_volume_name, volume_size)) return nullptr;
  return load_image(ctx, image_path, LoadPurpose::kRead);
}

}  // namespace prodisk
