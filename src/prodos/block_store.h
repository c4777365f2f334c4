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

  BlockStore(BlockStore&& other) noexcept;
  BlockStore& operator=(BlockStore&& other) noexcept;
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The 512 bytes of block `number` (below size() / 512). A block the file could not give reads
  // as zeros, and read_failure() says why.
  const uint8_t* block(size_t number) const {
    if (!present_.empty() && (present_[number] == kAbsent || (present_[number] & kLent) != 0)) {
      load(number);
    }
    return bytes_.get() + number * kBlockSize;
  }
  // The same, for changing some of its bytes. The first change of a block read from the file
  // keeps a copy of the bytes the file holds (original()).
  uint8_t* block_for_change(size_t number) {
    const uint8_t* bytes = block(number);
    if (!present_.empty() && present_[number] == kRead) keep_original(number);
    return const_cast<uint8_t*>(bytes);
  }
  // The same, for replacing all 512 bytes: nothing is read from the file.
  uint8_t* block_for_overwrite(size_t number) {
    if (!present_.empty()) {
      if ((present_[number] & kLent) != 0) give_up_loan(number);
      if (present_[number] == kRead) {
        keep_original(number);
      } else if (present_[number] == kAbsent) {
        present_[number] = kWrittenUnread;
        changed_.push_back(number);
      }
    }
    return bytes_.get() + number * kBlockSize;
  }
  // The 512 bytes the file held for block `number` before the block was first changed, when it
  // was read before that; nullptr otherwise (the file must be asked). The write-back keeps them
  // to put back after a failure without reading the file again.
  const uint8_t* original(size_t number) const {
    if (present_.empty()) return nullptr;
    if ((present_[number] & ~kLent) == kChangedAfterRead) {
      return originals_.data() + original_at_.at(number);
    }
    // A block lent after it was read: the store still holds what was read.
    if (present_[number] == (kRead | kLent)) return bytes_.get() + number * kBlockSize;
    return nullptr;
  }
  // Block `number` is to hold the 512 bytes of `source` from `offset`: they stay in that file
  // until the write-back copies them from there into the image file, so that a large file added
  // never lies in memory whole. The block counts as replaced whole. Where the store cannot
  // lend (it has no file of its own, the source is the image file itself, or it holds too many
  // files open already) the bytes are read into the store now; a source that cannot give them
  // then counts as a failed read (read_failure()), so that no write-back puts zeros in their
  // place.
  HostStatus lend(size_t number, const std::shared_ptr<const HostFile>& source, uint64_t offset);
  // The file and offset a block's bytes are lent from; nullptr when the store holds them.
  const HostFile* lent_from(size_t number, uint64_t& offset) const;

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

  // About to change `length` bytes from `offset` (a long run of new blocks): the memory of those
  // pages is made ready at once rather than one page fault at a time.
  void prepare_for_writing(size_t offset, size_t length);
  // `length` bytes from `offset` were just changed. A change that starts where the last one
  // ended is part of a stream of new blocks (files being added): the pages ahead of it are made
  // ready in one request, a window at a time.
  void note_write(size_t offset, size_t length) {
    if (offset == last_write_end_ && offset + length > prepared_end_ && file_.is_open()) {
      prepare_ahead(offset);
    }
    last_write_end_ = offset + length;
  }

  // A copy of every byte (the whole file read), so that the store compares and copies like a
  // byte vector.
  operator std::vector<uint8_t>() const;
  friend bool operator==(const BlockStore& store, const std::vector<uint8_t>& bytes);

 private:
  struct Release {
    Release() noexcept : alignment(0) {}
    explicit Release(size_t to) noexcept : alignment(to) {}
    void operator()(uint8_t* bytes) const;
    size_t alignment;
  };
  using Bytes = std::unique_ptr<uint8_t[], Release>;
  static Bytes allocate(size_t size);

  void load(size_t number) const;
  void keep_original(size_t number) const;
  // The block's bytes are no longer lent: the store holds them (or is about to).
  void give_up_loan(size_t number) const;
  void prepare_ahead(size_t offset);

  // What present_ says of a block.
  static constexpr uint8_t kAbsent = 0;            // not read yet
  static constexpr uint8_t kRead = 1;              // read, as the file holds it
  static constexpr uint8_t kChangedAfterRead = 2;  // read, then changed: the read bytes are kept
  static constexpr uint8_t kWrittenUnread = 3;     // replaced whole without being read
  // Added to kRead, kChangedAfterRead or kWrittenUnread: the block's bytes are lent from
  // another file (loans_), and the store does not hold them. A block read and then lent still
  // holds what was read; a block lent without being read is kWrittenUnread besides.
  static constexpr uint8_t kLent = 0x80;

  // A run of blocks whose bytes lie in another file, from `offset` on.
  struct Loan {
    size_t first;
    size_t count;
    std::shared_ptr<const HostFile> source;
    uint64_t offset;
  };
  // The loan that covers a lent block.
  const Loan& loan_of(size_t number) const { return loans_[loan_at_[number]]; }
  // Reads the bytes into the store, for good or for a copy (a store that cannot lend).
  HostStatus copy_in(size_t number, const HostFile& source, uint64_t offset);

  Bytes bytes_;
  size_t size_ = 0;
  // Per block, one of the states above; empty when every block is in memory from the start.
  mutable std::vector<uint8_t> present_;
  // The bytes the file held for each block in kChangedAfterRead, 512 at a time, and where.
  // (Changed when a lent block is first read: mutable.)
  mutable std::vector<uint8_t> originals_;
  mutable std::unordered_map<size_t, size_t> original_at_;
  // The blocks in kChangedAfterRead or kWrittenUnread (and perhaps lent too).
  mutable std::vector<size_t> changed_;
  // The loans in the order they were made; for each lent block, the index of its loan (only
  // those entries are ever set or read).
  std::vector<Loan> loans_;
  std::unique_ptr<uint32_t[]> loan_at_;
  size_t nb_loan_file_ = 0;
  HostFile file_;
  container::Layout layout_;
  mutable HostStatus read_failure_;
  mutable size_t nb_read_failure_ = 0;
  size_t last_write_end_ = 0;
  size_t prepared_end_ = 0;
};

}  // namespace prodisk
