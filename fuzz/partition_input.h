// The input of the partition_map target, shared by the target and the seed writer.
//
// Byte 0 picks the mode. Even: a medium to read, whose size is bytes 1-8 (little-endian, at
// most 16 TB) and whose blocks are the records that follow, each a 4-byte block number and 512
// bytes (the last record may be short; blocks no record names are zeros; a later record of one
// block wins). Odd: the words of a CREATEPARTITIONS layout, separated by blanks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace prodisk::fuzz {

inline constexpr uint64_t kMostMediumBytes = uint64_t{1} << 44;

struct SparseInput {
  uint64_t size = 0;
  std::map<uint64_t, std::vector<uint8_t>> blocks;

  bool read(uint64_t offset, std::span<uint8_t> into) const {
    if (offset > size || into.size() > size - offset) return false;
    for (size_t k = 0; k < into.size();) {
      const uint64_t at = offset + k;
      const size_t n = std::min<size_t>(512 - at % 512, into.size() - k);
      const auto it = blocks.find(at / 512);
      for (size_t j = 0; j < n; ++j)
        into[k + j] = it == blocks.end() ? 0 : it->second[at % 512 + j];
      k += n;
    }
    return true;
  }
};

inline SparseInput decode_medium(const uint8_t* data, size_t size) {
  SparseInput input;
  if (size < 9) return input;
  for (int k = 8; k >= 1; --k) input.size = input.size << 8 | data[k];
  input.size %= kMostMediumBytes;
  for (size_t at = 9; at + 4 < size; at += 4 + 512) {
    const uint64_t block = data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                           static_cast<uint64_t>(data[at + 3]) << 24;
    std::vector<uint8_t> bytes(512, 0);
    for (size_t k = 0; k < 512 && at + 4 + k < size; ++k) bytes[k] = data[at + 4 + k];
    input.blocks[block] = std::move(bytes);
  }
  return input;
}

inline std::vector<uint8_t> encode_medium(uint64_t size,
                                          const std::map<uint64_t, std::vector<uint8_t>>& blocks) {
  std::vector<uint8_t> out{0};
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(size >> (8 * k)));
  for (const auto& [block, bytes] : blocks) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(block >> (8 * k)));
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.resize(out.size() + (512 - bytes.size() % 512) % 512, 0);
  }
  return out;
}

}  // namespace prodisk::fuzz
