#include "prodos/block_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/memory.h"

namespace prodisk {

namespace {

// Blocks read from the file in one request when one of them is first used: 64 KB, so that a
// walk of a volume's folders takes few reads and a command reads little it does not need.
constexpr size_t kChunkBlocks = 128;

}  // namespace

BlockStore::BlockStore(const uint8_t* bytes, size_t size) : size_(size) {
  if (size > 0) {
    bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::memcpy(bytes_.get(), bytes, size);
  }
}

BlockStore BlockStore::from_file(HostFile file, uint64_t offset, size_t size) {
  BlockStore store;
  if (size > 0) {
    // Memory the host gives page by page as it is first touched: untouched blocks cost nothing.
    store.bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    store.present_.assign(size / kBlockSize, 0);
  }
  store.size_ = size;
  store.file_ = std::move(file);
  store.file_offset_ = offset;
  return store;
}

BlockStore::BlockStore(BlockStore&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      present_(std::move(other.present_)),
      file_(std::move(other.file_)),
      file_offset_(std::exchange(other.file_offset_, 0)),
      read_failure_(std::exchange(other.read_failure_, HostStatus())),
      nb_read_failure_(std::exchange(other.nb_read_failure_, 0)),
      last_write_end_(std::exchange(other.last_write_end_, 0)),
      prepared_end_(std::exchange(other.prepared_end_, 0)) {}

BlockStore& BlockStore::operator=(BlockStore&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    present_ = std::move(other.present_);
    file_ = std::move(other.file_);
    file_offset_ = std::exchange(other.file_offset_, 0);
    read_failure_ = std::exchange(other.read_failure_, HostStatus());
    nb_read_failure_ = std::exchange(other.nb_read_failure_, 0);
    last_write_end_ = std::exchange(other.last_write_end_, 0);
    prepared_end_ = std::exchange(other.prepared_end_, 0);
  }
  return *this;
}

void BlockStore::load(size_t number) const {
  const size_t nb_block = present_.size();
  const size_t first = number - number % kChunkBlocks;
  const size_t last = std::min(first + kChunkBlocks, nb_block);
  // Each run of blocks not yet in memory in one read; blocks already changed stay as they are.
  for (size_t run = first; run < last;) {
    if (present_[run] != 0) {
      ++run;
      continue;
    }
    size_t end = run;
    while (end < last && present_[end] == 0) present_[end++] = 1;
    uint8_t* target = bytes_.get() + run * kBlockSize;
    size_t length = (end - run) * kBlockSize;
    prepare_host_memory_for_writing(target, length);
    HostStatus status = file_.read_at(file_offset_ + run * kBlockSize, target, length);
    if (!status.ok()) {
      std::memset(target, 0, length);
      read_failure_ = status;
      ++nb_read_failure_;
    }
    run = end;
  }
}

HostStatus BlockStore::read_from_file(size_t number, uint8_t* buffer) const {
  if (!file_.is_open()) {
    std::memcpy(buffer, block(number), kBlockSize);
    return HostStatus();
  }
  return file_.read_at(file_offset_ + number * kBlockSize, buffer, kBlockSize);
}

void BlockStore::prepare_for_writing(size_t offset, size_t length) {
  if (!file_.is_open() || offset >= size_) return;
  prepare_host_memory_for_writing(bytes_.get() + offset, std::min(length, size_ - offset));
}

void BlockStore::prepare_ahead(size_t offset) {
  constexpr size_t kWindow = 256 * 1024;
  size_t from = std::max(offset, prepared_end_);
  size_t to = std::min(size_, offset + kWindow);
  if (to <= from) return;
  prepare_host_memory_for_writing(bytes_.get() + from, to - from);
  prepared_end_ = to;
}

BlockStore::operator std::vector<uint8_t>() const {
  for (size_t number = 0; number < present_.size(); number += kChunkBlocks) block(number);
  return std::vector<uint8_t>(bytes_.get(), bytes_.get() + size_);
}

bool operator==(const BlockStore& store, const std::vector<uint8_t>& bytes) {
  return static_cast<std::vector<uint8_t>>(store) == bytes;
}

}  // namespace prodisk
