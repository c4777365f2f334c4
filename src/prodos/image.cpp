#include "prodos/image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

#include "container/partitions/medium_path.h"
#include "container/partitions/partition_container.h"
#include "host/block_device.h"
#include "host/file_patch.h"
#include "host/host.h"
#include "host/host_file.h"
#include "host/mount_mark.h"
#include "host/new_file.h"
#include "prodos/directory_chain.h"
#include "prodos/messages.h"
#include "prodos/tree.h"

namespace prodisk {

namespace {

// Far beyond any ProDOS volume (16-bit block numbers), but keeps every offset an int.
constexpr int kMaxImageBlocks = 1 << 21;

std::unique_ptr<Volume> build_image(Context& ctx, const std::string& path, BlockStore&& blocks,
                                    LoadPurpose purpose);

using partitions::MediumPath;

// The image file and the partition an image path names (card.hdv@3).
MediumPath medium_path(const std::string& path) {
  return partitions::split_medium_path(path, [](const std::string& file) {
    std::error_code ignored;
    return std::filesystem::exists(file, ignored);
  });
}

// The container a medium's path names: by its extension, and the blocks alone for a .img file
// and a block device.
std::optional<container::Kind> kind_of_medium(const std::string& file) {
  if (std::optional<container::Kind> kind = container::kind_of_path(file)) return kind;
  std::error_code ignored;
  const size_t dot = file.rfind('.');
  if ((dot != std::string::npos &&
       equals_ignoring_case(std::string_view(file).substr(dot), ".img")) ||
      std::filesystem::is_block_file(file, ignored)) {
    return container::Kind::kHdv;
  }
  return std::nullopt;
}

// Why the container of the file is not read (`refusal`), or not changed (`purpose` a change);
// ok when it is.
Status container_refusal(const std::string& path, const container::Refusal& refusal,
                         LoadPurpose purpose) {
  using Kind = container::Refusal::Kind;
  const bool change = purpose == LoadPurpose::kChange;
  Problem problem = Problem::kNone;
  switch (refusal.kind) {
    case Kind::kNone:
      return Status();
    case Kind::kNibbles:
      problem = Problem::kNibbles;
      break;
    case Kind::kNotWholeBlocks:
      problem = Problem::kNotWholeBlocks;
      break;
    case Kind::kNotWholeTracks:
      problem = Problem::kNotWholeTracks;
      break;
    case Kind::kNoVolumeInDosOrder:
      problem = Problem::kNoVolumeInDosOrder;
      break;
    case Kind::kNoVolumeInEitherOrder:
      problem = Problem::kNoVolumeInEitherOrder;
      break;
    case Kind::kWriteProtected:
      problem = Problem::kWriteProtected;
      break;
    case Kind::kChunkInData:
      problem = Problem::kChunkInData;
      break;
    case Kind::kOther:
      return Status(Problem::kContainerRefused, path).because(refusal.why).left_unchanged(change);
  }
  return Status(problem, path, static_cast<long long>(refusal.length)).left_unchanged(change);
}

// Says why the container of the file is not read; false then.
bool accept_container(Context& ctx, const std::string& path, const container::Refusal& refusal,
                      LoadPurpose purpose) {
  const Status status = container_refusal(path, refusal, purpose);
  report(ctx.out, status);
  return status.ok();
}

// Opens the container of `source` as `kind`, with the volume layer's judgement of which order
// holds a volume.
container::Opened open_container(container::Kind kind, const container::Source& source) {
  return container::open(kind, source, [](const container::BlockReader& read, uint64_t count) {
    return volume_directory_score(read, count);
  });
}

// Opens and locks the image file, settles its container and makes its blocks the store, read as
// they are first used. A command that changes the image holds the only lock; on a file it cannot
// write, it still loads (the write-back then says why it cannot write). A command that reads it
// opens it for reading only and shares its lock. A container that is refused gets no store:
// `refusal` says why. A change that did not finish (its journal beside the image) is rolled
// back first (`found`); `loaded` is the file as it was opened. A partitioned medium gives the
// volume that `path` names (journal, lock and file are the whole medium's).
HostStatus open_image_blocks(Context& ctx, const MediumPath& path, container::Kind kind,
                             LoadPurpose purpose, container::Refusal& refusal, BlockStore& blocks,
                             JournalFound& found, LoadedFile& loaded) {
  HostFile file;
  HostStatus status;
  if (purpose == LoadPurpose::kChange) {
    status = open_journalled(path.file, HostFile::Access::kReadWrite, HostFile::Lock::kExclusive,
                             ctx.faults, file, found);
    if (status.operation() == HostOp::kOpen &&
        (status.error() == EACCES || status.error() == EPERM || status.error() == EROFS)) {
      status = open_journalled(path.file, HostFile::Access::kRead, HostFile::Lock::kExclusive,
                               ctx.faults, file, found);
    }
  } else {
    status = open_journalled(path.file, HostFile::Access::kRead, HostFile::Lock::kShared,
                             ctx.faults, file, found);
  }
  if (!status.ok()) return status;
  if (status = file.identity(loaded.identity); !status.ok()) return status;
  if (status = file.length(loaded.size); !status.ok()) return status;
  container::Opened opened = open_container(kind, container::Source(file));
  if (!opened.failure.ok()) return opened.failure;
  refusal = opened.refusal;
  if (!opened.container) return HostStatus();
  // A partitioned medium gives the container of one of its volumes: its size is the volume's.
  container::ChosenVolume chosen = container::choose_volume(
      std::move(opened.container), container::Source(file), path.selector, path.file);
  if (!chosen.container) {
    refusal = chosen.refusal;
    return HostStatus();
  }
  if (chosen.container->block_count() > static_cast<uint64_t>(kMaxImageBlocks)) {
    return HostStatus(HostOp::kRead, HostStatus::kImageTooLarge);
  }
  try {
    blocks = BlockStore(std::move(chosen.container), std::move(file));
  } catch (const std::bad_alloc&) {
    return HostStatus(HostOp::kRead, ENOMEM);
  }
  return HostStatus();
}

}  // namespace

int volume_directory_score(const container::BlockReader& read_block, uint64_t block_count) {
  if (block_count <= static_cast<uint64_t>(kVolumeKeyBlock)) return 0;
  const std::vector<uint8_t> key = read_block(kVolumeKeyBlock);
  if (!is_volume_key_block(key)) return 0;
  const uint64_t next = read_le16(key.data(), kDirNext);
  if (next == 0) return 2;
  if (next >= block_count) return 1;
  const std::vector<uint8_t> following = read_block(next);
  return read_le16(following.data(), kDirPrevious) == static_cast<unsigned>(kVolumeKeyBlock) ? 2
                                                                                             : 1;
}

bool is_volume_key_block(std::span<const uint8_t> block) {
  if (block.size() < kBlockSize) return false;
  const uint8_t* bytes = block.data();
  return read_le16(bytes, kDirPrevious) == 0 &&
         (bytes[volume_field::kStorageAndLength] >> 4) == storage::kVolumeHeader &&
         bytes[volume_field::kEntryLength] == kEntryLength &&
         bytes[volume_field::kEntriesPerBlock] == kEntriesPerBlock;
}

VolumeShape recognise_volume(const Volume& image) {
  const uint8_t* key = image.block(2);
  if (key == nullptr || !is_volume_key_block(std::span<const uint8_t>(key, kBlockSize))) {
    return VolumeShape::kNone;
  }
  return static_cast<int>(read_le16(key, volume_field::kTotalBlocks)) <= image.nb_block
             ? VolumeShape::kWhole
             : VolumeShape::kPartial;
}

std::unique_ptr<Volume> load_image(Context& ctx, const std::string& path, LoadPurpose purpose) {
  const MediumPath medium = medium_path(path);
  std::optional<container::Kind> kind = kind_of_medium(medium.file);
  if (!kind) {
    report(ctx.out, Status(Problem::kUnknownFormat, path));
    return nullptr;
  }
  // The host's own file system on it would change under us, and we under it.
  if (device_mounted(medium.file)) {
    report(ctx.out, Status(Problem::kDeviceMounted, path));
    return nullptr;
  }
  // A mount holds the image until it is unmounted: waiting for its lock would wait for that.
  if (std::optional<MountHolder> holder =
          mount_holding(medium.file, purpose == LoadPurpose::kChange)) {
    report(ctx.out,
           Status(Problem::kImageMounted, path, holder->process).because(holder->mount_point));
    return nullptr;
  }
  BlockStore blocks;
  container::Refusal refusal;
  JournalFound found = JournalFound::kNone;
  LoadedFile loaded;
  HostStatus status =
      open_image_blocks(ctx, medium, *kind, purpose, refusal, blocks, found, loaded);
  if (found == JournalFound::kRolledBack) {
    ctx.out.explain("a change of '" + medium.file + "' did not finish: its journal '" +
                    journal_path(medium.file) + "' put the image back as it was before it");
  } else if (found == JournalFound::kDiscarded) {
    ctx.out.explain("a change of '" + medium.file +
                    "' did not finish before the image changed: its " + "journal '" +
                    journal_path(medium.file) + "' was removed");
  }
  if (status.operation() == HostOp::kLock) {
    report(ctx.out, Status(Problem::kLockFailed, path).because(status.reason()));
    return nullptr;
  }
  if (!status.ok()) {
    // Every failure to open or read the image says the host's reason, a missing file too.
    report(ctx.out, Status(Problem::kLoadFailed, path).because(status.reason()));
    return nullptr;
  }
  if (!accept_container(ctx, path, refusal, purpose)) return nullptr;
  if (purpose == LoadPurpose::kChange) {
    if (Status refused = container_refusal(path, blocks.container().refusal(), purpose);
        !refused.ok()) {
      report(ctx.out, refused);
      return nullptr;
    }
  }
  std::unique_ptr<Volume> image = build_image(ctx, path, std::move(blocks), purpose);
  if (image) {
    image->file_path = medium.file;
    image->journal_found = found;
    image->loaded = loaded;
  }
  // The blocks the load needed must all have been read.
  if (image && image->block_data.nb_read_failure() != 0) {
    report(ctx.out,
           Status(Problem::kLoadFailed, path).because(image->block_data.read_failure().reason()));
    return nullptr;
  }
  return image;
}

MediumVolumes medium_volumes(const std::string& path) {
  const MediumPath medium = medium_path(path);
  const std::optional<container::Kind> kind = kind_of_medium(medium.file);
  HostFile file;
  // A look before the loads, outside the host faults of tests: each load reports its own (a
  // mount's hold too).
  if (medium.selector || !kind || mount_holding(medium.file, false) ||
      !open_locked(medium.file, HostFile::Access::kRead, HostFile::Lock::kShared, nullptr, file)
           .ok()) {
    return {};
  }
  const container::Source source(file);
  const container::Opened opened = open_container(*kind, source);
  if (!opened.container) return {};
  MediumVolumes found;
  found.map = container::read_medium_map(*opened.container, source);
  if (!found.map.partitioned()) return {};
  for (const partitions::Partition& p : found.map.partitions) {
    if (p.holds_prodos() && p.usable()) found.paths.push_back(path + "@" + std::to_string(p.index));
  }
  if (found.paths.size() < 2) return {};
  return found;
}

std::unique_ptr<Volume> load_image_from_bytes(Context& ctx, const std::string& path,
                                              container::Kind kind,
                                              const std::vector<uint8_t>& file) {
  container::Opened opened = open_container(kind, container::Source(file));
  if (!accept_container(ctx, path, opened.refusal, LoadPurpose::kRead)) return nullptr;
  if (opened.container->block_count() > static_cast<uint64_t>(kMaxImageBlocks)) {
    report(ctx.out, Status(Problem::kNoMemoryForImage));
    return nullptr;
  }
  BlockStore blocks(std::move(opened.container), file);
  return build_image(ctx, path, std::move(blocks), LoadPurpose::kRead);
}

std::unique_ptr<Volume> reload_image(Context& ctx, std::unique_ptr<Volume> image) {
  BlockStore blocks = std::move(image->block_data);
  blocks.drop_changes();
  std::unique_ptr<Volume> fresh =
      build_image(ctx, image->image_path, std::move(blocks), LoadPurpose::kChange);
  if (fresh) {
    fresh->file_path = image->file_path;
    fresh->loaded = image->loaded;
    fresh->written_back = image->written_back;
  }
  return fresh;
}

namespace {

// What the file holds when it is not a whole volume; ok when it is one. It refuses a change; a
// reading command goes on after the message.
Status shape_problem(const Volume& image, LoadPurpose purpose) {
  const bool change = purpose == LoadPurpose::kChange;
  switch (image.shape) {
    case VolumeShape::kWhole:
      return Status();
    case VolumeShape::kPartial:
      return Status(Problem::kPartialVolume, image.image_path, image.nb_block)
          .of(image.volume_header.total_blocks)
          .left_unchanged(change);
    case VolumeShape::kNone:
      break;
  }
  return Status(Problem::kNoVolume, image.image_path).left_unchanged(change);
}

// Says what the file holds when it is not a whole volume; false when that refuses the load.
bool accept_shape(Context& ctx, const Volume& image, LoadPurpose purpose) {
  const Status problem = shape_problem(image, purpose);
  report(ctx.out, problem);
  return problem.ok() || purpose != LoadPurpose::kChange;
}

std::unique_ptr<Volume> build_image(Context& ctx, const std::string& path, BlockStore&& blocks,
                                    LoadPurpose purpose) {
  auto image = std::make_unique<Volume>();
  image->image_path = path;
  image->file_path = path;
  image->nb_block = static_cast<int>(blocks.block_count());
  image->block_data = std::move(blocks);

  uint8_t block[kBlockSize];
  read_block(*image, 2, block);
  // A volume directory that could not be read says nothing of what the file holds.
  if (image->block_data.nb_read_failure() != 0) {
    report(ctx.out,
           Status(Problem::kLoadFailed, path).because(image->block_data.read_failure().reason()));
    return nullptr;
  }
  image->volume_header = decode_volume_header(block);
  image->shape = recognise_volume(*image);
  image->volume_blocks = image->shape == VolumeShape::kWhole
                             ? std::min(image->volume_header.total_blocks, image->nb_block)
                             : image->nb_block;
  if (!accept_shape(ctx, *image, purpose)) return nullptr;

  load_volume_tree(ctx, *image);
  load_bitmap(*image);
  image->read_only =
      container_refusal(path, image->block_data.container().refusal(), LoadPurpose::kChange);
  classify_damage(*image);
  return image;
}

}  // namespace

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
  const int nb_block = image.nb_block;
  const int first_bitmap = image.volume_header.bitmap_pointer_block;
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
  for (int k = 1; k <= image.entries.nb_folder_entry(); ++k) {
    for (int block : image.entries.folder_at(k)->tab_used_block) {
      if (image.valid_block(block)) directory[static_cast<size_t>(block)] = 1;
    }
  }
  auto in_directory = [&](int block) { return directory[static_cast<size_t>(block)] != 0; };

