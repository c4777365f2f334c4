// Free blocks and free directory slots. Every block taken or given back is changed in the
// bitmap in memory (image.bitmap()) and in the bitmap blocks on disk at once.
#pragma once

#include <optional>
#include <vector>

#include "prodos/directory_chain.h"
#include "prodos/geometry.h"
#include "prodos/status.h"
#include "prodos/volume.h"

namespace prodisk {

// Takes `count` (at least 1) free blocks: the lowest run of `count` consecutive free blocks,
// else the `count` lowest free blocks, in ascending order. On success the blocks are marked in
// use everywhere; the caller only writes their contents.
Outcome<std::vector<int>> take_free_blocks(Volume& image, int count);

// Gives blocks back: the bitmap in memory (counting only blocks that were in use) and the
// bitmap blocks (only the ones whose bits change are written). Numbers outside the volume are
// passed over.
void release_blocks(Volume& image, const std::vector<int>& blocks);
void release_block(Volume& image, int block);

// Whether a block an entry lists may be given back when the entry goes. On a damaged volume an
// entry can list the boot blocks, the volume directory or the bitmap itself; those always stay
// in use.
inline bool releasable_block(const Volume& image, int block) {
  return block > kLastVolumeDirectoryBlock && !image.in_bitmap(block);
}

// Counts the users of every block (image.bitmap()) from the volume's entries and the fixed areas,
// unless they are counted already. Removal calls it before it takes the first entry out of the
// volume's entries.
void count_block_users(Volume& image);

// Gives back the blocks of an entry being removed: each listed block loses one user, and only
// the blocks left without a user are released (release_blocks). Blocks that the volume still
// uses elsewhere (another entry, the boot blocks, the directory, the bitmap) stay in use.
void release_entry_blocks(Volume& image, const std::vector<int>& blocks);

// A free entry slot of a directory.
struct EntrySlot {
  int block = 0;         // directory block that holds the slot
  int slot = 0;          // slot number in that block, from 1
  int key_block = 0;     // the directory's key block (2 for the volume directory)
  int entry_offset = 0;  // byte offset of the slot in its block: 4 + (slot - 1) * entry length
};

// First free slot of `folder` (a folder or the volume directory) in chain order, skipping the
// header slot of the key block. A full folder grows by one block (its entry in its parent gets
// one more block and 512 more bytes); the volume directory never grows. The chain ends at a
// link of 0, at a block outside the volume or at a block already visited. The caller fills the
// slot and raises the file count (change_file_count).
Outcome<EntrySlot> free_entry_slot(Volume& image, FileEntry& folder);

// Adds `delta` to the file count of the directory whose key block is `key_block`; a count never
// goes below 0. Nothing happens for a block outside the volume. The decoded volume header
// follows the volume directory's count.
void change_file_count(Volume& image, int key_block, int delta);

}  // namespace prodisk
