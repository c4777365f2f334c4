// The boot loader of new volumes: its bytes match its source, and run on a 6502 against a block
// device serving volumes from the test-side builder it loads PRODOS or says why it cannot.
#include "prodos/boot_block.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cpu6502.h"
#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

// These tests build volumes in memory, run the loader over them through boot() and inspect the
// BootResult, except this one, which assembles the source and compares the bytes with kBootBlock.
// A Machine describes the hardware side: the slot, the driver byte, how much of block 0 is loaded
// and which blocks fail to read. boot() steps a 6502 and stands in for HOME, COUT and the block
// driver when the program counter reaches them. A run ends well when the loader arrives at $2000
// or at a jump to itself; the tests then check memory, registers and the printed text.
TEST(BootBlock, TableMatchesTheAssembledSource) {
  if (std::system("command -v acme >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "acme (6502 assembler) is not installed";
  }
  // The source is found from this test's own path as the compiler recorded it, so a relative
  // __FILE__ resolves against the directory the test runs in.
  std::filesystem::path source =
      std::filesystem::path(__FILE__).parent_path() / "../../src/prodos/boot/boot.s";
  ASSERT_TRUE(std::filesystem::exists(source)) << source;
  TempDir dir;
  std::filesystem::path binary = dir / "boot.bin";
  std::string command = "acme -f plain -o '" + binary.string() + "' '" + source.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> assembled = read_file(binary);
  EXPECT_EQ(assembled, std::vector<uint8_t>(kBootBlock.begin(), kBootBlock.end()));
}

constexpr uint16_t kHome = 0xFC58;
constexpr uint16_t kCout = 0xFDED;
constexpr uint16_t kLoadAddress = 0x2000;

struct BootResult {
  bool jumped = false;              // reached $2000
  bool halted = false;              // sits in a jump to itself
  std::string screen;               // what was printed since the last HOME
  int reads = 0;                    // blocks the driver read
  std::set<uint16_t> stray_writes;  // stores outside zero page, stack, $0800-$0DFF, $2000-$BFFF
  Cpu6502 cpu;
};

struct Machine {
  int slot = 7;
  // Added to $Cn00 this gives the driver's entry point: 0x0A in slot 7 means $C70A. With 0x00 or
  // 0xFF boot() serves no blocks.
  uint8_t driver_low = 0x0A;  // byte at $CnFF
  bool disk_ii_load = false;  // only the first 256 bytes of block 0 are in memory
  std::set<int> failing_blocks;
};

Machine block_device(int slot, uint8_t driver_low) {
  Machine m;
  m.slot = slot;
  m.driver_low = driver_low;
  return m;
}

// A Disk II controller in slot 6 ($C6FF: 0 for 16 sectors, $FF for 13): one sector is loaded.
Machine disk_ii(uint8_t driver_low) {
  Machine m = block_device(6, driver_low);
  m.disk_ii_load = true;
  return m;
}

Machine failing(std::set<int> blocks) {
  Machine m;
  m.failing_blocks = std::move(blocks);
  return m;
}

// Starts the loader as the slot firmware does, serving blocks of `volume`.
BootResult boot(const Bytes& volume, const Machine& machine = {}) {
  BootResult r;
  Cpu6502& cpu = r.cpu;
  // The load area starts as $EE, so a byte the loader failed to write cannot pass for loaded data
  // or for the zeros of a sparse block.
  std::fill(cpu.mem.begin() + 0x2000, cpu.mem.begin() + 0xC000, uint8_t{0xEE});
  std::copy(kBootBlock.begin(), kBootBlock.begin() + (machine.disk_ii_load ? 256 : 512),
            cpu.mem.begin() + 0x0800);
  const uint16_t rom = static_cast<uint16_t>(0xC000 + machine.slot * 0x100);
  cpu.mem[rom + 0xFF] = machine.driver_low;
  const uint16_t driver = static_cast<uint16_t>(rom + machine.driver_low);
  // This sees the loader's own stores. The driver below copies blocks straight into cpu.mem, so
  // its buffers are bounded by the $BE00 check instead.
  cpu.on_write = [&r](uint16_t address) {
    bool allowed = address < 0x0200 || (address >= 0x0800 && address < 0x0E00) ||
                   (address >= 0x2000 && address < 0xC000);
    if (!allowed) r.stray_writes.insert(address);
  };
  // The loader receives the slot times 16 in X, $70 for slot 7, and is entered at $0801, one byte
  // after the start of the block.
  cpu.x = static_cast<uint8_t>(machine.slot * 16);
  cpu.pc = 0x0801;
  // Acts as an RTS for the routines emulated here. JSR pushes the address of its own last byte,
  // high byte first, so the low byte is pulled first and 1 is added.
  auto return_from_subroutine = [&cpu] {
    uint8_t low = cpu.mem[0x100 + ++cpu.sp];
    uint8_t high = cpu.mem[0x100 + ++cpu.sp];
    cpu.pc = static_cast<uint16_t>((low | (high << 8)) + 1);
  };
  const int nb_block = static_cast<int>(volume.size() / 512);
  // The step limit turns a loader that never ends, such as one following a looping directory, into
  // a test failure instead of a hang.
  for (int steps = 0; steps < 5'000'000; ++steps) {
    if (cpu.pc == kLoadAddress) {
      r.jumped = true;
      return r;
    }
    if (cpu.pc == kHome) {
      r.screen.clear();
      return_from_subroutine();
      continue;
    }
    if (cpu.pc == kCout) {
      // Apple II text has the high bit set, so $C1 must be masked to $41 to compare as 'A'.
      r.screen.push_back(static_cast<char>(cpu.a & 0x7F));
      return_from_subroutine();
      continue;
    }
    // The call follows the ProDOS driver convention: command in $42, unit in $43, buffer in
    // $44-$45 and block number in $46-$47, low bytes first. Carry tells the caller whether the
    // read failed.
    if (cpu.pc == driver && machine.driver_low != 0x00 && machine.driver_low != 0xFF) {
      EXPECT_EQ(cpu.mem[0x42], 1) << "read command";
      EXPECT_EQ(cpu.mem[0x43], machine.slot * 16) << "unit number";
      int block = cpu.mem[0x46] | (cpu.mem[0x47] << 8);
      int buffer = cpu.mem[0x44] | (cpu.mem[0x45] << 8);
      // $BE00 is the highest buffer whose 512 bytes still end below $C000.
      if (block >= nb_block || machine.failing_blocks.count(block) != 0 || buffer > 0xBE00) {
        cpu.a = 0x27;  // I/O error
        cpu.c = true;
      } else {
        std::copy_n(volume.begin() + block * 512, 512, cpu.mem.begin() + buffer);
        cpu.a = 0;
        cpu.c = false;
        r.reads++;
      }
      return_from_subroutine();
      continue;
    }
    // Recognises a JMP whose operand is its own address, for example 4C 00 0A at $0A00. It is
    // tested before stepping, since executing it would change nothing.
    if (cpu.mem[cpu.pc] == 0x4C && cpu.mem[cpu.pc + 1] == (cpu.pc & 0xFF) &&
        cpu.mem[cpu.pc + 2] == (cpu.pc >> 8)) {
      r.halted = true;
      return r;
    }
    if (!cpu.step()) {
      ADD_FAILURE() << "unexpected opcode at $" << std::hex << cpu.pc;
      return r;
    }
  }
  ADD_FAILURE() << "the loader neither jumped nor stopped";
  return r;
}

Item prodos(Bytes contents) {
  return file("PRODOS", std::move(contents)).type(0xFF);
}

std::vector<Item> other_files(int count) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) items.push_back(file("OTHER" + std::to_string(i), {}));
  return items;
}

