// DELETEFILE, DELETEFOLDER and DELETEVOLUME: taking files, folder trees or everything off a
// volume.
#pragma once

#include <string>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// DELETEFILE. A path ending in "#" and six more characters (a host name with a type suffix)
// names the file without the suffix. Writes the image back when the file was removed.
Status delete_file(Context& ctx, Volume& image, const std::string& prodos_file_path);

// The same removal without writing the image back, for commands that write once at their end;
// without `absent_is_error`, a path that names no file removes nothing, with no message.
Status remove_named_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                         bool absent_is_error = true);

// DELETEFOLDER: the folder and everything below it.
Status delete_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path);

// DELETEVOLUME: every file and folder goes; the name, the boot blocks and the header stay.
Status delete_volume(Context& ctx, Volume& image);

}  // namespace prodisk
