#include "host/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace prodisk {
namespace {

// What /proc/self/smaps says of the mapping that holds `address`: whether large pages may back
// it ("THPeligible: 1"); none where the host does not tell.
std::optional<bool> large_pages_eligible(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return std::nullopt;
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t first = 0;
    uintptr_t last = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> first >> dash >> last && dash == '-') {
      inside = first <= at && at < last;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return line.find('1') != std::string::npos;
    }
  }
  return std::nullopt;
}

// Once armed, the small blocks that follow come from heap that large pages may back; a second
// arming changes nothing, and the heap goes on working after the object is gone.
TEST(LargePageHeap, SmallBlocksAfterArmingMayUseLargePages) {
#if !defined(__GLIBC__) || !defined(__linux__)
  GTEST_SKIP() << "large pages for the heap are asked of glibc on Linux only";
#endif
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's heap is not glibc's";
#endif
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(mode, modes);
  if (modes.find("[never]") != std::string::npos || modes.empty()) {
    GTEST_SKIP() << "this host has no large pages for processes";
  }
  {
    LargePageHeap heap;
    heap.arm(size_t{8} << 20);
    heap.arm(size_t{8} << 20);
    // Blocks freed earlier are used first: enough small blocks to pass them all.
    std::vector<std::unique_ptr<char[]> > blocks;
    for (int i = 0; i < 4000; ++i) blocks.push_back(std::make_unique<char[]>(1000));
    const std::optional<bool> eligible = large_pages_eligible(blocks.back().get());
    if (!eligible) GTEST_SKIP() << "this host does not say which mappings may use large pages";
    EXPECT_TRUE(*eligible);
  }
  void* after = std::malloc(100);
  EXPECT_NE(after, nullptr);
  std::free(after);
}

}  // namespace
}  // namespace prodisk