Bytes memory(const BootResult& r, uint16_t from, size_t length) {
  return Bytes(r.cpu.mem.begin() + from, r.cpu.mem.begin() + from + length);
}

TEST(BootBlock, LoadsPRODOSAndJumpsToIt) {
  struct Case {
    const char* what;
    size_t size;
    Storage storage;
  };
  // The sizes cover one data block, a last block that is partly used (3172 bytes take seven
  // blocks), and the limit: 40960 bytes from $2000 end exactly at $C000.
  const Case cases[] = {
      {"seedling", 300, Storage::kSeedling},
      {"sapling", 6 * 512 + 100, Storage::kSapling},
      {"largest", 40960, Storage::kSapling},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // PRODOS sits in the second directory block, after look-alikes that must not match.
    VolumeSpec spec;
    // The first directory block holds the header and 12 entries, so 14 fillers and four
    // look-alikes put the real PRODOS in the second block, at its seventh entry.
    spec.items = other_files(14);
    spec.add(file("PRODOS", text_bytes("not a system file")));
    spec.add(deleted(prodos(text_bytes("deleted"))));
    spec.add(folder("PRODOS"));
    spec.add(file("PRODOS.OLD", text_bytes("longer name")).type(0xFF));
    spec.add(prodos(pattern_bytes(c.size)).storage(c.storage));
    spec.total_blocks = 400;
    BuiltVolume built = build_volume(spec);
    BootResult r = boot(built.po, block_device(5, 0x0A));
    ASSERT_TRUE(r.jumped) << r.screen;
    EXPECT_EQ(memory(r, kLoadAddress, c.size), pattern_bytes(c.size));
    // Slot 5 gives $50, which must still be in X and in the unit byte at $43 when PRODOS takes
    // over.
    EXPECT_EQ(r.cpu.x, 0x50);
    EXPECT_EQ(r.cpu.mem[0x43], 0x50);
    EXPECT_TRUE(r.stray_writes.empty());
  }
}

