/*
 * Copies a file's contents between a ProDOS volume and a FileData record. Reading follows a fork's
 * blocks into a buffer of the fork's length, and an extended file goes through its key block to
 * reach both forks. Writing has two steps: plan_file works out the storage types and block counts
 * from the bytes, then write_file_contents takes that many blocks and fills them. The plan must
 * come from the same record that is written, because the writers choose which pieces get a block
 * by the rule the plan counted with. The blocks taken are gathered in one list shared by the
 * writers, so that a failure part way can give them back.
 */
#include "prodos/file_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "prodos/allocation.h"

namespace prodisk {

// Gives exactly `size` bytes, or none when the size is zero or negative. The buffer starts as
// zeros, so a piece that has no block, or whose block the volume cannot give, reads as zeros and
// the pieces after it keep their positions.
std::vector<uint8_t> read_fork(const Volume& image, int storage_type, int key_block, int size) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(size, 0)), 0);
  if (size <= 0) return buffer;
  visit_fork_blocks(
      image, storage_type, key_block, size,
      [&](int piece, int block) {
        const size_t position = static_cast<size_t>(piece) * kBlockSize;
        const uint8_t* source = image.block(block);
        if (block == 0 || source == nullptr || position >= buffer.size()) return;
        // The last piece is cut to the fork's length: with 700 bytes, piece 1 starts at 512 and
        // only 188 bytes are copied.
        std::memcpy(buffer.data() + position, source,
                    std::min<size_t>(kBlockSize, buffer.size() - position));
      },
      [](int) {});
  return buffer;
}

Status read_file_data(const Volume& image, const FileEntry& entry, FileData& record) {
  record.file_name_case = entry.file_name_case;
  record.file_name = entry.file_name;
  record.lowercase = entry.lowercase;
  record.file_type = entry.file_type;
  record.file_aux_type = entry.file_aux_type;
  record.version_created = static_cast<uint8_t>(entry.version_created);
  record.min_version = static_cast<uint8_t>(entry.min_version);
  record.access = entry.access;
  record.creation_date = date_word(entry.file_creation_date);
  record.creation_time = time_word(entry.file_creation_time);
  record.modification_date = date_word(entry.file_modification_date);
  record.modification_time = time_word(entry.file_modification_time);
  const int type = entry.storage_type;
  if (type >= storage::kSeedling && type <= storage::kTree) {
    record.data = read_fork(image, type, entry.key_pointer_block, entry.eof_location);
    return Status();
  }
  // Any other storage type succeeds with the descriptive fields filled in and record.data left as
  // the caller passed it.
  if (type != storage::kExtended) return Status();

  uint8_t block[kBlockSize];
  read_block(image, entry.key_pointer_block, block);
  const ExtendedKeyBlock key = decode_extended_key_block(block);
  // A fork with bytes but a storage type that holds none is not read.
  auto readable = [](const ForkFields& fields) {
    // An empty fork passes whatever its storage type, since read_fork returns before it uses the
    // type.
    return fields.eof <= 0 ||
           (fields.storage_type >= storage::kSeedling && fields.storage_type <= storage::kTree);
  };
  if (!readable(key.data)) return Status(Problem::kNoMemoryForFile);
  record.data = read_fork(image, key.data.storage_type, key.data.key_block, key.data.eof);
  record.has_resource = true;
  record.folder_info1 = key.finder_info1;
  record.folder_info2 = key.finder_info2;
  // Checked only after the data fork is stored, so on this failure the record already holds the
  // data fork and the Finder fields.
  if (!readable(key.resource)) return Status(Problem::kNoMemoryForFile);
  record.resource =
      read_fork(image, key.resource.storage_type, key.resource.key_block, key.resource.eof);
  return Status();
}

// Writing.

