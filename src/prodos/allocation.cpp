#include "prodos/allocation.h"

#include <algorithm>
#include <new>

#include "container/bytes.h"
#include "prodos/directory_chain.h"
#include "prodos/tree.h"
#include "prodos/volume_state.h"

namespace prodisk {

namespace {

// Sets (free) or clears (in use) the bits of `blocks` in the bitmap blocks. A bitmap block is
// changed only when one of its bits changes.
void update_bitmap_blocks(Volume& image, const std::vector<int>& blocks, bool free) {
  const int first_bitmap_block = image.header().bitmap_pointer_block;
  for (int block : blocks) {
    // A block past the volume's end has no bit: where it would lie, another block's bytes may.
    if (block < 0 || block >= image.volume_blocks()) continue;
    const BitmapBit bit = bitmap_bit(block);
    const int number = first_bitmap_block + bit.bitmap_block;
    const uint8_t* data = image.block(number);
    if (data == nullptr || ((data[bit.byte] & bit.mask) != 0) == free) continue;
    uint8_t* changed = image.change_block(number);
    changed[bit.byte] =
        static_cast<uint8_t>(free ? changed[bit.byte] | bit.mask : changed[bit.byte] & ~bit.mask);
  }
}

// Key block of a directory chain with a usable entry layout; entry length and slots per block.
struct DirectoryShape {
  int entry_length = 0;
  int slots_per_block = 0;
};

}  // namespace

void count_block_users(Volume& image) {
  if (image.bitmap().users_counted() || image.block_count() <= 0) return;
  VolumeBitmap& users = VolumeState::bitmap(image);
  users.start_counting_users(image.block_count());
  // Boot blocks, the four blocks of the volume directory and the bitmap, where the header
  // places it and where the volume check expects it (block 6 on).
  for (int block = 0; block <= kLastVolumeDirectoryBlock; ++block) users.add_user(block);
  // On a damaged volume the volume directory's chain may run on past block 5 into blocks the
  // bitmap calls free: they hold entries all the same.
  for (int block : DirectoryChain::blocks(image, kVolumeKeyBlock)) {
    if (block > kLastVolumeDirectoryBlock) users.add_user(block);
  }
  const int nb_bitmap_block = image.nb_bitmap_block();
  for (int k = 0; k < nb_bitmap_block; ++k) {
    users.add_user(static_cast<long>(image.header().bitmap_pointer_block) + k);
    users.add_user(6L + k);
  }
  for (int k = 1; k <= image.entries().nb_file_entry(); ++k) {
    for (int block : image.entries().file_at(k)->tab_used_block) users.add_user(block);
  }
  for (int k = 1; k <= image.entries().nb_folder_entry(); ++k) {
    for (int block : image.entries().folder_at(k)->tab_used_block) users.add_user(block);
  }
}

void release_entry_blocks(Volume& image, const std::vector<int>& blocks) {
  count_block_users(image);
  std::vector<int> released;
  released.reserve(blocks.size());
  for (int block : blocks) {
    if (block < 0 || block >= image.block_count()) continue;
    if (VolumeState::bitmap(image).drop_user(block)) released.push_back(block);
  }
  release_blocks(image, released);
}

Outcome<std::vector<int>> take_free_blocks(Volume& image, int count) {
  if (count < 1) return std::vector<int>{};
  count_block_users(image);
  if (image.bitmap().free_count() < count) return Status(Problem::kNoSpace, {}, count);
  std::vector<int> chosen;
  std::vector<int> lowest;  // the lowest free blocks, used when no run is long enough
  try {
    chosen.reserve(count);
    lowest.reserve(count);
  } catch (const std::bad_alloc&) {
    return Status(Problem::kNoMemory);
  }

  // One pass from the lowest free block: the first run of `count` free blocks wins; meanwhile
  // the `count` lowest free blocks are kept for the scattered choice.
  const VolumeBitmap& bitmap = image.bitmap();
  const int limit = bitmap.limit();
  int run_start = 0;
  int run_length = 0;
  bool found_run = false;
  for (int block = bitmap.first_free(); block < limit; block++) {
    if (!bitmap.is_free(block) || bitmap.has_users(block)) {
      run_length = 0;
      continue;
    }
    if (static_cast<int>(lowest.size()) < count) lowest.push_back(block);
    if (run_length == 0) run_start = block;
    if (++run_length == count) {
      found_run = true;
      break;
    }
  }
  if (found_run) {
    for (int i = 0; i < count; i++) chosen.push_back(run_start + i);
  } else if (static_cast<int>(lowest.size()) == count) {
    chosen = std::move(lowest);
  } else {
    // The free count promised more blocks than the bitmap holds (a damaged volume).
    return Status(Problem::kNoSpace, {}, count);
  }

  for (int block : chosen) VolumeState::bitmap(image).take(block);
  update_bitmap_blocks(image, chosen, false);
  return chosen;
}

void release_blocks(Volume& image, const std::vector<int>& blocks) {
  for (int block : blocks) VolumeState::bitmap(image).give_back(block);
  update_bitmap_blocks(image, blocks, true);
}

void release_block(Volume& image, int block) {
  release_blocks(image, std::vector<int>{block});
}

namespace {

// A folder's slot is found in `block` of its chain: a block it grew by, or one of a damaged
// chain that runs on past the blocks its entry counts. The folder's block list and sizes in
// memory take it in, so that it counts as the folder's for the write-back's checks.
void claim_directory_block(FileEntry& folder, int block) {
  if (folder.is_volume_directory()) return;
  if (std::find(folder.tab_used_block.begin(), folder.tab_used_block.end(), block) !=
      folder.tab_used_block.end()) {
    return;
  }
  folder.tab_used_block.push_back(block);
  folder.blocks_used += 1;
  folder.eof_location += kBlockSize;
}

// A directory that cannot take an entry: the volume directory is full, a folder is damaged.
Status unusable(const FileEntry& folder) {
  if (folder.is_volume_directory()) return Status(Problem::kVolumeDirectoryFull);
  return Status(Problem::kInvalidFolder, folder.path());
}

}  // namespace

Outcome<EntrySlot> free_entry_slot(Volume& image, FileEntry& folder) {
  const int key_block = folder.key_pointer_block;
  const bool volume_directory = folder.is_volume_directory();
  // Blocks 0 and 1 hold the boot code: no directory lives there.
  auto usable = [&image](long block) { return block >= 2 && image.valid_block(block); };

  DirectoryShape shape;
  if (usable(key_block)) {
    const uint8_t* key = image.block(key_block);
    shape.entry_length = key[folder_field::kEntryLength];
    // Entries of another length (a damaged header) are not written: loading reads such a
    // directory from the key block's second 39-byte slot on, in steps of the header's length,
    // and would not see an entry placed where the header's length puts it.
    if (shape.entry_length == kEntryLength) {
      shape.slots_per_block =
          std::min<int>(key[folder_field::kEntriesPerBlock], (kBlockSize - 4) / shape.entry_length);
    }
  }
  // A folder whose key block holds no subdirectory header (a damaged volume) is not written into:
  // its slots would be bytes of whatever that block really is.
  if (!volume_directory && (folder.damage & entry_damage::kNoFolderHeader) != 0) {
    shape.slots_per_block = 0;
  }
  if (shape.slots_per_block == 0) return unusable(folder);

  // Walk the chain. A link that names a block which does not link back is a damaged chain: the
  // block is another directory, the bitmap or a file's block, and the folder is not written
  // into.
  VisitedBlocks visited = chain_flags(image);
  int last_block = key_block;
  DirectoryChain chain(image, visited, key_block);
  for (; !chain.ended() && usable(chain.block()); chain.next()) {
    const int block = chain.block();
    last_block = block;
    const uint8_t* data = chain.bytes();
    for (int slot = block == key_block ? 2 : 1; slot <= shape.slots_per_block; slot++) {
      int offset = 4 + (slot - 1) * shape.entry_length;
      if (data[offset] == 0) {
        claim_directory_block(folder, block);
        return EntrySlot{block, slot, key_block, offset};
      }
    }
  }
  if (chain.end() == DirectoryChain::End::kNoLinkBack) return unusable(folder);

  if (volume_directory) return Status(Problem::kVolumeDirectoryFull);

  // Grow the folder by one block linked after the last one.
  Outcome<std::vector<int>> taken = take_free_blocks(image, 1);
  if (!taken.ok()) return taken.failure();
  int new_block = taken.value().front();

  uint8_t buffer[kBlockSize];
  read_block(image, last_block, buffer);
  write_le16(buffer, kDirNext, static_cast<unsigned>(new_block));
  image.write_block(last_block, buffer);

  std::fill(std::begin(buffer), std::end(buffer), uint8_t{0});
  write_le16(buffer, kDirPrevious, static_cast<unsigned>(last_block));
  image.write_block(new_block, buffer);

  if (image.valid_block(folder.block_location) && folder.entry_offset >= 0 &&
      folder.entry_offset + kEntryLength <= kBlockSize) {
    read_block(image, folder.block_location, buffer);
    uint8_t* entry = buffer + folder.entry_offset;
    encode_one_more_block(entry);
    image.write_block(folder.block_location, buffer);
  }
  claim_directory_block(folder, new_block);
  return EntrySlot{new_block, 1, key_block, 4};
}

void change_file_count(Volume& image, int key_block, int delta) {
  if (!image.valid_block(key_block)) return;
  uint8_t buffer[kBlockSize];
  read_block(image, key_block, buffer);
  long count = static_cast<long>(read_le16(buffer, folder_field::kFileCount)) + delta;
  const int kept = static_cast<int>(std::max(count, 0L)) & 0xFFFF;
  write_le16(buffer, folder_field::kFileCount, static_cast<unsigned>(kept));
  image.write_block(key_block, buffer);
  if (key_block == kVolumeKeyBlock) VolumeState::header(image).file_count = kept;
}

}  // namespace prodisk
