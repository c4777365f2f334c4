// The boot loader of new volumes: its bytes match its source, and run on a 6502 it loads PRODOS
// or says why it cannot, from a block device serving volumes of the test-side builder or of the
// real binary, and from a Disk II drive (tests/prodos/disk_ii.h) turning a 5.25" disk made from
// the same images. A real ProDOS disk boots there from its own boot block too, which checks the
// drive and its ROM stand-in against a loader nobody here wrote.
#include "prodos/boot_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cpu6502.h"
#include "disk_ii.h"
#include "support/image_builder.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

TEST(BootBlock, TableMatchesTheAssembledSource) {
  if (std::system("command -v acme >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "acme (6502 assembler) is not installed";
  }
  fs::path source = fs::path(__FILE__).parent_path() / "../../src/prodos/boot/boot.s";
  ASSERT_TRUE(fs::exists(source)) << source;
  TempDir dir;
  fs::path binary = dir / "boot.bin";
  std::string command = "acme -f plain -o '" + binary.string() + "' '" + source.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> assembled = read_file(binary);
  EXPECT_EQ(assembled, std::vector<uint8_t>(kBootBlocks.begin(), kBootBlocks.end()));
}

// Monitor ROM routines, as stand-ins at their documented addresses.
constexpr uint16_t kHome = 0xFC58;
constexpr uint16_t kWait = 0xFCA8;
constexpr uint16_t kCout = 0xFDED;
constexpr uint16_t kLoadAddress = 0x2000;

struct BootResult {
  bool jumped = false;              // reached $2000
  bool halted = false;              // sits in a jump to itself
  std::string screen;               // what was printed since the last HOME
  std::string failure;              // why the run stopped otherwise
  int reads = 0;                    // blocks the block driver read
  std::set<uint16_t> stray_writes;  // stores outside zero page, stack, $0800-$0DFF, $2000-$BFFF
  long long cycles = 0;             // at least this many processor cycles went by
  Cpu6502 cpu;
};

// What sits in the boot slot: its firmware, run when the processor reaches the slot's ROM page,
// and its soft switches $C080 + slot * 16 to + 15.
struct SlotCard {
  int slot = 7;
  std::function<bool(BootResult&)> firmware;
  std::function<uint8_t(int offset, long long cycle)> io;
};

void return_from_subroutine(Cpu6502& cpu) {
  uint8_t low = cpu.mem[0x100 + ++cpu.sp];
  uint8_t high = cpu.mem[0x100 + ++cpu.sp];
  cpu.pc = static_cast<uint16_t>((low | (high << 8)) + 1);
}

// Runs the processor from `start` until it reaches $2000 (or, with `follow`, until what it
// loaded there stops), halts, or fails.
void run(BootResult& r, const SlotCard& card, uint16_t start, bool follow = false) {
  Cpu6502& cpu = r.cpu;
  cpu.on_write = [&r](uint16_t address) {
    bool allowed = address < 0x0200 || (address >= 0x0800 && address < 0x0E00) ||
                   (address >= 0x2000 && address < 0xC000);
    if (!allowed) r.stray_writes.insert(address);
  };
  const uint16_t io_base = static_cast<uint16_t>(0xC080 + card.slot * 16);
  cpu.on_io = [&](uint16_t address) -> uint8_t {
    if (card.io && address >= io_base && address < io_base + 16) {
      return card.io(address - io_base, r.cycles);
    }
    return 0;
  };
  const uint16_t rom_page = static_cast<uint16_t>(0xC000 + card.slot * 0x100);
  cpu.pc = start;
  for (long steps = 0; steps < 20'000'000; ++steps) {
    if (cpu.pc == kLoadAddress && !r.jumped) {
      r.jumped = true;
      if (!follow) return;
    }
    if (cpu.pc == kHome) {
      r.screen.clear();
      return_from_subroutine(cpu);
      continue;
    }
    if (cpu.pc == kCout) {
      r.screen.push_back(static_cast<char>(cpu.a & 0x7F));
      return_from_subroutine(cpu);
      continue;
    }
    if (cpu.pc == kWait) {
      const long long a = cpu.a;
      r.cycles += (26 + 27 * a + 5 * a * a) / 2;
      cpu.a = 0;
      return_from_subroutine(cpu);
      continue;
    }
    if (cpu.pc >= rom_page && cpu.pc < rom_page + 0x100 && card.firmware) {
      if (!card.firmware(r)) return;
      continue;
    }
    if (cpu.pc >= 0xC000) {
      r.failure = "jumped into ROM at " + std::to_string(cpu.pc);
      return;
    }
    if (cpu.mem[cpu.pc] == 0x4C && cpu.mem[cpu.pc + 1] == (cpu.pc & 0xFF) &&
        cpu.mem[cpu.pc + 2] == (cpu.pc >> 8)) {
      r.halted = true;
      return;
    }
    if (!cpu.step()) {
      r.failure = "unexpected opcode at " + std::to_string(cpu.pc);
      return;
    }
    r.cycles += 2;  // the fewest an instruction takes
  }
  r.failure = "the loader neither jumped nor stopped";
}

struct Machine {
  int slot = 7;
  uint8_t driver_low = 0x0A;     // byte at $CnFF
  bool first_page_only = false;  // only the first 256 bytes of block 0 are in memory
  std::set<int> failing_blocks;
};

Machine block_device(int slot, uint8_t driver_low) {
  Machine m;
  m.slot = slot;
  m.driver_low = driver_low;
  return m;
}

Machine failing(std::set<int> blocks) {
  Machine m;
  m.failing_blocks = std::move(blocks);
  return m;
}

// Starts the loader in block 0 of `volume` as the firmware of a block device does, serving the
// volume's blocks through a ProDOS block driver.
BootResult boot(const Bytes& volume, const Machine& machine = {}, bool follow = false) {
  BootResult r;
  Cpu6502& cpu = r.cpu;
  std::fill(cpu.mem.begin() + 0x2000, cpu.mem.begin() + 0xC000, uint8_t{0xEE});
  std::copy_n(volume.begin(), machine.first_page_only ? 256 : 512, cpu.mem.begin() + 0x0800);
  const uint16_t rom = static_cast<uint16_t>(0xC000 + machine.slot * 0x100);
  cpu.mem[rom + 0xFF] = machine.driver_low;
  const uint16_t driver = static_cast<uint16_t>(rom + machine.driver_low);
  const int nb_block = static_cast<int>(volume.size() / 512);
  SlotCard card;
  card.slot = machine.slot;
  card.firmware = [&](BootResult& result) {
    if (cpu.pc != driver || machine.driver_low == 0x00 || machine.driver_low == 0xFF) {
      result.failure = "no block driver there";
      return false;
    }
    EXPECT_EQ(cpu.mem[0x42], 1) << "read command";
    EXPECT_EQ(cpu.mem[0x43], machine.slot * 16) << "unit number";
    int block = cpu.mem[0x46] | (cpu.mem[0x47] << 8);
    int buffer = cpu.mem[0x44] | (cpu.mem[0x45] << 8);
    if (block >= nb_block || machine.failing_blocks.count(block) != 0 || buffer > 0xBE00) {
      cpu.a = 0x27;  // I/O error
      cpu.c = true;
    } else {
      std::copy_n(volume.begin() + block * 512, 512, cpu.mem.begin() + buffer);
      cpu.a = 0;
      cpu.c = false;
      result.reads++;
    }
    return_from_subroutine(cpu);
    return true;
  };
  cpu.x = static_cast<uint8_t>(machine.slot * 16);
  run(r, card, 0x0801, follow);
  return r;
}

struct FloppyBoot {
  BootResult result;
  bool wrote = false;
  int final_half_track = 0;
  long long shortest_step = 0;
  long long shortest_settle = 0;
};

// Starts the machine from a Disk II controller in `slot` holding `disk`: the boot ROM loads
// sector 0 and starts it.
FloppyBoot boot_floppy(const FloppyDisk& disk, int slot = 6, bool follow = false) {
  FloppyBoot boot;
  BootResult& r = boot.result;
  std::fill(r.cpu.mem.begin() + 0x2000, r.cpu.mem.begin() + 0xC000, uint8_t{0xEE});
  DiskII drive(disk, slot);
  DiskIIBootRom rom(drive);
  const uint16_t page = static_cast<uint16_t>(0xC000 + slot * 0x100);
  r.cpu.mem[page + 0xFF] = 0x00;  // a 16-sector Disk II
  SlotCard card;
  card.slot = slot;
  card.firmware = [&](BootResult& result) {
    return rom.run(result.cpu, result.cycles, result.failure);
  };
  card.io = [&](int offset, long long cycle) { return drive.access(offset, cycle); };
  run(r, card, page, follow);
  boot.wrote = drive.wrote();
  boot.final_half_track = drive.half_track();
  boot.shortest_step = drive.shortest_step();
  boot.shortest_settle = drive.shortest_settle();
  return boot;
}

// The 6502 program that stands in for PRODOS: it keeps the unit number the loader left in $43
// at $06 and X at $07, prints PRODOS STARTED and stops. The rest of the file is a pattern, so
// that it spans tracks.
Bytes test_program(size_t size = 17000) {
  Bytes program = {
      0xA5, 0x43,        // $2000 LDA $43
      0x85, 0x06, 0xEA,  // $2002 STA $06, NOP
      0x86, 0x07, 0xEA,  // $2005 STX $07, NOP
      0xA0, 0x00,        // $2008 LDY #0
      0xB9, 0x18, 0x20,  // $200A LDA text,Y
      0xF0, 0x06,        // $200D BEQ done
      0x20, 0xED, 0xFD,  // $200F JSR COUT
      0xC8,              // $2012 INY
      0xD0, 0xF5,        // $2013 BNE $200A
      0x4C, 0x15, 0x20,  // $2015 done: JMP done
  };
  for (char c : std::string("PRODOS STARTED")) program.push_back(static_cast<uint8_t>(c | 0x80));
  program.push_back(0);
  Bytes pattern = pattern_bytes(size);
  std::copy(program.begin(), program.end(), pattern.begin());
  return pattern;
}

void expect_program_ran(const BootResult& r, int slot, const Bytes& program) {
  EXPECT_TRUE(r.jumped) << r.screen << r.failure;
  EXPECT_TRUE(r.halted) << r.failure;
  EXPECT_EQ(r.screen, "PRODOS STARTED");
  EXPECT_EQ(r.cpu.mem[0x06], slot * 16) << "unit number of the boot drive";
  EXPECT_EQ(r.cpu.mem[0x07], slot * 16) << "X";
  EXPECT_TRUE(std::equal(program.begin() + 0x20, program.end(), r.cpu.mem.begin() + 0x2020));
  EXPECT_TRUE(r.stray_writes.empty());
}

Item prodos(Bytes contents) {
  return file("PRODOS", std::move(contents)).type(0xFF);
}

std::vector<Item> other_files(int count) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) items.push_back(file("OTHER" + std::to_string(i), {}));
  return items;
}