namespace {

using Block = std::array<uint8_t, kBlockSize>;

constexpr Block kZeroBlock{};

// Piece `number` of a fork (at most 512 bytes; none past its end).
std::span<const uint8_t> piece(std::span<const uint8_t> fork, int number) {
  const size_t start = static_cast<size_t>(number) * kBlockSize;
  if (start >= fork.size()) return {};
  return fork.subspan(start, std::min<size_t>(kBlockSize, fork.size() - start));
}

bool piece_is_empty(std::span<const uint8_t> fork, int number) {
  std::span<const uint8_t> bytes = piece(fork, number);
  // The emptiness test comes first because an empty span may have a null pointer, which memcmp
  // must not be given. A piece is never longer than kZeroBlock, so the comparison stays inside it.
  return bytes.empty() || std::memcmp(bytes.data(), kZeroBlock.data(), bytes.size()) == 0;
}

// Whether piece `number` of a sapling or tree fork gets a data block: every piece holding a
// non-zero byte, and always the first one.
bool piece_has_block(std::span<const uint8_t> fork, int number) {
  // plan_fork counts data blocks by this same rule. The two must change together, or a writer
  // would run out of blocks or leave some that it took without a pointer.
  return number == 0 || !piece_is_empty(fork, number);
}

// Takes `count` blocks, noting them in `taken` (to be given back after a failure).
Outcome<std::vector<int>> take(Volume& image, int count, std::vector<int>& taken) {
  Outcome<std::vector<int>> blocks = take_free_blocks(image, count);
  if (blocks.ok()) taken.insert(taken.end(), blocks.value().begin(), blocks.value().end());
  return blocks;
}

// Each writer gives the key block of the fork it wrote, or what taking its blocks failed on.
using KeyBlock = Outcome<int>;

// The key block is itself the only data block. plan_fork also picks this form for a fork of
// nothing but zeros, whatever its length, and then no bytes are passed on.
KeyBlock write_seedling_fork(Volume& image, std::span<const uint8_t> fork, const ForkPlan& plan,
                             std::vector<int>& taken) {
  Outcome<std::vector<int>> key = take(image, 1, taken);
  if (!key.ok()) return key.failure();
  image.write_block(key.value().front(),
                    plan.all_empty ? std::span<const uint8_t>() : piece(fork, 0));
  return key.value().front();
}

// One index block, which is the key block, points to the data blocks. `next` moves only when a
// piece gets a block, so data blocks are used in order while the index entry stays at the piece's
// own number. If pieces 0 and 2 hold bytes and piece 1 is zeros, entries 0 and 2 are set and entry
// 1 stays 0, which read_fork treats as zeros.
KeyBlock write_sapling_fork(Volume& image, std::span<const uint8_t> fork, const ForkPlan& plan,
                            std::vector<int>& taken) {
  Outcome<std::vector<int>> key = take(image, 1, taken);
  if (!key.ok()) return key.failure();
  Outcome<std::vector<int>> data = take(image, plan.nb_data_block, taken);
  if (!data.ok()) return data.failure();
  Block index{};
  size_t next = 0;
  const int nb_piece = std::min(plan.nb_piece, kPointersPerIndexBlock);
  for (int p = 0; p < nb_piece && next < data.value().size(); ++p) {
    if (!piece_has_block(fork, p)) continue;
    const int block = data.value()[next++];
    set_index_entry(index.data(), p, block);
    image.write_block(block, piece(fork, p));
  }
  image.write_block(key.value().front(), index.data());
  return key.value().front();
}

// The master index block is the key block and points to index blocks, which point to the data
// blocks. On a failed take it returns at once and leaves the release to write_file_contents, which
// owns `taken`.
KeyBlock write_tree_fork(Volume& image, std::span<const uint8_t> fork, const ForkPlan& plan,
                         std::vector<int>& taken) {
  Outcome<std::vector<int>> master = take(image, 1, taken);
  if (!master.ok()) return master.failure();
  // nb_index_block counts the master block too, which is already taken.
  Outcome<std::vector<int>> indexes = take(image, plan.nb_index_block - 1, taken);
  if (!indexes.ok()) return indexes.failure();
  Block master_index{};
  for (size_t k = 0; k < indexes.value().size() && k < size_t{kPointersPerIndexBlock}; ++k) {
    set_index_entry(master_index.data(), static_cast<int>(k), indexes.value()[k]);
  }
  image.write_block(master.value().front(), master_index.data());

  Outcome<std::vector<int>> data = take(image, plan.nb_data_block, taken);
  if (!data.ok()) return data.failure();
  // The cap keeps p / kPointersPerIndexBlock within the index blocks taken.
  const int nb_piece =
      std::min(plan.nb_piece, static_cast<int>(indexes.value().size()) * kPointersPerIndexBlock);
  Block index{};
  size_t next = 0;
  for (int p = 0; p < nb_piece; ++p) {
    const int position = p % kPointersPerIndexBlock;
    if (piece_has_block(fork, p) && next < data.value().size()) {
      const int block = data.value()[next++];
      set_index_entry(index.data(), position, block);
      image.write_block(block, piece(fork, p));
    }
    // One buffer serves each index block in turn and is written when its last entry is passed or
    // the fork ends. With 256 pointers per block and 300 pieces, that is after piece 255 and after
    // piece 299, which sits at entry 43 of the second block. An index block is written even if all
    // its pieces are zeros, as the plan counts it.
    if (position == kPointersPerIndexBlock - 1 || p == nb_piece - 1) {
      image.write_block(indexes.value()[static_cast<size_t>(p / kPointersPerIndexBlock)],
                        index.data());
      // Without this, pieces of zeros in the next range would inherit the pointers of the range
      // before.
      index.fill(0);
    }
  }
  return master.value().front();
}

KeyBlock write_fork(Volume& image, std::span<const uint8_t> fork, const ForkPlan& plan,
                    std::vector<int>& taken) {
  switch (plan.storage_type) {
    case storage::kSeedling:
      return write_seedling_fork(image, fork, plan, taken);
    case storage::kSapling:
      return write_sapling_fork(image, fork, plan, taken);
    default:  // a tree: plan_fork gives no other type
      return write_tree_fork(image, fork, plan, taken);
  }
}

}  // namespace

