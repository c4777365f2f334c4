// A new file in a folder of the loaded volume, from its host bytes already laid out
// (compute_file_blocks): the model and the blocks change together; nothing is printed and the
// image file is not written.
#pragma once

#include "prodos/allocation.h"
#include "prodos/file_data.h"
#include "prodos/image.h"
#include "prodos/status.h"

namespace prodisk {

// Fills the directory slot with the file's entry and raises the directory's file count.
void write_file_entry(Volume& image, const FileData& record, int key_block, const FileEntry& folder,
                      const EntrySlot& slot);

// Decodes the entry just written and makes it part of the in-memory tree: the volume's entries,
// block list, the folder's (or the volume directory's) sorted file table. The entry, or nullptr
// when it failed.
FileEntry* register_file_entry(Volume& image, FileEntry& folder, const EntrySlot& slot);

// Whether the volume has the free blocks the file needs.
Status room_for(const Volume& image, const FileData& record);

// Adds the file to `folder`: refused for a name the folder has, no free slot, too few free
// blocks; otherwise its blocks, its entry and the file count are written and the entry joins the
// tree. With `slots`, the slot search goes on where the last one in that folder stopped. The new
// entry.
Outcome<FileEntry*> add_file_entry(Volume& image, FileEntry& folder, FileData& record,
                                   SlotCursors* slots);

}  // namespace prodisk
