// Host argument patterns with "*" and the recursive host folder walk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prodisk {

// An argument without "*" comes back as the only entry; otherwise every matching file below the
// pattern's folder, depth first in host listing order. None when the walk failed.
std::optional<std::vector<std::string>> get_host_file_list(const std::string& argument);
// The folder that get_host_file_list walks for an argument with "*": the text before the first
// "*" up to and including its last separator ("" for the current folder). Every path it gives
// starts with this text.
std::string wildcard_folder(std::string_view argument);
// Adds every file below `folder` that matches `pattern` to `paths`. 0 when the walk completed.
int list_host_folder(const std::string& folder, std::string_view pattern,
                     std::vector<std::string>& paths);
// 1 when `path` matches `pattern`.
int match_wildcard(std::string_view path, std::string_view pattern);

}  // namespace prodisk
