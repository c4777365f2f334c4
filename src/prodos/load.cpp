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
#include "host/host.h"
#include "host/host_file.h"
#include "host/mount_mark.h"
#include "prodos/tree.h"
#include "prodos/volume.h"
#include "prodos/volume_state.h"

namespace prodisk {

namespace {

// Far beyond any ProDOS volume (16-bit block numbers), but keeps every offset an int.
constexpr int kMaxImageBlocks = 1 << 21;

void build_volume(VolumeLoad& load, const std::string& path, BlockStore&& blocks,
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
HostStatus open_image_blocks(const MediumPath& path, container::Kind kind, LoadPurpose purpose,
                             HostFaults* faults, container::Refusal& refusal, BlockStore& blocks,
                             JournalFound& found, LoadedFile& loaded) {
  HostFile file;
  HostStatus status;
  if (purpose == LoadPurpose::kChange) {
    status = open_journalled(path.file, HostFile::Access::kReadWrite, HostFile::Lock::kExclusive,
                             faults, file, found);
    if (status.operation() == HostOp::kOpen &&
        (status.error() == EACCES || status.error() == EPERM || status.error() == EROFS)) {
      status = open_journalled(path.file, HostFile::Access::kRead, HostFile::Lock::kExclusive,
                               faults, file, found);
    }
  } else {
    status = open_journalled(path.file, HostFile::Access::kRead, HostFile::Lock::kShared, faults,
                             file, found);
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
  // Apple III SOS volumes have the same structures with 12 entries a block: any count that
  // fits a block is taken, and the walk of each directory follows its own header.
  return read_le16(bytes, kDirPrevious) == 0 &&
         (bytes[volume_field::kStorageAndLength] >> 4) == storage::kVolumeHeader &&
         bytes[volume_field::kEntryLength] == kEntryLength &&
         bytes[volume_field::kEntriesPerBlock] >= 1 &&
         bytes[volume_field::kEntriesPerBlock] <= kEntriesPerBlock;
}

VolumeShape recognise_volume(const Volume& image) {
  const uint8_t* key = image.block(2);
  if (key == nullptr || !is_volume_key_block(std::span<const uint8_t>(key, kBlockSize))) {
    return VolumeShape::kNone;
  }
  return static_cast<int>(read_le16(key, volume_field::kTotalBlocks)) <= image.block_count()
             ? VolumeShape::kWhole
             : VolumeShape::kPartial;
}

VolumeLoad load_volume(const std::string& path, LoadPurpose purpose, HostFaults* faults) {
  VolumeLoad load;
  const MediumPath medium = medium_path(path);
  load.file = medium.file;
  std::optional<container::Kind> kind = kind_of_medium(medium.file);
  if (!kind) {
    // A name that says nothing: the first bytes may (a WOZ or DiskCopy file).
    HostFile file;
    if (open_locked(path, HostFile::Access::kRead, HostFile::Lock::kShared, faults, file).ok()) {
      kind = container::kind_of_contents(container::Source(file));
    }
  }
  if (!kind) {
    load.failure = Status(Problem::kUnknownFormat, path);
    return load;
  }
  // The host's own file system on it would change under us, and we under it.
  if (device_mounted(medium.file)) {
    load.failure = Status(Problem::kDeviceMounted, path);
    return load;
  }
  // A mount holds the image until it is unmounted: waiting for its lock would wait for that.
  if (std::optional<MountHolder> holder =
          mount_holding(medium.file, purpose == LoadPurpose::kChange)) {
    load.failure =
        Status(Problem::kImageMounted, path, holder->process).because(holder->mount_point);
    return load;
  }
  BlockStore blocks;
  container::Refusal refusal;
  LoadedFile loaded;
  HostStatus status =
      open_image_blocks(medium, *kind, purpose, faults, refusal, blocks, load.journal, loaded);
  if (status.operation() == HostOp::kLock) {
    load.failure = Status(Problem::kLockFailed, path).because(status.reason());
    return load;
  }
  if (!status.ok()) {
    // Every failure to open or read the image says the host's reason, a missing file too.
    load.failure = Status(Problem::kLoadFailed, path).because(status.reason());
    return load;
  }
  if (load.failure = container_refusal(path, refusal, purpose); !load.failure.ok()) return load;
  if (purpose == LoadPurpose::kChange) {
    load.failure = container_refusal(path, blocks.container().refusal(), purpose);
    if (!load.failure.ok()) return load;
  }
  build_volume(load, path, std::move(blocks), purpose);
  if (load.volume) {
    VolumeState::file_path(*load.volume) = medium.file;
    VolumeState::journal_found(*load.volume) = load.journal;
    VolumeState::loaded(*load.volume) = loaded;
  }
  // The blocks the load needed must all have been read.
  if (load.volume && load.volume->nb_read_failure() != 0) {
    load.failure = Status(Problem::kLoadFailed, path).because(load.volume->read_failure().reason());
    load.volume.reset();
  }
  return load;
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
    if (partitions::meant_for_prodos(found.map, p)) {
      found.paths.push_back(path + "@" + std::to_string(p.index));
    }
  }
  if (found.paths.size() < 2) return {};
  return found;
}

VolumeLoad load_volume_from_bytes(const std::string& path, container::Kind kind,
                                  const std::vector<uint8_t>& file) {
  VolumeLoad load;
  container::Opened opened = open_container(kind, container::Source(file));
  load.failure = container_refusal(path, opened.refusal, LoadPurpose::kRead);
  if (!load.failure.ok()) return load;
  if (opened.container->block_count() > static_cast<uint64_t>(kMaxImageBlocks)) {
    load.failure = Status(Problem::kNoMemoryForImage);
    return load;
  }
  build_volume(load, path, BlockStore(std::move(opened.container), file), LoadPurpose::kRead);
  return load;
}

VolumeLoad reload_volume(std::unique_ptr<Volume> image) {
  VolumeLoad load;
  load.file = image->file_path();
  BlockStore blocks = std::move(VolumeState::store(*image));
  blocks.drop_changes();
  build_volume(load, image->path(), std::move(blocks), LoadPurpose::kChange);
  if (load.volume) {
    VolumeState::file_path(*load.volume) = image->file_path();
    VolumeState::loaded(*load.volume) = VolumeState::loaded(*image);
    VolumeState::written_back(*load.volume) = VolumeState::written_back(*image);
  }
  return load;
}

namespace {

// What the file holds when it is not a whole volume; ok when it is one. It refuses a change; a
// reading command goes on after the note.
Status shape_problem(const Volume& image, LoadPurpose purpose) {
  const bool change = purpose == LoadPurpose::kChange;
  switch (image.shape()) {
    case VolumeShape::kWhole:
      return Status();
    case VolumeShape::kPartial:
      return Status(Problem::kPartialVolume, image.path(), image.block_count())
          .of(image.header().total_blocks)
          .left_unchanged(change);
    case VolumeShape::kNone:
      break;
  }
  return Status(Problem::kNoVolume, image.path()).left_unchanged(change);
}

void build_volume(VolumeLoad& load, const std::string& path, BlockStore&& blocks,
                  LoadPurpose purpose) {
  auto image = std::make_unique<Volume>();
  Volume& volume = *image;
  VolumeState::path(volume) = path;
  VolumeState::file_path(volume) = path;
  VolumeState::block_count(volume) = static_cast<int>(blocks.block_count());
  VolumeState::store(volume) = std::move(blocks);

  uint8_t block[kBlockSize];
  read_block(volume, kVolumeKeyBlock, block);
  // A volume directory that could not be read says nothing of what the file holds.
  if (volume.nb_read_failure() != 0) {
    load.failure = Status(Problem::kLoadFailed, path).because(volume.read_failure().reason());
    return;
  }
  VolumeState::header(volume) = decode_volume_header(block);
  VolumeState::shape(volume) = recognise_volume(volume);
  VolumeState::volume_blocks(volume) =
      volume.shape() == VolumeShape::kWhole
          ? std::min(volume.header().total_blocks, volume.block_count())
          : volume.block_count();
  if (Status problem = shape_problem(volume, purpose); !problem.ok()) {
    if (purpose == LoadPurpose::kChange) {
      load.failure = std::move(problem);
      return;
    }
    load.notes.push_back(std::move(problem));
  }

  load_volume_tree(volume, load.notes);
  load_bitmap(volume);
  VolumeState::read_only(volume) =
      container_refusal(path, volume.container().refusal(), LoadPurpose::kChange);
  classify_damage(volume);
  load.volume = std::move(image);
}

}  // namespace

void read_block(const Volume& image, int number, uint8_t* buffer) {
  if (const uint8_t* source = image.block(number)) {
    std::memcpy(buffer, source, kBlockSize);
  } else {
    std::memset(buffer, 0, kBlockSize);
  }
}

}  // namespace prodisk
