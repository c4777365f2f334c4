/*
 * Creates an empty folder inside a loaded volume, changing its blocks and its in-memory tree in
 * step. The name and depth checks come first, before a slot or block is sought. The folder's key
 * block is then written, followed by its entry in the parent, and each of the two points at the
 * other. The model record is decoded from the entry bytes just written, handed to the volume's
 * entries and linked into the parent's table of folders.
 */
#include <algorithm>
#include <string_view>

#include "container/bytes.h"
#include "host/host.h"
#include "prodos/allocation.h"
#include "prodos/names.h"
#include "prodos/tree.h"
#include "prodos/volume.h"
#include "prodos/volume_state.h"

namespace prodisk {

namespace {

// Access of a new folder: its header, and its entry in its parent.
inline constexpr uint8_t kFolderHeaderAccess = 0xC3;
inline constexpr uint8_t kFolderEntryAccess = 0xE3;
inline constexpr uint8_t kFolderFileType = 0x0F;

// Key block of a new, empty folder: the folder header in its first slot.
void fill_folder_key_block(uint8_t* block, std::string_view stored_name, uint16_t lowercase,
                           ProdosDateTime now, const EntrySlot& slot) {
  // The header encoder writes only its own fields, and the caller's buffer starts uninitialised.
  // Clearing it gives zero directory links and twelve empty slots after the header.
  std::fill(block, block + kBlockSize, uint8_t{0});
  FolderHeaderFields header;
  header.name = stored_name;
  header.creation_date = now.date;
  header.creation_time = now.time;
  header.lowercase = lowercase;
  header.access = kFolderHeaderAccess;
  // The link back to the parent names the directory block that holds the folder's entry, which
  // need not be the parent's key block.
  header.parent_block = slot.block;
  header.parent_entry_number = slot.slot;
  encode_folder_header(header, block);
}

// The folder's entry in its parent; the name field's bytes past the name are left as they were.
void fill_folder_entry(uint8_t* entry, std::string_view stored_name, uint16_t lowercase,
                       ProdosDateTime now, int key_block, int header_pointer) {
  EntryFields fields;
  fields.storage_type = storage::kFolder;
  fields.name = stored_name;
  fields.file_type = kFolderFileType;
  fields.key_pointer = key_block;
  // An empty folder is its key block alone, so it uses one block and its end of file is one
  // block's size.
  fields.blocks_used = 1;
  fields.eof = kBlockSize;
  fields.creation_date = now.date;
  fields.creation_time = now.time;
  fields.lowercase = lowercase;
  fields.access = kFolderEntryAccess;
  fields.modification_date = now.date;
  fields.modification_time = now.time;
  // This is the key block of the parent directory, even when the entry itself sits in a later
  // block of that directory.
  fields.header_pointer = header_pointer;
  encode_file_entry(fields, entry);
}

}  // namespace

Outcome<FileEntry*> Volume::add_folder(FileEntry& parent, std::string_view name) {
  Volume& image = *this;
  std::string typed(name);
  if (!check_prodos_name(name)) return Status(Problem::kInvalidFolderName, typed);
  for (const FileEntry* file : parent.tab_child_file) {
    // The comparison ignores letter case, so the typed name can be matched with the upper-case
    // stored names.
    if (compare_nocase(name, file->file_name) == 0) {
      return Status(Problem::kFolderNameUsedByFile, typed);
    }
  }
  // On a volume that may not be changed at all, the write-back says why instead.
  if (image.read_only().ok() && parent.depth + 1 > kDeepestNewFolder) {
    return Status(Problem::kFolderTooDeep, parent.path() + "/" + typed, kDeepestNewFolder);
  }
  std::string stored_name = to_upper_ascii(name);
  uint16_t lowercase = compute_lowercase_flags(name);
  ProdosDateTime now = get_current_date_time();

  // The slot is sought before a block is taken, so a parent without room returns before this
  // function takes the key block.
  Outcome<EntrySlot> slot = free_entry_slot(image, parent);
  if (!slot.ok()) return slot.failure();
  Outcome<std::vector<int>> taken = take_free_blocks(image, 1);
  if (!taken.ok()) return taken.failure();
  int key_block = taken.value().front();

  uint8_t buffer[kBlockSize];
  fill_folder_key_block(buffer, stored_name, lowercase, now, slot.value());
  image.write_block(key_block, buffer);

  // The buffer is reused for the parent's block, read whole so that the neighbouring entries
  // survive when it is written back.
  read_block(image, slot.value().block, buffer);
  uint8_t* entry_bytes = buffer + slot.value().entry_offset;
  fill_folder_entry(entry_bytes, stored_name, lowercase, now, key_block, slot.value().key_block);
  image.write_block(slot.value().block, buffer);

  // entry_bytes points into the buffer, so decoding has to happen while the buffer still holds the
  // parent's block.
  std::unique_ptr<FileEntry> decoded = read_file_entry(image, entry_bytes);
  if (!decoded) return Status(Problem::kNoMemory);
  decoded->depth = parent.depth + 1;
  decoded->parent_folder = &parent;
  decoded->block_location = slot.value().block;
  decoded->entry_offset = slot.value().entry_offset;
  decoded->tab_child_file.clear();
  decoded->tab_child_folder.clear();
  // The plain pointer is taken before the move gives ownership to the volume's entries; the child
  // table and the caller use it afterwards.
  FileEntry* folder = decoded.get();
  VolumeState::entries(image).append_folder(std::move(decoded));

  // The count is in the parent's key block, which may be the block just written. Counting after
  // that write keeps the older copy in the buffer from replacing the new count.
  change_file_count(image, slot.value().key_block, 1);

  if (update_child_table(kChildAdd, parent.tab_child_folder, folder) != 0) {
    return Status(Problem::kNoMemory);
  }
  return folder;
}

}  // namespace prodisk
