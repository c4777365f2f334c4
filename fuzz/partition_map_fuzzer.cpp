// The partition layer: reading the map of any medium (of any size, its blocks scattered where the
// input puts them) and planning new media from any words. Whatever the bytes, every read is a
// whole block inside the medium, a map costs a handful of reads, what is left of each partition
// lies inside the medium, and a planned medium reads back with its partitions where they were
// planned.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "container/partitions/new_medium.h"
#include "container/partitions/partition_map.h"
#include "partition_input.h"

namespace {

using namespace prodisk;
using partitions::MediumMap;
using partitions::Partition;
using partitions::Problem;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

// The most reads of one map: a full Apple Partition Map and the block 2 of each of its entries.
constexpr size_t kMostReads = 2 * partitions::kMostApmEntries + 2;

MediumMap read_checked(const fuzz::SparseInput& medium) {
  size_t reads = 0;
  const partitions::ReadAt read_at = [&](uint64_t offset, std::span<uint8_t> into) {
    ++reads;
    check(offset % 512 == 0 && into.size() == 512, "a read of a whole block");
    check(offset <= medium.size && 512 <= medium.size - offset, "a read inside the medium");
    return medium.read(offset, into);
  };
  MediumMap map = partitions::read_partition_map(medium.size, read_at);
  check(reads <= kMostReads, "a handful of reads");

  check((map.error != partitions::MapError::kNone) == !partitions::map_error_text(map).empty(),
        "a map error has its words");
  for (size_t i = 0; i < map.partitions.size(); ++i) {
    const Partition& p = map.partitions[i];
    check(p.index == i + 1, "partitions numbered in order from 1");
    check(p.length <= p.map_length, "a partition no longer than its map says");
    check(p.length == 0 || p.offset + p.length <= medium.size, "a partition inside the medium");
    check(p.problem != Problem::kPastEnd || p.length == 0,
          "nothing left of a partition past the end");
    check(p.problem != Problem::kNone || p.length == p.map_length, "a sound partition is whole");
    check((p.problem != Problem::kNone) == !partitions::problem_text(p).empty(),
          "a problem has its words");
    const partitions::Selection by_number =
        partitions::select_partition(map, std::to_string(p.index));
    check(by_number.partition == &p, "a partition found by its number");
    // A selector of digits alone is a number, whatever names the partitions have.
    const bool number_like = std::all_of(p.volume_name.begin(), p.volume_name.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
    if (!number_like) {
      const partitions::Selection by_name = partitions::select_partition(map, p.volume_name);
      check(by_name.partition != nullptr || by_name.error == partitions::SelectError::kSeveral,
            "a partition found by its volume's name");
    }
  }
  return map;
}

bool is_cffa(partitions::Scheme scheme) {
  return scheme == partitions::Scheme::kCffa4 || scheme == partitions::Scheme::kCffa6 ||
         scheme == partitions::Scheme::kCffa8;
}

// A planned medium with a volume directory key block in each partition reads back as planned.
void plan_and_read_back(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const partitions::ParsedRequest parsed = partitions::parse_medium_request(words);
  check((parsed.error != partitions::RequestError::kNone) ==
            !partitions::request_error_text(parsed).empty(),
        "a refused request has its words");
  if (parsed.error != partitions::RequestError::kNone) return;
  const partitions::MediumPlan plan = partitions::plan_medium(parsed.request);
  check(plan.partitions.size() == parsed.request.volumes.size(), "a partition for every volume");

  fuzz::SparseInput medium;
  medium.size = plan.size;
  for (const partitions::MapPiece& piece : plan.map) {
    check(piece.offset % 512 == 0 && piece.bytes.size() % 512 == 0, "a map of whole blocks");
    check(piece.offset + piece.bytes.size() <= plan.size, "a map inside the medium");
    for (size_t k = 0; k < piece.bytes.size(); k += 512) {
      medium.blocks[(piece.offset + k) / 512].assign(piece.bytes.begin() + k,
                                                     piece.bytes.begin() + k + 512);
    }
  }
  uint64_t end = 0;
  for (const Partition& p : plan.partitions) {
    check(p.offset >= end && p.offset + p.length <= plan.size, "planned partitions in order");
    check(p.volume_blocks >= 280 && p.volume_blocks <= p.blocks(), "a volume that fits");
    end = p.offset + p.length;
    std::vector<uint8_t> key(512, 0);
    key[4] = static_cast<uint8_t>(0xF0 | std::min<size_t>(p.volume_name.size(), 15));
    for (size_t k = 0; k < p.volume_name.size() && k < 15; ++k) key[5 + k] = p.volume_name[k];
    key[35] = 0x27;
    key[36] = 0x0D;
    key[41] = static_cast<uint8_t>(p.volume_blocks);
    key[42] = static_cast<uint8_t>(p.volume_blocks >> 8);
    medium.blocks[p.first_block() + 2] = std::move(key);
  }
  const MediumMap map = read_checked(medium);
  check(map.partitioned(), "a planned medium is partitioned");
  // A CFFA card is known by its volumes alone, so few volumes on a large layout read as a
  // smaller one, with the same partitions.
  check(map.scheme == plan.scheme || (is_cffa(map.scheme) && is_cffa(plan.scheme)),
        "a planned medium reads in its layout");
  check(map.partitions.size() >= plan.partitions.size(), "every planned partition read back");
  for (size_t i = 0; i < plan.partitions.size(); ++i) {
    check(map.partitions[i].offset == plan.partitions[i].offset, "a partition where planned");
    check(map.partitions[i].problem == Problem::kNone, "a planned partition is sound");
    check(map.partitions[i].holds_prodos(), "its volume found");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 1) {
    plan_and_read_back(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } else {
    read_checked(fuzz::decode_medium(data, size));
  }
  return 0;
}
