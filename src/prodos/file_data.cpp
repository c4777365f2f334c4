#include "prodos/file_data.h"

#include <algorithm>
#include <cstring>

namespace prodisk {

namespace {

// Entry i of an index block: low byte in the first half, high byte in the second.
int index_entry(const uint8_t* index, int i) {
  return index[i] | (index[256 + i] << 8);
}

}  // namespace

BlockTables get_block_tables(const ProdosImage& image, int storage_type, int key_block, int size) {
  BlockTables t;
  t.nb_data_block = size > 0 ? div_round_up(size, kBlockSize) : 0;
  if (t.nb_data_block == 0 && key_block != 0 && storage_type == storage::kSeedling) {
    t.nb_data_block = 1;
  }
  t.tab_index_block.assign(257, 0);
  t.tab_data_block.assign(static_cast<size_t>(t.nb_data_block) + 1, 0);
  if (t.nb_data_block == 0) return t;

  uint8_t index[kBlockSize];
  switch (storage_type) {
    case storage::kSeedling:
      t.tab_data_block[0] = key_block;
      break;
    case storage::kSapling: {
      read_block(image, key_block, index);
      t.tab_index_block[0] = key_block;
      t.nb_index_block = 1;
      int count = std::min(t.nb_data_block, 256);
      for (int i = 0; i < count; ++i)
        t.tab_data_block[static_cast<size_t>(i)] = index_entry(index, i);
      break;
    }
    case storage::kTree: {
      uint8_t master[kBlockSize];
      read_block(image, key_block, master);
      t.tab_index_block[0] = key_block;
      t.nb_index_block = 1;
      int pieces = div_round_up(t.nb_data_block, 256);
      // A tree's master index names at most 256 index blocks, the 24-bit size at most 128.
      pieces = std::min(pieces, 256);
      int filled = 0;
      for (int k = 0; k < pieces; ++k) {
        int block = index_entry(master, k);
        if (block != 0) {
          read_block(image, block, index);
          t.tab_index_block[static_cast<size_t>(t.nb_index_block++)] = block;
        } else {
          std::memset(index, 0, sizeof index);
        }
        int count = (k == pieces - 1) ? t.nb_data_block - 256 * (pieces - 1) : 256;
        for (int i = 0; i < count && filled < t.nb_data_block; ++i) {
          t.tab_data_block[static_cast<size_t>(filled++)] = index_entry(index, i);
        }
      }
      break;
    }
    default:
      break;
  }
  return t;
}

std::vector<uint8_t> read_fork(const ProdosImage& image, int storage_type, int key_block,
                               int size) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(size, 0)), 0);
  if (size <= 0) return buffer;
  BlockTables t = get_block_tables(image, storage_type, key_block, size);
  size_t position = 0;
  for (int i = 0; i < t.nb_data_block && position < buffer.size(); ++i) {
    size_t count = std::min<size_t>(kBlockSize, buffer.size() - position);
    if (const uint8_t* source = image.block(t.tab_data_block[static_cast<size_t>(i)]);
        source != nullptr && t.tab_data_block[static_cast<size_t>(i)] != 0) {
      std::memcpy(buffer.data() + position, source, count);
    }
    position += count;
  }
  return buffer;
}

int read_file_data(const ProdosImage& image, const FileEntry& entry, FileData& record) {
  int type = entry.storage_type;
  if (type >= storage::kSeedling && type <= storage::kTree) {
    record.data = read_fork(image, type, entry.key_pointer_block, entry.eof_location);
    record.data_length = entry.eof_location;
    record.resource.reset();
    record.resource_length = 0;
    return 0;
  }
  if (type != storage::kExtended) return 0;

  uint8_t key[kBlockSize];
  read_block(image, entry.key_pointer_block, key);
  namespace f = extended_field;
  auto read_one = [&](int storage_offset, int key_offset, int eof_offset,
                      std::optional<std::vector<uint8_t>>& fork, int& length) {
    int fork_type = key[storage_offset] & 0x0F;
    int fork_key = static_cast<int>(read_le16(key, key_offset));
    int eof = static_cast<int>(read_le24(key, eof_offset));
    if (eof <= 0) return true;
    length = eof;
    if (fork_type >= storage::kSeedling && fork_type <= storage::kTree) {
      fork = read_fork(image, fork_type, fork_key, eof);
    }
    return fork.has_value();
  };
  if (!read_one(f::kDataStorage, f::kDataKey, f::kDataEof, record.data, record.data_length)) {
    return 1;
  }
  std::memcpy(record.folder_info1.data(), key + f::kFinderInfo1, 18);
  std::memcpy(record.folder_info2.data(), key + f::kFinderInfo2, 18);
  if (!read_one(f::kResourceStorage, f::kResourceKey, f::kResourceEof, record.resource,
                record.resource_length)) {
    return 1;
  }
  return 0;
}

}  // namespace prodisk
