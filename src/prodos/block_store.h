// The bytes of an image's blocks, in memory of our own: filled from bytes already in memory, or
// read from the open image file a chunk at a time, the first time a block of the chunk is used
// (so that a command costs only the blocks it touches, and a file that shrinks or cannot be read
// gives an error rather than a signal). Changes never reach the file through the store:
// Volume::write_back writes the changed blocks back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/host_file.h"
#include "host/host_status.h"
#include "prodos/bytes.h"
#include "prodos/container/layout.h"

namespace prodisk {

class BlockStore {
 public:
  BlockStore() = default;
  // A copy of `bytes`, the blocks of a file that `layout` describes.
  explicit BlockStore(const uint8_t* bytes, size_t size, const container::Layout& layout = {});
  explicit BlockStore(const std::vector<uint8_t>& bytes) : BlockStore(bytes.data(), bytes.size()) {}
  // The blocks of `file` where `layout` places them (block_count() of them), read when first
  // used. Throws std::bad_alloc when there is no memory for them.
  static BlockStore from_file(HostFile file, const container::Layout& layout);

  BlockStore(BlockStore&&) noexcept = default;
  BlockStore& operator=(BlockStore&&) noexcept = default;
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The 512 bytes of block `number` (below size() / 512). A block the file could not give reads
  // as zeros, and read_failure() says why.
  const uint8_t* block(size_t number) const {
    if (!state_.empty() && state_[number] == kAbsent) load(number);
    return bytes_.get() + number * kBlockSize;
  }
  // The same, for changing some of its bytes. The first change of a block read from the file
  // keeps a copy of the bytes the file holds (original()).
  uint8_t* block_for_change(size_t number) {
    const uint8_t* bytes = block(number);
    if (!state_.empty() && state_[number] == kRead) keep_original(number);
    return const_cast<uint8_t*>(bytes);
  }
  // The same, for replacing all 512 bytes: nothing is read from the file.
  uint8_t* block_for_overwrite(size_t number) {
    if (!state_.empty()) {
      if (state_[number] == kRead) {
        keep_original(number);
      } else if (state_[number] == kAbsent) {
        state_[number] = kWrittenUnread;
      }
    }
    return bytes_.get() + number * kBlockSize;
  }
  // The 512 bytes the file held for block `number` before the block was first changed, when it
  // was read before that; nullptr otherwise (the file must be asked). The write-back keeps them
  // to put back after a failure without reading the file again.
  const uint8_t* original(size_t number) const {
    if (state_.empty() || state_[number] != kChangedAfterRead) return nullptr;
    return originals_.at(number).data();
  }

  // Every change so far is in the file now: what the store holds is what the file holds.
  void changes_written();

  // The last failure to read the file; success when every block read so far was read whole.
  const HostStatus& read_failure() const { return read_failure_; }
  // How many reads of the file have failed so far.
  size_t nb_read_failure() const { return nb_read_failure_; }
  // The image file the blocks come from; none for a store filled from memory.
  HostFile* file() { return file_.is_open() ? &file_ : nullptr; }
  // Where the blocks lie in the file.
  const container::Layout& layout() const { return layout_; }
  // `count` blocks from block `first` as the file holds them now, whatever the store holds.
  HostStatus read_from_file(size_t first, size_t count, uint8_t* buffer) const;

  // A copy of every byte (the whole file read), so that the store compares and copies like a
  // byte vector.
  operator std::vector<uint8_t>() const;
  friend bool operator==(const BlockStore& store, const std::vector<uint8_t>& bytes);

 private:
  void load(size_t number) const;
  void keep_original(size_t number);

  // What state_ says of a block.
  static constexpr uint8_t kAbsent = 0;            // not read yet
  static constexpr uint8_t kRead = 1;              // read, as the file holds it
  static constexpr uint8_t kChangedAfterRead = 2;  // read, then changed: the read bytes are kept
  static constexpr uint8_t kWrittenUnread = 3;     // replaced whole without being read

  // Memory the host gives page by page as it is first touched: untouched blocks cost nothing.
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  // Per block, one of the states above; empty when every block is in memory from the start.
  mutable std::vector<uint8_t> state_;
  // The bytes the file held for each block in kChangedAfterRead.
  std::unordered_map<size_t, std::vector<uint8_t>> originals_;
  HostFile file_;
  container::Layout layout_;
  mutable HostStatus read_failure_;
  mutable size_t nb_read_failure_ = 0;
};

}  // namespace prodisk
