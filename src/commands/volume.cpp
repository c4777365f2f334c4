#include "commands/volume.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>

#include "container/bytes.h"
#include "host/host.h"
#include "host/host_file.h"
#include "host/journal.h"
#include "host/mount_mark.h"
#include "host/new_file.h"
#include "prodos/names.h"
#include "prodos/new_volume.h"

namespace prodisk {

namespace {

inline constexpr int kMinVolumeSize = 144;
inline constexpr int kMaxVolumeSize = 32768;

// write_new_volume, failing with a status.
Status make_volume_file(HostFaults* faults, const std::string& image_path,
                        const std::string& new_volume_name, int volume_size,
                        const BootBlocks& boot) {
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
  const container::NewImage made = container::create(*kind, static_cast<uint64_t>(volume_size) * 2);
  if (!made.container && made.refusal == container::Refusal::Kind::kOther) {
    return Status(Problem::kContainerRefused, image_path).because(made.refusal.why);
  }
  if (!made.container) return Status(Problem::kInvalidVolumeSize, image_path, volume_size);
  std::vector<uint8_t> head;
  try {
    head = new_image_head(made, stored_name, lowercase, now, boot);
  } catch (const std::bad_alloc&) {
    return Status(Problem::kNoMemory);
  }
  // An archive is made whole by the first write of its blocks: its file is that head alone.
  return write_image_file(faults, image_path, head,
                          std::max<uint64_t>(made.file_size, head.size()));
}

}  // namespace

// Writes the new image file: `head`, then zeros up to `file_size` bytes, which the host keeps as
// a hole where it can (they take no room until written). The file is made beside the path and
// renamed over it once complete, so a failure leaves no half file and an old file as it was;
// an old image is locked first, so that commands still working on it end before it goes. An
// image reached through a symbolic link is replaced where it lies; the link stays. Only an
// ordinary file, a symbolic link or nothing is replaced: a FIFO, a device or a folder stays.
Status write_image_file(HostFaults* faults, const std::string& image_path,
                        const std::vector<uint8_t>& head, uint64_t file_size) {
  const container::FileRange whole{0, head};
  return write_image_file(faults, image_path, std::span(&whole, 1), file_size);
}

Status write_image_file(HostFaults* faults, const std::string& image_path,
                        std::span<const container::FileRange> ranges, uint64_t file_size) {
  std::error_code error;
  const auto type = std::filesystem::symlink_status(image_path, error).type();
  if (type != std::filesystem::file_type::not_found &&
      type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink) {
    return Status(Problem::kVolumeFileNotWritten, image_path)
        .because(type == std::filesystem::file_type::directory ? "Is a directory"
                                                               : "not a regular file");
  }
  // A mount holds the old image until it is unmounted: waiting for its lock would wait for that.
  if (std::optional<MountHolder> holder = mount_holding(image_path, true)) {
    return Status(Problem::kImageMounted, image_path, holder->process).because(holder->mount_point);
  }
  // The old image, locked, gets back what an unfinished change of it took (its journal): the
  // journal must not outlive it and be rolled back over the new one. A journal of no image at
  // all goes.
  HostFile old;
  JournalFound found = JournalFound::kNone;
  HostStatus opened = open_journalled(image_path, HostFile::Access::kRead,
                                      HostFile::Lock::kExclusive, faults, old, found);
  if (opened.error() == ENOENT) {
    if (HostStatus status = remove_orphan_journal(image_path, faults); !status.ok()) {
      return Status(Problem::kVolumeFileNotWritten, image_path).because(status.reason());
    }
  } else if (opened.error() == HostStatus::kJournalDamaged ||
             opened.error() == HostStatus::kJournalNotWritable ||
             opened.error() == HostStatus::kNotAJournal) {
    return Status(Problem::kVolumeFileNotWritten, image_path).because(opened.reason());
  }
  // An interrupt waits until the new file is in place or gone, so that none is left behind.
  HeldSignals held;
  NewHostFile image;
  HostStatus status = NewHostFile::create(file_behind_links(image_path), faults, image);
  if (!status.ok()) {
    return Status(Problem::kVolumeFileNotCreated, image_path).because(status.reason());
  }
  for (const container::FileRange& range : ranges) {
    if (status.ok()) {
      status = image.file().write_at(range.offset, range.bytes.data(), range.bytes.size());
    }
  }
  if (status.ok()) status = image.file().set_length(file_size);
  if (status.ok()) status = image.commit();
  if (!status.ok())
    return Status(Problem::kVolumeFileNotWritten, image_path).because(status.reason());
  return Status();
}

std::vector<uint8_t> new_image_head(const container::NewImage& made, std::string_view stored_name,
                                    uint16_t lowercase, ProdosDateTime now,
                                    const BootBlocks& boot) {
  const int nb_block = static_cast<int>(made.container->block_count());
  const std::vector<uint8_t> blocks =
      new_volume_blocks(nb_block, stored_name, lowercase, now.date, now.time, boot);
  std::vector<container::BlockWrite> writes;
  for (size_t at = 0; at < blocks.size(); at += kBlockSize) {
    writes.push_back({at / kBlockSize, blocks.data() + at, nullptr});
  }
  container::FileChange change;
  made.container->write_blocks(container::Source::zeros(made.file_size), writes, change);
  std::vector<uint8_t> file = made.head;
  container::apply(change, file);
  return file;
}

Status write_new_volume(Context& ctx, const std::string& image_path,
                        const std::string& new_volume_name, int volume_size,
                        const BootBlocks& boot) {
  return make_volume_file(ctx.faults, image_path, new_volume_name, volume_size, boot);
}

Status read_boot_blocks(const Volume& donor, BootBlocks& boot) {
  read_block(donor, 0, boot.data());
  read_block(donor, 1, boot.data() + kBlockSize);
  const container::Failure& read = donor.read_failure();
  if (read.ok()) return Status();
  return Status(Problem::kReadFailed, donor.path()).because(read.reason());
}

}  // namespace prodisk
