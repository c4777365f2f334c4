// CHECKVOLUME: which object owns each block, and where the volume bitmap disagrees.
#pragma once

#include <string>
#include <vector>

#include "prodos/image.h"

namespace prodisk {

// One problem the check found, as a record; `message` is its line in the report.
struct CheckFinding {
  enum class Kind {
    kNoVolume,       // the file holds no ProDOS volume
    kPartialVolume,  // the file holds only the first blocks of the volume
    kAlreadyUsed,    // claimant names a block that `owner` holds already
    kOutsideVolume,  // claimant names a block past the end of the volume
    kFreeButUsed,    // the bitmap marks free a block that `owner` holds
    kUsedButUnowned  // the bitmap marks in use a block that nothing holds
  };
  Kind kind = Kind::kUsedButUnowned;
  int block = -1;  // -1 for the kinds about the whole file
  const FileEntry* claimant = nullptr;
  int owner = kOwnerFree;                  // owner code, as in tab_block_owner
  const FileEntry* owner_entry = nullptr;  // for kOwnerFile and kOwnerFolder
  std::string message;
};

// Fills the image's owner tables, collects the problems in the registry's error list and prints
// them (the whole report when `verbose` is 1). Never changes a block. Returns the problems, in
// the order of the report.
std::vector<CheckFinding> check_volume(Context& ctx, ProdosImage& image, int verbose);

// "Boot", "Volume", "Bitmap", "File;<path>", "Folder;<path>" or "Unknown".
std::string get_owner_label(int owner, const FileEntry* entry);

}  // namespace prodisk
