#include "commands/add.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "commands/folders.h"
#include "commands/host_file.h"
#include "formats/sidecar.h"
#include "host/host.h"
#include "host/wildcard.h"
#include "prodos/lookup.h"
#include "prodos/messages.h"
#include "prodos/names.h"
#include "prodos/tree.h"

namespace prodisk {

namespace {

inline constexpr std::string_view kFileInformationSuffix = "_FileInformation.txt";

using Block = std::array<uint8_t, kBlockSize>;

// Ends with "/" or, on hosts that use another separator, with that separator.
bool ends_with_folder_separator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || is_host_separator(path.back()));
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() &&
         compare_nocase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

}  // namespace

void write_file_entry(Volume& image, const FileData& record, int key_block, const FileEntry& folder,
                      const EntrySlot& slot) {
  if (slot.entry_offset < 4 || slot.entry_offset + kEntryLength > kBlockSize) return;
  EntryFields fields;
  fields.storage_type = record.storage_type;
  fields.name = record.file_name;
  fields.file_type = record.file_type;
  fields.key_pointer = key_block;
  fields.blocks_used = record.blocks_used;
  // An extended file's entry holds the size of its key block.
  fields.eof = record.storage_type == storage::kExtended ? kBlockSize : record.data_length;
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
  write_block(image, slot.block, block.data());
  change_file_count(image, slot.key_block, 1);
}

int register_file_entry(Volume& image, FileEntry& folder, const EntrySlot& slot) {
  if (slot.entry_offset < 4 || slot.entry_offset + kEntryLength > kBlockSize) return 1;
  try {
    Block block{};
    read_block(image, slot.block, block.data());
    std::unique_ptr<FileEntry> entry =
        read_file_entry(image, folder.file_path, block.data() + slot.entry_offset);
    if (!entry) return 1;
    entry->depth = folder.depth + 1;
    entry->block_location = slot.block;
    entry->entry_offset = slot.entry_offset;
    entry->parent_folder = &folder;
    FileEntry* kept = image.entries.append(std::move(entry));
    update_child_table(kChildAdd, folder.tab_child_file, kept);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int add_file(Context& ctx, Volume& image, const std::string& host_file_path,
             const std::string& prodos_folder_path, int update) {
  return add_file(ctx, image, host_file_path, prodos_folder_path, update, nullptr);
}

int add_file(Context& ctx, Volume& image, const std::string& host_file_path,
             const std::string& prodos_folder_path, int update, SidecarReaders* sidecars,
             SlotCursors* slots) {
  std::unique_ptr<FileData> record = load_host_file(ctx, host_file_path, sidecars);
  if (!record) return 1;
  auto fail = [&ctx]() {
    ctx.tallies.nb_add_error++;
    return 1;
  };

  if (!check_prodos_name(record->file_name)) {
    ctx.out.print("  Error : Invalid Prodos File name '%s'.\n", record->file_name.c_str());
    return fail();
  }

  long long data_size = record->data_size();
  long long resource_size = record->resource ? static_cast<long long>(record->resource->size()) : 0;
  if (data_size >= kMaxFileSize || resource_size >= kMaxFileSize ||
      data_size + resource_size > kMaxFileSize) {
    ctx.out.print("  Error : Invalid Prodos File size '%lld' bytes (limit is 16 MB).\n",
                  data_size + resource_size);
    return fail();
  }

  if (compute_file_blocks(*record) != 0) {
    report(ctx.out, Status(Problem::kNoMemory));
    return fail();
  }

  auto enough_space = [&]() {
    if (record->blocks_used <= image.bitmap.free_count()) return true;
    ctx.out.print(
        "  Error : No enough space in the image : '%d' bytes required ('%d' bytes available).\n",
        record->blocks_used * kBlockSize, image.bitmap.free_count() * kBlockSize);
    return false;
  };
  if (!enough_space()) return fail();

  FileEntry* folder = create_folder_path(ctx, image, prodos_folder_path, true);
  if (folder == nullptr) return fail();

  if (report_name_clash(ctx, *folder, record->file_name_case)) return fail();

  std::optional<EntrySlot> slot = find_free_entry_slot(ctx, image, *folder, slots);
  if (!slot) return fail();
  if (!enough_space()) return fail();

  int key_block = write_file_contents(ctx, image, *record);
  if (key_block == 0) return fail();
  write_file_entry(image, *record, key_block, *folder, *slot);
  if (register_file_entry(image, *folder, *slot) != 0) {
    report(ctx.out, Status(Problem::kNoMemory));
    return fail();
  }

  record.reset();
  if (update == 1) update_image(ctx, image);
  ctx.tallies.nb_add_file++;
  return 0;
}

void add_folder(Context& ctx, Volume& image, const std::string& host_folder_path,
                const std::string& prodos_folder_path) {
  std::string pattern = host_folder_path;
  if (!pattern.empty() && !ends_with_folder_separator(pattern)) pattern += kHostSeparator;
  pattern += '*';
  // Each file goes below the target where it lies below the walked folder: the host folder
  // itself, or with a "*" in it the folder before that "*".
  const std::string prefix = wildcard_folder(pattern);

  // The host files are listed first, so that a run that stops before writing neither
  // announces nor counts the target folders it made in memory.
  std::optional<std::vector<std::string>> paths = get_host_file_list(pattern);
  const bool listed = paths && !paths->empty();
  const int folders_before = ctx.tallies.nb_add_folder;
  if (create_folder_path(ctx, image, prodos_folder_path, listed) == nullptr) {
    ctx.tallies.nb_add_folder = folders_before;
    ctx.tallies.nb_add_error++;
    return;
  }
  if (!listed) {
    ctx.tallies.nb_add_folder = folders_before;
    ctx.out.print("  Error : Impossible to get files list from location '%s'.\n",
                  host_folder_path.c_str());
    ctx.tallies.nb_add_error++;
    return;
  }

  SidecarReaders sidecars;
  SlotCursors slots;  // nothing below frees a slot: each search goes on from the last one
  for (const std::string& path : *paths) {
    if (ends_with_nocase(path, kResourceForkSuffix)) continue;
    if (ends_with_nocase(path, kFileInformationSuffix)) continue;

    std::string target = prodos_folder_path;
    if (target.empty() || target.back() != '/') target += '/';
    target += path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    std::replace(target.begin(), target.end(), kHostSeparator, '/');
    ctx.out.print("      o Add File   : %s\n", target.c_str());

    target.resize(target.rfind('/') + 1);
    add_file(ctx, image, path, target, 0, &sidecars, &slots);
  }
  paths.reset();
  if (update_image(ctx, image) != 0) {
    // Nothing reached the image: no file or folder was added after all.
    ctx.tallies.nb_add_file = 0;
    ctx.tallies.nb_add_folder = 0;
    ctx.tallies.nb_add_error++;
  }
}

}  // namespace prodisk
