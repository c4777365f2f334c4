// Files that hold no ProDOS volume, or only the start of one: reading commands say so before
// listing what they can, CHECKVOLUME reports it, changing commands refuse and write nothing.
// And the blocks of a file past the volume's declared end, which are never the volume's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// A block number as the volume check prints it.
std::string hex4(int block) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(block));
  return text;
}

struct Shape {
  std::string name;
  std::string file;
  Bytes bytes;
  std::string problem;  // how the file is described, after "'<path>' holds "
  std::string finding;  // CHECKVOLUME's line
};

std::vector<Shape> shapes() {
  VolumeSpec spec;
  spec.name = "CUT";
  spec.add(file("A", pattern_bytes(3000)));
  Bytes whole = build_volume(spec).to_2mg();
  Bytes cut(whole.begin(), whole.begin() + 100000);

  std::string text;
  while (text.size() < 4000) text += "This is a plain text file, not a disk image.\n";

  // A DOS 3.3 disk: its catalog track lies elsewhere, block 2 holds no volume directory.
  Bytes dos(143360, 0);
  const Bytes vtoc = {0x04, 0x11, 0x0F, 0x03, 0x00, 0x00, 0xFE};
  std::copy(vtoc.begin(), vtoc.end(), dos.begin() + 17 * 4096);
  for (size_t i = 1024; i < 1536; ++i) dos[i] = static_cast<uint8_t>(0xA9 + i);

  return {
      {"empty file", "e.po", {}, "no ProDOS volume", "The file holds no ProDOS volume"},
      {"text file", "t.po", bytes_of(text), "no ProDOS volume", "The file holds no ProDOS volume"},
      {"DOS 3.3 disk", "dos.po", dos, "no ProDOS volume", "The file holds no ProDOS volume"},
      {"2MG cut short", "cut.2mg", cut, "only part of a ProDOS volume (195 of its 280 blocks)",
       "The volume has 280 blocks but the file holds only 195"},
  };
}

TEST(VolumeShape, ReadingCommandsSayWhatTheFileHolds) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    fs::path image = dir / s.file;
    write_file(image, s.bytes);
    const std::string said = "  Error : '" + image.string() + "' holds " + s.problem + ".\n";

    RunResult catalog = run_prodisk({"CATALOG", image.string()});
    EXPECT_EQ(catalog.exit_code, 0);
    EXPECT_EQ(without_banner(catalog.out)
                  .rfind("  - Catalog volume '" + image.string() + "'\n" + said, 0),
              0u)
        << catalog.out;

    RunResult check = run_prodisk({"CHECKVOLUME", image.string()});
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(
        without_banner(check.out).rfind("  - Check volume '" + image.string() + "'\n" + said, 0),
        0u)
        << check.out;
    EXPECT_NE(check.out.find("    => " + s.finding + "\n"), std::string::npos) << check.out;
    EXPECT_EQ(read_file(image), s.bytes);
  }
}

TEST(VolumeShape, ChangingCommandsRefuseAndWriteNothing) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    fs::path image = dir / s.file;
    write_file(image, s.bytes);
    write_file(dir / "NEW", text_bytes("new"));
    const std::string refused = "  Error : '" + image.string() + "' holds " + s.problem +
                                ", the image is left unchanged.\n";
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"RENAMEVOLUME", image.string(), "Other"},
             {"DELETEVOLUME", image.string()},
             {"ADDFILE", image.string(), "/CUT", (dir / "NEW").string()},
             {"CREATEFOLDER", image.string(), "/CUT/F"},
             {"DELETEFILE", image.string(), "/CUT/A"}}) {
      SCOPED_TRACE(command.front());
      RunResult r = run_prodisk(command);
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_EQ(without_banner(r.out), refused);
      EXPECT_EQ(read_file(image), s.bytes);
    }
  }
}

// A file of 300 blocks whose volume declares 280: blocks 280 to 299 are no blocks of the
// volume. A file that claims one is reported, their bitmap bits are not compared, and no
// addition is ever given one.
TEST(VolumeShape, BlocksPastTheDeclaredTotalAreOutsideTheVolume) {
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 280;
  spec.image_blocks = 300;
  spec.add(file("S", pattern_bytes(1500)));
  BuiltVolume built = build_volume(spec);
  for (int b = 280; b < 300; b += 3) built.set_bitmap(b, true);
  Disk disk(built);
  RunResult quiet = disk.run("CHECKVOLUME");
  EXPECT_EQ(without_banner(quiet.out), "  - Check volume '" + disk.image() + "'\n");

  built.set_index_entry(built.at("/V/S").key_block, 1, 290);
  Disk claimed(built);
  RunResult check = claimed.run("CHECKVOLUME");
  EXPECT_NE(
      check.out.find("    => Block 0122 is claimed by File /V/S but it is outside the volume\n"),
      std::string::npos)
      << check.out;

  // Filling the volume never reaches past block 279: a file of n pieces takes n data blocks
  // and one index block (a tree: one per 256 pieces and its master).
  auto blocks_for = [](size_t n) { return n <= 256 ? n + 1 : n + (n + 255) / 256 + 1; };
  const size_t left = static_cast<size_t>(disk.volume().free_count());
  size_t pieces = 2;
  while (blocks_for(pieces) < left) ++pieces;
  ASSERT_EQ(blocks_for(pieces), left);
  write_file(disk.dir() / "FIT", pattern_bytes(pieces * 512, 6));
  write_file(disk.dir() / "MORE", text_bytes("m"));
  RunResult add = disk.run("ADDFILE", {"/V", (disk.dir() / "FIT").string()});
  EXPECT_EQ(add.out.find("Error"), std::string::npos) << add.out;
  add = disk.run("ADDFILE", {"/V", (disk.dir() / "MORE").string()});
  EXPECT_NE(add.out.find("No enough space"), std::string::npos) << add.out;
  expect_sound(disk);
  raw::Volume volume = disk.volume();
  EXPECT_EQ(volume.free_count(), 0);
  for (int b = 280; b < 300; ++b) EXPECT_EQ(disk.now()[static_cast<size_t>(b) * 512 + 7], 0) << b;
}

