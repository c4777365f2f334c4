// Image files seen through memory: a private copy-on-write view of a whole file, and a new file
// written from its leading bytes and extended with zeros to its full length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace prodisk {

// A private view of a host file: reading a page reads the file, writing a page makes a copy of
// it that only this process sees. The file itself never changes through the view, so an image
// loaded this way costs only the pages a command touches.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The first `length` bytes (at least 1) of the regular file at `path`; none when the file is
  // shorter, is not a regular file, or the host cannot map it (the caller then reads the file).
  static std::optional<MappedFile> map(const std::string& path, size_t length);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Asks the host to make the pages of [data, data + length) writable memory of this process at
// once, ahead of writes that would otherwise take one page fault each (on some virtual machines
// a fault costs many times the population of a page). Only whole pages inside the range are
// touched; a hint: nothing happens where the host has no such request.
void prepare_host_memory_for_writing(void* data, size_t length);

// The size of a host file; none when it cannot be examined.
std::optional<uint64_t> host_file_size(const std::string& path);

// Writes a new file of `total_length` bytes: `head` and then zeros. An existing file is
// deleted first. The zeros are not written one by one where the host can extend a file (they
// read back as zeros all the same). 0 written, 1 cannot create, 2 incomplete.
int write_host_file_zero_extended(const std::string& path, const uint8_t* head, size_t head_length,
                                  uint64_t total_length);

}  // namespace prodisk
