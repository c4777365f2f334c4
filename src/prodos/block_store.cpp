#include "prodos/block_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace prodisk {

namespace {

// Blocks read from the file in one request when one of them is first used: 256 KB, so that a
// walk of a volume's folders takes few reads and a command reads little it does not need.
constexpr size_t kChunkBlocks = 512;

}  // namespace

BlockStore::BlockStore(const uint8_t* bytes, size_t size, const container::Layout& layout)
    : size_(size), layout_(layout) {
  if (size > 0) {
    bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::memcpy(bytes_.get(), bytes, size);
  }
}

BlockStore BlockStore::from_file(HostFile file, const container::Layout& layout) {
  const size_t size = static_cast<size_t>(layout.block_count()) * kBlockSize;
  BlockStore store;
  if (size > 0) {
    store.bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    store.state_.assign(size / kBlockSize, kAbsent);
  }
  store.size_ = size;
  file.expect_scattered_reads();
  store.file_ = std::move(file);
  store.layout_ = layout;
  return store;
}

void BlockStore::load(size_t number) const {
  const size_t nb_block = state_.size();
  const size_t first = number - number % kChunkBlocks;
  const size_t last = std::min(first + kChunkBlocks, nb_block);
  // Each run of blocks not yet in memory in one read; blocks already changed stay as they are.
  for (size_t run = first; run < last;) {
    if (state_[run] != kAbsent) {
      ++run;
      continue;
    }
    size_t end = run;
    while (end < last && state_[end] == kAbsent) state_[end++] = kRead;
    uint8_t* target = bytes_.get() + run * kBlockSize;
    const size_t length = (end - run) * kBlockSize;
    HostStatus status = layout_.read_blocks(file_, run, end - run, target);
    if (!status.ok()) {
      std::memset(target, 0, length);
      read_failure_ = status;
      ++nb_read_failure_;
    }
    run = end;
  }
}

void BlockStore::keep_original(size_t number) {
  const uint8_t* bytes = bytes_.get() + number * kBlockSize;
  originals_[number].assign(bytes, bytes + kBlockSize);
  state_[number] = kChangedAfterRead;
}

void BlockStore::changes_written() {
  for (uint8_t& state : state_) {
    if (state != kAbsent) state = kRead;
  }
  originals_.clear();
}

HostStatus BlockStore::read_from_file(size_t first, size_t count, uint8_t* buffer) const {
  if (!file_.is_open()) {
    for (size_t k = 0; k < count; ++k) {
      std::memcpy(buffer + k * kBlockSize, block(first + k), kBlockSize);
    }
    return HostStatus();
  }
  return layout_.read_blocks(file_, first, count, buffer);
}

BlockStore::operator std::vector<uint8_t>() const {
  for (size_t number = 0; number < state_.size(); number += kChunkBlocks) block(number);
  return std::vector<uint8_t>(bytes_.get(), bytes_.get() + size_);
}

bool operator==(const BlockStore& store, const std::vector<uint8_t>& bytes) {
  return static_cast<std::vector<uint8_t>>(store) == bytes;
}

}  // namespace prodisk
