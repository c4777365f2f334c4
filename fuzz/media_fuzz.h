// What every medium fuzz target checks once a file opens as a medium: every block and its place
// can be asked for; and a change the medium does not refuse gives byte ranges inside the file
// (the file's checksum last), after which the file opens again as the same medium with the new
// blocks in place and every other block as it was.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "container/media/medium.h"

namespace prodisk::fuzz {

inline void medium_fails(const char* what) {
  std::fprintf(stderr, "medium: %s\n", what);
  std::abort();
}

inline void check_medium(const std::vector<uint8_t>& file, media::Format format, uint8_t seed) {
  auto opened = media::open_medium(file, format);
  if (!opened.medium) {
    if (opened.error == media::OpenError::kNone) medium_fails("no medium and no reason");
    return;
  }
  const media::Medium& m = *opened.medium;
  unsigned sum = 0;
  for (uint64_t b = 0; b < m.block_count(); ++b) {
    const auto block = m.block(b);
    if (block.size() != media::kBlockSize) medium_fails("a block of another size");
    sum += block[seed % media::kBlockSize];
    if (const auto u = m.unreadable(b)) sum += static_cast<unsigned>(u->place.sector);
  }
  if (m.block_count() == 0) return;
  // Three blocks, from the seed, get new bytes.
  std::vector<std::vector<uint8_t>> contents;
  std::vector<media::BlockChange> changes;
  std::vector<uint64_t> blocks = {seed % m.block_count(), (seed * 7u + 2) % m.block_count(),
                                  m.block_count() - 1};
  for (size_t k = 0; k < blocks.size(); ++k) {
    contents.emplace_back(media::kBlockSize, static_cast<uint8_t>(seed + sum + k * 37));
    for (size_t i = 0; i < media::kBlockSize; i += 5) contents.back()[i] ^= static_cast<uint8_t>(i);
  }
  for (size_t k = 0; k < blocks.size(); ++k) changes.push_back({blocks[k], contents[k]});
  const media::Written written = m.write_blocks(changes);
  if (written.refusal.why != media::Refusal::kNone) {
    if (!written.ranges.empty()) medium_fails("a refused change with bytes to write");
    return;
  }
  std::vector<uint8_t> after = file;
  bool checksum = false;
  for (const auto& r : written.ranges) {
    if (r.bytes.empty() || r.offset + r.bytes.size() > after.size()) {
      medium_fails("a byte range outside the file");
    }
    // The blocks' ranges in the order of the changes, then the file's checksum alone.
    if (checksum) medium_fails("a range after the file's checksum");
    checksum = !r.block.has_value();
    std::copy(r.bytes.begin(), r.bytes.end(),
              after.begin() + static_cast<std::ptrdiff_t>(r.offset));
  }
  auto again = media::open_medium(after, format);
  if (!again.medium) medium_fails("the changed file does not open");
  const media::Medium& n = *again.medium;
  if (n.block_count() != m.block_count()) medium_fails("the changed file has another size");
  if (n.change_refusal().why != media::Refusal::kNone)
    medium_fails("the changed file refuses changes");
  for (uint64_t b = 0; b < n.block_count(); ++b) {
    std::span<const uint8_t> expected = m.block(b);
    for (size_t k = blocks.size(); k-- > 0;) {
      if (blocks[k] == b) {
        expected = contents[k];
        break;
      }
    }
    if (!std::equal(expected.begin(), expected.end(), n.block(b).begin())) {
      medium_fails("a block of the changed file is not what was written or was");
    }
  }
  if (format == media::Format::kDiskCopy && !n.warnings().empty() && m.warnings().empty()) {
    medium_fails("the changed DiskCopy file has a wrong checksum");
  }
}

}  // namespace prodisk::fuzz
