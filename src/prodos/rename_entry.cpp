#include "prodos/lookup.h"
#include "prodos/names.h"
#include "prodos/tree.h"
#include "prodos/volume.h"
#include "prodos/volume_state.h"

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
  image.write_block(entry.block_location, buffer);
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
}

}  // namespace

Outcome<Change> Volume::rename(FileEntry& entry, const std::string& new_name) {
  Volume& image = *this;
  if (!check_prodos_name(new_name)) return Status(Problem::kInvalidName, new_name);
  if (new_name == entry.file_name_case) return Change::kNothing;
  if (Status clash = name_clash(directory_of(image, entry), new_name, &entry); !clash.ok()) {
    return clash;
  }
  // An entry read out of a block that is no directory (a damaged volume) is left alone, and so
  // is a folder whose key block holds no subdirectory header to carry the same name.
  if (Status slot = entry_slot_status(image, entry); !slot.ok()) return slot;
  if (entry.is_folder()) {
    if (Status header = folder_header_status(entry); !header.ok()) return header;
  }
  const NewName name = make_name(new_name);
  rename_in_model(image, entry, new_name, name);
  write_entry_name(image, entry, name);
  if (entry.is_folder()) {
    uint8_t buffer[kBlockSize];
    read_block(image, entry.key_pointer_block, buffer);
    // Its key block holds a subdirectory header (checked above): the storage type stays.
    encode_folder_header_name(buffer, name.stored, name.lowercase);
    image.write_block(entry.key_pointer_block, buffer);
  }
  return Change::kDone;
}

Outcome<Change> Volume::rename_volume(const std::string& new_name, const ProdosDateTime& now) {
  Volume& image = *this;
  if (!check_prodos_name(new_name)) return Status(Problem::kInvalidName, new_name);
  VolumeHeader& header = VolumeState::header(image);
  if (new_name == header.volume_name_case) return Change::kNothing;
  const NewName name = make_name(new_name);

  header.name_length = name.length;
  header.volume_name = name.stored;
  header.volume_name_case = new_name;
  header.lowercase = name.lowercase;
  header.volume_modification_date = decode_date(now.date);
  header.volume_modification_time = decode_time(now.time);
  // The root of every path.
  FileEntry& root = image.volume_directory();
  root.name_length = name.length;
  root.file_name = name.stored;
  root.file_name_case = new_name;
  root.lowercase = name.lowercase;

  uint8_t buffer[kBlockSize];
  read_block(image, kVolumeKeyBlock, buffer);
  encode_volume_name(buffer, name.stored, name.lowercase);
  encode_volume_modification(buffer, now.date, now.time);
  image.write_block(kVolumeKeyBlock, buffer);
  return Change::kDone;
}

}  // namespace prodisk
