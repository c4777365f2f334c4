#include "prodos/image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "host/file_patch.h"
#include "host/host_file.h"
#include "prodos/directory_chain.h"
#include "prodos/messages.h"
#include "prodos/tree.h"

namespace prodisk {

namespace {

// Far beyond any ProDOS volume (16-bit block numbers), but keeps every offset an int.
constexpr int kMaxImageBlocks = 1 << 21;

std::unique_ptr<Volume> build_image(Context& ctx, const std::string& path,
                                    container::Kind image_format, BlockStore&& blocks,
                                    LoadPurpose purpose);

// Why the container of the file is not read, or (for a change) not changed; ok when it is.
Status container_refusal(const std::string& path, const container::Layout& layout,
                         LoadPurpose purpose) {
  using container::Refusal;
  const bool change = purpose == LoadPurpose::kChange;
  const Refusal refusal = change ? layout.refusal_for_changes() : layout.refusal();
  const long long data_length =
      static_cast<long long>(layout.header() ? layout.header()->data.length : layout.file_size());
  Problem problem = Problem::kNone;
  switch (refusal) {
    case Refusal::kNone:
      return Status();
    case Refusal::kNibbles:
      problem = Problem::kNibbles;
      break;
    case Refusal::kWrongSize:
      problem = layout.order() == container::Order::kDos ? Problem::kNotWholeTracks
                                                         : Problem::kNotWholeBlocks;
      break;
    case Refusal::kNotProdos:
      problem = layout.kind() == container::Kind::kDsk ? Problem::kNoVolumeInEitherOrder
                                                       : Problem::kNoVolumeInDosOrder;
      break;
    case Refusal::kWriteProtected:
      problem = Problem::kWriteProtected;
      break;
    case Refusal::kChunkInData:
      problem = Problem::kChunkInData;
      break;
  }
  return Status(problem, path, data_length).left_unchanged(change);
}

// Says why the container of the file is not read, or (for a change) not changed; false then.
bool accept_container(Context& ctx, const std::string& path, const container::Layout& layout,
                      LoadPurpose purpose) {
  const Status refusal = container_refusal(path, layout, purpose);
  report(ctx.out, refusal);
  return refusal.ok();
}

// Opens and locks the image file, settles where its blocks lie (`layout`) and makes its whole
// blocks the store, read as they are first used. A command that changes the image holds the only
// lock; on a file it cannot write, it still loads (the write-back then says why it cannot write).
// A command that reads it opens it for reading only and shares its lock. A container that is
// refused gets no store: the caller says why.
// A change that did not finish (its journal beside the image) is rolled back first.
HostStatus open_image_blocks(Context& ctx, const std::string& path, container::Kind kind,
                             LoadPurpose purpose, container::Layout& layout, BlockStore& blocks,
                             JournalFound& found, FileIdentity& identity) {
  HostFile file;
  HostStatus status;
  if (purpose == LoadPurpose::kChange) {
    status = open_journalled(path, HostFile::Access::kReadWrite, HostFile::Lock::kExclusive,
                             ctx.faults, file, found);
    if (status.operation() == HostOp::kOpen &&
        (status.error() == EACCES || status.error() == EPERM || status.error() == EROFS)) {
      status = open_journalled(path, HostFile::Access::kRead, HostFile::Lock::kExclusive,
                               ctx.faults, file, found);
    }
  } else {
    status = open_journalled(path, HostFile::Access::kRead, HostFile::Lock::kShared, ctx.faults,
                             file, found);
  }
  if (!status.ok()) return status;
  if (status = file.identity(identity); !status.ok()) return status;
  uint64_t size = 0;
  if (status = file.length(size); !status.ok()) return status;
  layout = container::Layout::of_file(
      kind, size, [&file, &status](uint64_t offset, std::span<uint8_t> into) {
        HostStatus read = file.read_at(offset, into.data(), into.size());
        if (!read.ok() && status.ok()) status = read;
        return read.ok();
      });
  if (!status.ok()) return status;
  if (layout.refusal() != container::Refusal::kNone) return HostStatus();
  if (layout.block_count() > static_cast<uint64_t>(kMaxImageBlocks)) {
    return HostStatus(HostOp::kRead, HostStatus::kImageTooLarge);
  }
  try {
    blocks = BlockStore::from_file(std::move(file), layout);
  } catch (const std::bad_alloc&) {
    return HostStatus(HostOp::kRead, ENOMEM);
  }
  return HostStatus();
}

}  // namespace

std::vector<int> Volume::changed_blocks() const {
  std::vector<int> changed;
  changed.reserve(
      static_cast<size_t>(std::count(tab_modified_block.begin(), tab_modified_block.end(), 1)));
  for (int b = 0; b < nb_block; ++b) {
    if (tab_modified_block[static_cast<size_t>(b)]) changed.push_back(b);
  }
  return changed;
}

VolumeShape recognise_volume(const Volume& image) {
  const uint8_t* key = image.block(2);
  if (key == nullptr ||
      !container::is_volume_key_block(std::span<const uint8_t>(key, kBlockSize))) {
    return VolumeShape::kNone;
  }
  return static_cast<int>(read_le16(key, volume_field::kTotalBlocks)) <= image.nb_block
             ? VolumeShape::kWhole
             : VolumeShape::kPartial;
}

std::unique_ptr<Volume> load_image(Context& ctx, const std::string& path, LoadPurpose purpose) {
  std::optional<container::Kind> kind = container::kind_of_path(path);
  if (!kind) {
    report(ctx.out, Status(Problem::kUnknownFormat, path));
    return nullptr;
  }
  BlockStore blocks;
  container::Layout layout;
  JournalFound found = JournalFound::kNone;
  FileIdentity identity;
  HostStatus status = open_image_blocks(ctx, path, *kind, purpose, layout, blocks, found, identity);
  if (found == JournalFound::kRolledBack) {
    ctx.out.explain("a change of '" + path + "' did not finish: its journal '" +
                    journal_path(path) + "' put the image back as it was before it");
  } else if (found == JournalFound::kDiscarded) {
    ctx.out.explain("a change of '" + path + "' did not finish before the image changed: its " +
                    "journal '" + journal_path(path) + "' was removed");
  }
  if (status.operation() == HostOp::kLock) {
    report(ctx.out, Status(Problem::kLockFailed, path).because(status.reason()));
    return nullptr;
  }
  if (!status.ok()) {
    // The host's reason is said where it is not plain from the path: a missing or unreadable
    // file reads as it always has.
    const int error = status.error();
    const bool said = error == HostStatus::kImageTooLarge || error == HostStatus::kJournalDamaged ||
                      error == HostStatus::kJournalNotWritable;
    report(ctx.out, Status(Problem::kLoadFailed, path).because(said ? status.reason() : ""));
    return nullptr;
  }
  if (!accept_container(ctx, path, layout, purpose)) return nullptr;
  std::unique_ptr<Volume> image = build_image(ctx, path, *kind, std::move(blocks), purpose);
  if (image) {
    image->journal_found = found;
    image->loaded_identity = identity;
  }
  // The blocks the load needed must all have been read.
  if (image && image->block_data.nb_read_failure() != 0) {
    report(ctx.out, Status(Problem::kLoadFailed, path));
    return nullptr;
  }
  return image;
}

std::unique_ptr<Volume> load_image_from_bytes(Context& ctx, const std::string& path,
                                              container::Kind image_format,
                                              const std::vector<uint8_t>& file) {
  const container::Layout layout = container::Layout::of_file(
      image_format, file.size(), [&file](uint64_t offset, std::span<uint8_t> into) {
        if (offset > file.size() || into.size() > file.size() - offset) return false;
        std::copy_n(file.data() + offset, into.size(), into.data());
        return true;
      });
  if (!accept_container(ctx, path, layout, LoadPurpose::kRead)) return nullptr;
  if (layout.block_count() > static_cast<uint64_t>(kMaxImageBlocks)) {
    report(ctx.out, Status(Problem::kNoMemoryForImage));
    return nullptr;
  }
  std::vector<uint8_t> data(static_cast<size_t>(layout.block_count()) * kBlockSize);
  layout.gather(file, data);
  BlockStore blocks(data.data(), data.size(), layout);
  return build_image(ctx, path, image_format, std::move(blocks), LoadPurpose::kRead);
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

std::unique_ptr<Volume> build_image(Context& ctx, const std::string& path,
                                    container::Kind image_format, BlockStore&& blocks,
                                    LoadPurpose purpose) {
  auto image = std::make_unique<Volume>();
  image->image_path = path;
  image->image_format = image_format;
  // A 2MG file whose header is not honoured has its blocks after the first 64 bytes, however
  // short the file.
  const container::Layout& layout = blocks.layout();
  image->header_size = static_cast<int>(image_format == container::Kind::k2mg && !layout.header()
                                            ? container::two_img::kHeaderSize
                                            : layout.data_offset());
  image->nb_block = static_cast<int>(blocks.size() / kBlockSize);
  image->image_data_size = image->nb_block * kBlockSize;
  image->block_data = std::move(blocks);
  image->tab_modified_block.assign(static_cast<size_t>(image->nb_block), 0);

  uint8_t block[kBlockSize];
  read_block(*image, 2, block);
  // A volume directory that could not be read says nothing of what the file holds.
  if (image->block_data.nb_read_failure() != 0) {
    report(ctx.out, Status(Problem::kLoadFailed, path));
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
  image->read_only = container_refusal(path, layout, LoadPurpose::kChange);
  classify_damage(*image);
  return image;
}

}  // namespace

namespace {

// The changed blocks in the order they reach the file.
struct WriteBackOrder {
  struct Step {
    int first;
    int count;
    const uint8_t* bytes;
  };
  std::vector<Step> steps;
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
// ends. Consecutive blocks of one kind go out in one step.
HostStatus plan_write_back(const Volume& image, WriteBackOrder& order) {
  const int nb_block = image.nb_block;
  const int first_bitmap = image.volume_header.bitmap_pointer_block;
  const int nb_bitmap = image.nb_bitmap_block();
  const bool has_bitmap = nb_block > 0 && first_bitmap > 0 && first_bitmap + nb_bitmap <= nb_block;
  auto in_bitmap = [&](int block) {
    return has_bitmap && block >= first_bitmap && block < first_bitmap + nb_bitmap;
  };
  auto changed = [&](int block) {
    return image.tab_modified_block[static_cast<size_t>(block)] != 0;
  };
  const std::vector<int> changed_blocks = image.changed_blocks();
  if (changed_blocks.empty()) return HostStatus();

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
    HostStatus status = image.block_data.read_from_file(
        static_cast<size_t>(first_bitmap), static_cast<size_t>(nb_bitmap), old_bitmap.data());
    if (!status.ok()) return status;
  }
  auto was_free = [&](int block) {
    return has_bitmap && (old_bitmap[static_cast<size_t>(block / 8)] & (0x80 >> (block % 8))) != 0;
  };
  // The runs of each kind, in one pass: blocks the volume did not use, other blocks no directory
  // is made of, directory blocks. The bitmap blocks are written on their own below.
  enum Kind { kNew, kContent, kDirectory, kKinds };
  std::vector<WriteBackOrder::Step> runs[kKinds];
  for (int block : changed_blocks) {
    if (in_bitmap(block)) continue;
    Kind kind = was_free(block) ? kNew : in_directory(block) ? kDirectory : kContent;
    std::vector<WriteBackOrder::Step>& list = runs[kind];
    if (!list.empty() && list.back().first + list.back().count == block) {
      list.back().count++;
    } else {
      list.push_back({block, 1, image.block(block)});
    }
  }
  auto add_runs = [&](Kind kind) {
    order.steps.insert(order.steps.end(), runs[kind].begin(), runs[kind].end());
  };
  auto bitmap_block = [](std::vector<uint8_t>& bitmap, int k) {
    return bitmap.data() + static_cast<size_t>(k) * kBlockSize;
  };

  add_runs(kNew);
  if (has_bitmap) {
    // A block is free in the interim bitmap only where it is free both before and after.
    order.interim_bitmap = old_bitmap;
    for (int k = 0; k < nb_bitmap; ++k) {
      if (!changed(first_bitmap + k)) continue;
      uint8_t* interim = bitmap_block(order.interim_bitmap, k);
      const uint8_t* now = image.block(first_bitmap + k);
      for (int i = 0; i < kBlockSize; ++i) interim[i] &= now[i];
      if (!std::equal(interim, interim + kBlockSize, bitmap_block(old_bitmap, k))) {
        order.steps.push_back({first_bitmap + k, 1, interim});
      }
    }
  }
  add_runs(kContent);
  add_runs(kDirectory);
  if (has_bitmap) {
    for (int k = 0; k < nb_bitmap; ++k) {
      if (!changed(first_bitmap + k)) continue;
      const uint8_t* now = image.block(first_bitmap + k);
      const uint8_t* interim = bitmap_block(order.interim_bitmap, k);
      if (!std::equal(now, now + kBlockSize, interim)) {
        order.steps.push_back({first_bitmap + k, 1, now});
      }
    }
  }
  return HostStatus();
}

// The file must still hold every block of the image, and be the file the path names: another
// program (one that takes no lock) may have cut it short, or put another file in its place,
// since the load.
HostStatus image_still_whole(const Volume& image, const HostFile& file) {
  uint64_t size = 0;
  if (HostStatus status = file.length(size); !status.ok()) return status;
  if (size < image.layout().data_end()) return HostStatus(HostOp::kWrite, HostStatus::kEndedEarly);
  if (image.loaded_identity == FileIdentity()) return HostStatus();  // made from bytes in memory
  FileIdentity held;
  FileIdentity named;
  if (size != image.layout().file_size() || !file.identity(held).ok() ||
      held != image.loaded_identity || !path_identity(image.image_path, named).ok() ||
      named != held) {
    return HostStatus(HostOp::kWrite, HostStatus::kNotLoaded);
  }
  return HostStatus();
}

// Adds `length` bytes of a step, from `at` bytes into it, to be written at `offset` of the file
// in one range, with the bytes the store kept of its blocks from before their first change.
void add_to_patch(FilePatch& patch, const BlockStore& store, const WriteBackOrder::Step& step,
                  uint64_t offset, uint64_t at, uint64_t length) {
  patch.add(offset, step.bytes + at, static_cast<size_t>(length));
  const uint64_t end = at + length;
  for (uint64_t position = at; position < end;) {
    const uint64_t in_block = position % kBlockSize;
    const uint64_t block_end = std::min(end, position - in_block + kBlockSize);
    const uint8_t* old = store.original(static_cast<size_t>(step.first) + position / kBlockSize);
    if (old != nullptr) {
      patch.known_old(offset + (position - at), old + in_block,
                      static_cast<size_t>(block_end - position));
    }
    position = block_end;
  }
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
    file = open_journalled(image.image_path, HostFile::Access::kReadWrite,
                           HostFile::Lock::kExclusive, faults, opened, found)
                   .ok()
               ? &opened
               : nullptr;
  }
  if (file == nullptr) return Status(Problem::kNotWritable, image.image_path);
  if (const HostStatus& failure = image.block_data.read_failure(); !failure.ok()) {
    return Status(Problem::kReadFailed, image.image_path)
        .because(failure.reason())
        .left_unchanged();
  }

  WriteBackOrder order;
  HostStatus status = plan_write_back(image, order);
  FilePatch::Outcome outcome;
  if (status.ok()) status = image_still_whole(image, *file);
  if (status.ok()) {
    FilePatch patch;
    for (const WriteBackOrder::Step& step : order.steps) {
      image.layout().visit_runs(static_cast<uint64_t>(step.first),
                                static_cast<uint64_t>(step.count),
                                [&](uint64_t offset, uint64_t at, uint64_t length) {
                                  add_to_patch(patch, image.block_data, step, offset, at, length);
                                });
    }
    outcome = patch.apply(*file, journal_path(image.image_path));
    status = outcome.status;
  }
  if (!status.ok()) {
    if (outcome.restore.ok()) {
      return Status(Problem::kWriteFailed, image.image_path).because(status.reason());
    }
    return Status(Problem::kWriteNotUndone, image.image_path)
        .because(status.reason())
        .and_then(outcome.restore.reason());
  }
  image.clear_changed_marks();
  image.block_data.changes_written();
  image.written_back = image.written_back || !order.steps.empty();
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
  uint8_t* target = image.block_data.block_for_overwrite(static_cast<size_t>(number));
  if (length > 0) std::memcpy(target, bytes.data(), length);
  if (length < kBlockSize) std::memset(target + length, 0, kBlockSize - length);
  image.tab_modified_block[static_cast<size_t>(number)] = 1;
}

}  // namespace prodisk
