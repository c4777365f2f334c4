// CHECKVOLUME: which object owns each block, and where the volume bitmap disagrees.
#pragma once

#include <string>

#include "prodos/image.h"

namespace prodisk {

// Fills the image's owner tables, collects the problems in the registry's error list and prints
// them (the whole report when `verbose` is 1). Never changes a block.
void check_volume(Context& ctx, ProdosImage& image, int verbose);

// "Boot", "Volume", "Bitmap", "File;<path>", "Folder;<path>" or "Unknown".
std::string get_owner_label(int owner, const FileEntry* entry);

}  // namespace prodisk
