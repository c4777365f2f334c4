#include "prodos/add_entry.h"

#include <array>
#include <new>

#include "prodos/lookup.h"
#include "prodos/tree.h"
#include "prodos/volume_state.h"

namespace prodisk {

namespace {

using Block = std::array<uint8_t, kBlockSize>;

// Fills the directory slot with the file's entry and raises the directory's file count.
void write_file_entry(Volume& image, const FileData& record, const FilePlan& plan, int key_block,
                      const FileEntry& folder, const EntrySlot& slot) {
  if (slot.entry_offset < 4 || slot.entry_offset + kEntryLength > kBlockSize) return;
  EntryFields fields;
  fields.storage_type = plan.storage_type;
  fields.name = record.file_name;
  fields.file_type = record.file_type;
  fields.key_pointer = key_block;
  fields.blocks_used = plan.blocks_used;
  // An extended file's entry holds the size of its key block.
  fields.eof =
      plan.storage_type == storage::kExtended ? kBlockSize : static_cast<int>(record.data.size());
  fields.creation_date = record.creation_date;
  fields.creation_time = record.creation_time;
  fields.lowercase = record.lowercase;
  fields.access = record.access;
  fields.aux_type = record.file_aux_type;
  fields.modification_date = record.modification_date;
  fields.modification_time = record.modification_time;
  fields.header_pointer = folder.key_pointer_block;
  Block block{};
  read_block(image, slot.block, block.data());
  encode_file_entry(fields, block.data() + slot.entry_offset);
  image.write_block(slot.block, block.data());
  change_file_count(image, slot.key_block, 1);
}

// Decodes the entry just written and makes it part of the in-memory tree: the volume's entries,
// block list, the folder's (or the volume directory's) sorted file table. The entry, or nullptr
// when it failed.
FileEntry* register_file_entry(Volume& image, FileEntry& folder, const EntrySlot& slot) {
  if (slot.entry_offset < 4 || slot.entry_offset + kEntryLength > kBlockSize) return nullptr;
  try {
    Block block{};
    read_block(image, slot.block, block.data());
    std::unique_ptr<FileEntry> entry = read_file_entry(image, block.data() + slot.entry_offset);
    if (!entry) return nullptr;
    entry->depth = folder.depth + 1;
    entry->block_location = slot.block;
    entry->entry_offset = slot.entry_offset;
    entry->parent_folder = &folder;
    FileEntry* kept = VolumeState::entries(image).append(std::move(entry));
    update_child_table(kChildAdd, folder.tab_child_file, kept);
    return kept;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

Status room_for(const Volume& image, const FileData& record) {
  const int blocks = plan_file(record).blocks_used;
  if (blocks <= image.bitmap().free_count()) return Status();
  return Status(Problem::kNotEnoughRoom, {}, static_cast<long long>(blocks) * kBlockSize)
      .of(static_cast<long long>(image.bitmap().free_count()) * kBlockSize);
}

Outcome<FileEntry*> Volume::add_file(FileEntry& folder, const FileData& record) {
  Volume& image = *this;
  if (Status clash = name_clash(folder, record.file_name_case); !clash.ok()) return clash;
  Outcome<EntrySlot> slot = free_entry_slot(image, folder);
  if (!slot.ok()) return slot.failure();
  // The slot may have taken a block for the folder.
  if (Status space = room_for(image, record); !space.ok()) return space;

  const FilePlan plan = plan_file(record);
  Outcome<int> key_block = write_file_contents(image, record, plan);
  if (!key_block.ok()) return key_block.failure();
  write_file_entry(image, record, plan, key_block.value(), folder, slot.value());
  FileEntry* entry = register_file_entry(image, folder, slot.value());
  if (entry == nullptr) return Status(Problem::kNoMemory);
  return entry;
}

}  // namespace prodisk
