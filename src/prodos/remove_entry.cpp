#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "prodos/allocation.h"
#include "prodos/names.h"
#include "prodos/tree.h"
#include "prodos/volume.h"
#include "prodos/volume_state.h"

namespace prodisk {

namespace {

// Takes an entry off the disk: its blocks become free in the model and in the bitmap blocks,
// the first byte of its slot (storage type and name length) becomes 0 while the other 38 bytes
// stay, and the file count of its directory goes down by one. A block that another entry
// also lists (a damaged volume) stays in use for that entry.
void clear_entry_on_disk(Volume& image, const FileEntry& entry) {
  std::vector<int> blocks;
  blocks.reserve(entry.tab_used_block.size());
  for (int block : entry.tab_used_block) {
    if (releasable_block(image, block)) blocks.push_back(block);
  }
  release_entry_blocks(image, blocks);
  // An "entry" that a damaged folder key pointer made the load read out of another kind of block
  // leaves that block (and the count bytes of its "header") as they are.
  if (!entry_slot_writable(image, entry)) return;
  uint8_t buffer[kBlockSize];
  read_block(image, entry.block_location, buffer);
  buffer[entry.entry_offset + entry_field::kStorageAndLength] = 0;
  image.write_block(entry.block_location, buffer);
  change_file_count(image, directory_of(image, entry).key_pointer_block, -1);
}

// Whether every entry of a folder's subtree, the folder included, can be taken off the disk: ok,
// or the first folder whose entries may not be written. Freeing the blocks of an entry that stays
// on the disk (read out of a block that is no directory, on a damaged volume) would leave it
// listing free blocks.
Status subtree_status(const Volume& image, const FileEntry& folder) {
  std::vector<const FileEntry*> pending{&folder};
  std::unordered_set<const FileEntry*> met;
  while (!pending.empty()) {
    const FileEntry* current = pending.back();
    pending.pop_back();
    if (!met.insert(current).second) continue;
    if (Status status = entry_slot_status(image, *current); !status.ok()) return status;
    for (const FileEntry* file : current->tab_child_file) {
      if (Status status = entry_slot_status(image, *file); !status.ok()) return status;
    }
    pending.insert(pending.end(), current->tab_child_folder.begin(),
                   current->tab_child_folder.end());
  }
  return Status();
}

// Removes one file from the volume (bitmap, slot, file count) and from the model (entries,
// child table), then releases its entry.
void remove_file_entry(Volume& image, FileEntry& entry) {
  count_block_users(image);  // while the entry still counts as a user of its blocks
  std::unique_ptr<FileEntry> owned = VolumeState::entries(image).remove_file(&entry);
  update_child_table(kChildRemove, directory_of(image, entry).tab_child_file, &entry);
  clear_entry_on_disk(image, entry);
}

}  // namespace

Status Volume::remove_folder_tree(FileEntry& folder) {
  Volume& image = *this;
  if (Status status = subtree_status(image, folder); !status.ok()) return status;
  count_block_users(image);
  // The folders of the subtree, each before the folders below it, without recursion: a hostile
  // volume may nest very deep.
  std::vector<const FileEntry*> folders{&folder};
  for (size_t k = 0; k < folders.size(); ++k) {
    const std::vector<FileEntry*>& children = folders[k]->tab_child_folder;
    folders.insert(folders.end(), children.begin(), children.end());
  }
  // Every file, then every folder after the folders below it.
  std::vector<const FileEntry*> files;
  for (const FileEntry* current : folders) {
    for (const FileEntry* file : current->tab_child_file) {
      clear_entry_on_disk(image, *file);
      files.push_back(file);
    }
  }
  for (auto current = folders.rbegin(); current != folders.rend(); ++current) {
    clear_entry_on_disk(image, **current);
  }
  update_child_table(kChildRemove, directory_of(image, folder).tab_child_folder, &folder);
  VolumeState::entries(image).release_files(files);
  VolumeState::entries(image).release_folders(folders);
  return Status();
}

Status Volume::remove_file(FileEntry& file) {
  Volume& image = *this;
  if (Status status = entry_slot_status(image, file); !status.ok()) return status;
  remove_file_entry(image, file);
  return Status();
}

Status Volume::empty(const ProdosDateTime& now) {
  Volume& image = *this;
  const int nb_block = image.block_count();
  const int nb_bitmap_block = image.nb_bitmap_block();
  const int bitmap_start = image.header().bitmap_pointer_block;
  if (bitmap_start != kLastVolumeDirectoryBlock + 1) {
    // Before block 6 the bitmap would be written over the boot blocks or the volume directory;
    // anywhere else, the emptied volume would keep blocks 6 on, where the volume check expects
    // the bitmap, free, and the real bitmap unowned.
    return Status(Problem::kBitmapNotAfterDirectory, {}, bitmap_start);
  }

  image.volume_directory().tab_child_file.clear();
  image.volume_directory().tab_child_folder.clear();
  VolumeState::entries(image).clear();
  VolumeState::bitmap(image)
      .forget_users();  // counted again, from the empty tree, when next needed

  // Boot blocks, volume directory and bitmap blocks stay in use; everything else is free.
  auto kept = [&](int block) {
    return block <= kLastVolumeDirectoryBlock ||
           (block >= bitmap_start && block < bitmap_start + nb_bitmap_block);
  };
  const int limit = std::min(nb_block, image.volume_blocks());
  std::vector<uint8_t> flags(static_cast<size_t>(std::max(nb_block, 0)), 0);
  for (int block = 0; block < limit; ++block) flags[static_cast<size_t>(block)] = !kept(block);
  VolumeState::bitmap(image).assign(std::move(flags), limit);

  VolumeState::header(image).volume_modification_date = decode_date(now.date);
  VolumeState::header(image).volume_modification_time = decode_time(now.time);
  VolumeState::header(image).file_count = 0;

  // Volume directory: the links stay, the header keeps everything but its modification date
  // and time and its file count, every entry slot becomes zero.
  uint8_t buffer[kBlockSize];
  for (int block = kVolumeKeyBlock; block <= kLastVolumeDirectoryBlock; ++block) {
    read_block(image, block, buffer);
    int first_cleared = block == kVolumeKeyBlock ? kFirstEntryOffset : 4;
    std::memset(buffer + first_cleared, 0, static_cast<size_t>(kBlockSize - first_cleared));
    if (block == kVolumeKeyBlock) {
      encode_volume_modification(buffer, now.date, now.time);
      write_le16(buffer, volume_field::kFileCount, 0);
    }
    image.write_block(block, buffer);
  }

  // Bitmap blocks rebuilt from the table.
  for (int k = 0; k < nb_bitmap_block; ++k) {
    std::memset(buffer, 0, sizeof buffer);
    for (int i = 0; i < kBlocksPerBitmapBlock; ++i) {
      const int block = k * kBlocksPerBitmapBlock + i;
      if (image.bitmap().is_free(block)) {
        const BitmapBit bit = bitmap_bit(block);
        buffer[bit.byte] = static_cast<uint8_t>(buffer[bit.byte] | bit.mask);
      }
    }
    image.write_block(bitmap_start + k, buffer);
  }

  // Every free block is wiped; one that holds zeros already is left as it is, so that the
  // holes of a sparse image stay holes.
  std::memset(buffer, 0, sizeof buffer);
  for (int block = kLastVolumeDirectoryBlock + 1; block < limit; ++block) {
    if (kept(block)) continue;
    const uint8_t* now = image.block(block);
    if (now == nullptr || !std::all_of(now, now + kBlockSize, [](uint8_t b) { return b == 0; })) {
      image.write_block(block, buffer);
    }
  }
  return Status();
}

}  // namespace prodisk
