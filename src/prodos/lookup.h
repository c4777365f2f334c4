// Resolving ProDOS paths against the in-memory tree.
#pragma once

#include <string>

#include "prodos/status.h"
#include "prodos/volume.h"

namespace prodisk {

// The file (any storage type but a folder) or the folder that `path` names.
Outcome<FileEntry*> lookup_file(const Volume& image, const char* path);
Outcome<FileEntry*> lookup_folder(const Volume& image, const char* path);

// Finds a name in a sorted child table (stored names, case ignored): the first match other than
// `except`, or nullptr.
FileEntry* find_child(const std::vector<FileEntry*>& table, std::string_view name,
                      const FileEntry* except = nullptr);

// Whether another entry of `directory` (a file first, then a folder; never `except`) has `name`,
// letter case ignored: the clash, or ok.
Status name_clash(const FileEntry& directory, std::string_view name,
                  const FileEntry* except = nullptr);

}  // namespace prodisk