// A volume of the builder with the loader in its boot blocks.
BuiltVolume bootable(const VolumeSpec& spec) {
  BuiltVolume built = build_volume(spec);
  built.write_block(0, Bytes(kBootBlocks.begin(), kBootBlocks.begin() + 512));
  built.write_block(1, Bytes(kBootBlocks.begin() + 512, kBootBlocks.end()));
  return built;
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
  const Case cases[] = {
      {"seedling", 300, Storage::kSeedling},
      {"sapling", 6 * 512 + 100, Storage::kSapling},
      {"largest", 40960, Storage::kSapling},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // PRODOS sits in the second directory block, after look-alikes that must not match.
    VolumeSpec spec;
    spec.items = other_files(14);
    spec.add(file("PRODOS", text_bytes("not a system file")));
    spec.add(deleted(prodos(text_bytes("deleted"))));
    spec.add(folder("PRODOS"));
    spec.add(file("PRODOS.OLD", text_bytes("longer name")).type(0xFF));
    spec.add(prodos(pattern_bytes(c.size)).storage(c.storage));
    spec.total_blocks = 400;
    BuiltVolume built = bootable(spec);
    BootResult r = boot(built.po, block_device(5, 0x0A));
    ASSERT_TRUE(r.jumped) << r.screen << r.failure;
    EXPECT_EQ(memory(r, kLoadAddress, c.size), pattern_bytes(c.size));
    EXPECT_EQ(r.cpu.x, 0x50);
    EXPECT_EQ(r.cpu.mem[0x43], 0x50);
    EXPECT_TRUE(r.stray_writes.empty());
  }
}

