#include "host/memory.h"

#include <cstdint>
#include <cstdlib>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace prodisk {

void prepare_host_memory_for_writing(void* data, size_t length) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t kPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(data);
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

void prefer_large_pages(void* data, size_t length) {
#ifdef MADV_HUGEPAGE
  ::madvise(data, length, MADV_HUGEPAGE);
#else
  (void)data;
  (void)length;
#endif
}

void prepare_heap(size_t length) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // Past glibc's default threshold a block is a mapping of its own, given back to the host when
  // freed; below two pages there is little to gain.
  constexpr size_t kLargest = 120 * 1024;
  const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (length < 2 * kPage) return;
  length = length < kLargest ? length : kLargest;
  void* block = std::malloc(length);
  if (block == nullptr) return;
  prepare_host_memory_for_writing(block, length);
  std::free(block);
#else
  (void)length;
#endif
}

}  // namespace prodisk
