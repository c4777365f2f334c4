#include "source/source_runs.h"

#include <algorithm>
#include <cstring>

#include "host/new_file.h"

namespace prodisk {

std::string_view SourceRuns::next() {
  if (ended_ || !status_.ok()) return {};
  // The start of a line that the last run did not hold moves to the front.
  std::memmove(buffer_.get(), buffer_.get() + given_, filled_ - given_);
  filled_ -= given_;
  given_ = 0;
  for (;;) {
    if (offset_ == size_) {  // all read: what is left is the last line, without a line feed
      end_reading();
      if (filled_ == 0 || !status_.ok()) return {};
      given_ = filled_;
      return {buffer_.get(), filled_};
    }
    // Two bytes of room at least, so that a carriage return held back leaves one to read.
    if (capacity_ - filled_ < 2) grow();
    char* const at = buffer_.get() + filled_;
    size_t count = static_cast<size_t>(std::min<uint64_t>(capacity_ - filled_, size_ - offset_));
    status_ = file_.read_at(offset_, reinterpret_cast<uint8_t*>(at), count);
    if (!status_.ok()) return {};
    if (kHostTextDiffers && at[count - 1] == '\r' && offset_ + count < size_) {
      --count;  // it may begin a host line end: it is read again with what follows
    }
    offset_ += count;
    sum_ = checksum(sum_, at, count);
    if (kHostTextDiffers && std::memchr(at, kEndOfText, count) != nullptr) offset_ = size_;
    count = text_from_host_file(reinterpret_cast<uint8_t*>(at), count);
    filled_ += count;
    // The run ends after the last line feed read.
    for (size_t end = filled_; end > filled_ - count; --end) {
      if (buffer_[end - 1] == '\n') {
        given_ = end;
        return {buffer_.get(), given_};
      }
    }
  }
}

void SourceRuns::end_reading() {
  ended_ = true;
  ++readings_;
  if (readings_ == 1) {
    first_sum_ = sum_;
    return;
  }
  uint64_t length = 0;
  status_ = file_.length(length);
  if (status_.ok() && (sum_ != first_sum_ || length != size_)) {
    status_ = HostStatus(HostOp::kRead, HostStatus::kChanged);
  }
}

void SourceRuns::grow() {
  capacity_ *= 2;
  std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(capacity_);
  std::memcpy(larger.get(), buffer_.get(), filled_);
  buffer_ = std::move(larger);
}

uint64_t SourceRuns::checksum(uint64_t sum, const char* bytes, size_t count) {
  // Four lanes of 64-bit words, so that the multiplications do not wait on each other.
  constexpr uint64_t kPrime = 0x100000001b3;
  uint64_t lanes[4] = {sum, sum ^ 1, sum ^ 2, sum ^ 3};
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      std::memcpy(&word, bytes + i + 8 * lane, 8);
      lanes[lane] = (lanes[lane] ^ word) * kPrime;
    }
  }
  for (; i < count; ++i) lanes[0] = (lanes[0] ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  for (int lane = 1; lane < 4; ++lane) lanes[0] = (lanes[0] ^ lanes[lane]) * kPrime;
  return (lanes[0] ^ count) * kPrime;
}

class SourceParts::PartReader final : public TextParts::Reader {
 public:
  explicit PartReader(SourceParts& parts) : parts_(parts) {}

