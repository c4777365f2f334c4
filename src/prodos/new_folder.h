// A new, empty folder: the model and the blocks change together; nothing is printed and the
// image file is not written.
#pragma once

#include <string_view>

#include "prodos/image.h"
#include "prodos/status.h"

namespace prodisk {

// Makes one empty folder named `name` (as typed) in `parent` (a folder or the volume directory):
// its key block, its entry, the parent's file count, the volume's entries and the parent's child
// table. Refused: a name ProDOS does not accept, one a file of `parent` has (letter case
// ignored), no free slot or block.
Outcome<FileEntry*> add_folder(Volume& image, FileEntry& parent, std::string_view name);

}  // namespace prodisk
