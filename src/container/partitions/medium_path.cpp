#include "container/partitions/medium_path.h"

namespace prodisk::partitions {

MediumPath split_medium_path(std::string_view argument,
                             const std::function<bool(const std::string&)>& exists) {
  MediumPath path{std::string(argument), std::nullopt};
  const size_t at = argument.rfind('@');
  // A "@" inside a folder name is part of the path.
  if (at == std::string_view::npos || argument.find('/', at) != std::string_view::npos ||
      exists(path.file)) {
    return path;
  }
  path.file = std::string(argument.substr(0, at));
  path.selector = std::string(argument.substr(at + 1));
  return path;
}

}  // namespace prodisk::partitions