  // The bitmap as the file holds it now.
  std::vector<uint8_t> old_bitmap;
  if (has_bitmap) {
    old_bitmap.resize(static_cast<size_t>(nb_bitmap) * kBlockSize);
    container::Failure failure = image.block_data.read_from_file(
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
                            image.block_data.original(static_cast<size_t>(block))});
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
  if (image.loaded.identity == FileIdentity()) return HostStatus();  // made from bytes in memory
  uint64_t size = 0;
  FileIdentity held;
  FileIdentity named;
  if (HostStatus status = file.length(size); !status.ok()) return status;
  if (size < image.loaded.size) return HostStatus(HostOp::kWrite, HostStatus::kEndedEarly);
  if (size != image.loaded.size || !file.identity(held).ok() || held != image.loaded.identity ||
      !path_identity(image.file_path, named).ok() || named != held) {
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
  HostFile* file = image.block_data.file();
  HostFile opened;
  if (file == nullptr || !file->writable()) {
    // An image made from bytes in memory, or loaded for reading (in process: the commands of the
    // program load for changing what they change): the file of its path is opened for writing
    // now, with the only lock, which a shared lock of our own would keep waiting forever.
    if (file != nullptr) file->unlock();
    JournalFound found = JournalFound::kNone;
    file = open_journalled(image.file_path, HostFile::Access::kReadWrite,
                           HostFile::Lock::kExclusive, faults, opened, found)
                   .ok()
               ? &opened
               : nullptr;
  }
  if (file == nullptr) return Status(Problem::kNotWritable, image.image_path);
  if (const container::Failure& failure = image.block_data.read_failure(); !failure.ok()) {
    return Status(Problem::kReadFailed, image.image_path)
        .because(failure.reason())
        .left_unchanged();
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
    applied = apply_change(change, image.file_path, *file, faults);
  }
  if (!applied.status.ok()) {
    if (applied.restore.ok()) {
      return Status(Problem::kWriteFailed, image.image_path)
          .because(planned.ok() ? applied.status.reason() : planned.reason());
    }
    return Status(Problem::kWriteNotUndone, image.image_path)
        .because(applied.status.reason())
        .and_then(applied.restore.reason());
  }
  image.block_data.changes_written();
  image.written_back = image.written_back || !order.writes.empty();
  return Status();
}

int update_image(Context& ctx, Volume& image) {
  const Status status = image.write_back(ctx.faults);
  report(ctx.out, status);
  return status.ok() ? 0 : 1;
}

void finish_change(Context& ctx, Volume& image, const Outcome<Change>& change) {
  if (!change.ok()) {
    report(ctx.out, change.failure());
  } else if (change.value() == Change::kDone) {
    update_image(ctx, image);
  }
}

void finish_change(Context& ctx, Volume& image, const Status& change) {
  if (change.ok()) {
    update_image(ctx, image);
  } else {
    report(ctx.out, change);
  }
}

Status Volume::close_file() {
  Volume& image = *this;
  HostFile* file = image.block_data.file();
  if (file == nullptr) return Status();
  if (HostStatus status = file->close(); !status.ok() && image.written_back) {
    return Status(Problem::kCloseFailed, image.image_path).because(status.reason());
  }
  return Status();
}

void close_image(Context& ctx, Volume& image) {
  report(ctx.out, image.close_file());
}

void read_block(const Volume& image, int number, uint8_t* buffer) {
  if (const uint8_t* source = image.block(number)) {
    std::memcpy(buffer, source, kBlockSize);
  } else {
    std::memset(buffer, 0, kBlockSize);
  }
}

void write_block(Volume& image, int number, const uint8_t* buffer) {
  write_block_bytes(image, number, std::span<const uint8_t>(buffer, kBlockSize));
}

void write_block_bytes(Volume& image, int number, std::span<const uint8_t> bytes) {
  if (!image.valid_block(number)) return;
  const size_t length = std::min(bytes.size(), static_cast<size_t>(kBlockSize));
  uint8_t* target = image.block_data.overwrite(static_cast<size_t>(number));
  if (length > 0) std::memcpy(target, bytes.data(), length);
  if (length < kBlockSize) std::memset(target + length, 0, kBlockSize - length);
}

}  // namespace prodisk
