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

BlockStore::BlockStore(std::unique_ptr<container::Container> container, HostFile file)
    : container_(std::move(container)), file_(std::move(file)) {
  file_.expect_scattered_reads();
  allocate();
}

BlockStore::BlockStore(std::unique_ptr<container::Container> container, std::vector<uint8_t> file)
    : container_(std::move(container)), memory_(std::move(file)) {
  allocate();
}

void BlockStore::allocate() {
  const size_t nb_block = static_cast<size_t>(container_->block_count());
  bytes_ = std::make_unique_for_overwrite<uint8_t[]>(nb_block * kBlockSize);
  state_.assign(nb_block, kAbsent);
}

uint8_t* BlockStore::change(size_t number) {
  block(number);
  if (state_[number] == kRead) keep_original(number);
  return bytes_.get() + number * kBlockSize;
}

uint8_t* BlockStore::overwrite(size_t number) {
  if (state_[number] == kRead) {
    keep_original(number);
  } else if (state_[number] == kAbsent) {
    state_[number] = kWrittenUnread;
  }
  return bytes_.get() + number * kBlockSize;
}

std::vector<int> BlockStore::changed_blocks() const {
  std::vector<int> blocks;
  for (size_t number = 0; number < state_.size(); ++number) {
    if (changed(number)) blocks.push_back(static_cast<int>(number));
  }
  return blocks;
}

const uint8_t* BlockStore::original(size_t number) const {
  if (state_[number] != kChangedAfterRead) return nullptr;
  return originals_.at(number).data();
}

void BlockStore::load(size_t number) const {
  const size_t first = number - number % kChunkBlocks;
  const size_t last = std::min(first + kChunkBlocks, state_.size());
  const container::Source from = source();
  // Each run of blocks not yet in memory in one read; blocks already changed stay as they are.
  for (size_t run = first; run < last;) {
    if (state_[run] != kAbsent) {
      ++run;
      continue;
    }
    size_t end = run;
    while (end < last && state_[end] == kAbsent) state_[end++] = kRead;
    uint8_t* target = bytes_.get() + run * kBlockSize;
    container::Failure failure = container_->read_blocks(from, run, end - run, target);
    if (!failure.ok() && failure.host_status().ok()) {
      // Damage, not a host failure: the other blocks of the run are sound; each block that the
      // container cannot give is noted with its reason.
      for (size_t b = run; b < end; ++b) {
        uint8_t bytes[kBlockSize];
        container::Failure one = container_->read_blocks(from, b, 1, bytes);
        if (!one.ok()) unreadable_[b] = std::move(one);
      }
    } else if (!failure.ok()) {
      std::memset(target, 0, (end - run) * kBlockSize);
      read_failure_ = std::move(failure);
      ++nb_read_failure_;
    }
    run = end;
  }
}

void BlockStore::note_unreadable(size_t number) const {
  const auto it = unreadable_.find(number);
  if (it == unreadable_.end()) return;
  read_failure_ = it->second;
  ++nb_read_failure_;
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

void BlockStore::drop_changes() {
  for (size_t number = 0; number < state_.size(); ++number) {
    if (state_[number] == kChangedAfterRead) {
      const std::vector<uint8_t>& old = originals_.at(number);
      std::memcpy(bytes_.get() + number * kBlockSize, old.data(), kBlockSize);
      state_[number] = kRead;
    } else if (state_[number] == kWrittenUnread) {
      state_[number] = kAbsent;
    }
  }
  originals_.clear();
}

container::Failure BlockStore::read_from_file(size_t first, size_t count, uint8_t* buffer) const {
  return container_->read_blocks(source(), first, count, buffer);
}

}  // namespace prodisk
