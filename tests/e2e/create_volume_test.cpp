// CREATEVOLUME end to end: exact files for each container and size, read back by the tool's own
// CATALOG and CHECKVOLUME, and refusals that write nothing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "prodos/boot_block.h"
#include "support/disk_orders.h"
#include "support/image_builder.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// Stores the low byte first, so 0x1234 becomes 34 12. The casts drop whatever lies above 16 bits
// without notice, and nothing checks that at + 1 is inside the buffer, so callers must size it
// first.
void put16(Bytes& bytes, size_t at, unsigned value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
// Writes the low half, then the high half, so all four bytes are in little-endian order: 819,200
// is 0x000C8000 and becomes 00 80 0C 00.
void put32(Bytes& bytes, size_t at, uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

// The file a new volume must be, laid out here from the container and volume tables.
Bytes expected_volume(int header, const std::string& stored, uint16_t flags, int kilobytes,
                      uint16_t date, uint16_t time) {
  const int blocks = kilobytes * 2;
  // One 512-byte bitmap block holds 4,096 bits, one per volume block, and a partly filled one
  // still counts. 1,600 blocks need 1 bitmap block; 65,536 need 16, which occupy blocks 6 to 21.
  const int bitmap_blocks = (blocks + 4095) / 4096;
  // The buffer starts as zeros, and fields not written below are thereby expected to be zero. A
  // stray byte anywhere in the tool's output makes the comparison fail.
  Bytes file(static_cast<size_t>(header) + static_cast<size_t>(blocks) * 512, 0);
  if (header == 64) {
    const std::string magic = "2IMG>QK<";
    std::copy(magic.begin(), magic.end(), file.begin());
    put16(file, 0x08, 64);
    put16(file, 0x0A, 1);
    put32(file, 0x0C, 1);
    put32(file, 0x14, static_cast<uint32_t>(blocks));
    // The prefix gives the volume size twice, in blocks here and in bytes at 0x1C. For 800 KB
    // these are 1,600 and 819,200, and neither counts the 64 bytes of the prefix itself.
    put32(file, 0x18, 64);
    put32(file, 0x1C, static_cast<uint32_t>(kilobytes) * 1024);
  }
  // Turns a block and an offset into a position in the file. Adding the header here lets the same
  // layout code serve both containers: byte 4 of block 2 is at 1,028 in a bare image and at 1,092
  // behind a 64-byte prefix.
  auto at = [&](int block, int offset) {
    return static_cast<size_t>(header + block * 512 + offset);
  };
  std::copy(kBootBlocks.begin(), kBootBlocks.end(), file.begin() + static_cast<long>(at(0, 0)));
  put16(file, at(2, 2), 3);
  // The low four bits carry the name length, so GAMES gives 0xF5. A name must stay within 15
  // characters: 16 is 0x10, which would vanish into the upper bits and leave a length of 0.
  file[at(2, 4)] = static_cast<uint8_t>(0xF0 | stored.size());
  std::copy(stored.begin(), stored.end(), file.begin() + static_cast<long>(at(2, 5)));
  put16(file, at(2, 0x16), date);
  put16(file, at(2, 0x18), time);
  put16(file, at(2, 0x1A), flags);
  // The same stamp appears in two places. create() reads back the pair at 0x16 and 0x18, so
  // comparing with this layout also proves that the second pair agrees with the first.
  put16(file, at(2, 0x1C), date);
  put16(file, at(2, 0x1E), time);
  file[at(2, 0x20)] = 5;
  file[at(2, 0x22)] = 0xC3;
  file[at(2, 0x23)] = 0x27;
  file[at(2, 0x24)] = 0x0D;
  put16(file, at(2, 0x27), 6);
  // The field has 16 bits, and put16 would turn 65,536 into 0, so the 32 MB size is declared as
  // 65,535.
  put16(file, at(2, 0x29), blocks == 65536 ? 0xFFFF : static_cast<unsigned>(blocks));
  // Links blocks 2 to 5 in both directions, previous block first and next block second. Block 5
  // ends the chain with 0; block 2 got its next link above and keeps the zero fill as its previous
  // link.
  for (int b = 3; b <= 5; ++b) {
    put16(file, at(b, 0), static_cast<unsigned>(b - 1));
    put16(file, at(b, 2), b == 5 ? 0 : static_cast<unsigned>(b + 1));
  }
  // The header declares at most 65,535 blocks: the last block of a 32 MB file is no block of
  // the volume and never free.
  for (int b = 6 + bitmap_blocks; b < std::min(blocks, 0xFFFF); ++b) {
    // A set bit means free, and the highest bit of a byte is the lowest block: block 7 is byte 0,
    // mask 0x01. For large volumes b / 8 runs past 511 into the following bitmap blocks, which
    // works because they are contiguous. Block 65,534 is byte 8,191, the last byte of block 21.
    file[at(6, b / 8)] |= static_cast<uint8_t>(0x80 >> (b % 8));
  }
  return file;
}

// A date word and a time word as the volume header stores them. The defaulted comparison is what
// create() uses to match the written stamp with the clock; a zero stamp is its result when there
// is no volume to read.
struct Stamp {
  uint16_t date = 0;
  uint16_t time = 0;
  bool operator==(const Stamp&) const = default;
};

// Has a resolution of one minute, since seconds are not passed on. tm_year counts from 1900 and
// tm_mon from 0, hence the two additions.
Stamp clock_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {prodos_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          prodos_time(local.tm_hour, local.tm_min)};
}

// Runs CREATEVOLUME and checks the driver's line and the exit code; gives the stamp written
// after checking that it is the local time of the run.
Stamp create(const fs::path& image, const std::string& name, const std::string& size,
             const std::string& error = "", int exit_code = 0) {
  // The clock is read on both sides of the run because the minute may change during it. A run that
  // starts at 10:59 and writes at 11:00 matches the second reading; one that spans more than one
  // change of minute could match neither.
  Stamp before = clock_stamp();
  RunResult r = run_prodisk({"CREATEVOLUME", image.string(), name, size});
  Stamp after = clock_stamp();
  EXPECT_EQ(r.exit_code, exit_code);
  EXPECT_EQ(without_banner(r.out), "  - Create volume '" + image.string() + "' :\n" + error);
  // A refused run may leave no file, or one that was there before, so no stamp is read. The
  // existence test also keeps a missing file after exit code 0 from being opened.
  if (exit_code != 0 || !fs::exists(image)) return {};
  Bytes bytes = read_file(image);
  // Volume data is a multiple of 512 bytes, so a remainder of 64 reveals the prefix: 819,264 % 512
  // is 64, while 819,200 % 512 is 0.
  int header = bytes.size() % 512 == 64 ? 64 : 0;
  size_t at = static_cast<size_t>(header) + 2 * 512;
  Stamp written{static_cast<uint16_t>(bytes[at + 0x16] | (bytes[at + 0x17] << 8)),
                static_cast<uint16_t>(bytes[at + 0x18] | (bytes[at + 0x19] << 8))};
  EXPECT_TRUE(written == before || written == after);
  return written;
}

TEST(CreateVolume, WritesExactImagesForEveryContainerAndSize) {
  struct Case {
    std::string file;
    std::string size;
    int kilobytes;
    int header;
  };
  // The odd spellings are deliberate inputs: extensions and units in mixed case, and a leading
  // zero in 05MB, which must mean 5,120 KB.
  const Case cases[] = {
      {"disk.po", "140KB", 140, 0},    {"disk.HDV", "140KB", 140, 0},
      {"disk.2mg", "140KB", 140, 64},  {"small.hdv", "144KB", 144, 0},
      {"floppy.po", "800KB", 800, 0},  {"floppy.2mg", "800KB", 800, 64},
      {"mixed.2Mg", "05MB", 5120, 64}, {"large.PO", "32MB", 32768, 0},
      {"five.po", "5MB", 5120, 0},     {"one.hdv", "1mb", 1024, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path image = dir / c.file;
    Stamp stamp = create(image, "Games", c.size);
    Bytes bytes = read_file(image);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(c.header + c.kilobytes * 1024));
    // The name is stored in capitals and its case goes to the flags word. 0xBC00 is the top bit
    // followed by one bit per letter, 0 1 1 1 1 for Games, where 1 marks a lowercase letter.
    EXPECT_TRUE(bytes ==
                expected_volume(c.header, "GAMES", 0xBC00, c.kilobytes, stamp.date, stamp.time));
  }

  // Figures from the volume tables, spelled out.
  Bytes floppy = read_file(dir / "floppy.po");
  // Byte 0 covers blocks 0 to 7, and only block 7 is free. The 1,600 blocks take 200 bitmap bytes,
  // so bytes 1 to 199 are full and the rest of the block, past the end of the volume, must stay 0.
  EXPECT_EQ(floppy[6 * 512], 0x01);
  for (int i = 1; i < 200; ++i) ASSERT_EQ(floppy[6 * 512 + i], 0xFF) << i;
  for (int i = 200; i < 512; ++i) ASSERT_EQ(floppy[6 * 512 + i], 0x00) << i;
  Bytes floppy_2mg = read_file(dir / "floppy.2mg");
  EXPECT_EQ(floppy_2mg.size(), 819264u);
  EXPECT_EQ(Bytes(floppy_2mg.begin(), floppy_2mg.begin() + 32),
            Bytes({'2', 'I', 'M', 'G', '>',  'Q',  'K', '<', 64, 0, 1, 0, 1, 0,    0,    0,
                   0,   0,   0,   0,   0x40, 0x06, 0,   0,   64, 0, 0, 0, 0, 0x80, 0x0C, 0}));
  Bytes large = read_file(dir / "large.PO");
  EXPECT_EQ(large[2 * 512 + 0x29], 0xFF);
  EXPECT_EQ(large[2 * 512 + 0x2A], 0xFF);
  EXPECT_EQ(large[6 * 512 + 2], 0x03);       // blocks 22 and 23 are the first free ones
  EXPECT_EQ(large[21 * 512 + 511], 0xFE);    // block 65,535 lies past the volume's 65,535 blocks
  Bytes disk = read_file(dir / "disk.2mg");  // 280 blocks: blocks 7 to 279 free
  // Little-endian again: 0x0118 is 280 blocks, 64 is where the data starts, and 0x023000 is
  // 143,360 bytes, or 140 KB.
  EXPECT_EQ(Bytes(disk.begin() + 0x14, disk.begin() + 0x20),
            Bytes({0x18, 0x01, 0, 0, 64, 0, 0, 0, 0x00, 0x30, 0x02, 0}));
  EXPECT_EQ(disk[64 + 6 * 512], 0x01);
  // Byte 34 covers blocks 272 to 279, the last of the volume; byte 35 would begin at block 280.
  EXPECT_EQ(disk[64 + 6 * 512 + 34], 0xFF);
  EXPECT_EQ(disk[64 + 6 * 512 + 35], 0x00);
  Bytes small = read_file(dir / "small.hdv");
  // 144 KB is 288 blocks, exactly 36 bitmap bytes, so byte 35 is the last one in use.
  EXPECT_EQ(small[6 * 512 + 35], 0xFF);
  EXPECT_EQ(small[6 * 512 + 36], 0x00);
}

TEST(CreateVolume, NewVolumeReadsBackCleanAndTakesTheFirstBlockAfterTheBitmap) {
  struct Case {
    std::string file;
    std::string size;
    int first_free;
    std::string summary;
  };
  // The free count is the block total less first_free, as the blocks before it are taken: 1,600 -
  // 7 = 1,593 and 65,535 - 22 = 65,513.
  const Case cases[] = {
      {"disk.po", "800KB", 7, "Block : 1600     Free : 1593     File : 0     Directory : 0"},
      {"disk.hdv", "140KB", 7, "Block : 280     Free : 273     File : 0     Directory : 0"},
      {"disk.2mg", "32MB", 22, "Block : 65535     Free : 65513     File : 0     Directory : 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    fs::path image = dir / c.file;
    create(image, "Games", c.size);

    RunResult catalog = run_prodisk({"CATALOG", image.string()});
    EXPECT_EQ(catalog.exit_code, 0);
    std::string listing = without_banner(catalog.out);
    EXPECT_NE(listing.find("\n/GAMES/\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(std::string(10, ' ') + c.summary + "\n"), std::string::npos) << listing;
    RunResult check = run_prodisk({"CHECKVOLUME", image.string()});
    EXPECT_EQ(without_banner(check.out), "  - Check volume '" + image.string() + "'\n");

    // The flags word gives the name its case back: paths start with /Games/.
    ASSERT_EQ(run_prodisk({"CREATEFOLDER", image.string(), "/GAMES/Arcade"}).exit_code, 0);
    check = run_prodisk({"CHECKVOLUME", image.string(), "-V"});
    char line[64];
    // The listing gives the folder's key block in hexadecimal, and a first folder must get the
    // lowest free block: 22 appears as 0016.
    std::snprintf(line, sizeof line, "Folder;/Games/Arcade;%04X\n", c.first_free);
    EXPECT_NE(check.out.find(line), std::string::npos) << check.out;
  }
}

TEST(CreateVolume, RefusalsWriteNoFile) {
  TempDir dir;
  struct Case {
    std::string file;
    std::string name;
    std::string error;
  };
  const std::string nib = (dir / "disk.raw").string();
  const std::string bare = (dir / "disk").string();
  const std::string po = (dir / "disk.po").string();
  const Case cases[] = {
      {nib, "Games", "  Error, Unknown image file format : '" + nib + "'.\n"},
      {bare, "1Games", "  Error, Unknown image file format : '" + bare + "'.\n"},  // format first
      {po, "1Games", "  Error : Invalid Prodos name '1Games'.\n"},
      {po, "ABCDEFGHIJKLMNOP", "  Error : Invalid Prodos name 'ABCDEFGHIJKLMNOP'.\n"},
      {po, "MY_DISK", "  Error : Invalid Prodos name 'MY_DISK'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.name);
    create(c.file, c.name, "800KB", c.error, 3);
    EXPECT_FALSE(fs::exists(c.file));
  }

  // The parent folder does not exist, and the command must report that instead of creating it.
  const std::string nowhere = (dir / "missing" / "disk.po").string();
  create(nowhere, "Games", "800KB",
         "  Error : Impossible to create file '" + nowhere +
             "' on disk (No such file or directory).\n",
         3);
  EXPECT_FALSE(fs::exists(nowhere));
}

// A size is decimal digits and a unit: 1.4MB is no size of 1 MB, nor is " 2MB" one of 2 MB.
TEST(CreateVolume, SizeWhoseNumberIsNotDigitsIsRefused) {
  TempDir dir;
  const fs::path image = dir / "disk.po";
  // These fail with exit code 2 and without the driver's line, unlike the refusals with code 3, so
  // create() cannot check them.
  for (const char* size : {"1.4MB", " 2MB", "+800KB", "800 KB", "0x20MB"}) {
    SCOPED_TRACE(size);
    RunResult r = run_prodisk({"CREATEVOLUME", image.string(), "Games", size});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(without_banner(r.out),
              std::string("  Error : Invalide volume size : '") + size + "'.\n");
    EXPECT_FALSE(fs::exists(image));
  }
}

TEST(CreateVolume, ReplacesAnExistingFile) {
  TempDir dir;
  fs::path image = dir / "old.po";
  // The old file is far longer than the 147,456 bytes of the new volume, so any leftover tail
  // would show in the comparison.
  write_file(image, pattern_bytes(2'000'000));
  Stamp stamp = create(image, "NEW", "144KB");
  EXPECT_TRUE(read_file(image) == expected_volume(0, "NEW", 0x8000, 144, stamp.date, stamp.time));

#ifndef _WIN32
  // Reached through a symbolic link in another folder: the file behind it is replaced, the
  // link stays a link.
  fs::create_directories(dir / "links");
  // A relative target is resolved from the folder of the link, not from the working directory, so
  // this leads to old.po one level up.
  fs::create_symlink("../old.po", dir / "links" / "link.po");
  stamp = create(dir / "links" / "link.po", "LINKED", "144KB");
  EXPECT_TRUE(fs::is_symlink(dir / "links" / "link.po"));
  EXPECT_TRUE(read_file(image) ==
              expected_volume(0, "LINKED", 0x8000, 144, stamp.date, stamp.time));
  // The link must be the sole entry: a working file left beside it would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "links"), fs::directory_iterator()), 1);

  // A link to anything but an ordinary file (here a pipe) is replaced itself: what it leads to
  // is never replaced by a file.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  fs::create_symlink("../pipe", dir / "links" / "pipe.po");
  stamp = create(dir / "links" / "pipe.po", "PIPED", "144KB");
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_FALSE(fs::is_symlink(dir / "links" / "pipe.po"));
  EXPECT_TRUE(read_file(dir / "links" / "pipe.po") ==
              expected_volume(0, "PIPED", 0x8000, 144, stamp.date, stamp.time));
#endif
}

// A 280-block volume in the containers that took larger sizes alone before: every command works
// on it as on others, up to a full volume, and what it holds comes back out whole.
TEST(CreateVolume, A140KBVolumeTakesEveryCommand) {
  for (const std::string name : {"small.po", "small.2mg"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path image = dir / name;
    const std::string path = image.string();
    create(image, "Small", "140KB");
    fs::create_directories(dir / "src" / "lib");
    write_file(dir / "src" / "a.txt", pattern_bytes(300));
    write_file(dir / "src" / "lib" / "b.bin", pattern_bytes(20000));
    write_file(dir / "big.bin", pattern_bytes(100000));
    write_file(dir / "huge.bin", pattern_bytes(60000));
    // The exit code is not enough, because a command can print an error and still exit with 0, as
    // CREATEFOLDER does for a full directory. The output is therefore searched as well.
    auto ok = [](const std::vector<std::string>& args) {
      RunResult r = run_prodisk(args);
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(r.out.find("\n  Error "), std::string::npos) << r.out;
    };
    // The order matters, as later commands use what earlier ones left. READ.ME goes to TMP and is
    // deleted with it, lib goes to DATA, and so big.bin and lib/b.bin are the files left to
    // extract.
    ok({"ADDFOLDER", path, "/SMALL/SRC", (dir / "src").string()});
    ok({"ADDFILE", path, "/SMALL/DATA", (dir / "big.bin").string()});
    ok({"CREATEFOLDER", path, "/SMALL/TMP/DEEP"});
    ok({"RENAMEFILE", path, "/SMALL/SRC/A.TXT", "READ.ME"});
    ok({"MOVEFILE", path, "/SMALL/SRC/READ.ME", "/SMALL/TMP"});
    ok({"MOVEFOLDER", path, "/SMALL/SRC/LIB", "/SMALL/DATA"});
    ok({"DELETEFOLDER", path, "/SMALL/TMP"});
    ok({"RENAMEVOLUME", path, "Tiny"});
    expect_sound(image);

    // The volume is nearly full: a file that does not fit is refused and nothing changes.
    const Bytes before = read_file(image);
    // Counting data alone, big.bin takes 196 blocks and b.bin 40, which leaves at most 37 of the
    // 273; huge.bin needs 118.
    RunResult full = run_prodisk({"ADDFILE", path, "/TINY", (dir / "huge.bin").string()});
    EXPECT_NE(full.out.find("  Error : No enough space in the image"), std::string::npos)
        << full.out;
    EXPECT_TRUE(read_file(image) == before);

    ok({"EXTRACTVOLUME", path, (dir / "out").string()});
    EXPECT_TRUE(read_file(dir / "out" / "Tiny" / "DATA" / "big.bin#000000") ==
                pattern_bytes(100000));
    EXPECT_TRUE(read_file(dir / "out" / "Tiny" / "DATA" / "lib" / "b.bin#000000") ==
                pattern_bytes(20000));

    ok({"DELETEVOLUME", path});
    RunResult listing = run_prodisk({"CATALOG", path});
    // The same figures as for a fresh 140 KB volume, so the files, the folders and their blocks
    // have all been given back.
    EXPECT_NE(listing.out.find("Block : 280     Free : 273     File : 0     Directory : 0"),
              std::string::npos)
        << listing.out;
    const Bytes emptied = read_file(image);
    const size_t header = name.ends_with(".2mg") ? 64 : 0;
    EXPECT_TRUE(std::equal(kBootBlocks.begin(), kBootBlocks.end(), emptied.begin() + header));
    expect_sound(image);
  }
}

// --boot-from: the new volume takes blocks 0 and 1 of another image, in any container, and
// CATALOG -V names the loader there when it is a known one; DELETEVOLUME keeps them.
TEST(CreateVolume, TakesItsBootBlocksFromAnotherImage) {
  TempDir dir;
  Bytes boot = pattern_bytes(1024, 5);
  boot[0] = 0x01;
  VolumeSpec spec;
  spec.name = "DONOR";
  BuiltVolume donor = build_volume(spec);
  donor.write_block(0, Bytes(boot.begin(), boot.begin() + 512));
  donor.write_block(1, Bytes(boot.begin() + 512, boot.end()));
  const fs::path donor_do = dir / "donor.do";
  write_file(donor_do, dos_ordered(donor.po));

  const fs::path image = dir / "new.2mg";
  // create() has no way to pass an option before the command, so its clock check is repeated here.
  Stamp before = clock_stamp();
  RunResult r = run_prodisk(
      {"--boot-from", donor_do.string(), "CREATEVOLUME", image.string(), "Games", "800KB"});
  Stamp after = clock_stamp();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Create volume '" + image.string() + "' :\n");
  // The stamp is not read back in this test. A whole image is built for either clock reading
  // instead, and the result must equal one of them.
  Bytes expected_before = expected_volume(64, "GAMES", 0xBC00, 800, before.date, before.time);
  Bytes expected_after = expected_volume(64, "GAMES", 0xBC00, 800, after.date, after.time);
  std::copy(boot.begin(), boot.end(), expected_before.begin() + 64);
  std::copy(boot.begin(), boot.end(), expected_after.begin() + 64);
  const Bytes made = read_file(image);
  EXPECT_TRUE(made == expected_before || made == expected_after);

  // DELETEVOLUME empties it and keeps them.
  ASSERT_EQ(run_prodisk({"CREATEFOLDER", image.string(), "/GAMES/A"}).exit_code, 0);
  ASSERT_EQ(run_prodisk({"DELETEVOLUME", image.string()}).exit_code, 0);
  // The offset of 64 skips the container prefix, since block 0 starts behind it.
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), read_file(image).begin() + 64));

  // From the image that is replaced: it is read before the new file takes its place.
  r = run_prodisk(
      {"--boot-from", image.string(), "CREATEVOLUME", image.string(), "Again", "140KB"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), read_file(image).begin() + 64));
}

TEST(CreateVolume, BootFromRefusalsWriteNoFile) {
  TempDir dir;
  const fs::path text = dir / "notes.po";
  write_text(text, "not a disk image\n");
  const fs::path image = dir / "new.po";
  RunResult r =
      run_prodisk({"--boot-from", text.string(), "CREATEVOLUME", image.string(), "V", "800KB"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(without_banner(r.out), "  - Create volume '" + image.string() + "' :\n  Error : '" +
                                       text.string() + "' holds no ProDOS volume.\n");
  const fs::path none = dir / "none.po";
  r = run_prodisk({"--boot-from", none.string(), "CREATEVOLUME", image.string(), "V", "800KB"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("Impossible to load Image file : '" + none.string() + "'"),
            std::string::npos)
      << r.out;
  // Covers both runs above: the donor that is no volume and the donor that does not exist.
  EXPECT_FALSE(fs::exists(image));

  // Command lines it cannot go with.
  const fs::path volume = dir / "v.po";
  // The volume is real, so CATALOG would have something to list and the option alone accounts for
  // the refusal.
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", volume.string(), "V", "800KB"}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string why;
  };
  const Case cases[] = {
      {{"--boot-from"},
       "prodisk: --boot-from names the image whose boot blocks a new volume takes\n"},
      {{"--boot-from", volume.string(), "CATALOG", volume.string()},
       "prodisk: --boot-from works with CREATEVOLUME, not with CATALOG\n"},
  };
  for (const Case& c : cases) {
    RunResult refused = run_prodisk(c.args);
    EXPECT_EQ(refused.exit_code, 2);
    // Usage errors are expected on the error stream, with exit code 2, and the text must match in
    // full.
    EXPECT_EQ(refused.err, c.why);
  }
}

}  // namespace
}  // namespace prodisk::test
