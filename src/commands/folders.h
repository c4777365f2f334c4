// CREATEFOLDER, and the folder creation that every command with a target folder relies on.
#pragma once

#include <string>
#include <string_view>

#include "prodos/image.h"

namespace prodisk {

// Resolves a ProDOS folder path (/VOLUME/A/B, leading and trailing "/" optional), making every
// missing folder on the way. Gives the folder the path names (the volume directory for the
// volume's own path), or nullptr after a message. With `verbose`, prints
// "      + Add Folder : <path>" for each folder made.
FileEntry* create_folder_path(Context& ctx, Volume& image, std::string_view path, bool verbose);

// Makes one empty folder named `name` (as typed) in `parent` (a folder or the volume directory):
// key block, entry, parent's file count, the volume's entries and child table. nullptr after a
// message.
FileEntry* make_folder(Context& ctx, Volume& image, FileEntry& parent, std::string_view name,
                       bool verbose);

// CREATEFOLDER: makes the path and writes the image back when it succeeded.
void create_folder(Context& ctx, Volume& image, const std::string& path);

}  // namespace prodisk
