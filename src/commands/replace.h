// REPLACEFILE: a file of the volume gives way to a host file of the same name.
#pragma once

#include <string>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// Takes the file at `joined_path` (the folder path and the host file's name) off the volume in
// memory, then adds the host file into `prodos_folder_path`. The image file is written once,
// only when the addition succeeded, so a failed addition never loses the old file. A file that
// is not there is reported and the host file is added all the same.
Status replace_file(Context& ctx, Volume& image, const std::string& joined_path,
                    const std::string& host_file_path, const std::string& prodos_folder_path);

}  // namespace prodisk
