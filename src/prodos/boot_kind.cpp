#include <algorithm>
#include <array>

#include "prodos/boot_block.h"
#include "container/bytes.h"

namespace prodisk {

namespace {

// The first bytes of the loader of prodisk 1.4 and before, which booted from block devices only.
constexpr std::array<uint8_t, 32> kBlockDeviceLoaderStart = {
    0x01, 0xd8, 0x86, 0xf9, 0x86, 0x43, 0x8a, 0x4a, 0x4a, 0x4a, 0x4a, 0x09, 0xc0, 0x85, 0xf1, 0x8d,
    0xb9, 0x09, 0xa0, 0x00, 0x84, 0xf0, 0x88, 0xb1, 0xf0, 0xf0, 0x0a, 0xc9, 0xff, 0xf0, 0x06, 0x8d};
// The first bytes of the boot block that ProDOS 8 formats a disk with.
constexpr std::array<uint8_t, 4> kProdos8Start = {0x01, 0x38, 0xB0, 0x03};

template <size_t N>
bool starts_with(std::span<const uint8_t> block, const std::array<uint8_t, N>& start) {
  return block.size() >= N && std::equal(start.begin(), start.end(), block.begin());
}

}  // namespace

BootKind recognise_boot_blocks(std::span<const uint8_t> block0, std::span<const uint8_t> block1) {
  if (block0.size() == kBlockSize && block1.size() == kBlockSize &&
      std::equal(block0.begin(), block0.end(), kBootBlocks.begin()) &&
      std::equal(block1.begin(), block1.end(), kBootBlocks.begin() + kBlockSize)) {
    return BootKind::kProdisk;
  }
  if (starts_with(block0, kBlockDeviceLoaderStart)) return BootKind::kProdiskBlockDevices;
  if (starts_with(block0, kProdos8Start)) return BootKind::kProdos8;
  return BootKind::kUnknown;
}

const char* boot_kind_name(BootKind kind) {
  switch (kind) {
    case BootKind::kProdisk:
      return "prodisk (boots from a Disk II and from block devices)";
    case BootKind::kProdiskBlockDevices:
      return "prodisk 1.4 or earlier (boots from block devices only)";
    case BootKind::kProdos8:
      return "ProDOS 8";
    case BootKind::kUnknown:
      break;
  }
  return nullptr;
}

}  // namespace prodisk
