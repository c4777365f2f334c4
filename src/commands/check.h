// CHECKVOLUME: which object owns each block, and where the volume bitmap disagrees.
#pragma once

#include <string>
#include <vector>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// One problem the check found (damage.h) and its line in the report.
struct CheckFinding : BlockFinding {
  std::string message;
};

// What the check found: the problems, in the order of the report, and the owner of each block.
struct VolumeReport {
  std::vector<CheckFinding> findings;
  BlockOwners owners;
};

// Finds the owner of every block and the problems, prints the problems (the whole report when
// `verbose` is 1) and returns both. Never changes a block.
VolumeReport check_volume(Context& ctx, const Volume& image, int verbose);

// "Boot", "Volume", "Bitmap", "File;<path>", "Folder;<path>" or "Unknown".
std::string get_owner_label(int owner, const FileEntry* entry);

}  // namespace prodisk
