// Reading file contents out of the block store, and the record that carries a file between
// the volume and the host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "prodos/image.h"

namespace prodisk {

struct FileData {
  int storage_type = 0;
  int blocks_used = 0;
  std::vector<int> tab_data_fork_block;
  std::vector<int> tab_resource_fork_block;
  int data_length = 0;
  std::optional<std::vector<uint8_t>> data;  // none when there is no data fork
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

  int nb_data_fork_block() const { return static_cast<int>(tab_data_fork_block.size()); }
  int nb_resource_fork_block() const { return static_cast<int>(tab_resource_fork_block.size()); }
};

struct BlockTables {
  std::vector<int> tab_data_block;  // nb_data_block + 1 entries, 0 for an absent piece
  int nb_data_block = 0;
  std::vector<int> tab_index_block;  // key block first, then the index blocks of a tree
  int nb_index_block = 0;
};

BlockTables get_block_tables(const ProdosImage& image, int storage_type, int key_block, int size);
// Exactly `size` bytes of the fork (sparse and out-of-range blocks read as zeros).
std::vector<uint8_t> read_fork(const ProdosImage& image, int storage_type, int key_block, int size);
// Fills data, resource and the finder-info blocks of `record` from `entry`. 0 on success.
int read_file_data(const ProdosImage& image, const FileEntry& entry, FileData& record);

}  // namespace prodisk