// A hard-disk image or a card dump often holds a volume smaller than the file: the volume's
// bitmap, its blocks and what may be allocated come from its header's total, and the bytes
// past the volume are never read as the volume's nor written.
TEST(VolumeShape, ImageFileLargerThanItsVolume) {
  struct Case {
    const char* name;
    int total;
    int image_blocks;
  };
  for (const Case& c : {Case{"5 MB volume in a 10 MB file", 10240, 20480},
                        Case{"32 MB volume padded to 40 MB", 65535, 81920}}) {
    SCOPED_TRACE(c.name);
    VolumeSpec spec;
    spec.name = "BIG";
    spec.total_blocks = c.total;
    spec.image_blocks = c.image_blocks;
    spec.add(file("A", Bytes(3000, 0x01)));
    spec.add(file("B", pattern_bytes(1500, 2)));
    BuiltVolume built = build_volume(spec);
    const size_t end = static_cast<size_t>(c.total) * 512;
    for (size_t at = end; at < built.po.size(); ++at) built.po[at] = static_cast<uint8_t>(at % 251);
    const Bytes past(built.po.begin() + static_cast<std::ptrdiff_t>(end), built.po.end());
    Disk disk(built);
    auto past_untouched = [&] {
      const Bytes now = disk.now();
      return now.size() == built.po.size() &&
             Bytes(now.begin() + static_cast<std::ptrdiff_t>(end), now.end()) == past;
    };

    // B names a block past the volume, whose bit would lie in a block of A: deleting B
    // frees its own blocks and touches nothing else.
    const int outside = std::min(c.image_blocks - 10, 0xFFFF);
    const int replaced = built.at("/BIG/B").data.data_blocks[2];
    built.set_index_entry(built.at("/BIG/B").key_block, 2, static_cast<unsigned>(outside));
    Disk damaged(built);
    RunResult check = damaged.run("CHECKVOLUME");
    EXPECT_EQ(without_banner(check.out), "  - Check volume '" + damaged.image() +
                                             "'\n    => Block " + hex4(outside) +
                                             " is claimed by File /BIG/B but it is outside the "
                                             "volume\n    => Block " +
                                             hex4(replaced) +
                                             " is declared IN USE in the Bitmap, but it not "
                                             "referenced by any object\n");
    RunResult deleted = damaged.run("DELETEFILE", {"/BIG/B"});
    EXPECT_EQ(deleted.out.find("Error"), std::string::npos) << deleted.out;
    const Bytes after = damaged.now();
    for (int b = 0; b < c.image_blocks; ++b) {
      if (b == 2 || (b >= 6 && b < 6 + (c.total + 4095) / 4096)) continue;  // entry, bitmap
      ASSERT_TRUE(std::equal(after.begin() + b * 512L, after.begin() + (b + 1) * 512L,
                             damaged.before().begin() + b * 512L))
          << "block " << b;
    }

    expect_sound(disk);
    RunResult verbose = disk.run("CHECKVOLUME", {"-V"});
    const int nb_bitmap = (c.total + 4095) / 4096;
    std::string bitmap;
    for (int k = 0; k < nb_bitmap; ++k) bitmap += "Bitmap;" + hex4(6 + k) + ";\n";
    EXPECT_NE(verbose.out.find("  Bitmap  ---------------------\n" + bitmap +
                               "; ------------------  Folder List"),
              std::string::npos)
        << verbose.out.substr(0, 2000);
    EXPECT_NE(verbose.out.find("-" + hex4(c.total - 1) + ";Free\n; ------------------  Error List"),
              std::string::npos);

    write_file(disk.dir() / "NEW", pattern_bytes(5000, 3));
    RunResult add = disk.run("ADDFILE", {"/BIG", (disk.dir() / "NEW").string()});
    EXPECT_EQ(without_banner(add.out), "  - Add file '" + (disk.dir() / "NEW").string() + "' :\n");
    expect_sound(disk);
    EXPECT_TRUE(past_untouched());
    RunResult emptied = disk.run("DELETEVOLUME");
    EXPECT_EQ(emptied.out.find("Error"), std::string::npos) << emptied.out;
    expect_sound(disk);
    EXPECT_EQ(disk.volume().free_count(), c.total - 6 - nb_bitmap);
    EXPECT_TRUE(past_untouched());
  }
}

}  // namespace
}  // namespace prodisk::test
