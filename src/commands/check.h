// CHECKVOLUME: which object owns each block, and where the volume bitmap disagrees.
#pragma once

#include <string>
#include <vector>

#include "prodos/image.h"

namespace prodisk {

// Owner codes of the volume check.
inline constexpr int kOwnerFree = 0;
inline constexpr int kOwnerBoot = 1;
inline constexpr int kOwnerVolume = 2;
inline constexpr int kOwnerBitmap = 3;
inline constexpr int kOwnerFile = 4;
inline constexpr int kOwnerFolder = 5;

// Which object owns each block, as the check found it: an owner code per block and, for files
// and folders, the entry (the first claimant keeps a block).
struct BlockOwners {
  std::vector<int> owner;
  std::vector<const FileEntry*> entry;
};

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
  int owner = kOwnerFree;                  // owner code, as in BlockOwners
  const FileEntry* owner_entry = nullptr;  // for kOwnerFile and kOwnerFolder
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
