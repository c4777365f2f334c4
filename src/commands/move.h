// MOVEFILE and MOVEFOLDER: relocating a directory entry into another folder (or the volume
// directory). Only the 39-byte entry moves; no data, index or directory block changes place.
#pragma once

#include <string>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// MOVEFILE. The target path is resolved (missing folders made) first; the image is written
// back only when the move succeeded.
Status move_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                 const std::string& file_target_folder_path);

// MOVEFOLDER: the folder with everything below it.
Status move_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path,
                   const std::string& folder_target_folder_path);

}  // namespace prodisk
