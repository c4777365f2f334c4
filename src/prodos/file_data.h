// The forks of a file: the record that carries a file between the volume and the host, reading
// its forks out of the block store, and planning and writing them as seedling, sapling, tree
// and extended storage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "prodos/image.h"
#include "prodos/streamed_fork.h"

namespace prodisk {

struct FileData {
  int storage_type = 0;
  int blocks_used = 0;
  std::vector<int> tab_data_fork_block;
  std::vector<int> tab_resource_fork_block;
  int data_length = 0;
  std::optional<std::vector<uint8_t>> data;  // none when there is no data fork
  // Instead of data: a data fork that stays in the host file it comes from (a large file added).
  std::shared_ptr<const StreamedFork> data_file;
  int data_storage_type = 0;
  int nb_data_piece = 0;
  int nb_data_full_piece = 0;
  int data_all_empty = 0;
  int nb_data_index_block = 0;
  int has_resource = 0;
  int resource_length = 0;
  std::optional<std::vector<uint8_t>> resource;
  int resource_storage_type = 0;
  int nb_resource_piece = 0;
  int nb_resource_full_piece = 0;
  int resource_all_empty = 0;
  int nb_resource_index_block = 0;
  std::array<uint8_t, 18> folder_info1{};
  std::array<uint8_t, 18> folder_info2{};
  uint8_t file_type = 0;
  uint16_t file_aux_type = 0;
  uint8_t version_created = 0;
  uint8_t min_version = 0;
  uint8_t access = 0;
  uint16_t creation_date = 0;
  uint16_t creation_time = 0;
  uint16_t modification_date = 0;
  uint16_t modification_time = 0;
  std::string file_name_case;
  std::string file_name;
  uint16_t lowercase = 0;
  const FileEntry* entry = nullptr;  // extraction only

  // The bytes of the data fork, wherever they are.
  long long data_size() const {
    return data        ? static_cast<long long>(data->size())
           : data_file ? static_cast<long long>(data_file->length())
                       : 0;
  }
  int nb_data_fork_block() const { return static_cast<int>(tab_data_fork_block.size()); }
  int nb_resource_fork_block() const { return static_cast<int>(tab_resource_fork_block.size()); }
};

struct BlockTables {
  std::vector<int> tab_data_block;  // nb_data_block + 1 entries, 0 for an absent piece
  int nb_data_block = 0;
  std::vector<int> tab_index_block;  // key block first, then the index blocks of a tree
  int nb_index_block = 0;
};

BlockTables get_block_tables(const Volume& image, int storage_type, int key_block, int size);
// Exactly `size` bytes of the fork (sparse and out-of-range blocks read as zeros).
std::vector<uint8_t> read_fork(const Volume& image, int storage_type, int key_block, int size);
// Fills data, resource and the finder-info blocks of `record` from `entry`. 0 on success.
int read_file_data(const Volume& image, const FileEntry& entry, FileData& record);

// The largest fork, and the largest sum of both forks, a ProDOS file holds.
inline constexpr long long kMaxFileSize = 16777216;

// Fills the planning fields of `record` (pieces, full pieces, storage types, index blocks,
// storage_type, blocks_used) and reserves its two block lists. 0 on success, 1 when a list
// could not be reserved.
//
// A fork of P pieces of 512 bytes is a seedling when P is 0 or 1 or every piece is zeros
// (one block, zeros for an all-zero fork), a sapling for 2 to 256 pieces and a tree beyond.
// Pieces of zeros get no block (a sparse file), except the first piece of a sapling or tree:
// ProDOS on the IIgs does not read a fork back right when its first data block is sparse.
int compute_file_blocks(FileData& record);

// Writes every block of the file (the extended key block first for a file with a resource
// fork). The key block of the entry, or 0 on failure.
int write_file_contents(Context& ctx, Volume& image, FileData& record);

}  // namespace prodisk
