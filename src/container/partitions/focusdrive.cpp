// The FocusDrive card's map: block 0 the signature and a table of up to 30 partitions, blocks 1-2
// their names in 32-byte slots. Integers are little-endian.
#include "container/partitions/schemes.h"

namespace prodisk::partitions {
namespace {

namespace table {  // block 0
inline constexpr std::string_view kSignature = "Parsons Engin.";
inline constexpr size_t kCount = 0x0F;    // 1 byte, 1-30
inline constexpr size_t kEntries = 0x20;  // 16 bytes each: start, size (4 bytes each), 8 unknown
inline constexpr size_t kEntryBytes = 16;
inline constexpr size_t kSize = 4;
inline constexpr unsigned kMostPartitions = 30;
}  // namespace table

namespace names {  // blocks 1-2: 32 slots of 32 bytes; partition i's name is slot i + 1
inline constexpr size_t kSlotBytes = 32;
inline constexpr size_t kOutside = 4;  // slot 0, 4 bytes: blocks in no partition
}  // namespace names

inline constexpr uint64_t kMapBlocks = 3;

}  // namespace

bool read_focusdrive(const MediumReader& medium, MediumMap& map) {
  Block block{};
  if (!medium.read(0, block) || !starts_with(block, table::kSignature)) return false;
  const unsigned count = block[table::kCount];
  if (count < 1 || count > table::kMostPartitions) return false;
  map.scheme = Scheme::kFocusDrive;
  std::array<uint8_t, 2 * kBlock> name_slots{};
  for (uint64_t n = 1; n < kMapBlocks; ++n) {
    Block names_block{};
    if (!medium.read(n, names_block)) {
      map.error = MapError::kUnreadable;
      map.error_value = n;
      return true;
    }
    std::copy(names_block.begin(), names_block.end(), name_slots.begin() + (n - 1) * kBlock);
  }
  for (unsigned i = 0; i < count; ++i) {
    const size_t at = table::kEntries + table::kEntryBytes * i;
    Partition p = make_partition(medium, i + 1, get_uint<Endian::kLittle>(block, at, 4),
                                 get_uint<Endian::kLittle>(block, at + table::kSize, 4));
    p.name = get_text(name_slots, names::kSlotBytes * (i + 1), names::kSlotBytes);
    map.partitions.push_back(std::move(p));
  }
  settle_problems(map, medium.blocks(), kMapBlocks);
  return true;
}

MediumPlan plan_focusdrive(const MediumRequest& request) {
  MediumPlan plan;
  plan.scheme = Scheme::kFocusDrive;
  std::vector<uint8_t> bytes(kMapBlocks * kBlock, 0);
  const std::span<uint8_t> table_block(bytes.data(), kBlock);
  const std::span<uint8_t> name_slots(bytes.data() + kBlock, 2 * kBlock);
  put_text(table_block, 0, table::kSignature.size(), table::kSignature);
  table_block[table::kCount] = static_cast<uint8_t>(request.volumes.size());
  uint64_t next = kMapBlocks;
  for (size_t i = 0; i < request.volumes.size(); ++i) {
    const NewVolume& volume = request.volumes[i];
    const size_t at = table::kEntries + table::kEntryBytes * i;
    put_uint<Endian::kLittle>(table_block, at, 4, static_cast<uint32_t>(next));
    put_uint<Endian::kLittle>(table_block, at + table::kSize, 4,
                              static_cast<uint32_t>(volume.blocks));
    put_text(name_slots, names::kSlotBytes * (i + 1), names::kSlotBytes, volume.name);
    Partition p;
    p.index = static_cast<unsigned>(i + 1);
    p.offset = next * kBlock;
    p.length = p.map_length = volume.blocks * kBlock;
    p.name = volume.name;
    plan.partitions.push_back(std::move(p));
    next += volume.blocks;
  }
  // Every block past the map is in a partition.
  put_uint<Endian::kLittle>(name_slots, names::kOutside, 4, 0);
  plan.size = next * kBlock;
  plan.map.push_back(MapPiece{0, std::move(bytes)});
  return plan;
}

}  // namespace prodisk::partitions
