#include "prodos/tree.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "prodos/directory_chain.h"
#include "prodos/file_data.h"
#include "prodos/volume_state.h"

namespace prodisk {

namespace {

// Walks one directory chain from `key_block`, decoding every live entry. The chain follows the
// one rule of DirectoryChain with the flags of the whole load (`visited`), so looping links and
// folders that lead back to an enclosing directory end the walk. Entries never overlap: an entry
// length below 39 steps 39 bytes, so a block yields at most 13 entries whatever its header says.
template <typename OnEntry>
void walk_directory(const Volume& image, int key_block, int entry_length, int entries_per_block,
                    VisitedBlocks& visited, OnEntry on_entry) {
  int position = kFirstEntryOffset;
  int slots = entries_per_block - 1;
  for (DirectoryChain chain(image, visited, key_block); !chain.ended(); chain.next()) {
    const uint8_t* block = chain.bytes();
    for (int slot = 0; slot < slots; ++slot) {
      if (position + kEntryLength > kBlockSize) break;
      on_entry(chain.block(), position, block + position);
      if (entry_length <= 0) break;
      position += std::max(entry_length, kEntryLength);
    }
    position = 4;
    slots = entries_per_block;
  }
}

// Pieces (512-byte parts of a fork's size, each a table entry while the fork is walked) of the
// largest fork, as entry_pieces counts them.
constexpr long long kMostPiecesOfAFork = kMaxFileSize / kBlockSize + 2;

// What one load may take, so that a hostile volume can make it neither slow nor large. A sound
// volume has at most one entry per block (every file and folder has a key block of its own),
// lists each block once, and has at most one fork's pieces per block: a file of one block may
// be a seedling of 16 MB whose pieces past the first are sparse, an extended file takes at
// least three blocks for its two forks, and a folder has a piece per block. Past any bound the
// rest of the volume is left out of the tree, after one message.
struct LoadBudget {
  explicit LoadBudget(const Volume& image)
      : entries(2LL * image.block_count() + 1024),
        pieces(kMostPiecesOfAFork * image.block_count() + (1LL << 21)),
        blocks(4LL * image.block_count() + (1LL << 17)) {}

