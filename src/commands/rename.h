// RENAMEFILE, RENAMEFOLDER and RENAMEVOLUME: a new name (stored upper case, its letter case in
// the lower-case flags word). Nothing but names, flags and, for the volume, its modification
// date and time is written; no block is allocated or freed.
#pragma once

#include <string>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// A name that another entry of the same directory already has (letter case ignored) is refused,
// so a directory never holds two entries of one name.
Status rename_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                   const std::string& new_file_name);
Status rename_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path,
                     const std::string& new_folder_name);
Status rename_volume(Context& ctx, Volume& image, const std::string& new_volume_name);

}  // namespace prodisk
