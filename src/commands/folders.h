// CREATEFOLDER, and the folder creation that every command with a target folder relies on.
#pragma once

#include <string>
#include <string_view>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// Resolves a ProDOS folder path (/VOLUME/A/B, leading and trailing "/" optional), making every
// missing folder on the way: the folder the path names (the volume directory for the volume's
// own path). With `verbose`, prints "      + Add Folder : <path>" for each folder made.
Outcome<FileEntry*> create_folder_path(Context& ctx, Volume& image, std::string_view path,
                                       bool verbose);

// Makes one empty folder named `name` (as typed) in `parent` (a folder or the volume directory),
// counted in the run's tallies.
Outcome<FileEntry*> make_folder(Context& ctx, Volume& image, FileEntry& parent,
                                std::string_view name, bool verbose);

// CREATEFOLDER: makes the path and writes the image back when it succeeded.
Status create_folder(Context& ctx, Volume& image, const std::string& path);

}  // namespace prodisk
