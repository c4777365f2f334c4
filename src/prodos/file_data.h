// The forks of a file: the record that carries a file between the volume and the host, reading
// its forks out of the block store, and planning and writing them as seedling, sapling, tree
// and extended storage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "prodos/status.h"
#include "prodos/volume.h"

namespace prodisk {

// The bytes of one fork of a file.
using Fork = std::vector<uint8_t>;

// A file on its way between the volume and the host: its name, its attributes and its forks.
struct FileData {
  // The name as typed, its letter case kept; as stored (upper case); its lower-case flags.
  std::string file_name_case;
  std::string file_name;
  uint16_t lowercase = 0;
  uint8_t file_type = 0;
  uint16_t file_aux_type = 0;
  uint8_t version_created = 0;
  uint8_t min_version = 0;
  uint8_t access = 0;
  uint16_t creation_date = 0;
  uint16_t creation_time = 0;
  uint16_t modification_date = 0;
  uint16_t modification_time = 0;
  // The finder information of an extended file's key block.
  std::array<uint8_t, 18> folder_info1{};
  std::array<uint8_t, 18> folder_info2{};
  Fork data;
  // Whether the file has a resource fork (an extended file), even an empty one.
  bool has_resource = false;
  Fork resource;
  // The size of a host file's data fork too large for ProDOS, which is not read; 0 otherwise.
  long long too_large_size = 0;

  // The bytes of the data fork.
  long long data_size() const {
    return too_large_size != 0 ? too_large_size : static_cast<long long>(data.size());
  }
};

// The pieces of 512 bytes of a fork of `size` bytes: a seedling with a key block has one even
// when empty.
inline int fork_piece_count(int storage_type, int key_block, int size) {
  const int pieces = size > 0 ? div_round_up(size, kBlockSize) : 0;
  return pieces == 0 && key_block != 0 && storage_type == storage::kSeedling ? 1 : pieces;
}

// Walks the blocks of a fork as its key block and index blocks list them, reading nothing else
// and keeping nothing: `data(piece, block)` for each piece in order (block 0 for a sparse piece),
// `index(block)` for the key block of a sapling or tree and then each index block a tree's
// master index names, each before the data blocks it lists. The number of pieces.
template <typename Data, typename Index>
int visit_fork_blocks(const Volume& image, int storage_type, int key_block, int size, Data data,
                      Index index) {
  const int nb_piece = fork_piece_count(storage_type, key_block, size);
  if (nb_piece == 0) return 0;
  static constexpr uint8_t kNoBlock[kBlockSize] = {};
  auto block_or_zeros = [&](int number) {
    const uint8_t* bytes = image.block(number);
    return bytes != nullptr ? bytes : kNoBlock;
  };
  switch (storage_type) {
    case storage::kSeedling:
      data(0, key_block);
      for (int i = 1; i < nb_piece; ++i) data(i, 0);
      break;
    case storage::kSapling: {
      const uint8_t* list = block_or_zeros(key_block);
      index(key_block);
      for (int i = 0; i < nb_piece; ++i) {
        data(i, i < kPointersPerIndexBlock ? index_entry(list, i) : 0);
      }
      break;
    }
    case storage::kTree: {
      const uint8_t* master = block_or_zeros(key_block);
      index(key_block);
      // A tree's master index names at most 256 index blocks, the 24-bit size at most 128.
      const int nb_index =
          std::min(div_round_up(nb_piece, kPointersPerIndexBlock), kPointersPerIndexBlock);
      int piece = 0;
      for (int k = 0; k < nb_index; ++k) {
        const int number = index_entry(master, k);
        const uint8_t* list = kNoBlock;
        if (number != 0) {
          list = block_or_zeros(number);
          index(number);
        }
        for (int i = 0; i < kPointersPerIndexBlock && piece < nb_piece; ++i) {
          data(piece++, index_entry(list, i));
        }
      }
      for (; piece < nb_piece; ++piece) data(piece, 0);
      break;
    }
    default:
      for (int i = 0; i < nb_piece; ++i) data(i, 0);
      break;
  }
  return nb_piece;
}

// Exactly `size` bytes of the fork (sparse and out-of-range blocks read as zeros).
std::vector<uint8_t> read_fork(const Volume& image, int storage_type, int key_block, int size);
// The file of `entry`, read out of the volume: its name, attributes and both forks; no memory
// for a fork, or a fork whose storage type cannot be read.
Status read_file_data(const Volume& image, const FileEntry& entry, FileData& record);

// The largest fork, and the largest sum of both forks, a ProDOS file holds.
inline constexpr long long kMaxFileSize = 16777216;

// How a fork is laid out. A fork of P pieces of 512 bytes is a seedling when P is 0 or 1 or
// every piece is zeros (one block, zeros for an all-zero fork), a sapling for 2 to 256 pieces
// and a tree beyond. Pieces of zeros get no block (a sparse file), except the first piece of a
// sapling or tree: ProDOS on the IIgs does not read a fork back right when its first data block
// is sparse.
struct ForkPlan {
  int storage_type = storage::kSeedling;
  int nb_piece = 0;
  int nb_data_block = 0;  // the pieces that get a block
  bool all_empty = false;
  int nb_index_block = 0;  // a sapling's key block; a tree's master index and index blocks
  int blocks() const { return nb_data_block + nb_index_block; }
};
ForkPlan plan_fork(std::span<const uint8_t> bytes);

// How a whole file is laid out: one fork, or an extended file of two forks and a key block.
struct FilePlan {
  int storage_type = storage::kSeedling;
  int blocks_used = 0;
  ForkPlan data;
  ForkPlan resource;
};
FilePlan plan_file(const FileData& record);

// Writes every block of the file as `plan` lays it out (the extended key block first for a file
// with a resource fork): the key block of the entry, or what taking the blocks failed on (the
// blocks taken until then are given back).
Outcome<int> write_file_contents(Volume& image, const FileData& record, const FilePlan& plan);

}  // namespace prodisk