TEST(BootBlock, SparseBlocksOfPRODOSBecomeZeros) {
  VolumeSpec spec;
  Bytes contents = pattern_bytes(4 * 512);
  spec.add(prodos(contents).storage(Storage::kSapling).holes({1}));
  BootResult r = boot(bootable(spec).po);
  ASSERT_TRUE(r.jumped) << r.screen << r.failure;
  std::fill(contents.begin() + 512, contents.begin() + 1024, uint8_t{0});
  EXPECT_EQ(memory(r, kLoadAddress, contents.size()), contents);
}

TEST(BootBlock, SaysWhyItCannotBootAndStops) {
  auto volume_with = [](std::vector<Item> items) {
    VolumeSpec spec;
    spec.items = std::move(items);
    return bootable(spec);
  };
  struct Case {
    const char* what;
    Bytes volume;
    Machine machine;
    std::string message;
  };
  BuiltVolume looping = volume_with(other_files(51));
  looping.set_next_link(5, 3);
  BuiltVolume too_large = volume_with({prodos(pattern_bytes(40961))});
  BuiltVolume empty = volume_with({prodos({}).storage(Storage::kSapling)});
  std::vector<Case> cases;
  auto add = [&cases](const char* what, const Bytes& volume, const Machine& machine,
                      const char* message) {
    cases.push_back({what, volume, machine, message});
  };
  add("no PRODOS", volume_with(other_files(3)).po, Machine(), "PRODOS NOT FOUND");
  add("looping directory", looping.po, Machine(), "PRODOS NOT FOUND");
  add("tree file", volume_with({prodos(pattern_bytes(600)).storage(Storage::kTree)}).po, Machine(),
      "PRODOS NOT FOUND");
  add("too large", too_large.po, Machine(), "BAD PRODOS SIZE");
  add("empty", empty.po, Machine(), "BAD PRODOS SIZE");
  const Bytes good = volume_with({prodos(pattern_bytes(600))}).po;
  add("directory read fails", good, failing({2}), "I/O ERROR");
  // A 13-sector controller, which could load the first sector alone.
  Machine thirteen = block_device(6, 0xFF);
  thirteen.first_page_only = true;
  add("Disk II, 13 sectors", good, thirteen, "NO BLOCK DEVICE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootResult r = boot(c.volume, c.machine);
    EXPECT_FALSE(r.jumped);
    EXPECT_TRUE(r.halted) << r.failure;
    EXPECT_EQ(r.screen, "UNABLE TO BOOT: " + c.message);
    EXPECT_TRUE(r.stray_writes.empty());
  }

  // A read error while loading PRODOS itself.
  BuiltVolume built = volume_with({prodos(pattern_bytes(3 * 512)).storage(Storage::kSapling)});
  BootResult r = boot(built.po, failing({built.at("/TEST/PRODOS").data.data_blocks[2]}));
  EXPECT_TRUE(r.halted);
  EXPECT_EQ(r.screen, "UNABLE TO BOOT: I/O ERROR");
}

