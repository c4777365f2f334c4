// Reading a test-side medium through the partition layer, watching every read it asks for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "container/partitions/partition_map.h"
#include "support/partition_media.h"

namespace prodisk::test {

struct WatchedReading {
  partitions::MediumMap map;
  size_t reads = 0;            // blocks asked for
  bool outside = false;        // a read that was not a whole block inside the medium
  std::set<uint64_t> failing;  // blocks whose read fails
};

inline WatchedReading read_watched(const media::Medium& medium, std::set<uint64_t> failing = {}) {
  WatchedReading watched;
  watched.failing = std::move(failing);
  const partitions::ReadAt read_at = [&](uint64_t offset, std::span<uint8_t> into) {
    ++watched.reads;
    if (offset % media::kBlock != 0 || into.size() != media::kBlock ||
        offset + into.size() > medium.size()) {
      watched.outside = true;
      return false;
    }
    if (watched.failing.count(offset / media::kBlock) != 0) return false;
    return medium.read(offset, into);
  };
  watched.map = partitions::read_partition_map(medium.size(), read_at);
  return watched;
}

}  // namespace prodisk::test
