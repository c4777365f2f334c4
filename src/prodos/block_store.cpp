#include "prodos/block_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "host/memory.h"

namespace prodisk {

namespace {

// Blocks read from the file in one request when one of them is first used: 256 KB, so that a
// walk of a volume's folders takes few reads and a command reads little it does not need.
constexpr size_t kChunkBlocks = 512;
// The blocks start on a page, so that every chunk is whole pages; those of an image of 2 MB or
// more start on a large page, so that the host can back them with large pages.
constexpr size_t kPageAlignment = 4096;

}  // namespace

void BlockStore::Release::operator()(uint8_t* bytes) const {
  ::operator delete[](bytes, std::align_val_t(alignment));
}

BlockStore::Bytes BlockStore::allocate(size_t size) {
  // Memory the host gives page by page as it is first touched: untouched blocks cost nothing.
  // Blocks are filled a chunk at a time all over the image: large pages take far fewer faults.
  size_t alignment = size >= kLargePage ? kLargePage : kPageAlignment;
  Bytes bytes(static_cast<uint8_t*>(::operator new[](size, std::align_val_t(alignment))),
              Release(alignment));
  if (alignment == kLargePage) prefer_large_pages(bytes.get(), size - size % kLargePage);
  return bytes;
}

BlockStore::BlockStore(const uint8_t* bytes, size_t size, const container::Layout& layout)
    : size_(size), layout_(layout) {
  if (size > 0) {
    bytes_ = allocate(size);
    std::memcpy(bytes_.get(), bytes, size);
  }
}

BlockStore BlockStore::from_file(HostFile file, const container::Layout& layout) {
  const size_t size = static_cast<size_t>(layout.block_count()) * kBlockSize;
  BlockStore store;
  if (size > 0) {
    store.bytes_ = allocate(size);
    store.present_.assign(size / kBlockSize, 0);
  }
  store.size_ = size;
  file.expect_scattered_reads();
  store.file_ = std::move(file);
  store.layout_ = layout;
  return store;
}

BlockStore::BlockStore(BlockStore&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      present_(std::move(other.present_)),
      originals_(std::move(other.originals_)),
      original_at_(std::move(other.original_at_)),
      changed_(std::move(other.changed_)),
      file_(std::move(other.file_)),
      layout_(std::move(other.layout_)),
      read_failure_(std::exchange(other.read_failure_, HostStatus())),
      nb_read_failure_(std::exchange(other.nb_read_failure_, 0)),
      last_write_end_(std::exchange(other.last_write_end_, 0)),
      prepared_end_(std::exchange(other.prepared_end_, 0)) {}

BlockStore& BlockStore::operator=(BlockStore&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    present_ = std::move(other.present_);
    originals_ = std::move(other.originals_);
    original_at_ = std::move(other.original_at_);
    changed_ = std::move(other.changed_);
    file_ = std::move(other.file_);
    layout_ = std::move(other.layout_);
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
    if (present_[run] != kAbsent) {
      ++run;
      continue;
    }
    size_t end = run;
    while (end < last && present_[end] == kAbsent) present_[end++] = kRead;
    uint8_t* target = bytes_.get() + run * kBlockSize;
    size_t length = (end - run) * kBlockSize;
    prepare_host_memory_for_writing(target, length);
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
  original_at_.emplace(number, originals_.size());
  const uint8_t* bytes = bytes_.get() + number * kBlockSize;
  originals_.insert(originals_.end(), bytes, bytes + kBlockSize);
  present_[number] = kChangedAfterRead;
  changed_.push_back(number);
}

void BlockStore::changes_written() {
  for (size_t number : changed_) present_[number] = kRead;
  changed_.clear();
  originals_.clear();
  original_at_.clear();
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
