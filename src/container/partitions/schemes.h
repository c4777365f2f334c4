// Inside the partition layer: the reader of a medium's blocks and, for each layout, its reader
// and the writer of its new map, side by side in the file of its layout.
#pragma once

#include <cstdint>
#include <vector>

#include "container/partitions/map_bytes.h"
#include "container/partitions/new_medium.h"
#include "container/partitions/partition_map.h"

namespace prodisk::partitions {

// Whole blocks of the medium, read one at a time through the caller's callback; a block outside
// the medium is never asked for.
class MediumReader {
 public:
  MediumReader(uint64_t size, const ReadAt& read_at) : blocks_(size / kBlock), read_at_(read_at) {}
  uint64_t blocks() const { return blocks_; }
  // False when the block lies outside the medium or cannot be read.
  bool read(uint64_t block, Block& into) const {
    if (block >= blocks_) return false;
    return read_at_(block * kBlock, into);
  }

 private:
  uint64_t blocks_;
  const ReadAt& read_at_;
};

// The type a partition without a map's type gets from what it holds: "ProDOS", "HFS" or "".
std::string_view content_type(Content content);

// A partition of `count` blocks from `start` (as the map gives them), its contents probed.
Partition make_partition(const MediumReader& medium, unsigned index, uint64_t start,
                         uint64_t count);

// Each reader returns false when the medium is not in its layout; otherwise it fills `map`
// (its partitions, or the error of a map that cannot be read).
bool read_apm(const MediumReader& medium, MediumMap& map);
bool read_microdrive(const MediumReader& medium, MediumMap& map);
bool read_focusdrive(const MediumReader& medium, MediumMap& map);
bool read_cffa(const MediumReader& medium, MediumMap& map);

// Each planner places the volumes of a request already checked against scheme_limits and gives
// the map's blocks.
MediumPlan plan_apm(const MediumRequest& request);
MediumPlan plan_microdrive(const MediumRequest& request);
MediumPlan plan_focusdrive(const MediumRequest& request);
MediumPlan plan_cffa(const MediumRequest& request);

// Clips the partitions to the medium's `blocks` and marks the problems of each: past the end,
// over the first `map_end` blocks (the map; its own Apple_partition_map entry excepted), or
// overlapping another.
void settle_problems(MediumMap& map, uint64_t blocks, uint64_t map_end);

}  // namespace prodisk::partitions
