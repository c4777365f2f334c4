// DELETEFILE, DELETEFOLDER and DELETEVOLUME: taking files, folder trees or everything off a
// volume, keeping the tree, the entries and the three views of the bitmap in step.
#pragma once

#include <string>

#include "prodos/image.h"

namespace prodisk {

// DELETEFILE. A path ending in "#" and six more characters (a host name with a type suffix)
// names the file without the suffix. Writes the image back when the file was removed.
void delete_file(Context& ctx, Volume& image, const std::string& prodos_file_path);

// The same removal without writing the image back, for commands that write once at their end.
// 0 when the file was removed, 1 after the lookup's messages; without `absent_is_error`, a path
// that names no file is 1 without a message.
int delete_file_in_memory(Context& ctx, Volume& image, const std::string& prodos_file_path,
                          bool absent_is_error = true);

// DELETEFOLDER: the folder and everything below it.
void delete_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path);

// DELETEVOLUME: every file and folder goes; the name, the boot blocks and the header stay.
void delete_volume(Context& ctx, Volume& image);

}  // namespace prodisk
