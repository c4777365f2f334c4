// The bytes of a volume's blocks, in memory of our own, read through the volume's container a
// chunk at a time the first time a block of the chunk is used (so that a command costs only the
// blocks it touches, a medium of many gigabytes is never read whole, and a file that shrinks or
// cannot be read gives an error rather than a signal).
//
// The store is the one owner of what changed: which blocks a command changed, and the bytes the
// file held for each before its first change. Changes never reach the file through the store:
// Volume::write_back writes the changed blocks back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "container/bytes.h"
#include "container/container.h"
#include "host/host_file.h"

namespace prodisk {

class BlockStore {
 public:
  BlockStore() = default;
  // The blocks of `container` in `file`, which the store keeps open until it goes.
  BlockStore(std::unique_ptr<container::Container> container, HostFile file);
  // The same in the bytes of a whole file in memory.
  BlockStore(std::unique_ptr<container::Container> container, std::vector<uint8_t> file);

  BlockStore(BlockStore&&) noexcept = default;
  BlockStore& operator=(BlockStore&&) noexcept = default;
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  size_t block_count() const { return state_.size(); }

  // The 512 bytes of block `number` (below block_count()). A block the file could not give reads
  // as zeros, and read_failure() says why.
  const uint8_t* block(size_t number) const {
    if (state_[number] == kAbsent) load(number);
    if (!unreadable_.empty()) note_unreadable(number);
    return bytes_.get() + number * kBlockSize;
  }
  // The same, for changing some of its bytes: marked changed. The first change of a block read
  // from the file keeps a copy of the bytes the file holds (original()).
  uint8_t* change(size_t number);
  // The same, for replacing all 512 bytes: nothing is read from the file.
  uint8_t* overwrite(size_t number);

  // Whether the block changed since the load or the last write-back; the changed blocks in
  // increasing order.
  bool changed(size_t number) const {
    return state_[number] == kChangedAfterRead || state_[number] == kWrittenUnread;
  }
  std::vector<int> changed_blocks() const;
  // The 512 bytes the file held for block `number` before its first change, when it was read
  // before that; nullptr otherwise (the file must be asked).
  const uint8_t* original(size_t number) const;

  // Every change so far is in the file now: what the store holds is what the file holds, and
  // nothing counts as changed.
  void changes_written();
  // Every change not written back is forgotten: what the store holds is what the file holds.
  void drop_changes();

  // The last failure to read the file; ok when every block read so far was read whole. A block
  // the container cannot give (a damaged sector of a medium) counts each time it is asked for,
  // and reads as what the container could give.
  const container::Failure& read_failure() const { return read_failure_; }
  // How many reads of the file have failed so far.
  size_t nb_read_failure() const { return nb_read_failure_; }

  // The image file the blocks come from; none for a store of bytes in memory.
  HostFile* file() { return file_.is_open() ? &file_ : nullptr; }
  const container::Container& container() const { return *container_; }
  // What the container reads from.
  container::Source source() const {
    return file_.is_open() ? container::Source(file_) : container::Source(memory_);
  }
  // `count` blocks from block `first` as the file holds them now, whatever the store holds.
  container::Failure read_from_file(size_t first, size_t count, uint8_t* buffer) const;

 private:
  void allocate();
  void note_unreadable(size_t number) const;
  void load(size_t number) const;
  void keep_original(size_t number);

  // What state_ says of a block.
  static constexpr uint8_t kAbsent = 0;            // not read yet
  static constexpr uint8_t kRead = 1;              // read, as the file holds it
  static constexpr uint8_t kChangedAfterRead = 2;  // read, then changed: the read bytes are kept
  static constexpr uint8_t kWrittenUnread = 3;     // replaced whole without being read

  std::unique_ptr<container::Container> container_;
  HostFile file_;
  std::vector<uint8_t> memory_;
  // Memory the host gives page by page as it is first touched: untouched blocks cost nothing.
  std::unique_ptr<uint8_t[]> bytes_;
  mutable std::vector<uint8_t> state_;
  std::unordered_map<size_t, std::vector<uint8_t>> originals_;
  mutable container::Failure read_failure_;
  // Blocks the container could not give, and why.
  mutable std::unordered_map<size_t, container::Failure> unreadable_;
  mutable size_t nb_read_failure_ = 0;
};

}  // namespace prodisk