  long long entries;
  long long pieces;
  long long blocks;
  bool reported = false;
};

// Pieces that building the block lists of the entry at `bytes` walks.
long long entry_pieces(const Volume& image, const uint8_t* bytes) {
  auto fork_pieces = [](int storage_type, long long size) -> long long {
    if (storage_type < storage::kSeedling || storage_type > storage::kTree) return 0;
    return size / kBlockSize + 2;
  };
  int storage_type = bytes[entry_field::kStorageAndLength] >> 4;
  switch (storage_type) {
    case storage::kExtended: {
      uint8_t block[kBlockSize];
      read_block(image, static_cast<int>(read_le16(bytes, entry_field::kKeyPointer)), block);
      const ExtendedKeyBlock key = decode_extended_key_block(block);
      return fork_pieces(key.data.storage_type, key.data.eof) +
             fork_pieces(key.resource.storage_type, key.resource.eof);
    }
    case storage::kFolder:
      return read_le16(bytes, entry_field::kBlocksUsed);
    default:
      return fork_pieces(storage_type, read_le24(bytes, entry_field::kEof));
  }
}

// decode_file_entry within the budget of the load; nullptr for a free slot or past the budget.
std::unique_ptr<FileEntry> decode_within_budget(std::vector<Status>& notes, const Volume& image,
                                                LoadBudget& budget, const uint8_t* bytes) {
  if ((bytes[entry_field::kStorageAndLength] >> 4) == storage::kDeleted) return nullptr;
  auto refuse = [&]() -> std::unique_ptr<FileEntry> {
    if (!budget.reported) {
      notes.push_back(Status(Problem::kOverLoadBudget));
      budget.reported = true;
    }
    return nullptr;
  };
  long long pieces = entry_pieces(image, bytes);
  if (budget.entries <= 0 || pieces > budget.pieces) return refuse();
  std::unique_ptr<FileEntry> entry = read_file_entry(image, bytes);
  if (!entry) return nullptr;
  long long blocks = static_cast<long long>(entry->tab_used_block.size());
  if (blocks > budget.blocks) return refuse();
  budget.entries -= 1;
  budget.pieces -= pieces;
  budget.blocks -= blocks;
  return entry;
}

void sort_entries(std::vector<FileEntry*>& table) {
  // Entries that already lie in name order (ADDFOLDER adds a host folder's files so) take one
  // comparison each to check; the sort takes several, and a buffer.
  if (std::is_sorted(table.begin(), table.end(), compare_entry_name)) return;
  std::stable_sort(table.begin(), table.end(), compare_entry_name);
}

// Keeps a decoded entry found at (block, offset): appends it to the volume's entries and returns
// it, or nullptr for a free slot.
FileEntry* keep_entry(Volume& image, std::unique_ptr<FileEntry> entry, int block, int offset,
                      int depth, FileEntry* parent) {
  if (!entry || entry->storage_type == storage::kDeleted) return nullptr;
  entry->depth = depth;
  entry->block_location = block;
  entry->entry_offset = offset;
  entry->parent_folder = parent;
  return VolumeState::entries(image).append(std::move(entry));
}

void collect(FileEntry* kept, std::vector<FileEntry*>& files, std::vector<FileEntry*>& folders) {
  if (kept == nullptr) return;
  (kept->is_folder() ? folders : files).push_back(kept);
}

void load_folder_walk(std::vector<Status>& notes, Volume& image, FileEntry& folder,
                      VisitedBlocks& visited, LoadBudget& budget) {
  int key = folder.key_pointer_block;
  if (key == 0) return;
  uint8_t block[kBlockSize];
  read_block(image, key, block);
  DirectoryHeader header = decode_directory_header(block);
  std::vector<FileEntry*> files;
  std::vector<FileEntry*> folders;
  walk_directory(image, key, header.entry_length, header.entries_per_block, visited,
                 [&](int current, int position, const uint8_t* bytes) {
                   collect(keep_entry(image, decode_within_budget(notes, image, budget, bytes),
                                      current, position, folder.depth + 1, &folder),
                           files, folders);
                 });
  sort_entries(files);
  sort_entries(folders);
  folder.tab_child_file = std::move(files);
  folder.tab_child_folder = std::move(folders);
}

}  // namespace

void load_volume_tree(Volume& image, std::vector<Status>& notes) {
  // Shared by every directory walk of the load.
  VisitedBlocks visited = chain_flags(image);
  LoadBudget budget(image);
  FileEntry& root = image.volume_directory();
  root = FileEntry();
  root.volume_directory = true;
  root.storage_type = storage::kVolumeHeader;
  root.name_length = image.header().name_length;
  root.file_name = image.header().volume_name;
  root.file_name_case = image.header().volume_name_case;
  root.lowercase = image.header().lowercase;
  root.key_pointer_block = kVolumeKeyBlock;
  root.depth = 0;
  std::vector<FileEntry*> files;
  std::vector<FileEntry*> folders;
  walk_directory(image, kVolumeKeyBlock, image.header().entry_length,
                 image.header().entries_per_block, visited,
                 [&](int current, int position, const uint8_t* bytes) {
                   collect(keep_entry(image, decode_within_budget(notes, image, budget, bytes),
                                      current, position, 1, &root),
                           files, folders);
                 });
  sort_entries(files);
  sort_entries(folders);
  root.tab_child_file = std::move(files);
  root.tab_child_folder = std::move(folders);

  // Breadth first: folders found while walking are appended to the list and walked in turn.
  // Folders nested deeper than any ProDOS path reaches are listed but not read: on a hostile
  // volume every level makes every path below it longer, and the paths would grow with the
  // square of the depth.
  bool too_deep_reported = false;
  for (int k = 1; k <= image.entries().nb_folder_entry(); ++k) {
    FileEntry* folder = image.entries().folder_at(k);
    if (folder->depth >= kMaxFolderDepth) {
      if (!too_deep_reported) {
        notes.push_back(Status(Problem::kTooDeep, {}, kMaxFolderDepth));
        too_deep_reported = true;
      }
      VolumeState::partly_read(image) = true;
    } else {
      load_folder_walk(notes, image, *folder, visited, budget);
    }
  }
  if (budget.reported) VolumeState::partly_read(image) = true;
}

void load_bitmap(Volume& image) {
  std::vector<uint8_t> flags(static_cast<size_t>(std::max(image.block_count(), 0)), 0);
  uint8_t block[kBlockSize];
  // Only the volume's blocks have bits: the bitmap ends where the volume does.
  const int nb_volume_block = std::min(image.block_count(), image.volume_blocks());
  for (int b = 0; b < nb_volume_block; ++b) {
    const BitmapBit bit = bitmap_bit(b);
    if (b % kBlocksPerBitmapBlock == 0) {
      read_block(image, image.header().bitmap_pointer_block + bit.bitmap_block, block);
    }
    flags[static_cast<size_t>(b)] = (block[bit.byte] & bit.mask) != 0 ? 1 : 0;
  }
  // Blocks of the file past the volume's end are never free.
  VolumeState::bitmap(image).assign(std::move(flags), nb_volume_block);
}

std::vector<int> get_folder_blocks(const Volume& image, const FileEntry& folder) {
  std::vector<int> blocks;
  if (folder.blocks_used <= 0 || folder.key_pointer_block == 0) return blocks;
  VisitedBlocks visited = chain_flags(image);
  DirectoryChain chain(image, visited, folder.key_pointer_block);
  for (; !chain.ended() && static_cast<int>(blocks.size()) < folder.blocks_used; chain.next()) {
    blocks.push_back(chain.block());
  }
  // A key block or link that names a block outside the volume is listed, so that the volume
  // check reports it; the chain ends there all the same.
  if (chain.end() == DirectoryChain::End::kOutside &&
      static_cast<int>(blocks.size()) < folder.blocks_used) {
    blocks.push_back(blocks.empty()
                         ? folder.key_pointer_block
                         : static_cast<int>(read_le16(image.block(blocks.back()), kDirNext)));
  }
  return blocks;
}

namespace {

struct ForkBlocks {
  int data_blocks = 0;   // data blocks the key and index blocks name
  int index_blocks = 0;  // the key block of a sapling or tree, and the index blocks it names
  int sparse = 0;        // pieces below the end of file without a block
};

// One fork of a seedling, sapling or tree layout: its data blocks in piece order, then its index
// blocks, appended to `used`. The counts come from the blocks that exist, not from the entry's
// blocks-used field, which a sparse tree written elsewhere need not match piece for piece.
ForkBlocks fork_blocks(const Volume& image, int storage_type, int key, int size,
                       std::vector<int>& used) {
  ForkBlocks result;
  // A sapling or tree holds its key block even when empty.
  if ((storage_type == storage::kSapling || storage_type == storage::kTree) && key != 0) {
    result.index_blocks = 1;
  }
  std::array<int, kPointersPerIndexBlock + 1> index;  // the first nb_index are set
  size_t nb_index = 0;
  // Room for a small file's blocks at once; what a damaged entry claims is not trusted further.
  used.reserve(used.size() + static_cast<size_t>(
                                 std::clamp(fork_piece_count(storage_type, key, size) + 1, 0, 64)));
  visit_fork_blocks(
      image, storage_type, key, size,
      [&](int, int block) {
        if (block != 0) {
          used.push_back(block);
          ++result.data_blocks;
        } else {
          ++result.sparse;
        }
      },
      [&](int block) { index[nb_index++] = block; });
  for (size_t k = 0; k < nb_index; ++k) {
    if (index[k] != 0) used.push_back(index[k]);
  }
  // The key block is counted above; the master index names the others.
  if (nb_index > 1) result.index_blocks += static_cast<int>(nb_index) - 1;
  return result;
}

bool is_fork_storage(int storage_type) {
  return storage_type >= storage::kSeedling && storage_type <= storage::kTree;
}

}  // namespace

int build_block_lists(const Volume& image, FileEntry& entry) {
  switch (entry.storage_type) {
    case storage::kDeleted:
      entry.data_size = entry.data_block = entry.resource_size = entry.resource_block = 0;
      entry.tab_used_block.clear();
      return 0;
    case storage::kSeedling:
    case storage::kSapling:
    case storage::kTree: {
      entry.data_size = entry.eof_location;
      entry.resource_size = 0;
      entry.resource_block = 0;
      entry.tab_used_block.clear();
      ForkBlocks fork = fork_blocks(image, entry.storage_type, entry.key_pointer_block,
                                    entry.eof_location, entry.tab_used_block);
      entry.index_block = fork.index_blocks;
      entry.data_block = fork.data_blocks;
      entry.sparse_block += fork.sparse;
      return 0;
    }
    case storage::kExtended: {
      uint8_t block[kBlockSize];
      read_block(image, entry.key_pointer_block, block);
      const ExtendedKeyBlock key = decode_extended_key_block(block);
      entry.data_size = key.data.eof;
      entry.resource_size = key.resource.eof;
      entry.tab_used_block.clear();
      entry.tab_used_block.push_back(entry.key_pointer_block);
      // A fork whose storage type is not seedling, sapling or tree contributes nothing.
      auto add_fork = [&](const ForkFields& fields, int& data_blocks) {
        if (!is_fork_storage(fields.storage_type)) return;
        ForkBlocks fork = fork_blocks(image, fields.storage_type, fields.key_block, fields.eof,
                                      entry.tab_used_block);
        data_blocks = fork.data_blocks;
        entry.index_block += fork.index_blocks;
        entry.sparse_block += fork.sparse;
      };
      add_fork(key.data, entry.data_block);
      add_fork(key.resource, entry.resource_block);
      return 0;
    }
    case storage::kFolder:
      entry.data_size = entry.data_block = entry.resource_size = entry.resource_block = 0;
      entry.tab_used_block = get_folder_blocks(image, entry);
      return 0;
    default:
      return 0;
  }
}

std::unique_ptr<FileEntry> read_file_entry(const Volume& image, const uint8_t* bytes) {
  std::unique_ptr<FileEntry> entry = decode_file_entry(bytes);
  if (build_block_lists(image, *entry) != 0) return nullptr;
  return entry;
}

namespace {

// Visits `root` and every folder below it, without recursion (a hostile volume may nest deep).
template <typename Visit>
void for_each_folder(FileEntry& root, Visit visit) {
  std::vector<FileEntry*> pending{&root};
  while (!pending.empty()) {
    FileEntry* folder = pending.back();
    pending.pop_back();
    visit(*folder);
    pending.insert(pending.end(), folder->tab_child_folder.begin(), folder->tab_child_folder.end());
  }
}

}  // namespace

int deepest_folder_depth(FileEntry& folder) {
  int deepest = folder.depth;
  for_each_folder(
      folder, [&deepest](const FileEntry& current) { deepest = std::max(deepest, current.depth); });
  return deepest;
}

void add_depth(FileEntry& folder, int difference) {
  for_each_folder(folder, [difference](FileEntry& current) {
    current.depth += difference;
    for (FileEntry* file : current.tab_child_file) file->depth += difference;
  });
}

int update_child_table(int mode, std::vector<FileEntry*>& table, FileEntry* entry) {
  if (mode == kChildAdd) {
    auto place = std::upper_bound(table.begin(), table.end(), entry, compare_entry_name);
    table.insert(place, entry);
  } else if (mode == kChildRemove) {
    auto found = std::find(table.begin(), table.end(), entry);
    if (found != table.end()) table.erase(found);
  }
  return 0;
}

}  // namespace prodisk
