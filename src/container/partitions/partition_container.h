// One volume of a partitioned medium as a container of its own: the blocks of a partition, read
// and written through the container of the whole medium (the 2MG header, if any, stays its
// business), numbered from the partition's first block. A write never leaves the partition.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/container.h"
#include "container/partitions/partition_map.h"

namespace prodisk::container {

// The map of the medium that `medium` (read through `source`) holds; a medium whose blocks
// cannot be read has no map.
partitions::MediumMap read_medium_map(const Container& medium, const Source& source);

// The volume of a medium that `selector` (a partition's number or name) names, or, without one,
// the medium's only ProDOS volume; a medium without a partition map is its own volume. `shown`
// is the medium's path as the user gave it, for the refusal that lists the volumes to name.
struct ChosenVolume {
  std::unique_ptr<Container> container;  // none when refused
  Refusal refusal;
};
ChosenVolume choose_volume(std::unique_ptr<Container> medium, const Source& source,
                           const std::optional<std::string>& selector, const std::string& shown);

class PartitionContainer : public Container {
 public:
  PartitionContainer(std::unique_ptr<Container> medium, partitions::Scheme scheme,
                     partitions::Partition partition, unsigned partitions_on_medium);

  uint64_t block_count() const override { return partition_.blocks(); }
  Failure read_blocks(const Source& source, uint64_t first, uint64_t count,
                      uint8_t* into) const override;
  Failure write_blocks(const Source& source, std::span<const BlockWrite> writes,
                       FileChange& change) const override;
  Refusal refusal() const override;
  Description describe() const override;

  partitions::Scheme scheme() const { return scheme_; }
  const partitions::Partition& partition() const { return partition_; }

 private:
  std::unique_ptr<Container> medium_;
  partitions::Scheme scheme_;
  partitions::Partition partition_;
  unsigned partitions_on_medium_;
};

}  // namespace prodisk::container
