#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/file_patch.h"
#include "host/host_file.h"
#include "host/journal.h"
#include "host/new_file.h"
#include "prodos/directory_chain.h"
#include "prodos/volume.h"
#include "prodos/volume_state.h"

namespace prodisk {

namespace {

// The changed blocks in the order they reach the file.
struct WriteBackOrder {
  std::vector<container::BlockWrite> writes;
  // The bitmap blocks with the new blocks taken and nothing freed yet.
  std::vector<uint8_t> interim_bitmap;
};

// The order in which the changed blocks reach the file, so that a write-back cut short (the
// process killed, the machine stopped) leaves a volume whose block map holds together: no block
// free in the bitmap while a structure uses it. First the blocks the volume did not use (the
// contents of new files, new index and directory blocks), then the bitmap with those blocks
// taken but nothing freed yet, then the other changed blocks that no directory is made of (index
// and data blocks taken over from a file that went, which may point to the new blocks), then the
// directory blocks that link to the new blocks or let old ones go, and last the bitmap as it
// ends.
container::Failure plan_write_back(const Volume& image, WriteBackOrder& order) {
  const int nb_block = image.block_count();
  const int first_bitmap = image.header().bitmap_pointer_block;
  const int nb_bitmap = image.nb_bitmap_block();
  const bool has_bitmap = nb_block > 0 && first_bitmap > 0 && first_bitmap + nb_bitmap <= nb_block;
  auto in_bitmap = [&](int block) {
    return has_bitmap && block >= first_bitmap && block < first_bitmap + nb_bitmap;
  };
  const std::vector<int> changed_blocks = image.changed_blocks();
  if (changed_blocks.empty()) return container::Failure();

  // The directory blocks of the volume as the change leaves it: the volume directory's chain and
  // every folder's blocks.
  std::vector<uint8_t> directory(static_cast<size_t>(nb_block), 0);
  for (int block : DirectoryChain::blocks(image, 2)) directory[static_cast<size_t>(block)] = 1;
  for (int k = 1; k <= image.entries().nb_folder_entry(); ++k) {
    for (int block : image.entries().folder_at(k)->tab_used_block) {
      if (image.valid_block(block)) directory[static_cast<size_t>(block)] = 1;
    }
  }
  auto in_directory = [&](int block) { return directory[static_cast<size_t>(block)] != 0; };

  // The bitmap as the file holds it now.
  std::vector<uint8_t> old_bitmap;
  if (has_bitmap) {
    old_bitmap.resize(static_cast<size_t>(nb_bitmap) * kBlockSize);
    container::Failure failure = VolumeState::store(image).read_from_file(
        static_cast<size_t>(first_bitmap), static_cast<size_t>(nb_bitmap), old_bitmap.data());
    if (!failure.ok()) return failure;
  }
  auto was_free = [&](int block) {
    const BitmapBit bit = bitmap_bit(block);
    return has_bitmap &&
           (old_bitmap[static_cast<size_t>(bit.bitmap_block * kBlockSize + bit.byte)] & bit.mask) !=
               0;
  };
  auto write = [&](int block, const uint8_t* bytes) {
    order.writes.push_back({static_cast<uint64_t>(block), bytes,
                            VolumeState::store(image).original(static_cast<size_t>(block))});
  };
  // The blocks of each kind, in one pass: blocks the volume did not use, other blocks no
  // directory is made of, directory blocks. The bitmap blocks are written on their own below.
  enum Kind { kNew, kContent, kDirectory, kKinds };
  std::vector<int> kinds[kKinds];
  for (int block : changed_blocks) {
    if (in_bitmap(block)) continue;
    kinds[was_free(block) ? kNew : in_directory(block) ? kDirectory : kContent].push_back(block);
  }
  auto write_all = [&](Kind kind) {
    for (int block : kinds[kind]) write(block, image.block(block));
  };
  auto bitmap_block = [](std::vector<uint8_t>& bitmap, int k) {
    return bitmap.data() + static_cast<size_t>(k) * kBlockSize;
  };

  write_all(kNew);
  if (has_bitmap) {
    // A block is free in the interim bitmap only where it is free both before and after.
    order.interim_bitmap = old_bitmap;
    for (int k = 0; k < nb_bitmap; ++k) {
      if (!image.block_changed(first_bitmap + k)) continue;
      uint8_t* interim = bitmap_block(order.interim_bitmap, k);
      const uint8_t* now = image.block(first_bitmap + k);
      for (int i = 0; i < kBlockSize; ++i) interim[i] &= now[i];
      if (!std::equal(interim, interim + kBlockSize, bitmap_block(old_bitmap, k))) {
        write(first_bitmap + k, interim);
      }
    }
  }
  write_all(kContent);
  write_all(kDirectory);
  if (has_bitmap) {
    for (int k = 0; k < nb_bitmap; ++k) {
      if (!image.block_changed(first_bitmap + k)) continue;
      const uint8_t* now = image.block(first_bitmap + k);
      const uint8_t* interim = bitmap_block(order.interim_bitmap, k);
      if (!std::equal(now, now + kBlockSize, interim)) {
        write(first_bitmap + k, now);
      }
    }
  }
  return container::Failure();
}

// Writes what the container says the write-back does to the file: the byte ranges, all or
// nothing, or a whole new file put in place of the old one. The failure, and whether undoing it
// failed too.
struct Applied {
  HostStatus status;
  HostStatus restore;
};
// The file must still be the one loaded: another program (one that takes no lock) may have cut
// it short, made it longer or put another file in its place since the load.
HostStatus image_still_loaded(const Volume& image, const HostFile& file) {
  const LoadedFile& loaded = VolumeState::loaded(image);
  if (loaded.identity == FileIdentity()) return HostStatus();  // made from bytes in memory
  uint64_t size = 0;
  FileIdentity held;
  FileIdentity named;
  if (HostStatus status = file.length(size); !status.ok()) return status;
  if (size < loaded.size) return HostStatus(HostOp::kWrite, HostStatus::kEndedEarly);
  if (size != loaded.size || !file.identity(held).ok() || held != loaded.identity ||
      !path_identity(image.file_path(), named).ok() || named != held) {
    return HostStatus(HostOp::kWrite, HostStatus::kNotLoaded);
  }
  return HostStatus();
}

Applied apply_change(const container::FileChange& change, const std::string& path, HostFile& file,
                     HostFaults* faults) {
  if (change.whole_file) {
    // An interrupt waits until the new file is in place or gone, so that none is left behind.
    HeldSignals held;
    NewHostFile replacement;
    HostStatus status = NewHostFile::create(file_behind_links(path), faults, replacement, &file);
    const std::vector<uint8_t>& bytes = *change.whole_file;
    if (status.ok()) status = replacement.file().write_at(0, bytes.data(), bytes.size());
    if (status.ok()) status = replacement.commit();
    return {status, HostStatus()};
  }
  FilePatch patch;
  for (const container::FileRange& range : change.ranges) {
    patch.add(range.offset, range.bytes.data(), range.bytes.size());
  }
  for (const container::FileRange& old : change.old) {
    patch.known_old(old.offset, old.bytes.data(), old.bytes.size());
  }
  FilePatch::Outcome outcome = patch.apply(file, journal_path(path));
  return {outcome.status, outcome.restore};
}

}  // namespace

Status Volume::write_back(HostFaults* faults) {
  Volume& image = *this;
  if (Status refusal = write_gate(image); !refusal.ok()) return refusal;
  HostFile* file = VolumeState::store(image).file();
  HostFile opened;
  if (file == nullptr || !file->writable()) {
    // An image made from bytes in memory, or loaded for reading (in process: the commands of the
    // program load for changing what they change): the file of its path is opened for writing
    // now, with the only lock, which a shared lock of our own would keep waiting forever.
    if (file != nullptr) file->unlock();
    JournalFound found = JournalFound::kNone;
    file = open_journalled(image.file_path(), HostFile::Access::kReadWrite,
                           HostFile::Lock::kExclusive, faults, opened, found)
                   .ok()
               ? &opened
               : nullptr;
  }
  if (file == nullptr) return Status(Problem::kNotWritable, image.path());
  if (const container::Failure& failure = VolumeState::store(image).read_failure(); !failure.ok()) {
    return Status(Problem::kReadFailed, image.path()).because(failure.reason()).left_unchanged();
  }

  WriteBackOrder order;
  container::Failure planned = plan_write_back(image, order);
  container::FileChange change;
  if (planned.ok() && !order.writes.empty()) {
    planned = image.container().write_blocks(container::Source(*file), order.writes, change);
  }
  Applied applied;
  if (planned.ok() && !order.writes.empty()) {
    if (HostStatus still = image_still_loaded(image, *file); !still.ok()) {
      planned = container::Failure::host(still, 0);
    }
  }
  if (!planned.ok()) {
    applied.status =
        planned.host_status().ok() ? HostStatus(HostOp::kRead, EIO) : planned.host_status();
  } else if (!order.writes.empty()) {
    applied = apply_change(change, image.file_path(), *file, faults);
  }
  if (!applied.status.ok()) {
    if (applied.restore.ok()) {
      return Status(Problem::kWriteFailed, image.path())
          .because(planned.ok() ? applied.status.reason() : planned.reason());
    }
    return Status(Problem::kWriteNotUndone, image.path())
        .because(applied.status.reason())
        .and_then(applied.restore.reason());
  }
  VolumeState::store(image).changes_written();
  VolumeState::written_back(image) = image.written_back_ || !order.writes.empty();
  return Status();
}

Status Volume::close_file() {
  Volume& image = *this;
  HostFile* file = VolumeState::store(image).file();
  if (file == nullptr) return Status();
  if (HostStatus status = file->close(); !status.ok() && image.written_back_) {
    return Status(Problem::kCloseFailed, image.path()).because(status.reason());
  }
  return Status();
}

void Volume::write_block(int number, std::span<const uint8_t> bytes) {
  if (!valid_block(number)) return;
  const size_t length = std::min(bytes.size(), static_cast<size_t>(kBlockSize));
  uint8_t* target = store_.overwrite(static_cast<size_t>(number));
  if (length > 0) std::memcpy(target, bytes.data(), length);
  if (length < kBlockSize) std::memset(target + length, 0, kBlockSize - length);
}

}  // namespace prodisk
