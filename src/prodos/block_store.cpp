#include "prodos/block_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace prodisk {

BlockStore::BlockStore(const uint8_t* bytes, size_t size) {
  *this = uninitialized(size);
  if (size > 0) std::memcpy(data_, bytes, size);
}

BlockStore::BlockStore(BlockStore&& other) noexcept
    : owned_(std::move(other.owned_)),
      view_(std::move(other.view_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      last_write_end_(std::exchange(other.last_write_end_, 0)),
      prepared_end_(std::exchange(other.prepared_end_, 0)) {}

BlockStore& BlockStore::operator=(BlockStore&& other) noexcept {
  if (this != &other) {
    owned_ = std::move(other.owned_);
    view_ = std::move(other.view_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    last_write_end_ = std::exchange(other.last_write_end_, 0);
    prepared_end_ = std::exchange(other.prepared_end_, 0);
  }
  return *this;
}

BlockStore BlockStore::uninitialized(size_t size) {
  BlockStore store;
  if (size > 0) {
    store.owned_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    store.data_ = store.owned_.get();
    store.size_ = size;
  }
  return store;
}

BlockStore BlockStore::mapped(MappedFile view, size_t offset) {
  BlockStore store;
  if (offset < view.size()) {
    store.data_ = view.data() + offset;
    store.size_ = view.size() - offset;
    store.view_ = std::move(view);
  }
  return store;
}

void BlockStore::prepare_for_writing(size_t offset, size_t length) {
  if (view_.data() == nullptr || offset >= size_) return;
  prepare_host_memory_for_writing(data_ + offset, std::min(length, size_ - offset));
}

void BlockStore::prepare_ahead(size_t offset) {
  constexpr size_t kWindow = 256 * 1024;
  size_t from = std::max(offset, prepared_end_);
  size_t to = std::min(size_, offset + kWindow);
  if (to <= from) return;
  prepare_host_memory_for_writing(data_ + from, to - from);
  prepared_end_ = to;
}

bool operator==(const BlockStore& store, const std::vector<uint8_t>& bytes) {
  return std::equal(store.begin(), store.end(), bytes.begin(), bytes.end());
}

}  // namespace prodisk
