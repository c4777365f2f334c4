// What the commands that change a volume share: finding what they name, and writing back what
// they changed.
#pragma once

#include <string>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// The file `path` names. A path that names none is "Invalid path", after the words of what the
// lookup found (reported).
Outcome<FileEntry*> file_named(Context& ctx, const Volume& image, const std::string& path);
// The folder `path` names; a path that names none is "Invalid folder path" alone.
Outcome<FileEntry*> folder_named(const Volume& image, const std::string& path);

// The end of a command that made one change: its failure, or the write-back of what it changed
// (none when it changed nothing).
Status finish_change(Context& ctx, Volume& image, const Outcome<Change>& change);
Status finish_change(Context& ctx, Volume& image, const Status& change);

}  // namespace prodisk
