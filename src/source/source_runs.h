// A source file read as text in runs of whole lines, for the text tools that read it twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/host_file.h"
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
#ifdef _WIN32
  static constexpr bool kHostTextDiffers = true;  // see text_from_host_file
#else
  static constexpr bool kHostTextDiffers = false;
#endif
  static constexpr char kEndOfText = 0x1A;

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

}  // namespace prodisk
