/*
 * Presents one partition of a medium as a container of its own, whose block 0 is the partition's
 * first block. The map is read through the medium's own block reads, then a volume is chosen by
 * selector or, without one, by being the sole usable ProDOS volume. The chosen partition's
 * container owns the medium and shifts block numbers on the way in, and shifts those of failures
 * on the way back. A medium without a map, or with no usable ProDOS volume, is passed on whole
 * when no selector is given.
 */
#include "container/partitions/partition_container.h"

#include <vector>

namespace prodisk::container {

partitions::MediumMap read_medium_map(const Container& medium, const Source& source) {
  // The map reader asks in bytes and the medium answers in blocks, so any request other than one
  // whole, aligned block fails. Medium and source are captured by reference: the function must not
  // be kept after this call.
  const partitions::ReadAt read_at = [&](uint64_t offset, std::span<uint8_t> into) {
    return into.size() == kBlockSize && offset % kBlockSize == 0 &&
           medium.read_blocks(source, offset / kBlockSize, 1, into.data()).ok();
  };
  return partitions::read_partition_map(medium.block_count() * kBlockSize, read_at);
}

namespace {

Refusal refused(std::string why) {
  Refusal refusal;
  refusal.kind = Refusal::Kind::kOther;
  refusal.why = std::move(why);
  return refusal;
}

// Partitions with a problem are left out, so a damaged one neither gets chosen by default nor
// makes the choice ambiguous.
std::vector<partitions::Partition> usable_prodos(const partitions::MediumMap& map) {
  std::vector<partitions::Partition> found;
  for (const partitions::Partition& p : map.partitions) {
    if (p.holds_prodos() && p.usable()) found.push_back(p);
  }
  return found;
}

}  // namespace

// Takes over the medium. The result holds either a container or, with a null container, the
// refusal; on a refusal the medium is released with this call.
ChosenVolume choose_volume(std::unique_ptr<Container> medium, const Source& source,
                           const std::optional<std::string>& selector, const std::string& shown) {
  const partitions::MediumMap map = read_medium_map(*medium, source);
  const auto count = static_cast<unsigned>(map.partitions.size());
  if (map.scheme == partitions::Scheme::kNone) {
    if (selector) return {nullptr, refused("has no partition map")};
    return {std::move(medium), Refusal{}};
  }
  // Checked before the selector, so even a partition named explicitly is refused when the map has
  // an error.
  if (map.error != partitions::MapError::kNone) {
    return {nullptr, refused("holds a partition map that cannot be read: " +
                             partitions::map_error_text(map))};
  }
  if (selector) {
    const partitions::Selection selection = partitions::select_partition(map, *selector);
    if (selection.partition == nullptr) {
      return {nullptr, refused(partitions::select_error_text(map, *selector, selection.error))};
    }
    // Only usability is asked for here, not ProDOS content, so a selector can reach a partition
    // that the default choice would pass over.
    if (!selection.partition->usable()) {
      return {nullptr,
              refused("cannot be read: " + partitions::problem_text(*selection.partition))};
    }
    return {std::make_unique<PartitionContainer>(std::move(medium), map.scheme,
                                                 *selection.partition, count),
            Refusal{}};
  }
  const std::vector<partitions::Partition> found = usable_prodos(map);
  // A medium of no ProDOS volume is read whole, and says so as any file without one.
  if (found.empty()) return {std::move(medium), Refusal{}};
  if (found.size() == 1) {
    return {std::make_unique<PartitionContainer>(std::move(medium), map.scheme, found[0], count),
            Refusal{}};
  }
  // Each choice is shown as the argument to type, with the partition's number on the medium and
  // not its place in this list: "card.hdv@1 (/GAMES), card.hdv@3 (/WORK)" when partition 2 is not
  // a usable ProDOS volume.
  std::string why = "holds " + std::to_string(found.size()) + " ProDOS volumes; name one:";
  for (size_t i = 0; i < found.size(); ++i) {
    why += (i == 0 ? " " : ", ") + shown + "@" + std::to_string(found[i].index) + " (/" +
           found[i].volume_name + ")";
  }
  return {nullptr, refused(why)};
}

PartitionContainer::PartitionContainer(std::unique_ptr<Container> medium, partitions::Scheme scheme,
                                       partitions::Partition partition,
                                       unsigned partitions_on_medium)
    : medium_(std::move(medium)),
      scheme_(scheme),
      partition_(std::move(partition)),
      partitions_on_medium_(partitions_on_medium) {}

namespace {

// A failure of the medium told in the partition's block numbers.
Failure in_partition(const Failure& failure, uint64_t first) {
  if (failure.ok()) return failure;
  // With a partition starting at block 256, a failure at medium block 300 is told as block 44. A
  // block before the partition becomes 0 instead of wrapping round to a huge number.
  const uint64_t block = failure.block() >= first ? failure.block() - first : 0;
  // A host error keeps its status; anything else stays damage with its reason.
  return failure.host_status().ok() ? Failure::damaged(failure.reason(), block)
                                    : Failure::host(failure.host_status(), block);
}

}  // namespace

Failure PartitionContainer::read_blocks(const Source& source, uint64_t first, uint64_t count,
                                        uint8_t* into) const {
  const uint64_t base = partition_.first_block();
  // Written as a subtraction because first + count could overflow. Without this check a read could
  // run on into the next partition.
  if (first > block_count() || count > block_count() - first) {
    return Failure::damaged("blocks past the end of the partition", first);
  }
  return in_partition(medium_->read_blocks(source, base + first, count, into), base);
}

Failure PartitionContainer::write_blocks(const Source& source, std::span<const BlockWrite> writes,
                                         FileChange& change) const {
  const uint64_t base = partition_.first_block();
  // The caller's list is read-only, so the block numbers are shifted in a copy.
  std::vector<BlockWrite> moved(writes.begin(), writes.end());
  for (BlockWrite& write : moved) {
    // The whole list is checked before the medium sees any of it, so one block out of range stops
    // every write. The block is reported in the partition's own numbers, as it has not been
    // shifted yet.
    if (write.block >= block_count()) {
      return Failure::damaged("a block past the end of the partition", write.block);
    }
    write.block += base;
  }
  return in_partition(medium_->write_blocks(source, moved, change), base);
}

Refusal PartitionContainer::refusal() const {
  return medium_->refusal();
}

// Adds to the medium's own facts, so these come after them. The offset is in bytes while the size
// is in blocks, and a name or type the map does not give is left out.
Description PartitionContainer::describe() const {
  Description description = medium_->describe();
  description.facts.push_back({"layout", std::string(partitions::scheme_word(scheme_))});
  description.facts.push_back({"partition", std::to_string(partition_.index)});
  description.facts.push_back({"partitions", std::to_string(partitions_on_medium_)});
  description.facts.push_back({"partition_offset", std::to_string(partition_.offset)});
  description.facts.push_back({"partition_blocks", std::to_string(partition_.blocks())});
  if (!partition_.name.empty()) description.facts.push_back({"partition_name", partition_.name});
  if (!partition_.type.empty()) description.facts.push_back({"partition_type", partition_.type});
  return description;
}

}  // namespace prodisk::container
