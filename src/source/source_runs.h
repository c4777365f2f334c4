// A source file read as text in runs of whole lines, for the text tools that read it twice.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "host/host_file.h"
#include "host/new_file.h"
#include "source/source_lines.h"

namespace prodisk {

// A source file read as text in runs of whole lines, through one buffer reused run after run:
// the file's bytes never take fresh memory of their size, which costs more than reading them
// (a fresh page is a fault, and on a virtual machine a slow one). The file is read again for a
// second reading, which must give the bytes of the first: another program that ignores the lock
// could have changed them.
class SourceRuns final : public TextSource {
 public:
  SourceRuns(const HostFile& file, uint64_t size) : file_(file), size_(size) {}

  std::string_view next() override;

  void rewind() override {
    if (!status_.ok()) return;
    // The reads of the first reading again, so that the checksums add up the same pieces.
    if (capacity_ != kChunk) {
      capacity_ = kChunk;
      buffer_ = std::make_unique_for_overwrite<char[]>(kChunk);
    }
    offset_ = 0;
    filled_ = 0;
    given_ = 0;
    sum_ = kChecksumStart;
    ended_ = false;
  }

  bool ok() const override { return status_.ok(); }
  const HostStatus& status() const { return status_; }
  // How many readings reached the end of the file.
  int readings() const { return readings_; }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr uint64_t kChecksumStart = 0xcbf29ce484222325;
  static constexpr bool kHostTextDiffers = !kHostTextIsBytes;  // see text_from_host_file
  static constexpr char kEndOfText = 0x1A;

  friend class SourceParts;
  // A hash of the bytes: enough to tell a text that another program rewrote.
  static uint64_t checksum(uint64_t sum, const char* bytes, size_t count);

  // The end of a reading: the second one must have read what the first did, from a file that
  // has the same length.
  void end_reading();

  void grow();

  const HostFile& file_;
  const uint64_t size_;
  size_t capacity_ = kChunk;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kChunk);
  size_t filled_ = 0;  // bytes in the buffer
  size_t given_ = 0;   // of which the last run held
  uint64_t offset_ = 0;
  uint64_t sum_ = kChecksumStart;
  uint64_t first_sum_ = 0;
  bool ended_ = false;
  int readings_ = 0;
  HostStatus status_;
};

// A source file read in parts of whole lines that threads read at once, each through a buffer of
// its own: part i holds the lines that start in bytes [i * part_size, (i + 1) * part_size) of the
// file. The file's bytes are taken as they are, so that this is for hosts whose text files end
// their lines with a line feed. The second reading of a part must give the lines of the first,
// and the parts of the first must follow each other without a gap or an overlap: another program
// that ignores the lock could have changed the file.
class SourceParts final : public TextParts {
 public:
  static constexpr size_t kPartSize = 32 * 1024;

  SourceParts(const HostFile& file, uint64_t size, size_t part_size = kPartSize);

  size_t count() const override { return count_; }
  std::unique_ptr<Reader> reader() override;
  bool end_reading() override;

  // The first failure of any reader, or of the readings.
  HostStatus status() const {
    const std::lock_guard lock(mutex_);
    return status_;
  }
  // How many readings ended.
  int readings() const { return readings_; }

 private:
  class PartReader;

  // Where the lines of a part lay in the first reading, and a hash of their bytes.
  struct Seen {
    uint64_t start = 0;
    uint64_t end = 0;  // start when the part holds no line
    uint64_t sum = 0;
    bool operator==(const Seen&) const = default;
  };

  void fail(const HostStatus& status);

  const HostFile& file_;
  const uint64_t size_;
  const size_t part_size_;
  const size_t count_;
  std::vector<Seen> seen_;  // each set by the thread that read the part first
  int readings_ = 0;        // changed between readings only
  mutable std::mutex mutex_;
  HostStatus status_;
};

}  // namespace prodisk
