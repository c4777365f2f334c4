// CREATEPARTITIONS: a new partitioned medium (an Apple Partition Map disk, a MicroDrive,
// FocusDrive or CFFA card) with an empty ProDOS volume in every partition.
#pragma once

#include <string>
#include <vector>

#include "commands/context.h"
#include "container/partitions/partition_map.h"

namespace prodisk {

// Writes the medium that `words` (the layout, then the volumes) describe into `medium_path` (a
// .hdv, .po, .img or .2mg file; an existing file is replaced, a device is refused).
Status write_new_medium(Context& ctx, const std::string& medium_path,
                        const std::vector<std::string>& words);

// The partitions of a medium, one line each: its number, name, type, size and place, and the
// volume it holds (or what is wrong with it).
void print_partitions(Output& out, const std::string& medium_path,
                      const partitions::MediumMap& map);

}  // namespace prodisk
