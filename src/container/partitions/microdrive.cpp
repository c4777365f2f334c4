// The MicroDrive card's map: block 0, little-endian, two groups of up to eight partitions.
#include <algorithm>

#include "container/partitions/schemes.h"

namespace prodisk::partitions {
namespace {

namespace table {  // block 0
// Stored little-endian, so byte 0 of the block is 0xCA and byte 1 is 0xCC.
inline constexpr uint32_t kMagic = 0xCCCA;
inline constexpr size_t kCylinders = 0x02;         // 2 bytes
inline constexpr size_t kHeads = 0x06;             // 2 bytes
inline constexpr size_t kSectors = 0x08;           // 2 bytes
inline constexpr size_t kFirstGroupCount = 0x0C;   // 1 byte, 1-8
inline constexpr size_t kSecondGroupCount = 0x0D;  // 1 byte, 0-8
// Starts, then sizes, of each group: eight 4-byte fields each.
inline constexpr size_t kGroupStarts[2] = {0x20, 0x80};
// A group's eight starts end where its sizes begin: 0x20 + 8 * 4 = 0x40, and 0x80 + 32 = 0xA0.
inline constexpr size_t kGroupSizes[2] = {0x40, 0xA0};
inline constexpr unsigned kPerGroup = 8;
// The top byte of a size belongs to two-drive setups.
inline constexpr uint32_t kSizeMask = 0x00FFFFFF;
}  // namespace table

// Block at which the first partition of a new card starts. Blocks 1 to 255 are in no partition and
// no map piece, so they stay zeros. Reading does not depend on this value: it takes every start
// from the table.
inline constexpr uint64_t kFirstStart = 256;
// New cards get a geometry of 16 heads and 63 sectors a track; the card ends on a whole cylinder.
inline constexpr uint32_t kNewHeads = 16;
inline constexpr uint32_t kNewSectors = 63;

uint32_t le(const Block& block, size_t offset, size_t width) {
  return get_uint<Endian::kLittle>(block, offset, width);
}

}  // namespace

bool read_microdrive(const MediumReader& medium, MediumMap& map) {
  Block block{};
  if (!medium.read(0, block) || le(block, 0, 2) != table::kMagic) return false;
  const unsigned counts[2] = {block[table::kFirstGroupCount], block[table::kSecondGroupCount]};
  // Besides recognising the table, these limits keep the field offsets below inside their own
  // group. A refusal here leaves the map untouched.
  if (counts[0] < 1 || counts[0] > table::kPerGroup || counts[1] > table::kPerGroup) return false;
  map.scheme = Scheme::kMicroDrive;
  for (int group = 0; group < 2; ++group) {
    for (unsigned i = 0; i < counts[group]; ++i) {
      const uint32_t start = le(block, table::kGroupStarts[group] + 4 * i, 4);
      const uint32_t size = le(block, table::kGroupSizes[group] + 4 * i, 4) & table::kSizeMask;
      // Numbers run on across the groups: with three partitions in the first group, the first of
      // the second group is number 4. This counts on the map arriving without partitions.
      const auto index = static_cast<unsigned>(map.partitions.size() + 1);
      map.partitions.push_back(make_partition(medium, index, start, size));
    }
  }
  // The table takes block 0 alone, hence 1.
  settle_problems(map, medium.blocks(), 1);
  return true;
}

MediumPlan plan_microdrive(const MediumRequest& request) {
  MediumPlan plan;
  plan.scheme = Scheme::kMicroDrive;
  Block block{};
  put_uint<Endian::kLittle>(block, 0, 2, table::kMagic);
  uint64_t next = kFirstStart;
  for (size_t i = 0; i < request.volumes.size(); ++i) {
    // The ninth volume (i = 8) goes to group 1, slot 0. There are two groups, so a request must
    // hold at most 16 volumes; parse_medium_request keeps to that through most_volumes.
    const size_t group = i / table::kPerGroup;
    const size_t slot = i % table::kPerGroup;
    const uint64_t blocks = request.volumes[i].blocks;
    put_uint<Endian::kLittle>(block, table::kGroupStarts[group] + 4 * slot, 4,
                              static_cast<uint32_t>(next));
    put_uint<Endian::kLittle>(block, table::kGroupSizes[group] + 4 * slot, 4,
                              static_cast<uint32_t>(blocks));
    Partition p;
    p.index = static_cast<unsigned>(i + 1);
    p.offset = next * kBlock;
    p.length = p.map_length = blocks * kBlock;
    plan.partitions.push_back(std::move(p));
    next += blocks;
  }
  const size_t count = request.volumes.size();
  block[table::kFirstGroupCount] = static_cast<uint8_t>(std::min<size_t>(count, table::kPerGroup));
  block[table::kSecondGroupCount] =
      static_cast<uint8_t>(count > table::kPerGroup ? count - table::kPerGroup : 0);
  const uint64_t cylinder = kNewHeads * kNewSectors;
  // Rounds up to whole cylinders of 16 * 63 = 1008 blocks. One 32 MB volume ends at block 256 +
  // 65536 = 65792, which needs 66 cylinders, so the card has 66528 blocks and the last 736 are in
  // no partition.
  const uint64_t cylinders = (next + cylinder - 1) / cylinder;
  put_uint<Endian::kLittle>(block, table::kCylinders, 2, static_cast<uint32_t>(cylinders));
  put_uint<Endian::kLittle>(block, table::kHeads, 2, kNewHeads);
  put_uint<Endian::kLittle>(block, table::kSectors, 2, kNewSectors);
  plan.size = cylinders * cylinder * kBlock;
  plan.map.push_back(MapPiece{0, std::vector<uint8_t>(block.begin(), block.end())});
  return plan;
}

}  // namespace prodisk::partitions
