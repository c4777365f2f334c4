// Host argument patterns with "*" and the recursive host folder walk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_status.h"

namespace prodisk {

// A folder of a walk that exists but could not be listed (no permission, a read error): its
// files are not in the list. A folder that is missing or is no folder is not one of them.
struct UnreadFolder {
  std::string path;  // "." for the current folder
  HostStatus status;
};

// What to say of one: "the folder 'src/secret' could not be listed (Permission denied)".
std::string describe(const UnreadFolder& folder);

// An argument without "*" comes back as the only entry; otherwise every matching file below the
// pattern's folder, depth first in host listing order. Files and folders whose names begin with
// "." are left out, unless the pattern names one: a name of its own that begins with "." after
// the pattern's folder ("src/.*", "*/.config/*"); the pattern's folder itself may be one
// ("src/.config/*"). None when the walk failed. The folders that could not be listed are added
// to `unread` when it is given.
std::optional<std::vector<std::string>> get_host_file_list(
    const std::string& argument, std::vector<UnreadFolder>* unread = nullptr);
// The folder that get_host_file_list walks for an argument with "*": the text before the first
// "*" up to and including its last separator ("" for the current folder). Every path it gives
// starts with this text.
std::string wildcard_folder(std::string_view argument);
// Adds every file below `folder` that matches `pattern` to `paths`, hidden ones as
// get_host_file_list does. 0 when the walk completed.
int list_host_folder(const std::string& folder, std::string_view pattern,
                     std::vector<std::string>& paths);
// 1 when `path` matches `pattern`.
int match_wildcard(std::string_view path, std::string_view pattern);

}  // namespace prodisk
