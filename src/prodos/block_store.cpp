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
// The most files a store lends blocks from at once: each stays open until the write-back.
constexpr size_t kMostLoanFiles = 64;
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
      loans_(std::move(other.loans_)),
      loan_at_(std::move(other.loan_at_)),
      nb_loan_file_(std::exchange(other.nb_loan_file_, 0)),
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
    loans_ = std::move(other.loans_);
    loan_at_ = std::move(other.loan_at_);
    nb_loan_file_ = std::exchange(other.nb_loan_file_, 0);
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
  if ((present_[number] & kLent) != 0) {
    // Needed before the write-back: the bytes come from the file they are lent from.
    const Loan& loan = loan_of(number);
    if (present_[number] == (kRead | kLent)) {
      keep_original(number);  // before the read bytes go
    } else {
      give_up_loan(number);
    }
    uint8_t* target = bytes_.get() + number * kBlockSize;
    HostStatus status =
        loan.source->read_at(loan.offset + (number - loan.first) * kBlockSize, target, kBlockSize);
    if (!status.ok()) {
      std::memset(target, 0, kBlockSize);
      read_failure_ = status;
      ++nb_read_failure_;
    }
    return;
  }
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

void BlockStore::give_up_loan(size_t number) const {
  present_[number] &= static_cast<uint8_t>(~kLent);
  if (present_[number] == kWrittenUnread) changed_.push_back(number);
}

void BlockStore::keep_original(size_t number) const {
  original_at_.emplace(number, originals_.size());
  const uint8_t* bytes = bytes_.get() + number * kBlockSize;
  originals_.insert(originals_.end(), bytes, bytes + kBlockSize);
  present_[number] = kChangedAfterRead;
  changed_.push_back(number);
}

HostStatus BlockStore::copy_in(size_t number, const HostFile& source, uint64_t offset) {
  uint8_t* target = block_for_overwrite(number);
  HostStatus status = source.read_at(offset, target, kBlockSize);
  if (!status.ok()) {
    // Counted as a failed read: the write-back refuses to put the zeros in the block's place.
    std::memset(target, 0, kBlockSize);
    read_failure_ = status;
    ++nb_read_failure_;
  }
  return status;
}

HostStatus BlockStore::lend(size_t number, const std::shared_ptr<const HostFile>& source,
                            uint64_t offset) {
  if (present_.empty() || !file_.is_open()) return copy_in(number, *source, offset);
  const bool same_source = !loans_.empty() && loans_.back().source == source;
  if (!same_source) {
    FileIdentity mine;
    FileIdentity theirs;
    // The image file itself is never a source: its bytes change as the write-back goes on.
    if (nb_loan_file_ >= kMostLoanFiles || loans_.size() >= UINT32_MAX ||
        !file_.identity(mine).ok() || !source->identity(theirs).ok() || mine == theirs) {
      return copy_in(number, *source, offset);
    }
  }
  if (!loan_at_) loan_at_ = std::make_unique_for_overwrite<uint32_t[]>(present_.size());
  if (present_[number] == kAbsent) present_[number] = kWrittenUnread;
  present_[number] |= kLent;
  if (same_source && loans_.back().first + loans_.back().count == number &&
      loans_.back().offset + loans_.back().count * kBlockSize == offset) {
    ++loans_.back().count;
  } else {
    if (!same_source) ++nb_loan_file_;
    loans_.push_back(Loan{number, 1, source, offset});
  }
  loan_at_[number] = static_cast<uint32_t>(loans_.size() - 1);
  return HostStatus();
}

const HostFile* BlockStore::lent_from(size_t number, uint64_t& offset) const {
  if (present_.empty() || (present_[number] & kLent) == 0) return nullptr;
  const Loan& loan = loan_of(number);
  offset = loan.offset + (number - loan.first) * kBlockSize;
  return loan.source.get();
}

void BlockStore::changes_written() {
  // A lent block's bytes are in the image file now, not in the store: it is read from there
  // when next used.
  for (size_t number : changed_) {
    present_[number] = (present_[number] & kLent) != 0 ? kAbsent : kRead;
  }
  for (const Loan& loan : loans_) {
    for (size_t number = loan.first; number < loan.first + loan.count; ++number) {
      if ((present_[number] & kLent) != 0) present_[number] = kAbsent;
    }
  }
  changed_.clear();
  loans_.clear();
  nb_loan_file_ = 0;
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
  for (size_t number = 0; number < present_.size(); ++number) {
    if ((present_[number] & kLent) != 0) block(number);
  }
  return std::vector<uint8_t>(bytes_.get(), bytes_.get() + size_);
}

bool operator==(const BlockStore& store, const std::vector<uint8_t>& bytes) {
  return static_cast<std::vector<uint8_t>>(store) == bytes;
}

}  // namespace prodisk
