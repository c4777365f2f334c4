// ADDFILE and ADDFOLDER: laying host files out as seedling, sapling, tree and extended files in
// a folder of the loaded volume.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "commands/context.h"
#include "prodos/file_data.h"
#include "prodos/volume.h"

namespace prodisk {

class SidecarReaders;

// Adds one host file to the volume in memory, into the folder at `prodos_folder_path` (missing
// folders are made on the way), counted in the run's tallies. With `sidecars`, the sidecars of
// a run are read once per host folder.
Status add_file(Context& ctx, Volume& image, const std::string& host_file_path,
                const std::string& prodos_folder_path, SidecarReaders* sidecars = nullptr);

// ADDFILE: the same, then the write-back.
Status add_one_file(Context& ctx, Volume& image, const std::string& host_file_path,
                    const std::string& prodos_folder_path);

// ADDFOLDER: every host file below `host_folder_path` into the mirrored folders below
// `prodos_folder_path`, each one's failure reported as it comes. Writes the image once at the
// end unless the command stopped early.
Status add_folder(Context& ctx, Volume& image, const std::string& host_folder_path,
                  const std::string& prodos_folder_path);

}  // namespace prodisk
