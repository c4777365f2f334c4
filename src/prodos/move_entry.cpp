#include <algorithm>
#include <cstring>
#include <string>

#include "host/host.h"
#include "prodos/allocation.h"
#include "prodos/lookup.h"
#include "prodos/tree.h"
#include "prodos/volume.h"

namespace prodisk {

namespace {

// Path of an entry named `name` inside `directory`.
std::string path_in(const FileEntry& directory, const std::string& name) {
  return directory.path() + "/" + name;
}

// True when `target` is `folder` itself or lies below it, following the tree upwards.
bool lies_within(const Volume& image, const FileEntry& target, const FileEntry& folder) {
  // A tree has no cycle; the bound only guards against a model that went wrong.
  long steps = static_cast<long>(image.block_count()) + 2;
  for (const FileEntry* at = &target; at != nullptr && steps-- > 0; at = at->parent_folder) {
    if (at == &folder) return true;
  }
  return false;
}

// The steps both moves share: refusing a name clash, finding a slot in the target, copying the
// entry there with the target's key block as header pointer, zeroing the old slot and moving
// one count from the old directory to the target. Fills `slot`.
Status relocate_entry(Volume& image, FileEntry& target, FileEntry& entry, EntrySlot& slot) {
  if (Status clash = name_clash(target, entry.file_name_case); !clash.ok()) return clash;
  // Read out of a block that is no directory (a damaged volume): left where it is.
  if (Status writable = entry_slot_status(image, entry); !writable.ok()) return writable;
  Outcome<EntrySlot> found = free_entry_slot(image, target);
  if (!found.ok()) return found.failure();
  slot = found.value();
  const int old_key_block = directory_of(image, entry).key_pointer_block;

  // Fresh reads before every write: the slot, the old entry and the key blocks may share blocks.
  uint8_t bytes[kEntryLength];
  std::memcpy(bytes, image.block(entry.block_location) + entry.entry_offset, kEntryLength);
  encode_header_pointer(bytes, slot.key_block);

  uint8_t buffer[kBlockSize];
  read_block(image, slot.block, buffer);
  std::memcpy(buffer + slot.entry_offset, bytes, kEntryLength);
  image.write_block(slot.block, buffer);

  read_block(image, entry.block_location, buffer);
  std::memset(buffer + entry.entry_offset, 0, kEntryLength);
  image.write_block(entry.block_location, buffer);

  change_file_count(image, slot.key_block, +1);
  change_file_count(image, old_key_block, -1);
  return Status();
}

// Model fields of an entry that now lies in `slot` of `target`.
void settle_entry(FileEntry& entry, FileEntry& target, const EntrySlot& slot) {
  entry.header_pointer_block = slot.key_block;
  entry.block_location = slot.block;
  entry.entry_offset = slot.entry_offset;
  entry.parent_folder = &target;
}

}  // namespace

Status Volume::move_file(FileEntry& target, FileEntry& file) {
  Volume& image = *this;
  EntrySlot slot;
  if (Status status = relocate_entry(image, target, file, slot); !status.ok()) return status;

  update_child_table(kChildRemove, directory_of(image, file).tab_child_file, &file);
  update_child_table(kChildAdd, target.tab_child_file, &file);
  file.depth = target.depth + 1;
  settle_entry(file, target, slot);
  return Status();
}

Status Volume::move_folder(FileEntry& target, FileEntry& folder) {
  Volume& image = *this;
  const int difference = target.depth + 1 - folder.depth;
  const std::string old_path = folder.path();
  const std::string new_path = path_in(target, folder.file_name_case);

  if (compare_nocase(old_path, new_path) == 0 || &directory_of(image, folder) == &target) {
    return Status(Problem::kMovedToItsOwnPlace, target.file_name_case);
  }
  const std::string inside = old_path + "/";
  if ((new_path.size() >= inside.size() &&
       compare_nocase_n(new_path, inside, inside.size()) == 0) ||
      lies_within(image, target, folder)) {
    return Status(Problem::kMovedUnderItself, target.file_name_case);
  }

  // On a volume that may not be changed at all, the write-back says why instead.
  if (image.read_only().ok() && deepest_folder_depth(folder) + difference > kDeepestNewFolder) {
    return Status(Problem::kMovedTooDeep, target.file_name_case, kDeepestNewFolder);
  }

  // The folder's own header must learn where its entry now lies.
  if (Status header = folder_header_status(folder); !header.ok()) return header;
  EntrySlot slot;
  if (Status status = relocate_entry(image, target, folder, slot); !status.ok()) return status;

  uint8_t buffer[kBlockSize];
  read_block(image, folder.key_pointer_block, buffer);
  encode_folder_parent(buffer, slot.block, slot.slot);
  image.write_block(folder.key_pointer_block, buffer);

  update_child_table(kChildRemove, directory_of(image, folder).tab_child_folder, &folder);
  update_child_table(kChildAdd, target.tab_child_folder, &folder);
  settle_entry(folder, target, slot);
  add_depth(folder, difference);
  return Status();
}

}  // namespace prodisk
