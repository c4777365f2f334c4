// A volume of a partitioned medium named on the command line: the medium's path, then "@" and
// the partition's number or name (card.hdv@3, card.hdv@Games).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace prodisk::partitions {

struct MediumPath {
  std::string file;                     // the medium's path
  std::optional<std::string> selector;  // what follows the last "@", when there is one
};

// A path that names an existing file as it is keeps its "@" (`exists` tells); otherwise the
// text after the last "@" names the partition, and the text before it the file.
MediumPath split_medium_path(std::string_view argument,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace prodisk::partitions
