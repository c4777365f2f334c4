#include "host/memory.h"

#include <cstdint>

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

}  // namespace prodisk
