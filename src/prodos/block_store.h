// The bytes of an image's blocks: a private view of the image file (only the pages a command
// reads or changes cost anything) or memory of our own, filled from bytes already in memory or
// read from a file that cannot be mapped. Changes never reach the file through the store:
// update_image writes the changed blocks back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/mapped_file.h"

namespace prodisk {

class BlockStore {
 public:
  BlockStore() = default;
  // A copy of `bytes`.
  explicit BlockStore(const uint8_t* bytes, size_t size);
  explicit BlockStore(const std::vector<uint8_t>& bytes) : BlockStore(bytes.data(), bytes.size()) {}
  // `size` bytes of memory of our own, not yet filled.
  static BlockStore uninitialized(size_t size);
  // The bytes of `view` from `offset` on.
  static BlockStore mapped(MappedFile view, size_t offset);

  BlockStore(BlockStore&& other) noexcept;
  BlockStore& operator=(BlockStore&& other) noexcept;
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* begin() { return data_; }
  uint8_t* end() { return data_ + size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }

  // About to change `length` bytes from `offset` (a long run of new blocks): a view of the file
  // gets its private copies of those pages at once rather than one page fault at a time.
  void prepare_for_writing(size_t offset, size_t length);
  // `length` bytes from `offset` were just changed. A change that starts where the last one
  // ended is part of a stream of new blocks (files being added): the pages ahead of it are made
  // ready in one request, a window at a time.
  void note_write(size_t offset, size_t length) {
    if (offset == last_write_end_ && offset + length > prepared_end_ && view_.data() != nullptr) {
      prepare_ahead(offset);
    }
    last_write_end_ = offset + length;
  }

  // A copy of the bytes, so that the store compares and copies like a byte vector.
  operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }
  friend bool operator==(const BlockStore& store, const std::vector<uint8_t>& bytes);

 private:
  void prepare_ahead(size_t offset);

  std::unique_ptr<uint8_t[]> owned_;
  MappedFile view_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t last_write_end_ = 0;
  size_t prepared_end_ = 0;
};

}  // namespace prodisk