// The loader moves the head as a drive needs: every half track step and the settling before a
// read take at least 10 ms, and it never writes.
void expect_careful_with_the_drive(const FloppyBoot& boot) {
  EXPECT_FALSE(boot.wrote);
  EXPECT_GE(boot.shortest_step, 10'000);
  EXPECT_GE(boot.shortest_settle, 10'000);
  EXPECT_EQ(boot.final_half_track % 2, 0);
}

TEST(BootBlock, BootsFromADiskIIWherePRODOSLiesAnywhere) {
  // PRODOS in the second directory block; its pieces spread over the disk, so that the head goes
  // to the last track and back, and one piece is left out of the index.
  VolumeSpec spec;
  spec.items = other_files(14);
  Bytes contents = pattern_bytes(9 * 512 + 17, 7);
  spec.add(prodos(contents).storage(Storage::kSapling).holes({5}));
  BuiltVolume built = bootable(spec);
  const ForkPlace& place = built.at("/TEST/PRODOS").data;
  const std::vector<std::pair<int, int>> moves = {{0, 279}, {1, 9}, {2, 150}, {3, 143}, {8, 64}};
  for (auto [piece, block] : moves) {
    const int from = place.data_blocks[static_cast<size_t>(piece)];
    built.write_block(block, Bytes(built.block(from), built.block(from) + 512));
    built.write_block(from, {});
    built.set_index_entry(place.index_blocks[0], piece, static_cast<unsigned>(block));
  }
  std::fill(contents.begin() + 5 * 512, contents.begin() + 6 * 512, uint8_t{0});
  for (int slot : {6, 5}) {
    SCOPED_TRACE(slot);
    FloppyBoot boot = boot_floppy(floppy_of_prodos_order(built.po), slot);
    const BootResult& r = boot.result;
    ASSERT_TRUE(r.jumped) << r.screen << r.failure;
    EXPECT_EQ(memory(r, kLoadAddress, contents.size()), contents);
    EXPECT_EQ(r.cpu.x, slot * 16);
    EXPECT_EQ(r.cpu.mem[0x43], slot * 16);
    EXPECT_TRUE(r.stray_writes.empty());
    expect_careful_with_the_drive(boot);
  }
}

TEST(BootBlock, SaysWhyItCannotBootFromADiskII) {
  VolumeSpec spec;
  spec.items = other_files(3);
  FloppyBoot missing = boot_floppy(floppy_of_prodos_order(bootable(spec).po));
  EXPECT_TRUE(missing.result.halted) << missing.result.failure;
  EXPECT_EQ(missing.result.screen, "UNABLE TO BOOT: PRODOS NOT FOUND");

  // A piece of PRODOS named past the 280 blocks of the disk.
  spec.add(prodos(pattern_bytes(3 * 512)).storage(Storage::kSapling));
  BuiltVolume built = bootable(spec);
  built.set_index_entry(built.at("/TEST/PRODOS").data.index_blocks[0], 1, 280);
  FloppyBoot past_end = boot_floppy(floppy_of_prodos_order(built.po));
  EXPECT_TRUE(past_end.result.halted) << past_end.result.failure;
  EXPECT_EQ(past_end.result.screen, "UNABLE TO BOOT: I/O ERROR");
  EXPECT_TRUE(past_end.result.stray_writes.empty());
}

// Volumes made by the real binary, with the test program added as PRODOS.
fs::path made_volume(const TempDir& dir, const std::string& name, const std::string& size,
                     const Bytes& program) {
  const fs::path image = dir / name;
  EXPECT_EQ(run_prodisk({"CREATEVOLUME", image.string(), "Boot", size}).exit_code, 0);
  // Other files first, so that PRODOS is in the second directory block and off track 0.
  for (int i = 0; i < 14; ++i) {
    const fs::path other = dir / ("OTHER" + std::to_string(i));
    write_file(other, pattern_bytes(700, static_cast<uint8_t>(i)));
    EXPECT_EQ(run_prodisk({"-q", "ADDFILE", image.string(), "/BOOT", other.string()}).exit_code, 0);
  }
  write_file(dir / "PRODOS#FF0000", program);
  RunResult added =
      run_prodisk({"ADDFILE", image.string(), "/BOOT", (dir / "PRODOS#FF0000").string()});
  EXPECT_EQ(added.out.find("Error"), std::string::npos) << added.out;
  return image;
}

TEST(BootBlock, NewFloppyVolumesBootFromADiskIIInEitherOrder) {
  TempDir dir;
  const Bytes program = test_program();
  struct Case {
    const char* file;
    int slot;
  };
  for (const Case& c : {Case{"boot.do", 6}, Case{"boot.po", 5}}) {
    SCOPED_TRACE(c.file);
    const fs::path image = made_volume(dir, c.file, "140KB", program);
    const Bytes bytes = read_file(image);
    ASSERT_EQ(bytes.size(), 143360u);
    const FloppyDisk disk = fs::path(c.file).extension() == ".do" ? floppy_of_dos_order(bytes)
                                                                  : floppy_of_prodos_order(bytes);
    FloppyBoot boot = boot_floppy(disk, c.slot, true);
    expect_program_ran(boot.result, c.slot, program);
    expect_careful_with_the_drive(boot);
  }
}

TEST(BootBlock, NewLargeVolumesStillBootFromABlockDevice) {
  TempDir dir;
  const Bytes program = test_program();
  for (const char* size : {"800KB", "32MB"}) {
    SCOPED_TRACE(size);
    const fs::path image = made_volume(dir, std::string("boot") + size + ".po", size, program);
    BootResult r = boot(read_file(image), block_device(7, 0x0A), true);
    expect_program_ran(r, 7, program);
  }
}

// The real ProDOS 2.4.3 system disk. Its own boot block loads its PRODOS from a block device,
// and from a volume made here with those boot blocks and that PRODOS copied in; this loader
// loads the same PRODOS from a Disk II. (That boot block cannot start from the Disk II here:
// it copies the sector reader's code out of the controller's ROM and runs the copy, and the
// ROM here is a stand-in without those bytes.)
TEST(BootBlock, ARealProDOSDiskBoots) {
  const fs::path shared = shared_images_folder();
  if (shared.empty() || !fs::exists(shared / "pyprodos-ProDOS_2_4_3.po")) {
    GTEST_SKIP() << "the shared images are not there";
  }
  const Bytes real = read_file(shared / "pyprodos-ProDOS_2_4_3.po");
  raw::Volume volume(real);
  std::optional<raw::Entry> entry = volume.find("/PRODOS.2.4.3/PRODOS");
  ASSERT_TRUE(entry);
  const Bytes kernel = volume.data_fork(*entry).bytes;
  ASSERT_EQ(kernel.size(), 17128u);

  TempDir dir;
  const fs::path copy = dir / "copy.po";
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", copy.string(), "Copy", "140KB"}).exit_code, 0);
  write_file(dir / "PRODOS#FF0000", kernel);
  ASSERT_EQ(
      run_prodisk({"ADDFILE", copy.string(), "/COPY", (dir / "PRODOS#FF0000").string()}).exit_code,
      0);
  const Bytes ours = read_file(copy);
  Bytes theirs_in_ours = ours;
  std::copy_n(real.begin(), 1024, theirs_in_ours.begin());

  for (const Bytes* image : {&real, static_cast<const Bytes*>(&theirs_in_ours)}) {
    SCOPED_TRACE(image == &real ? "the real disk" : "its boot blocks on a new volume");
    BootResult r = boot(*image, block_device(5, 0x0A));
    ASSERT_TRUE(r.jumped) << r.screen << r.failure;
    // The file's last piece has no block, which that loader leaves as memory was.
    EXPECT_EQ(memory(r, kLoadAddress, 33 * 512), Bytes(kernel.begin(), kernel.begin() + 33 * 512));
  }
  FloppyBoot boot = boot_floppy(floppy_of_prodos_order(ours));
  ASSERT_TRUE(boot.result.jumped) << boot.result.screen << boot.result.failure;
  EXPECT_EQ(memory(boot.result, kLoadAddress, kernel.size()), kernel);
  EXPECT_EQ(boot.result.cpu.mem[0x43], 0x60);
  expect_careful_with_the_drive(boot);
}

// The drive and its ROM's sector reader against a disk nobody here wrote: the tracks of a real
// capture read as its DOS-order twin, sector for sector. The capture is a nibble image, whose
// tracks run on past one turn of the disk into a cut copy of their first sector: each is cut
// before that copy, so that every sector passes the head whole.
TEST(BootBlock, TheDiskIIReadsARealCapture) {
  const fs::path media = shared_images_folder() / "media";
  if (shared_images_folder().empty() || !fs::exists(media / "derived-a2kit-prodos-bigfiles.nib")) {
    GTEST_SKIP() << "the shared media are not there";
  }
  const Bytes nib = read_file(media / "derived-a2kit-prodos-bigfiles.nib");
  ASSERT_EQ(nib.size(), 35u * 6656);
  std::vector<std::vector<uint8_t>> tracks;
  for (size_t t = 0; t < 35; ++t) {
    const Bytes track(nib.begin() + static_cast<long>(t * 6656),
                      nib.begin() + static_cast<long>((t + 1) * 6656));
    // The last address field, when its data field does not end in the track, is the start of
    // a sector's second, cut copy.
    const Bytes address = {0xD5, 0xAA, 0x96};
    const Bytes data = {0xD5, 0xAA, 0xAD};
    auto last = std::find_end(track.begin(), track.end(), address.begin(), address.end());
    ASSERT_NE(last, track.end());
    auto field = std::search(last, track.end(), data.begin(), data.end());
    const bool whole = field != track.end() && track.end() - field >= 3 + 343 + 1;
    tracks.emplace_back(track.begin(), whole ? track.end() : last);
  }
  const FloppyDisk twin = floppy_of_dos_order(read_file(media / "a2kit-prodos-bigfiles.dsk"));
  DiskII drive(tracks, 6);
  DiskIIBootRom rom(drive);
  Cpu6502 cpu;
  cpu.pc = 0xC600;
  cpu.mem[0x0800] = 0xFF;  // the ROM's boot: sector 0 of track 0, then on to every other
  long long cycle = 0;
  std::string why;
  int differing = 0;
  for (int track = 0; track < 35; ++track) {
    for (int sector = 0; sector < 16; ++sector) {
      SCOPED_TRACE(std::to_string(track) + "/" + std::to_string(sector));
      if (track != 0 || sector != 0) {
        drive.place_head(2 * track);
        cpu.pc = 0xC65C;
        cpu.x = 0x60;
        cpu.mem[0x0800] = 1;
        cpu.mem[0x26] = 0x00;
        cpu.mem[0x27] = 0x10;
        cpu.mem[0x3D] = static_cast<uint8_t>(sector);
        cpu.mem[0x41] = static_cast<uint8_t>(track);
      } else {
        cpu.mem[0x0800] = 1;
      }
      ASSERT_TRUE(rom.run(cpu, cycle, why)) << why;
      const uint16_t at = track == 0 && sector == 0 ? 0x0800 : 0x1000;
      if (!std::equal(cpu.mem.begin() + at, cpu.mem.begin() + at + 256,
                      twin.sector(track, sector))) {
        differing++;
      }
    }
  }
  // The twin's volume directory was written at another time: its key block's first half alone
  // differs (track 0, physical sector 8).
  EXPECT_EQ(differing, 1);
}

}  // namespace
}  // namespace prodisk::test
