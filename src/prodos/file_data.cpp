#include "prodos/file_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "prodos/allocation.h"

namespace prodisk {

BlockTables get_block_tables(const Volume& image, int storage_type, int key_block, int size) {
  BlockTables t;
  t.tab_index_block.assign(257, 0);
  t.tab_data_block.assign(static_cast<size_t>(fork_piece_count(storage_type, key_block, size)) + 1,
                          0);
  t.nb_data_block = visit_fork_blocks(
      image, storage_type, key_block, size,
      [&](int piece, int block) { t.tab_data_block[static_cast<size_t>(piece)] = block; },
      [&](int block) { t.tab_index_block[static_cast<size_t>(t.nb_index_block++)] = block; });
  return t;
}

std::vector<uint8_t> read_fork(const Volume& image, int storage_type, int key_block, int size) {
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

int read_file_data(const Volume& image, const FileEntry& entry, FileData& record) {
  int type = entry.storage_type;
  if (type >= storage::kSeedling && type <= storage::kTree) {
    record.data = read_fork(image, type, entry.key_pointer_block, entry.eof_location);
    record.data_length = entry.eof_location;
    record.resource.reset();
    record.resource_length = 0;
    return 0;
  }
  if (type != storage::kExtended) return 0;

  uint8_t block[kBlockSize];
  read_block(image, entry.key_pointer_block, block);
  const ExtendedKeyBlock key = decode_extended_key_block(block);
  auto read_one = [&](const ForkFields& fields, std::optional<std::vector<uint8_t>>& fork,
                      int& length) {
    if (fields.eof <= 0) return true;
    length = fields.eof;
    if (fields.storage_type >= storage::kSeedling && fields.storage_type <= storage::kTree) {
      fork = read_fork(image, fields.storage_type, fields.key_block, fields.eof);
    }
    return fork.has_value();
  };
  if (!read_one(key.data, record.data, record.data_length)) return 1;
  // An extended file has a resource fork, even an empty one.
  record.has_resource = 1;
  record.folder_info1 = key.finder_info1;
  record.folder_info2 = key.finder_info2;
  if (!read_one(key.resource, record.resource, record.resource_length)) return 1;
  return 0;
}

// Writing.

namespace {

using Block = std::array<uint8_t, kBlockSize>;

constexpr Block kZeroBlock{};

// The bytes of a fork to be written, in pieces of 512.
class ForkBytes {
 public:
  ForkBytes() = default;
  explicit ForkBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }
  int piece_count() const { return div_round_up(static_cast<int>(size()), kBlockSize); }
  bool piece_is_empty(int number) const {
    std::span<const uint8_t> bytes = piece(number);
    return bytes.empty() || std::memcmp(bytes.data(), kZeroBlock.data(), bytes.size()) == 0;
  }
  // Whether piece `number` of a sapling or tree fork gets a data block: every piece holding a
  // non-zero byte, and always the first one.
  bool piece_has_block(int number) const { return number == 0 || !piece_is_empty(number); }
  // Piece `number` into `block`, padded with zeros.
  void write_piece(Volume& image, int number, int block) const {
    write_block_bytes(image, block, piece(number));
  }
  // Piece 0 padded with zeros, for a seedling.
  void first_piece(Block& bytes) const {
    bytes.fill(0);
    std::span<const uint8_t> first = piece(0);
    if (!first.empty()) std::memcpy(bytes.data(), first.data(), first.size());
  }

 private:
  std::span<const uint8_t> piece(int number) const {
    size_t start = static_cast<size_t>(number) * kBlockSize;
    if (start >= bytes_.size()) return {};
    return bytes_.subspan(start, std::min<size_t>(kBlockSize, bytes_.size() - start));
  }

  std::span<const uint8_t> bytes_;
};

// The bytes of a fork: `length` bytes of `bytes` (none: an empty fork).
ForkBytes fork_bytes(const std::optional<std::vector<uint8_t>>& bytes, int length) {
  if (!bytes || length <= 0) return ForkBytes();
  return ForkBytes(
      std::span<const uint8_t>(*bytes).first(std::min(bytes->size(), static_cast<size_t>(length))));
}

ForkBytes data_fork(const FileData& record) {
  return fork_bytes(record.data, record.data_length);
}

ForkBytes resource_fork(const FileData& record) {
  return fork_bytes(record.resource, record.resource_length);
}

struct ForkPlan {
  int storage_type = storage::kSeedling;
  int nb_piece = 0;
  int nb_full_piece = 0;
  int all_empty = 0;
  int nb_index_block = 0;
};

ForkPlan plan_fork(const ForkBytes& fork) {
  ForkPlan plan;
  plan.nb_piece = fork.piece_count();
  for (int p = 0; p < plan.nb_piece; ++p) {
    if (!fork.piece_is_empty(p)) plan.nb_full_piece++;
  }
  if (plan.nb_full_piece == 0) {
    plan.nb_full_piece = 1;
    plan.all_empty = 1;
  }
  if (plan.nb_piece <= 1 || plan.all_empty == 1) {
    plan.storage_type = storage::kSeedling;
    plan.nb_index_block = 0;
  } else {
    if (plan.nb_piece <= kPointersPerIndexBlock) {
      plan.storage_type = storage::kSapling;
      plan.nb_index_block = 1;
    } else {
      plan.storage_type = storage::kTree;
      plan.nb_index_block = div_round_up(plan.nb_piece, kPointersPerIndexBlock) + 1;
    }
    // The first piece of a sapling or tree always has a block, even when it is zeros.
    if (fork.piece_is_empty(0)) plan.nb_full_piece++;
  }
  return plan;
}

std::vector<int>& block_list(FileData& record, int is_data) {
  return is_data == 1 ? record.tab_data_fork_block : record.tab_resource_fork_block;
}

// Each writer gives the key block of the fork it wrote, or what taking its blocks failed on.
using KeyBlock = Outcome<int>;

KeyBlock write_seedling_fork(Volume& image, FileData& record, const ForkBytes& fork, int all_empty,
                             int is_data);
KeyBlock write_sapling_fork(Volume& image, FileData& record, const ForkBytes& fork,
                            int nb_full_piece, int is_data);
KeyBlock write_tree_fork(Volume& image, FileData& record, const ForkBytes& fork, int nb_full_piece,
                         int nb_index_block, int is_data);

KeyBlock write_fork(Volume& image, FileData& record, const ForkBytes& fork, int storage_type,
                    int all_empty, int nb_full_piece, int nb_index_block, int is_data) {
  switch (storage_type) {
    case storage::kSeedling:
      return write_seedling_fork(image, record, fork, all_empty, is_data);
    case storage::kSapling:
      return write_sapling_fork(image, record, fork, nb_full_piece, is_data);
    default:  // a tree: plan_fork gives no other type
      return write_tree_fork(image, record, fork, nb_full_piece, nb_index_block, is_data);
  }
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

namespace {

KeyBlock write_seedling_fork(Volume& image, FileData& record, const ForkBytes& fork, int all_empty,
                             int is_data) {
  Outcome<std::vector<int>> key = take_free_blocks(image, 1);
  if (!key.ok()) return key.failure();
  std::vector<int>& list = block_list(record, is_data);
  list.push_back(key.value().front());

  Block buffer{};
  if (all_empty == 0) fork.first_piece(buffer);
  write_block(image, key.value().front(), buffer.data());
  return key.value().front();
}

KeyBlock write_sapling_fork(Volume& image, FileData& record, const ForkBytes& fork,
                            int nb_full_piece, int is_data) {
  std::vector<int>& list = block_list(record, is_data);
  Outcome<std::vector<int>> key = take_free_blocks(image, 1);
  if (!key.ok()) return key.failure();
  list.push_back(key.value().front());
  Outcome<std::vector<int>> taken = take_free_blocks(image, nb_full_piece);
  if (!taken.ok()) return taken.failure();
  const std::vector<int>* data = &taken.value();
  list.insert(list.end(), data->begin(), data->end());

  Block index{};
  size_t next = 0;
  int nb_piece = std::min(fork.piece_count(), kPointersPerIndexBlock);
  for (int p = 0; p < nb_piece && next < data->size(); ++p) {
    if (!fork.piece_has_block(p)) continue;
    int block = (*data)[next++];
    set_index_entry(index.data(), p, block);
    fork.write_piece(image, p, block);
  }
  write_block(image, key.value().front(), index.data());
  return key.value().front();
}

KeyBlock write_tree_fork(Volume& image, FileData& record, const ForkBytes& fork, int nb_full_piece,
                         int nb_index_block, int is_data) {
  std::vector<int>& list = block_list(record, is_data);
  Outcome<std::vector<int>> master = take_free_blocks(image, 1);
  if (!master.ok()) return master.failure();
  list.push_back(master.value().front());
  Outcome<std::vector<int>> taken_indexes = take_free_blocks(image, nb_index_block - 1);
  if (!taken_indexes.ok()) return taken_indexes.failure();
  const std::vector<int>* indexes = &taken_indexes.value();
  list.insert(list.end(), indexes->begin(), indexes->end());

  Block master_index{};
  for (size_t k = 0; k < indexes->size() && k < static_cast<size_t>(kPointersPerIndexBlock); ++k) {
    set_index_entry(master_index.data(), static_cast<int>(k), (*indexes)[k]);
  }
  write_block(image, master.value().front(), master_index.data());

  Outcome<std::vector<int>> taken = take_free_blocks(image, nb_full_piece);
  if (!taken.ok()) return taken.failure();
  const std::vector<int>* data = &taken.value();
  list.insert(list.end(), data->begin(), data->end());

  int nb_piece =
      std::min(fork.piece_count(), static_cast<int>(indexes->size()) * kPointersPerIndexBlock);
  Block index{};
  size_t next = 0;
  for (int p = 0; p < nb_piece; ++p) {
    int position = p % kPointersPerIndexBlock;
    if (fork.piece_has_block(p) && next < data->size()) {
      int block = (*data)[next++];
      set_index_entry(index.data(), position, block);
      fork.write_piece(image, p, block);
    }
    if (position == kPointersPerIndexBlock - 1) {
      write_block(image, (*indexes)[static_cast<size_t>(p / kPointersPerIndexBlock)], index.data());
      index.fill(0);
    }
  }
  if (nb_piece % kPointersPerIndexBlock != 0) {
    write_block(image, (*indexes)[static_cast<size_t>(nb_piece / kPointersPerIndexBlock)],
                index.data());
  }
  return master.value().front();
}

}  // namespace

Outcome<int> write_file_contents(Volume& image, FileData& record) {
  // When an allocation fails part way (the free count of a damaged volume may promise blocks
  // that cannot be handed out), the blocks already taken go back, so that a command that writes
  // the image despite the failure (ADDFOLDER) leaves none of them in use.
  std::vector<int> extended_block;
  auto fail = [&](const Status& failure) -> Outcome<int> {
    std::vector<int> taken = record.tab_data_fork_block;
    taken.insert(taken.end(), record.tab_resource_fork_block.begin(),
                 record.tab_resource_fork_block.end());
    taken.insert(taken.end(), extended_block.begin(), extended_block.end());
    release_blocks(image, taken);
    record.tab_data_fork_block.clear();
    record.tab_resource_fork_block.clear();
    return failure;
  };
  if (record.has_resource != 1) {
    KeyBlock key =
        write_fork(image, record, data_fork(record), record.data_storage_type,
                   record.data_all_empty, record.nb_data_full_piece, record.nb_data_index_block, 1);
    return key.ok() ? key : fail(key.failure());
  }

  Outcome<std::vector<int>> extended = take_free_blocks(image, 1);
  if (!extended.ok()) return extended.failure();
  extended_block = extended.value();
  KeyBlock data_key =
      write_fork(image, record, data_fork(record), record.data_storage_type, record.data_all_empty,
                 record.nb_data_full_piece, record.nb_data_index_block, 1);
  if (!data_key.ok()) return fail(data_key.failure());
  KeyBlock resource_key = write_fork(
      image, record, resource_fork(record), record.resource_storage_type, record.resource_all_empty,
      record.nb_resource_full_piece, record.nb_resource_index_block, 0);
  if (!resource_key.ok()) return fail(resource_key.failure());

  ExtendedKeyBlock fields;
  fields.data = {record.data_storage_type, data_key.value(),
                 record.nb_data_full_piece + record.nb_data_index_block, record.data_length};
  fields.resource = {record.resource_storage_type, resource_key.value(),
                     record.nb_resource_full_piece + record.nb_resource_index_block,
                     record.resource_length};
  fields.finder_info1 = record.folder_info1;
  fields.finder_info2 = record.folder_info2;
  Block key{};
  encode_extended_key_block(fields, key.data());
  write_block(image, extended.value().front(), key.data());
  return extended.value().front();
}

}  // namespace prodisk
