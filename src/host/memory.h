// Memory about to be filled, made ready in one request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace prodisk {

// Asks the host to make the pages of [data, data + length) writable memory of this process at
// once, ahead of writes that would otherwise take one page fault each (on some virtual machines
// a fault costs many times the population of a page). Only whole pages inside the range are
// touched; a hint: nothing happens where the host has no such request.
void prepare_host_memory_for_writing(void* data, size_t length);

// The size of the host's large pages where it has them, for aligning buffers to.
inline constexpr size_t kLargePage = size_t{2} << 20;

// Asks the host to back [data, data + length) with large pages where it can: one fault then
// readies 2 MB, where 4 KB pages cost one fault each (on a virtual machine a fault costs many
// times the copy of a page). A hint: nothing happens where the host has no such request.
void prefer_large_pages(void* data, size_t length);

// Readies about `length` bytes of the heap in one request, ahead of many small allocations that
// would otherwise each touch a fresh page: where the C library hands a freed block back to the
// allocations that follow it (glibc), a block of that size is taken, made present and given back.
// A hint: elsewhere, and for sizes the library would map on their own, nothing happens.
void prepare_heap(size_t length);

// Once armed, the heap's next `length` bytes come from large pages where the host and C library
// allow it (glibc): a run that fills the heap with many small objects then pays one fault per
// 2 MB rather than one per 4 KB. Arming grows the heap by that much at once from a large page
// boundary (the bytes below it are held, never touched, while the object lives), advises the new
// part for large pages, and has the library keep it rather than give it back. A run arms it only
// when it is about to take much of the heap: the first large page costs more than the few small
// pages that a small run touches. A hint: elsewhere nothing happens.
class LargePageHeap {
 public:
  LargePageHeap() = default;
  LargePageHeap(const LargePageHeap&) = delete;
  LargePageHeap& operator=(const LargePageHeap&) = delete;

  // Done once; later calls do nothing.
  void arm(size_t length);
  // prepare_heap, but nothing happens for a block inside the heap advised for large pages: one
  // fault readies 2 MB there, and the request would only walk pages already present.
  void prepare(size_t length) const;

 private:
  struct Free {
    void operator()(void* block) const;
  };
  bool armed_ = false;
  std::unique_ptr<void, Free> held_;  // the heap's bytes up to the boundary
  // The heap advised for large pages, [first, last).
  uintptr_t advised_first_ = 0;
  uintptr_t advised_last_ = 0;
};

}  // namespace prodisk
