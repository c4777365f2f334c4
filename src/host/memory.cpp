#include "host/memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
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

namespace {

// prepare_heap, but for a block that lies in [skip_first, skip_last).
void prepare_heap_outside(size_t length, uintptr_t skip_first, uintptr_t skip_last) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // Past glibc's default threshold a block is a mapping of its own, given back to the host when
  // freed; below two pages there is little to gain.
  constexpr size_t kLargest = 120 * 1024;
  const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (length < 2 * kPage) return;
  length = length < kLargest ? length : kLargest;
  void* block = std::malloc(length);
  if (block == nullptr) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(block);
  if (at < skip_first || at + length > skip_last) prepare_host_memory_for_writing(block, length);
  std::free(block);
#else
  (void)length;
  (void)skip_first;
  (void)skip_last;
#endif
}

}  // namespace

void prepare_heap(size_t length) {
  prepare_heap_outside(length, 0, 0);
}

void LargePageHeap::prepare(size_t length) const {
  prepare_heap_outside(length, advised_first_, advised_last_);
}

void LargePageHeap::arm(size_t length) {
  if (armed_) return;
  armed_ = true;
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  // Blocks up to this size come from the heap rather than mappings of their own, and what lies
  // free at the top of the heap is kept.
  constexpr size_t kMapFrom = size_t{16} << 20;
  if (length == 0 || length >= kMapFrom) return;
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapFrom));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kMapFrom));
  // Where the next block would start. Taking the probe writes glibc's bookkeeping where it ends,
  // so the page there is touched now: the boundary is the first past that page (a page touched
  // before the advice is a small one, and the whole large page that would hold it is lost).
  const uintptr_t kLarge = kLargePage;
  constexpr uintptr_t kHeader = 2 * sizeof(size_t);  // glibc's bookkeeping before a block
  constexpr uintptr_t kProbe = kLarge / 2;
  void* probe = std::malloc(kProbe);
  if (probe == nullptr) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  const uintptr_t touched_end = at + kProbe + kHeader;
  const uintptr_t boundary = (touched_end + kLarge - 1) / kLarge * kLarge;
  // Held up to the boundary, so that the next block starts on it.
  held_.reset(std::malloc(boundary - at - kHeader));
  void* block = std::malloc(length);
  if (block == nullptr) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kLarge - 1) / kLarge * kLarge;
  const uintptr_t last = (start + length) / kLarge * kLarge;
  if (last > first && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0) {
    advised_first_ = first;
    advised_last_ = last;
  }
  std::free(block);
#else
  (void)length;
#endif
}

void LargePageHeap::Free::operator()(void* block) const {
  std::free(block);
}

}  // namespace prodisk
