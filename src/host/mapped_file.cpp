/*
 * Gives an image's bytes through a private mmap view, and writes new images as leading bytes
 * followed by zeros. On POSIX hosts the view is checked and made on one descriptor, then owned by
 * a move-only object that unmaps it, and the zeros come from lengthening the file. On Windows
 * map() gives none and the zeros are written out in blocks.
 */
#include "host/mapped_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "host/host.h"

namespace prodisk {

MappedFile::~MappedFile() {
#ifndef _WIN32
  if (data_ != nullptr) ::munmap(data_, size_);
#endif
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The old view moves into a local, which unmaps it when this block ends.
    MappedFile old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::optional<uint64_t> host_file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

#ifdef _WIN32

void prepare_host_memory_for_writing(void*, size_t) {}

// Windows reads the image whole instead.
std::optional<MappedFile> MappedFile::map(const std::string&, size_t) {
  return std::nullopt;
}

int write_host_file_zero_extended(const std::string& path, const uint8_t* head, size_t head_length,
                                  uint64_t total_length) {
  delete_host_file(path);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 1;
  bool complete = head_length == 0 || std::fwrite(head, 1, head_length, file) == head_length;
  static constexpr uint8_t kZeros[65536] = {};
  // With a head of 20000 bytes and a total of 150000, 130000 are left: one block of 65536, then
  // one of 64464. A total no longer than the head adds nothing.
  for (uint64_t left = total_length > head_length ? total_length - head_length : 0;
       complete && left > 0;) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
    complete = std::fwrite(kZeros, 1, count, file) == count;
    left -= count;
  }
  bool closed = std::fclose(file) == 0;
  return complete && closed ? 0 : 2;
}

#else

void prepare_host_memory_for_writing(void* data, size_t length) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t kPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(data);
  // The start rounds up and the end down: with 4096-byte pages, 10000 bytes at 4352 give 8192 to
  // 12288, one page. A range without a whole page leaves last at or below first, and the
  // subtraction would wrap.
  uintptr_t first = (start + kPage - 1) / kPage * kPage;
  uintptr_t last = (start + length) / kPage * kPage;
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)length;
#endif
}

std::optional<MappedFile> MappedFile::map(const std::string& path, size_t length) {
  if (length == 0) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  void* view = MAP_FAILED;
  // Touching a mapped page wholly past the end of the file raises SIGBUS, so a file shorter than
  // `length` is refused here.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) >= length) {
    view = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);  // the view keeps the file open
  if (view == MAP_FAILED) return std::nullopt;
  MappedFile mapped;
  mapped.data_ = static_cast<uint8_t*>(view);
  mapped.size_ = length;
  return mapped;
}

int write_host_file_zero_extended(const std::string& path, const uint8_t* head, size_t head_length,
                                  uint64_t total_length) {
  delete_host_file(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  bool complete = true;
  for (size_t done = 0; complete && done < head_length;) {
    ssize_t count = ::write(fd, head + done, head_length - done);
    // A short write goes on from where it stopped; a count of 0 ends the loop, which would
    // otherwise never advance.
    complete = count > 0;
    if (complete) done += static_cast<size_t>(count);
  }
  // The rest of the file is a hole: it reads as zeros and takes no space until written.
  if (complete && total_length > head_length) {
    complete = ::ftruncate(fd, static_cast<off_t>(total_length)) == 0;
  }
  // Closed even after a failed write, so the descriptor is not leaked.
  bool closed = ::close(fd) == 0;
  return complete && closed ? 0 : 2;
}

#endif

}  // namespace prodisk
