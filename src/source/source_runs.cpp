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

}  // namespace prodisk
