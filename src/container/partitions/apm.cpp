// The Apple Partition Map: block 0 the driver descriptor record, blocks 1..N the map, one entry a
// block, every entry giving N. Integers are big-endian; names and types are 32-byte fields.
#include <algorithm>

#include "container/partitions/schemes.h"

namespace prodisk::partitions {
namespace {

namespace ddr {  // block 0
inline constexpr std::string_view kSignature = "ER";
inline constexpr size_t kBlockSize = 2;   // 2 bytes
inline constexpr size_t kBlockCount = 4;  // 4 bytes
}  // namespace ddr

namespace entry {  // blocks 1..N
inline constexpr std::string_view kSignature = "PM";
inline constexpr size_t kMapEntries = 4;   // 4 bytes: N
inline constexpr size_t kStart = 8;        // 4 bytes: first block of the partition
inline constexpr size_t kBlocks = 12;      // 4 bytes
inline constexpr size_t kName = 16;        // 32 bytes
inline constexpr size_t kType = 48;        // 32 bytes
inline constexpr size_t kDataBlocks = 84;  // 4 bytes: blocks of the data area
inline constexpr size_t kStatus = 88;      // 4 bytes
inline constexpr size_t kTextBytes = 32;
}  // namespace entry

inline constexpr uint64_t kMapEntryBlock = 1;
// A new map takes blocks 1-63, as the Macintosh's own tools lay it out; the volumes follow.
inline constexpr uint64_t kNewMapBlocks = 63;
inline constexpr uint32_t kNewStatus = 0x33;  // valid, allocated, readable, writable
inline constexpr std::string_view kProdosType = "Apple_PRODOS";
inline constexpr std::string_view kMapType = "Apple_partition_map";
inline constexpr std::string_view kMapName = "Apple";

uint32_t be32(const Block& block, size_t offset) {
  return get_uint<Endian::kBig>(block, offset, 4);
}

Block encode_entry(uint32_t entries, uint64_t start, uint64_t blocks, std::string_view name,
                   std::string_view type) {
  Block block{};
  put_text(block, 0, 2, entry::kSignature);
  put_uint<Endian::kBig>(block, entry::kMapEntries, 4, entries);
  put_uint<Endian::kBig>(block, entry::kStart, 4, static_cast<uint32_t>(start));
  put_uint<Endian::kBig>(block, entry::kBlocks, 4, static_cast<uint32_t>(blocks));
  put_text(block, entry::kName, entry::kTextBytes, name);
  put_text(block, entry::kType, entry::kTextBytes, type);
  put_uint<Endian::kBig>(block, entry::kDataBlocks, 4, static_cast<uint32_t>(blocks));
  put_uint<Endian::kBig>(block, entry::kStatus, 4, kNewStatus);
  return block;
}

}  // namespace

bool read_apm(const MediumReader& medium, MediumMap& map) {
  Block first{};
  if (!medium.read(kMapEntryBlock, first) || !starts_with(first, entry::kSignature)) return false;
  Block descriptor{};
  const bool described = medium.read(0, descriptor) && starts_with(descriptor, ddr::kSignature);
  map.scheme = Scheme::kApm;
  const uint32_t entries = be32(first, entry::kMapEntries);
  // Without "ER" in block 0, "PM" in block 1 may be the boot code of a volume: it is a map only
  // when the whole map reads.
  auto refuse = [&map, described](MapError error, uint64_t value) {
    map.error = error;
    map.error_value = value;
    map.partitions.clear();  // a map that cannot be read gives no partition at all
    return described;
  };
  const bool counted = entries >= 1 && entries <= medium.blocks() - 1;
  if (!counted) return refuse(MapError::kEntryCount, entries);
  if (entries > kMostApmEntries) return refuse(MapError::kTooManyEntries, entries);

  for (uint32_t n = 1; n <= entries; ++n) {
    Block block{};
    if (n == kMapEntryBlock) {
      block = first;
    } else if (!medium.read(n, block)) {
      return refuse(MapError::kUnreadable, n);
    }
    if (!starts_with(block, entry::kSignature)) return refuse(MapError::kBadEntry, n);
    if (be32(block, entry::kMapEntries) != entries) return refuse(MapError::kEntriesDisagree, n);
    Partition p =
        make_partition(medium, n, be32(block, entry::kStart), be32(block, entry::kBlocks));
    p.name = get_text(block, entry::kName, entry::kTextBytes);
    p.type = get_text(block, entry::kType, entry::kTextBytes);
    map.partitions.push_back(std::move(p));
  }
  settle_problems(map, medium.blocks(), uint64_t{entries} + 1);
  return true;
}

MediumPlan plan_apm(const MediumRequest& request) {
  MediumPlan plan;
  plan.scheme = Scheme::kApm;
  const auto entries = static_cast<uint32_t>(request.volumes.size() + 1);
  // The volumes first, so that the first one is partition 1 and the one a IIgs boots; the map
  // describes itself last.
  uint64_t next = 1 + kNewMapBlocks;
  for (size_t i = 0; i < request.volumes.size(); ++i) {
    Partition p;
    p.index = static_cast<unsigned>(i + 1);
    p.offset = next * kBlock;
    p.length = p.map_length = request.volumes[i].blocks * kBlock;
    p.name = request.volumes[i].name;
    p.type = kProdosType;
    plan.partitions.push_back(std::move(p));
    next += request.volumes[i].blocks;
  }
  plan.size = next * kBlock;

  Block descriptor{};
  put_text(descriptor, 0, 2, ddr::kSignature);
  put_uint<Endian::kBig>(descriptor, ddr::kBlockSize, 2, kBlock);
  put_uint<Endian::kBig>(descriptor, ddr::kBlockCount, 4, static_cast<uint32_t>(next));
  std::vector<uint8_t> bytes(descriptor.begin(), descriptor.end());
  for (const Partition& p : plan.partitions) {
    const Block block = encode_entry(entries, p.first_block(), p.blocks(), p.name, p.type);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  const Block self = encode_entry(entries, kMapEntryBlock, kNewMapBlocks, kMapName, kMapType);
  bytes.insert(bytes.end(), self.begin(), self.end());
  plan.map.push_back(MapPiece{0, std::move(bytes)});
  return plan;
}

}  // namespace prodisk::partitions
