// The CFFA card has no map: its jumpers split the card into fixed slots, each holding a volume
// from the slot's first block. A card is recognised by the volumes found at the slots' starts.
#include <algorithm>

#include "container/partitions/schemes.h"

namespace prodisk::partitions {
namespace {

inline constexpr uint64_t kSlotBlocks = 65536;         // 32 MB
inline constexpr uint64_t kLargeSlotBlocks = 2097152;  // 1 GB
inline constexpr unsigned kSmallSlots = 4;             // the slots every layout begins with

struct Slot {
  uint64_t start = 0;
  uint64_t blocks = 0;
};

std::vector<Slot> slots_of(Scheme scheme) {
  std::vector<Slot> slots;
  const unsigned small = scheme == Scheme::kCffa8 ? 8 : kSmallSlots;
  for (unsigned i = 0; i < small; ++i) slots.push_back(Slot{i * kSlotBlocks, kSlotBlocks});
  if (scheme == Scheme::kCffa6) {
    const uint64_t large = kSmallSlots * kSlotBlocks;
    slots.push_back(Slot{large, kLargeSlotBlocks});
    slots.push_back(Slot{large + kLargeSlotBlocks, kLargeSlotBlocks});
  }
  return slots;
}

// A slot holds a volume when its block 2 shows one (a ProDOS volume always fits in a slot).
bool holds_volume(const Partition& p) {
  return p.content != Content::kUnknown;
}

struct SlotReading {
  std::vector<Partition> partitions;  // the slots that start inside the medium
  size_t in_first_four = 0;           // volumes found in slots 1-4
  size_t past_four = 0;               // and in the others
};

SlotReading read_slots(const MediumReader& medium, Scheme scheme) {
  SlotReading reading;
  unsigned index = 0;
  for (const Slot& slot : slots_of(scheme)) {
    if (slot.start >= medium.blocks()) break;
    Partition p = make_partition(medium, ++index, slot.start, slot.blocks);
    if (holds_volume(p)) ++(index <= kSmallSlots ? reading.in_first_four : reading.past_four);
    p.map_length = p.length;  // a card may end inside its last slot
    reading.partitions.push_back(std::move(p));
  }
  return reading;
}

}  // namespace

bool read_cffa(const MediumReader& medium, MediumMap& map) {
  if (medium.blocks() <= kSlotBlocks) return false;
  SlotReading reading = read_slots(medium, Scheme::kCffa4);
  if (reading.in_first_four == 0) return false;
  map.scheme = Scheme::kCffa4;
  if (medium.blocks() > kSmallSlots * kSlotBlocks) {
    // Past the first four slots the card goes on in 32 MB slots or in 1 GB ones: the reading
    // that finds more volumes wins, and a tie is the four-slot card with its 1 GB slots.
    SlotReading eight = read_slots(medium, Scheme::kCffa8);
    SlotReading six = read_slots(medium, Scheme::kCffa6);
    if (eight.past_four > six.past_four) {
      map.scheme = Scheme::kCffa8;
      reading = std::move(eight);
    } else if (six.past_four > 0) {
      map.scheme = Scheme::kCffa6;
      reading = std::move(six);
    }
  }
  map.partitions = std::move(reading.partitions);
  settle_problems(map, medium.blocks(), 0);
  return true;
}

MediumPlan plan_cffa(const MediumRequest& request) {
  MediumPlan plan;
  plan.scheme = request.scheme;
  const std::vector<Slot> slots = slots_of(request.scheme);
  // Every slot is whole but the last, which ends the card where its volume ends.
  for (size_t i = 0; i < request.volumes.size() && i < slots.size(); ++i) {
    const bool last = i + 1 == request.volumes.size();
    const uint64_t blocks =
        last ? std::min(slots[i].blocks, request.volumes[i].blocks) : slots[i].blocks;
    Partition p;
    p.index = static_cast<unsigned>(i + 1);
    p.offset = slots[i].start * kBlock;
    p.length = p.map_length = blocks * kBlock;
    plan.size = p.offset + p.length;
    plan.partitions.push_back(std::move(p));
  }
  return plan;
}

}  // namespace prodisk::partitions
