// Resolving ProDOS paths against the in-memory tree.
#pragma once

#include <string>

#include "prodos/image.h"

namespace prodisk {

// A file (any storage type but a folder), or nullptr after one message.
FileEntry* find_file_by_path(Context& ctx, const Volume& image, const char* path);
// A folder, or nullptr (one message when `messages` is 1).
FileEntry* find_folder_by_path(Context& ctx, const Volume& image, const char* path, int messages);

// Finds a name in a sorted child table (stored names, case ignored): the first match other than
// `except`, or nullptr.
FileEntry* find_child(const std::vector<FileEntry*>& table, std::string_view name,
                      const FileEntry* except = nullptr);

// Whether another entry of `directory` (a file first, then a folder; never `except`) has `name`,
// letter case ignored, saying so with the message of a clash when it does.
bool report_name_clash(Context& ctx, const FileEntry& directory, std::string_view name,
                       const FileEntry* except = nullptr);

}  // namespace prodisk
