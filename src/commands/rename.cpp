#include "commands/rename.h"

#include <cstring>

#include "commands/move.h"
#include "host/host.h"
#include "prodos/lookup.h"
#include "prodos/messages.h"
#include "prodos/names.h"
#include "prodos/tree.h"

namespace prodisk {

namespace {

struct NewName {
  std::string stored;  // upper case
  uint16_t lowercase = 0;
  int length = 0;
};

NewName make_name(const std::string& typed) {
  return {to_upper_ascii(typed), compute_lowercase_flags(typed), static_cast<int>(typed.size())};
}

// Writes the name into the entry's slot: first byte (storage type kept), the name bytes and
// the flags word. The rest of the name field keeps what it held.
void write_entry_name(Volume& image, const FileEntry& entry, const NewName& name) {
  uint8_t buffer[kBlockSize];
  read_block(image, entry.block_location, buffer);
  encode_entry_name(buffer + entry.entry_offset, name.stored, name.lowercase);
  write_block(image, entry.block_location, buffer);
}

// Checks shared by both entry renames; true when the rename goes ahead.
bool accept_rename(Context& ctx, Volume& image, const FileEntry& entry,
                   const std::string& new_name) {
  if (!check_prodos_name(new_name)) {
    ctx.out.print("  Error : Invalid Prodos name '%s'.\n", new_name.c_str());
    return false;
  }
  if (new_name == entry.file_name_case) return false;
  if (report_name_clash(ctx, directory_of(image, entry), new_name, &entry)) return false;
  // An entry read out of a block that is no directory (a damaged volume) is left alone.
  return entry_slot_writable_or_report(ctx, image, entry);
}

// The model takes the new name: fields, place in the sorted table, path.
void rename_in_model(Volume& image, FileEntry& entry, const std::string& typed,
                     const NewName& name) {
  FileEntry& directory = directory_of(image, entry);
  std::vector<FileEntry*>& table =
      entry.is_folder() ? directory.tab_child_folder : directory.tab_child_file;
  update_child_table(kChildRemove, table, &entry);
  entry.name_length = name.length;
  entry.file_name = name.stored;
  entry.file_name_case = typed;
  entry.lowercase = name.lowercase;
  update_child_table(kChildAdd, table, &entry);

  const std::string old_path = entry.file_path;
  std::string new_path = directory.file_path + "/" + typed;
  if (entry.is_folder()) {
    replace_path_prefix(entry, old_path, new_path);
  } else {
    entry.file_path = new_path;
  }
}

}  // namespace

void rename_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                 const std::string& new_file_name) {
  FileEntry* file = find_file_by_path(ctx, image, prodos_file_path.c_str());
  if (file == nullptr) {
    report(ctx.out, Status(Problem::kInvalidPath, prodos_file_path));
    return;
  }
  if (!accept_rename(ctx, image, *file, new_file_name)) return;
  NewName name = make_name(new_file_name);
  rename_in_model(image, *file, new_file_name, name);
  write_entry_name(image, *file, name);
  update_image(ctx, image);
}

void rename_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path,
                   const std::string& new_folder_name) {
  FileEntry* folder = find_folder_by_path(ctx, image, prodos_folder_path.c_str(), 0);
  if (folder == nullptr) {
    ctx.out.print("  Error : Invalid Prodos Folder path '%s'.\n", prodos_folder_path.c_str());
    return;
  }
  if (!accept_rename(ctx, image, *folder, new_folder_name)) return;
  // The subdirectory header in the folder's key block carries the same name.
  if (!folder_header_writable_or_report(ctx, image, *folder)) return;
  NewName name = make_name(new_folder_name);
  rename_in_model(image, *folder, new_folder_name, name);
  write_entry_name(image, *folder, name);

  uint8_t buffer[kBlockSize];
  read_block(image, folder->key_pointer_block, buffer);
  // Its key block holds a subdirectory header (checked above): the storage type stays.
  encode_folder_header_name(buffer, name.stored, name.lowercase);
  write_block(image, folder->key_pointer_block, buffer);
  update_image(ctx, image);
}

void rename_volume(Context& ctx, Volume& image, const std::string& new_volume_name) {
  if (!check_prodos_name(new_volume_name)) {
    ctx.out.print("  Error : Invalid Prodos name '%s'.\n", new_volume_name.c_str());
    return;
  }
  VolumeHeader& header = image.volume_header;
  if (new_volume_name == header.volume_name_case) return;
  NewName name = make_name(new_volume_name);
  ProdosDateTime now = get_current_date_time();

  const std::string old_root = "/" + header.volume_name_case;
  header.name_length = name.length;
  header.volume_name = name.stored;
  header.volume_name_case = new_volume_name;
  header.lowercase = name.lowercase;
  header.volume_modification_date = decode_date(now.date);
  header.volume_modification_time = decode_time(now.time);
  // Every path held in memory starts with the volume's name.
  const std::string new_root = "/" + new_volume_name;
  FileEntry& root = image.volume_directory;
  root.name_length = name.length;
  root.file_name = name.stored;
  root.file_name_case = new_volume_name;
  root.lowercase = name.lowercase;
  root.file_path = new_root;
  for (FileEntry* folder : root.tab_child_folder) replace_path_prefix(*folder, old_root, new_root);
  for (FileEntry* file : root.tab_child_file) {
    file->file_path = replace_prefix(file->file_path, old_root, new_root);
  }

  uint8_t buffer[kBlockSize];
  read_block(image, kVolumeKeyBlock, buffer);
  encode_volume_name(buffer, name.stored, name.lowercase);
  encode_volume_modification(buffer, now.date, now.time);
  write_block(image, kVolumeKeyBlock, buffer);
  update_image(ctx, image);
}

}  // namespace prodisk
