// Small volumes for the CATALOG and CHECKVOLUME tests, with their exact expected outputs.
// Shared by the in-process command tests and the end-to-end tests of the binary.
#pragma once

#include <string>

#include "support/image_builder.h"

namespace prodisk::test {

// "Empty": 280 blocks, nothing on it.
VolumeSpec empty_catalog_volume();
// "Disk": files at the root, an extended file, and folders Games/Old/Deep (deepest level 3),
// with a file stored GAMES shown as Games next to the folder GAMES.
VolumeSpec tree_catalog_volume();
// "Dump": one root file and a folder Src holding Main.S, with distinct dates and access.
VolumeSpec verbose_catalog_volume();

// "Chk": a sound volume with a file and a folder holding a sapling.
VolumeSpec sound_check_volume();
// "V": shared blocks, a block of the volume directory, a folder block claimed by a file, a
// block named twice by one file, a block past the volume, and bitmap bits set both ways wrong.
BuiltVolume hostile_check_image();
// "Big": 8193 blocks whose bitmap lies at block 20 instead of 6.
VolumeSpec big_check_volume();

extern const std::string kEmptyCatalog;
extern const std::string kTreeCatalog;
extern const std::string kVerboseCatalog;
extern const std::string kCatalogRule;
extern const std::string kSoundCheckVerbose;
extern const std::string kHostileCheckErrors;
extern const std::string kHostileCheckVerbose;
extern const std::string kBigCheckVerbose;
extern const std::string kFiveBlockCheckVerbose;
extern const std::string kEmptyImageCheckVerbose;

}  // namespace prodisk::test
