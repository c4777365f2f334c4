#include "commands/folders.h"

#include <algorithm>

#include "host/host.h"
#include "prodos/allocation.h"
#include "prodos/bytes.h"
#include "prodos/lookup.h"
#include "prodos/messages.h"
#include "prodos/names.h"
#include "prodos/tree.h"

namespace prodisk {

namespace {

// Access of a new folder: its header, and its entry in its parent.
inline constexpr uint8_t kFolderHeaderAccess = 0xC3;
inline constexpr uint8_t kFolderEntryAccess = 0xE3;
inline constexpr uint8_t kFolderFileType = 0x0F;

// Key block of a new, empty folder: the folder header in its first slot.
void fill_folder_key_block(uint8_t* block, std::string_view stored_name, uint16_t lowercase,
                           ProdosDateTime now, const EntrySlot& slot) {
  std::fill(block, block + kBlockSize, uint8_t{0});
  FolderHeaderFields header;
  header.name = stored_name;
  header.creation_date = now.date;
  header.creation_time = now.time;
  header.lowercase = lowercase;
  header.access = kFolderHeaderAccess;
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
  fields.blocks_used = 1;
  fields.eof = kBlockSize;
  fields.creation_date = now.date;
  fields.creation_time = now.time;
  fields.lowercase = lowercase;
  fields.access = kFolderEntryAccess;
  fields.modification_date = now.date;
  fields.modification_time = now.time;
  fields.header_pointer = header_pointer;
  encode_file_entry(fields, entry);
}

}  // namespace

FileEntry* make_folder(Context& ctx, Volume& image, FileEntry& parent, std::string_view name,
                       bool verbose) {
  std::string typed(name);
  if (!check_prodos_name(name)) {
    ctx.out.print("  Error : Invalid Prodos Folder name '%s'.\n", typed.c_str());
    return nullptr;
  }
  for (const FileEntry* file : parent.tab_child_file) {
    if (compare_nocase(name, file->file_name) == 0) {
      ctx.out.print(
          "  Error : Invalid Prodos Folder name. The name is already used by a File '%s'.\n",
          typed.c_str());
      return nullptr;
    }
  }
  std::string stored_name = to_upper_ascii(name);
  uint16_t lowercase = compute_lowercase_flags(name);
  ProdosDateTime now = get_current_date_time();

  std::optional<EntrySlot> slot = find_free_entry_slot(ctx, image, parent);
  if (!slot) return nullptr;
  std::optional<std::vector<int>> taken = allocate_free_blocks(ctx, image, 1);
  if (!taken) return nullptr;
  int key_block = taken->front();

  uint8_t buffer[kBlockSize];
  fill_folder_key_block(buffer, stored_name, lowercase, now, *slot);
  write_block(image, key_block, buffer);

  read_block(image, slot->block, buffer);
  uint8_t* entry_bytes = buffer + slot->entry_offset;
  fill_folder_entry(entry_bytes, stored_name, lowercase, now, key_block, slot->key_block);
  write_block(image, slot->block, buffer);

  std::unique_ptr<FileEntry> decoded = read_file_entry(image, parent.file_path, entry_bytes);
  if (!decoded) return nullptr;
  decoded->depth = parent.depth + 1;
  decoded->parent_folder = &parent;
  decoded->block_location = slot->block;
  decoded->entry_offset = slot->entry_offset;
  decoded->tab_child_file.clear();
  decoded->tab_child_folder.clear();
  FileEntry* folder = decoded.get();
  image.entries.append_folder(std::move(decoded));

  change_file_count(image, slot->key_block, 1);

  if (update_child_table(kChildAdd, parent.tab_child_folder, folder) != 0) {
    report(ctx.out, Status(Problem::kNoMemory));
    return nullptr;
  }
  if (verbose) ctx.out.print("      + Add Folder : %s\n", folder->file_path.c_str());
  ctx.tallies.nb_add_folder++;
  return folder;
}

FileEntry* create_folder_path(Context& ctx, Volume& image, std::string_view path, bool verbose) {
  std::string normalised;
  if (path.empty() || path.front() != '/') normalised.push_back('/');
  normalised.append(path);
  if (normalised.back() != '/') normalised.push_back('/');

  size_t volume_end = normalised.find('/', 1);
  std::string volume =
      normalised.substr(1, volume_end == std::string::npos ? std::string::npos : volume_end - 1);
  if (volume_end == std::string::npos ||
      compare_nocase(volume, image.volume_header.volume_name) != 0) {
    ctx.out.print("  Error : Invalid Prodos Volume name : %s\n", volume.c_str());
    return nullptr;
  }
  if (normalised.size() == volume_end + 1) return &image.volume_directory;
  // One "/" at either end is optional; any other "//" leaves a folder name empty, and such a
  // path is refused whole rather than cut short at the empty name.
  if (normalised.find("//", volume_end) != std::string::npos) {
    std::string typed(path);
    ctx.out.print("  Error : Invalid Prodos Folder path '%s' : empty folder name.\n",
                  typed.c_str());
    return nullptr;
  }

  // The deepest folder of the path that exists already.
  FileEntry* parent = &image.volume_directory;
  for (size_t slash = normalised.find('/', volume_end + 1); slash != std::string::npos;
       slash = normalised.find('/', slash + 1)) {
    std::string prefix = normalised.substr(0, slash + 1);
    FileEntry* found = find_folder_by_path(ctx, image, prefix.c_str(), 0);
    if (found == nullptr) break;
    parent = found;
  }

  // What follows the parent's own path is made one folder at a time.
  size_t rest_start = parent->is_volume_directory() ? volume_end + 1 : parent->file_path.size() + 1;
  std::string_view rest =
      std::string_view(normalised).substr(std::min(rest_start, normalised.size()));
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    parent = make_folder(ctx, image, *parent, component, verbose);
    if (parent == nullptr) return nullptr;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return parent;
}

void create_folder(Context& ctx, Volume& image, const std::string& path) {
  FileEntry* folder = create_folder_path(ctx, image, path, false);
  if (folder != nullptr && !folder->is_volume_directory()) update_image(ctx, image);
}

}  // namespace prodisk