TEST(BootBlock, SparseBlocksOfPRODOSBecomeZeros) {
  VolumeSpec spec;
  Bytes contents = pattern_bytes(4 * 512);
  // Block index 1 of the file is a hole, so bytes 512 to 1023 must come out as zeros although
  // memory held $EE there.
  spec.add(prodos(contents).storage(Storage::kSapling).holes({1}));
  BootResult r = boot(build_volume(spec).po);
  ASSERT_TRUE(r.jumped) << r.screen;
  std::fill(contents.begin() + 512, contents.begin() + 1024, uint8_t{0});
  EXPECT_EQ(memory(r, kLoadAddress, contents.size()), contents);
}

TEST(BootBlock, SaysWhyItCannotBootAndStops) {
  auto volume_with = [](std::vector<Item> items) {
    VolumeSpec spec;
    spec.items = std::move(items);
    return build_volume(spec);
  };
  struct Case {
    const char* what;
    Bytes volume;
    Machine machine;
    std::string message;
  };
  // 51 files fill the four directory blocks 2 to 5 exactly (12 + 3 * 13). Linking block 5 back to
  // block 3 makes a chain without an end, which the loader has to give up on.
  BuiltVolume looping = volume_with(other_files(51));
  looping.set_next_link(5, 3);
  // One byte more than the largest size that loads in the test above.
  BuiltVolume too_large = volume_with({prodos(pattern_bytes(40961))});
  BuiltVolume empty = volume_with({prodos({}).storage(Storage::kSapling)});
  std::vector<Case> cases;
  auto add = [&cases](const char* what, const Bytes& volume, const Machine& machine,
                      const char* message) {
    cases.push_back({what, volume, machine, message});
  };
  add("no PRODOS", volume_with(other_files(3)).po, Machine(), "PRODOS NOT FOUND");
  add("looping directory", looping.po, Machine(), "PRODOS NOT FOUND");
  // At 600 bytes the size is no obstacle, so it is the storage type that keeps this entry from
  // matching.
  add("tree file", volume_with({prodos(pattern_bytes(600)).storage(Storage::kTree)}).po, Machine(),
      "PRODOS NOT FOUND");
  add("too large", too_large.po, Machine(), "BAD PRODOS SIZE");
  add("empty", empty.po, Machine(), "BAD PRODOS SIZE");
  const Bytes good = volume_with({prodos(pattern_bytes(600))}).po;
  add("directory read fails", good, failing({2}), "I/O ERROR");
  // The volume itself is bootable, so the message is due to the controller alone. It has to be
  // printed by code and text within the first 256 bytes, as the second half of the block is not in
  // memory.
  add("Disk II, 16 sectors", good, disk_ii(0x00), "NO BLOCK DEVICE");
  add("Disk II, 13 sectors", good, disk_ii(0xFF), "NO BLOCK DEVICE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootResult r = boot(c.volume, c.machine);
    EXPECT_FALSE(r.jumped);
    EXPECT_TRUE(r.halted);
    EXPECT_EQ(r.screen, "UNABLE TO BOOT: " + c.message);
    EXPECT_TRUE(r.stray_writes.empty());
  }

  // A read error while loading PRODOS itself.
  BuiltVolume built = volume_with({prodos(pattern_bytes(3 * 512)).storage(Storage::kSapling)});
  // The directory can be read here; the failure comes at the third data block of the file.
  BootResult r = boot(built.po, failing({built.at("/TEST/PRODOS").data.data_blocks[2]}));
  EXPECT_TRUE(r.halted);
  EXPECT_EQ(r.screen, "UNABLE TO BOOT: I/O ERROR");
}

}  // namespace
}  // namespace prodisk::test
