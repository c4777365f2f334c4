// MOVEFILE and MOVEFOLDER: relocating a directory entry into another folder (or the volume
// directory). Only the 39-byte entry moves; no data, index or directory block changes place.
#pragma once

#include <string>

#include "prodos/image.h"

namespace prodisk {

// MOVEFILE. The target path is resolved (missing folders made) first; the image is written
// back only when the move succeeded.
void move_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
               const std::string& file_target_folder_path);

// MOVEFOLDER: the folder with everything below it.
void move_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path,
                 const std::string& folder_target_folder_path);

// Moves `file` into `target` (a folder or the volume directory) as Volume::move_file does: 0 when
// moved, 1 after the message of a refusal.
int move_file_entry(Context& ctx, Volume& image, FileEntry& target, FileEntry& file);
// The same for a folder; a folder is never moved into its own parent, into itself or below it.
int move_folder_entry(Context& ctx, Volume& image, FileEntry& target, FileEntry& folder);

}  // namespace prodisk
