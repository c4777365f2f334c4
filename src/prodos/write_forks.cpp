#include <set>

#include "prodos/add_entry.h"
#include "prodos/allocation.h"
#include "prodos/file_data.h"
#include "prodos/tree.h"
#include "prodos/volume.h"

namespace prodisk {

namespace {

bool holds_forks(int storage_type) {
  return (storage_type >= storage::kSeedling && storage_type <= storage::kTree) ||
         storage_type == storage::kExtended;
}

// The blocks of `file` that go back to the free blocks when it lets them go: each listed once,
// none of the fixed areas, none that another entry lists too (a damaged volume).
std::vector<int> blocks_given_back(Volume& image, const FileEntry& file) {
  count_block_users(image);
  std::set<int> listed;
  for (int block : file.tab_used_block) {
    if (image.valid_block(block) && releasable_block(image, block)) listed.insert(block);
  }
  std::vector<int> blocks;
  for (int block : listed) {
    if (image.bitmap().last_user(block)) blocks.push_back(block);
  }
  return blocks;
}

}  // namespace

Status Volume::write_forks(FileEntry& file, const FileData& forks) {
  Volume& image = *this;
  if (file.is_folder() || file.is_volume_directory()) {
    return Status(Problem::kFileIsFolder, file.path());
  }
  if (!holds_forks(file.storage_type)) {
    return Status(Problem::kForksNotWritten, file.path(), file.storage_type);
  }
  const long long data_size = static_cast<long long>(forks.data.size());
  const long long resource_size =
      forks.has_resource ? static_cast<long long>(forks.resource.size()) : 0;
  if (data_size >= kMaxFileSize || resource_size >= kMaxFileSize ||
      data_size + resource_size > kMaxFileSize) {
    return Status(Problem::kFileTooLarge, file.path(), data_size + resource_size);
  }
  if (Status slot = entry_slot_status(image, file); !slot.ok()) return slot;

  const FilePlan plan = plan_file(forks);
  const std::vector<int> given_back = blocks_given_back(image, file);
  const int available = image.bitmap().free_count() + static_cast<int>(given_back.size());
  if (plan.blocks_used > available) {
    return Status(Problem::kNotEnoughRoom, {},
                  static_cast<long long>(plan.blocks_used) * kBlockSize)
        .of(static_cast<long long>(available) * kBlockSize);
  }

  // Every block the file listed loses this user; the blocks it was the last user of are free
  // again and may hold the new forks.
  std::vector<int> listed;
  for (int block : file.tab_used_block) {
    if (releasable_block(image, block)) listed.push_back(block);
  }
  release_entry_blocks(image, listed);
  file.tab_used_block.clear();
  Outcome<int> key_block = write_file_contents(image, forks, plan);
  if (!key_block.ok()) return key_block.failure();

  uint8_t* slot = image.change_block(file.block_location);
  const int eof =
      plan.storage_type == storage::kExtended ? kBlockSize : static_cast<int>(forks.data.size());
  encode_entry_layout(slot + file.entry_offset, plan.storage_type, key_block.value(),
                      plan.blocks_used, eof);
  // The entry as the slot now holds it: its layout and block lists, its place in the tree kept.
  std::unique_ptr<FileEntry> written = read_file_entry(image, slot + file.entry_offset);
  if (!written) return Status(Problem::kNoMemory);
  file.storage_type = written->storage_type;
  file.key_pointer_block = written->key_pointer_block;
  file.blocks_used = written->blocks_used;
  file.eof_location = written->eof_location;
  file.data_size = written->data_size;
  file.data_block = written->data_block;
  file.resource_size = written->resource_size;
  file.resource_block = written->resource_block;
  file.index_block = written->index_block;
  file.sparse_block = written->sparse_block;
  file.tab_used_block = std::move(written->tab_used_block);
  return Status();
}

}  // namespace prodisk
