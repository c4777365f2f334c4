#include "host/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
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

// What /proc/self/smaps says of the mappings advised for large pages ("hg" among the flags):
// the kilobytes present ("Rss:") and those in large pages ("AnonHugePages:"), added up.
struct AdvisedMemory {
  int mappings = 0;
  long present_kb = 0;
  long large_kb = 0;
};
std::optional<AdvisedMemory> advised_memory() {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return std::nullopt;
  AdvisedMemory advised;
  long present = 0;
  long large = 0;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("Rss:", 0) == 0) {
      present = std::stol(line.substr(4));
    } else if (line.rfind("AnonHugePages:", 0) == 0) {
      large = std::stol(line.substr(14));
    } else if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos) {
      ++advised.mappings;
      advised.present_kb += present;
      advised.large_kb += large;
    }
  }
  return advised;
}

long vmstat(const std::string& name) {
  std::ifstream file("/proc/vmstat");
  std::string key;
  long value = 0;
  while (file >> key >> value) {
    if (key == name) return value;
  }
  return 0;
}

bool host_has_large_pages() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(mode, modes);
  return !modes.empty() && modes.find("[never]") == std::string::npos;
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
  if (!host_has_large_pages()) GTEST_SKIP() << "this host has no large pages for processes";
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

// Arming touches no page of the heap it advises: a page touched before the advice is a small
// page, and the large page around it is lost to the small blocks that follow. The heap's top is
// placed just below a large page boundary first, where glibc's bookkeeping for a block taken
// there lands past the boundary: every page present in the advised heap afterwards is in a large
// page.
TEST(LargePageHeap, ArmingTouchesNothingItAdvises) {
#if !defined(__GLIBC__) || !defined(__linux__)
  GTEST_SKIP() << "large pages for the heap are asked of glibc on Linux only";
#endif
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's heap is not glibc's";
#endif
  if (!host_has_large_pages()) GTEST_SKIP() << "this host has no large pages for processes";
  constexpr size_t kHeader = 2 * sizeof(size_t);
  constexpr size_t kBelow = size_t{64} << 10;
#if defined(__GLIBC__)
  // Blocks of these sizes come from the heap's top, as arming has them do.
  ::mallopt(M_MMAP_THRESHOLD, 16 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
  void* probe = std::malloc(kLargePage / 2);
  ASSERT_NE(probe, nullptr);
  const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  uintptr_t to_boundary = (at + kLargePage - 1) / kLargePage * kLargePage - at;
  if (to_boundary < kBelow + 2 * kHeader) to_boundary += kLargePage;
  std::unique_ptr<void, decltype(&std::free)> filler(std::malloc(to_boundary - kBelow - kHeader),
                                                     &std::free);
  ASSERT_NE(filler, nullptr);
  const long fallbacks = vmstat("thp_fault_fallback");
  LargePageHeap heap;
  heap.arm(size_t{8} << 20);
  std::vector<std::unique_ptr<char[]> > blocks;
  for (int i = 0; i < 100; ++i) blocks.push_back(std::make_unique<char[]>(1000));
  const std::optional<AdvisedMemory> advised = advised_memory();
  if (!advised || advised->mappings == 0) {
    GTEST_SKIP() << "this host does not say which mappings are advised for large pages";
  }
  if (vmstat("thp_fault_fallback") != fallbacks) {
    GTEST_SKIP() << "the host had no large page to give";
  }
  EXPECT_EQ(advised->present_kb, advised->large_kb);
}

}  // namespace
}  // namespace prodisk