ForkPlan plan_fork(std::span<const uint8_t> bytes) {
  ForkPlan plan;
  plan.nb_piece = div_round_up(static_cast<int>(bytes.size()), kBlockSize);
  for (int p = 0; p < plan.nb_piece; ++p) {
    if (!piece_is_empty(bytes, p)) plan.nb_data_block++;
  }
  // An empty fork and one of nothing but zeros both still take one block.
  if (plan.nb_data_block == 0) {
    plan.nb_data_block = 1;
    plan.all_empty = true;
  }
  // Returns with the storage type a new ForkPlan starts with, which the steps below replace for
  // longer forks.
  if (plan.nb_piece <= 1 || plan.all_empty) return plan;
  if (plan.nb_piece <= kPointersPerIndexBlock) {
    plan.storage_type = storage::kSapling;
    plan.nb_index_block = 1;
  } else {
    plan.storage_type = storage::kTree;
    // The one added is the master block: 300 pieces at 256 pointers each need two index blocks, so
    // 3 in all.
    plan.nb_index_block = div_round_up(plan.nb_piece, kPointersPerIndexBlock) + 1;
  }
  // The first piece of a sapling or tree always has a block, even when it is zeros.
  if (piece_is_empty(bytes, 0)) plan.nb_data_block++;
  return plan;
}

FilePlan plan_file(const FileData& record) {
  FilePlan plan;
  plan.data = plan_fork(record.data);
  if (!record.has_resource) {
    plan.storage_type = plan.data.storage_type;
    plan.blocks_used = plan.data.blocks();
    return plan;
  }
  plan.resource = plan_fork(record.resource);
  plan.storage_type = storage::kExtended;
  // The one added is the extended key block, which belongs to neither fork.
  plan.blocks_used = plan.data.blocks() + plan.resource.blocks() + 1;
  return plan;
}

Outcome<int> write_file_contents(Volume& image, const FileData& record, const FilePlan& plan) {
  // When an allocation fails part way (the free count of a damaged volume may promise blocks
  // that cannot be handed out), the blocks already taken go back, so that a command that writes
  // the image despite the failure (ADDFOLDER) leaves none of them in use.
  std::vector<int> taken;
  auto fail = [&](const Status& failure) -> Outcome<int> {
    release_blocks(image, taken);
    return failure;
  };
  if (!record.has_resource) {
    KeyBlock key = write_fork(image, record.data, plan.data, taken);
    return key.ok() ? key : fail(key.failure());
  }
  Outcome<std::vector<int>> extended = take(image, 1, taken);
  // Nothing has been noted in `taken` yet, so there is nothing to give back here.
  if (!extended.ok()) return extended.failure();
  KeyBlock data_key = write_fork(image, record.data, plan.data, taken);
  if (!data_key.ok()) return fail(data_key.failure());
  KeyBlock resource_key = write_fork(image, record.resource, plan.resource, taken);
  if (!resource_key.ok()) return fail(resource_key.failure());

  ExtendedKeyBlock fields;
  fields.data = {plan.data.storage_type, data_key.value(), plan.data.blocks(),
                 static_cast<int>(record.data.size())};
  fields.resource = {plan.resource.storage_type, resource_key.value(), plan.resource.blocks(),
                     static_cast<int>(record.resource.size())};
  fields.finder_info1 = record.folder_info1;
  fields.finder_info2 = record.folder_info2;
  Block key{};
  encode_extended_key_block(fields, key.data());
  // Taken first but written last, because its fields need the key blocks of both forks.
  image.write_block(extended.value().front(), key.data());
  return extended.value().front();
}

}  // namespace prodisk