  std::optional<std::string_view> read(size_t index) override {
    const uint64_t size = parts_.size_;
    const uint64_t from = static_cast<uint64_t>(index) * parts_.part_size_;
    const uint64_t to = std::min<uint64_t>(size, from + parts_.part_size_);
    // From the byte before the part (a line feed there starts a line at its first byte), and on
    // past its end for the end of its last line.
    window_ = from == 0 ? 0 : from - 1;
    filled_ = 0;
    if (!read_to(std::min<uint64_t>(size, to + kTail))) return std::nullopt;
    Seen seen;
    seen.start = from == 0 ? 0 : feed_after(from - 1, to - 1);
    seen.end = seen.start;
    if (seen.start < to) {
      seen.end = to - 1;
      for (uint64_t at = to - 1;;) {
        const uint64_t feed = feed_after(at, window_ + filled_);
        if (feed <= window_ + filled_) {
          seen.end = feed;
          break;
        }
        if (window_ + filled_ == size) {
          seen.end = size;
          break;
        }
        // A longer last line: read on, twice as far each time.
        at = window_ + filled_;
        const uint64_t more = std::max<uint64_t>(filled_, kTail);
        if (!read_to(std::min<uint64_t>(size, window_ + filled_ + more))) return std::nullopt;
      }
    }
    const char* const start = buffer_.get() + (seen.start - window_);
    const size_t length = static_cast<size_t>(seen.end - seen.start);
    seen.sum = SourceRuns::checksum(SourceRuns::kChecksumStart, start, length);
    if (parts_.readings_ == 0) {
      parts_.seen_[index] = seen;
    } else if (parts_.seen_[index] != seen) {
      parts_.fail(HostStatus(HostOp::kRead, HostStatus::kChanged));
      return std::nullopt;
    }
    return std::string_view(start, length);
  }

 private:
  static constexpr uint64_t kTail = 1024;  // read past a part for the end of its last line

  // Where the line after the first line feed at `at` or after, up to `end`, starts; past `end`
  // when there is none there.
  uint64_t feed_after(uint64_t at, uint64_t end) const {
    if (at >= end) return end + 1;
    const void* feed =
        std::memchr(buffer_.get() + (at - window_), '\n', static_cast<size_t>(end - at));
    if (feed == nullptr) return end + 1;
    return window_ + static_cast<uint64_t>(static_cast<const char*>(feed) - buffer_.get()) + 1;
  }

  // Reads the file on to byte `end` (past what the buffer holds); false after the failure.
  bool read_to(uint64_t end) {
    const size_t wanted = static_cast<size_t>(end - window_);
    if (wanted > capacity_) {
      const size_t capacity = std::max(wanted, 2 * capacity_);
      std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(larger.get(), buffer_.get(), filled_);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    }
    const HostStatus status = parts_.file_.read_at(
        window_ + filled_, reinterpret_cast<uint8_t*>(buffer_.get() + filled_), wanted - filled_);
    if (!status.ok()) {
      parts_.fail(status);
      return false;
    }
    filled_ = wanted;
    return true;
  }

  SourceParts& parts_;
  size_t capacity_ = parts_.part_size_ + kTail + 1;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  uint64_t window_ = 0;  // the file's byte at the buffer's start
  size_t filled_ = 0;
};

SourceParts::SourceParts(const HostFile& file, uint64_t size, size_t part_size)
    : file_(file),
      size_(size),
      part_size_(part_size),
      count_(static_cast<size_t>((size + part_size - 1) / part_size)),
      seen_(count_) {}

std::unique_ptr<TextParts::Reader> SourceParts::reader() {
  return std::make_unique<PartReader>(*this);
}

bool SourceParts::end_reading() {
  ++readings_;
  if (readings_ == 1) {
    // The parts' lines, one after the other, are the file's bytes.
    uint64_t next = 0;
    for (const Seen& seen : seen_) {
      if (seen.end == seen.start) continue;
      if (seen.start != next) break;
      next = seen.end;
    }
    if (next != size_) fail(HostStatus(HostOp::kRead, HostStatus::kChanged));
  } else {
    uint64_t length = 0;
    HostStatus status = file_.length(length);
    if (status.ok() && length != size_) status = HostStatus(HostOp::kRead, HostStatus::kChanged);
    if (!status.ok()) fail(status);
  }
  return status().ok();
}

void SourceParts::fail(const HostStatus& status) {
  const std::lock_guard lock(mutex_);
  if (status_.ok()) status_ = status;
}

}  // namespace prodisk
