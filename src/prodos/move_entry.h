// Moving an entry to another directory: the model and the blocks change together; nothing is
// printed and the image file is not written.
#pragma once

#include "prodos/image.h"
#include "prodos/status.h"

namespace prodisk {

// Moves `file` into `target` (a folder or the volume directory): its entry goes to a free slot
// of the target (which may grow by a block) with the target's key block as header pointer, its
// old slot is cleared and one count moves from the old directory to the target. Refused: a
// name the target has, an entry whose slot may not be written on a damaged volume, no free slot.
Status move_file_to(Volume& image, FileEntry& target, FileEntry& file);
// The same for a folder, whose header learns where its entry now lies and whose paths and depths
// follow. Also refused: a move to the folder's own directory, into itself or below it, a folder
// whose key block holds no subdirectory header.
Status move_folder_to(Volume& image, FileEntry& target, FileEntry& folder);

}  // namespace prodisk
