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
#include "prodos/names.h"
#include "prodos/tree.h"

namespace prodisk {

namespace {

inline constexpr int kPiecesPerIndexBlock = 256;
inline constexpr std::string_view kFileInformationSuffix = "_FileInformation.txt";

using Block = std::array<uint8_t, kBlockSize>;

// The bytes of a fork: `length` bytes of `bytes` (none: an empty fork).
std::span<const uint8_t> fork_bytes(const std::optional<std::vector<uint8_t>>& bytes, int length) {
  if (!bytes || length <= 0) return {};
  return std::span<const uint8_t>(*bytes).first(
      std::min(bytes->size(), static_cast<size_t>(length)));
}

std::span<const uint8_t> data_fork(const FileData& record) {
  return fork_bytes(record.data, record.data_length);
}

std::span<const uint8_t> resource_fork(const FileData& record) {
  return fork_bytes(record.resource, record.resource_length);
}

int piece_count(std::span<const uint8_t> fork) {
  return div_round_up(static_cast<int>(fork.size()), kBlockSize);
}

std::span<const uint8_t> piece(std::span<const uint8_t> fork, int number) {
  size_t start = static_cast<size_t>(number) * kBlockSize;
  if (start >= fork.size()) return {};
  return fork.subspan(start, std::min<size_t>(kBlockSize, fork.size() - start));
}

bool piece_is_empty(std::span<const uint8_t> fork, int number) {
  std::span<const uint8_t> bytes = piece(fork, number);
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Whether piece `number` of a sapling or tree fork gets a data block: every piece holding a
// non-zero byte, and always the first one.
bool piece_has_block(std::span<const uint8_t> fork, int number) {
  return number == 0 || !piece_is_empty(fork, number);
}

struct ForkPlan {
  int storage_type = storage::kSeedling;
  int nb_piece = 0;
  int nb_full_piece = 0;
  int all_empty = 0;
  int nb_index_block = 0;
};

ForkPlan plan_fork(std::span<const uint8_t> fork) {
  ForkPlan plan;
  plan.nb_piece = piece_count(fork);
  for (int p = 0; p < plan.nb_piece; ++p) {
    if (!piece_is_empty(fork, p)) plan.nb_full_piece++;
  }
  if (plan.nb_full_piece == 0) {
    plan.nb_full_piece = 1;
    plan.all_empty = 1;
  }
  if (plan.nb_piece <= 1 || plan.all_empty == 1) {
    plan.storage_type = storage::kSeedling;
    plan.nb_index_block = 0;
  } else {
    if (plan.nb_piece <= kPiecesPerIndexBlock) {
      plan.storage_type = storage::kSapling;
      plan.nb_index_block = 1;
    } else {
      plan.storage_type = storage::kTree;
      plan.nb_index_block = div_round_up(plan.nb_piece, kPiecesPerIndexBlock) + 1;
    }
    // The first piece of a sapling or tree always has a block, even when it is zeros.
    if (piece_is_empty(fork, 0)) plan.nb_full_piece++;
  }
  return plan;
}

std::vector<int>& block_list(FileData& record, int is_data) {
  return is_data == 1 ? record.tab_data_fork_block : record.tab_resource_fork_block;
}

void set_index_entry(Block& index, int position, int block) {
  index[static_cast<size_t>(position)] = static_cast<uint8_t>(block & 0xFF);
  index[static_cast<size_t>(kPiecesPerIndexBlock + position)] =
      static_cast<uint8_t>((block >> 8) & 0xFF);
}

// Writes piece `number` of the fork into `block`, padded with zeros.
void write_piece(ProdosImage& image, std::span<const uint8_t> fork, int number, int block) {
  Block buffer{};
  std::span<const uint8_t> bytes = piece(fork, number);
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  write_block(image, block, buffer.data());
}

// A long run of new data blocks is about to be written: the image gets that memory ready at once.
void prepare_data_run(ProdosImage& image, const std::vector<int>& blocks) {
  if (blocks.size() < 64) return;
  int first = blocks.front();
  int last = blocks.back();
  if (last - first + 1 != static_cast<int>(blocks.size()) || !image.valid_block(first) ||
      !image.valid_block(last)) {
    return;
  }
  image.block_data.prepare_for_writing(static_cast<size_t>(first) * kBlockSize,
                                       blocks.size() * kBlockSize);
}

int write_fork(Context& ctx, ProdosImage& image, FileData& record, std::span<const uint8_t> fork,
               int storage_type, int all_empty, int nb_full_piece, int nb_index_block,
               int is_data) {
  switch (storage_type) {
    case storage::kSeedling:
      return write_seedling_fork(ctx, image, record, fork, all_empty, is_data);
    case storage::kSapling:
      return write_sapling_fork(ctx, image, record, fork, nb_full_piece, is_data);
    case storage::kTree:
      return write_tree_fork(ctx, image, record, fork, nb_full_piece, nb_index_block, is_data);
    default:
      return 0;
  }
}

// Ends with "/" or, on hosts that use another separator, with that separator.
bool ends_with_folder_separator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || is_host_separator(path.back()));
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() &&
         compare_nocase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

}  // namespace

int compute_file_blocks(FileData& record) {
  ForkPlan data = plan_fork(data_fork(record));
  record.nb_data_piece = data.nb_piece;
  record.nb_data_full_piece = data.nb_full_piece;
  record.data_all_empty = data.all_empty;
  record.data_storage_type = data.storage_type;
  record.nb_data_index_block = data.nb_index_block;

  ForkPlan resource;
  if (record.has_resource == 1) {
    resource = plan_fork(resource_fork(record));
  } else {
    resource.storage_type = 0;
    resource.nb_full_piece = 0;
  }
  record.nb_resource_piece = resource.nb_piece;
  record.nb_resource_full_piece = resource.nb_full_piece;
  record.resource_all_empty = resource.all_empty;
  record.resource_storage_type = resource.storage_type;
  record.nb_resource_index_block = resource.nb_index_block;

  int data_blocks = record.nb_data_full_piece + record.nb_data_index_block;
  int resource_blocks = record.nb_resource_full_piece + record.nb_resource_index_block;
  if (record.has_resource == 1) {
    record.storage_type = storage::kExtended;
    record.blocks_used = data_blocks + resource_blocks + 1;
  } else {
    record.storage_type = record.data_storage_type;
    record.blocks_used = data_blocks;
  }

  try {
    record.tab_data_fork_block.clear();
    record.tab_data_fork_block.reserve(static_cast<size_t>(data_blocks) + 1);
    record.tab_resource_fork_block.clear();
    record.tab_resource_fork_block.reserve(static_cast<size_t>(resource_blocks) + 1);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int write_seedling_fork(Context& ctx, ProdosImage& image, FileData& record,
                        std::span<const uint8_t> fork, int all_empty, int is_data) {
  std::optional<std::vector<int>> key = allocate_free_blocks(ctx, image, 1);
  if (!key) return 0;
  std::vector<int>& list = block_list(record, is_data);
  list.push_back(key->front());

  Block buffer{};
  if (all_empty == 0) {
    std::span<const uint8_t> bytes = piece(fork, 0);
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  }
  write_block(image, key->front(), buffer.data());
  return key->front();
}

int write_sapling_fork(Context& ctx, ProdosImage& image, FileData& record,
                       std::span<const uint8_t> fork, int nb_full_piece, int is_data) {
  std::vector<int>& list = block_list(record, is_data);
  std::optional<std::vector<int>> key = allocate_free_blocks(ctx, image, 1);
  if (!key) return 0;
  list.push_back(key->front());
  std::optional<std::vector<int>> data = allocate_free_blocks(ctx, image, nb_full_piece);
  if (!data) return 0;
  list.insert(list.end(), data->begin(), data->end());
  prepare_data_run(image, *data);

  Block index{};
  size_t next = 0;
  int nb_piece = std::min(piece_count(fork), kPiecesPerIndexBlock);
  for (int p = 0; p < nb_piece && next < data->size(); ++p) {
    if (!piece_has_block(fork, p)) continue;
    int block = (*data)[next++];
    set_index_entry(index, p, block);
    write_piece(image, fork, p, block);
  }
  write_block(image, key->front(), index.data());
  return key->front();
}

int write_tree_fork(Context& ctx, ProdosImage& image, FileData& record,
                    std::span<const uint8_t> fork, int nb_full_piece, int nb_index_block,
                    int is_data) {
  std::vector<int>& list = block_list(record, is_data);
  std::optional<std::vector<int>> master = allocate_free_blocks(ctx, image, 1);
  if (!master) return 0;
  list.push_back(master->front());
  std::optional<std::vector<int>> indexes = allocate_free_blocks(ctx, image, nb_index_block - 1);
  if (!indexes) return 0;
  list.insert(list.end(), indexes->begin(), indexes->end());

  Block master_index{};
  for (size_t k = 0; k < indexes->size() && k < static_cast<size_t>(kPiecesPerIndexBlock); ++k) {
    set_index_entry(master_index, static_cast<int>(k), (*indexes)[k]);
  }
  write_block(image, master->front(), master_index.data());

  std::optional<std::vector<int>> data = allocate_free_blocks(ctx, image, nb_full_piece);
  if (!data) return 0;
  list.insert(list.end(), data->begin(), data->end());
  prepare_data_run(image, *data);

  int nb_piece =
      std::min(piece_count(fork), static_cast<int>(indexes->size()) * kPiecesPerIndexBlock);
  Block index{};
  size_t next = 0;
  for (int p = 0; p < nb_piece; ++p) {
    int position = p % kPiecesPerIndexBlock;
    if (piece_has_block(fork, p) && next < data->size()) {
      int block = (*data)[next++];
      set_index_entry(index, position, block);
      write_piece(image, fork, p, block);
    }
    if (position == kPiecesPerIndexBlock - 1) {
      write_block(image, (*indexes)[static_cast<size_t>(p / kPiecesPerIndexBlock)], index.data());
      index.fill(0);
    }
  }
  if (nb_piece % kPiecesPerIndexBlock != 0) {
    write_block(image, (*indexes)[static_cast<size_t>(nb_piece / kPiecesPerIndexBlock)],
                index.data());
  }
  return master->front();
}

int write_file_contents(Context& ctx, ProdosImage& image, FileData& record) {
  // When an allocation fails part way (the free count of a damaged volume may promise blocks
  // that cannot be handed out), the blocks already taken go back, so that a command that writes
  // the image despite the failure (ADDFOLDER) leaves none of them in use.
  std::vector<int> extended_block;
  auto fail = [&]() {
    std::vector<int> taken = record.tab_data_fork_block;
    taken.insert(taken.end(), record.tab_resource_fork_block.begin(),
                 record.tab_resource_fork_block.end());
    taken.insert(taken.end(), extended_block.begin(), extended_block.end());
    release_blocks(image, taken);
    record.tab_data_fork_block.clear();
    record.tab_resource_fork_block.clear();
    return 0;
  };
  if (record.has_resource != 1) {
    int key =
        write_fork(ctx, image, record, data_fork(record), record.data_storage_type,
                   record.data_all_empty, record.nb_data_full_piece, record.nb_data_index_block, 1);
    return key != 0 ? key : fail();
  }

  std::optional<std::vector<int>> extended = allocate_free_blocks(ctx, image, 1);
  if (!extended) return 0;
  extended_block = *extended;
  int data_key =
      write_fork(ctx, image, record, data_fork(record), record.data_storage_type,
                 record.data_all_empty, record.nb_data_full_piece, record.nb_data_index_block, 1);
  if (data_key == 0) return fail();
  int resource_key = write_fork(ctx, image, record, resource_fork(record),
                                record.resource_storage_type, record.resource_all_empty,
                                record.nb_resource_full_piece, record.nb_resource_index_block, 0);
  if (resource_key == 0) return fail();

  namespace x = extended_field;
  Block key{};
  key[x::kDataStorage] = static_cast<uint8_t>(record.data_storage_type);
  write_le16(key.data(), x::kDataKey, static_cast<unsigned>(data_key));
  write_le16(key.data(), x::kDataBlocksUsed,
             static_cast<unsigned>(record.nb_data_full_piece + record.nb_data_index_block));
  write_le24(key.data(), x::kDataEof, static_cast<unsigned>(record.data_length));
  std::memcpy(key.data() + x::kFinderInfo1, record.folder_info1.data(), record.folder_info1.size());
  std::memcpy(key.data() + x::kFinderInfo2, record.folder_info2.data(), record.folder_info2.size());
  key[x::kResourceStorage] = static_cast<uint8_t>(record.resource_storage_type);
  write_le16(key.data(), x::kResourceKey, static_cast<unsigned>(resource_key));
  write_le16(key.data(), x::kResourceBlocksUsed,
             static_cast<unsigned>(record.nb_resource_full_piece + record.nb_resource_index_block));
  write_le24(key.data(), x::kResourceEof, static_cast<unsigned>(record.resource_length));
  write_block(image, extended->front(), key.data());
  return extended->front();
}

void write_file_entry(ProdosImage& image, const FileData& record, int key_block,
                      const FileEntry* folder, const EntrySlot& slot) {
  namespace f = entry_field;
  if (slot.entry_offset < 4 || slot.entry_offset + kEntryLength > kBlockSize) return;
  Block block{};
  read_block(image, slot.block, block.data());
  uint8_t* entry = block.data() + slot.entry_offset;
  size_t name_length = std::min(record.file_name.size(), static_cast<size_t>(kMaxNameLength));
  entry[f::kStorageAndLength] =
      static_cast<uint8_t>(((record.storage_type & 0x0F) << 4) | static_cast<int>(name_length));
  std::memcpy(entry + f::kName, record.file_name.data(), name_length);
  entry[f::kFileType] = record.file_type;
  write_le16(entry, f::kKeyPointer, static_cast<unsigned>(key_block));
  write_le16(entry, f::kBlocksUsed, static_cast<unsigned>(record.blocks_used));
  write_le24(entry, f::kEof,
             record.storage_type == storage::kExtended ? static_cast<unsigned>(kBlockSize)
                                                       : static_cast<unsigned>(record.data_length));
  write_le16(entry, f::kCreationDate, record.creation_date);
  write_le16(entry, f::kCreationTime, record.creation_time);
  write_le16(entry, f::kLowercase, record.lowercase);
  entry[f::kAccess] = record.access;
  write_le16(entry, f::kAuxType, record.file_aux_type);
  write_le16(entry, f::kModificationDate, record.modification_date);
  write_le16(entry, f::kModificationTime, record.modification_time);
  write_le16(
      entry, f::kHeaderPointer,
      static_cast<unsigned>(folder != nullptr ? folder->key_pointer_block : kVolumeKeyBlock));
  write_block(image, slot.block, block.data());
  change_file_count(image, slot.key_block, 1);
}

int register_file_entry(Context& ctx, ProdosImage& image, FileEntry* folder,
                        const EntrySlot& slot) {
  if (slot.entry_offset < 4 || slot.entry_offset + kEntryLength > kBlockSize) return 1;
  try {
    Block block{};
    read_block(image, slot.block, block.data());
    std::string parent_path =
        folder != nullptr ? folder->file_path : "/" + image.volume_header.volume_name_case;
    std::unique_ptr<FileEntry> entry =
        decode_file_entry(image, parent_path, block.data() + slot.entry_offset);
    if (!entry) return 1;
    entry->depth = folder != nullptr ? folder->depth + 1 : 1;
    entry->block_location = slot.block;
    entry->entry_offset = slot.entry_offset;
    entry->parent_folder = folder;
    FileEntry* kept = ctx.registry.append(std::move(entry));
    update_child_table(kChildAdd, folder != nullptr ? folder->tab_child_file : image.tab_root_file,
                       kept);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int add_file(Context& ctx, ProdosImage& image, const std::string& host_file_path,
             const std::string& prodos_folder_path, int update) {
  return add_file(ctx, image, host_file_path, prodos_folder_path, update, nullptr);
}

int add_file(Context& ctx, ProdosImage& image, const std::string& host_file_path,
             const std::string& prodos_folder_path, int update, SidecarReaders* sidecars,
             SlotCursors* slots) {
  std::unique_ptr<FileData> record = load_host_file(ctx, host_file_path, sidecars);
  if (!record) return 1;
  auto fail = [&image]() {
    image.nb_add_error++;
    return 1;
  };

  if (!check_prodos_name(record->file_name)) {
    ctx.out.print("  Error : Invalid Prodos File name '%s'.\n", record->file_name.c_str());
    return fail();
  }

  long long data_size = record->data ? static_cast<long long>(record->data->size()) : 0;
  long long resource_size = record->resource ? static_cast<long long>(record->resource->size()) : 0;
  if (data_size >= kMaxFileSize || resource_size >= kMaxFileSize ||
      data_size + resource_size > kMaxFileSize) {
    ctx.out.print("  Error : Invalid Prodos File size '%lld' bytes (limit is 16 MB).\n",
                  data_size + resource_size);
    return fail();
  }

  if (compute_file_blocks(*record) != 0) {
    ctx.out.print("  Error : Impossible to allocate memory.\n");
    return fail();
  }

  auto enough_space = [&]() {
    if (record->blocks_used <= image.nb_free_block) return true;
    ctx.out.print(
        "  Error : No enough space in the image : '%d' bytes required ('%d' bytes available).\n",
        record->blocks_used * kBlockSize, image.nb_free_block * kBlockSize);
    return false;
  };
  if (!enough_space()) return fail();

  bool is_root = false;
  FileEntry* folder = create_folder_path(ctx, image, prodos_folder_path, true, is_root);
  if (folder == nullptr && !is_root) return fail();

  const std::vector<FileEntry*>& files =
      folder != nullptr ? folder->tab_child_file : image.tab_root_file;
  if (const FileEntry* same = find_child(files, record->file_name_case)) {
    ctx.out.print(
        "  Error : Invalid target location. A file already exist with the same name '%s'.\n",
        same->file_name.c_str());
    return fail();
  }
  const std::vector<FileEntry*>& folders =
      folder != nullptr ? folder->tab_child_folder : image.tab_root_folder;
  if (const FileEntry* same = find_child(folders, record->file_name_case)) {
    ctx.out.print(
        "  Error : Invalid target location. A folder already exist with the same name '%s'.\n",
        same->file_name.c_str());
    return fail();
  }

  std::optional<EntrySlot> slot = find_free_entry_slot(ctx, image, folder, slots);
  if (!slot) return fail();
  if (!enough_space()) return fail();

  int key_block = write_file_contents(ctx, image, *record);
  if (key_block == 0) return fail();
  write_file_entry(image, *record, key_block, folder, *slot);
  if (register_file_entry(ctx, image, folder, *slot) != 0) {
    ctx.out.print("  Error : Impossible to allocate memory.\n");
    return fail();
  }

  record.reset();
  if (update == 1) update_image(ctx, image);
  image.nb_add_file++;
  return 0;
}

void add_folder(Context& ctx, ProdosImage& image, const std::string& host_folder_path,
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
  const int folders_before = image.nb_add_folder;
  bool is_root = false;
  if (create_folder_path(ctx, image, prodos_folder_path, listed, is_root) == nullptr && !is_root) {
    image.nb_add_folder = folders_before;
    image.nb_add_error++;
    return;
  }
  if (!listed) {
    image.nb_add_folder = folders_before;
    ctx.out.print("  Error : Impossible to get files list from location '%s'.\n",
                  host_folder_path.c_str());
    image.nb_add_error++;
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
    image.nb_add_file = 0;
    image.nb_add_folder = 0;
    image.nb_add_error++;
  }
}

}  // namespace prodisk
