// Taking files, folder trees or everything off a volume, keeping the tree, the entries and the
// views of the bitmap in step: nothing is printed and the image file is not written.
#pragma once

#include "prodos/image.h"
#include "prodos/names.h"
#include "prodos/status.h"

namespace prodisk {

// Removes a file; refused for an entry whose slot may not be written (a damaged volume).
Status remove_file(Volume& image, FileEntry& file);
// Removes a folder and everything below it; refused when any entry of the subtree may not be
// written.
Status remove_folder_tree(Volume& image, FileEntry& folder);
// Takes every file and folder off the volume: the name, the boot blocks, the header (but for its
// modification date and time, `now`, and its file count) and the links of the volume directory
// stay; every free block is wiped. Refused when the bitmap does not start right after the
// volume directory.
Status empty_volume(Volume& image, const ProdosDateTime& now);

// Removes one file from the volume (bitmap, slot, file count) and from the model (entries,
// child table), then releases its entry.
void remove_file_entry(Volume& image, FileEntry& entry);

// The same for a folder that holds nothing; a folder with files or folders is left alone.
void remove_folder_entry(Volume& image, FileEntry& folder);

// Removes every file in `folder` and below it, sets delete_depth on the folders of the subtree
// (`depth` for `folder`, one more per level below) and returns how many folders the subtree
// holds, `folder` included.
int remove_folder_files(Volume& image, FileEntry& folder, int depth);

}  // namespace prodisk
