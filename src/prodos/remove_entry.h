// Taking entries off a volume (Volume::remove_file, remove_folder_tree and empty, defined in
// remove_entry.cpp), one step at a time: the tree, the entries and the views of the bitmap
// change in step; nothing is printed and the image file is not written.
#pragma once

#include "prodos/image.h"
#include "prodos/names.h"
#include "prodos/status.h"

namespace prodisk {

// Removes every file in `folder` and below it, sets delete_depth on the folders of the subtree
// (`depth` for `folder`, one more per level below) and returns how many folders the subtree
// holds, `folder` included.
int remove_folder_files(Volume& image, FileEntry& folder, int depth);

}  // namespace prodisk
