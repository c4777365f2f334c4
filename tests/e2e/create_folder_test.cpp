// CREATEFOLDER end to end: key blocks and entries byte for byte, parent links and file counts,
// growth of a full folder, the full volume directory, and refusals that leave the image as it was.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "change_support.h"

namespace prodisk::test {
namespace {

struct Stamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

Stamp clock_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {prodos_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          prodos_time(local.tm_hour, local.tm_min)};
}

void put16(Bytes& bytes, int at, unsigned value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A new folder's key block, laid out from the folder header table.
Bytes key_block(const std::string& stored, uint16_t flags, Stamp stamp, int parent_block,
                int parent_slot, int file_count = 0) {
  Bytes block(512, 0);
  block[4] = static_cast<uint8_t>(0xE0 | stored.size());
  std::copy(stored.begin(), stored.end(), block.begin() + 5);
  block[0x14] = 0x76;
  put16(block, 0x1C, stamp.date);
  put16(block, 0x1E, stamp.time);
  put16(block, 0x20, flags);
  block[0x22] = 0xC3;
  block[0x23] = 0x27;
  block[0x24] = 0x0D;
  put16(block, 0x25, static_cast<unsigned>(file_count));
  put16(block, 0x27, static_cast<unsigned>(parent_block));
  block[0x29] = static_cast<uint8_t>(parent_slot);
  block[0x2A] = 0x27;
  return block;
}

// A new folder's entry in a slot that held zeros, laid out from the folder entry table.
Bytes folder_entry(const std::string& stored, uint16_t flags, Stamp stamp, int key,
                   int header_pointer) {
  Bytes entry(39, 0);
  entry[0] = static_cast<uint8_t>(0xD0 | stored.size());
  std::copy(stored.begin(), stored.end(), entry.begin() + 1);
  entry[0x10] = 0x0F;
  put16(entry, 0x11, static_cast<unsigned>(key));
  put16(entry, 0x13, 1);
  put16(entry, 0x15, 512);  // 3 bytes: the third stays 0
  put16(entry, 0x18, stamp.date);
  put16(entry, 0x1A, stamp.time);
  put16(entry, 0x1C, flags);
  entry[0x1E] = 0xE3;
  put16(entry, 0x21, stamp.date);
  put16(entry, 0x23, stamp.time);
  put16(entry, 0x25, static_cast<unsigned>(header_pointer));
  return entry;
}

// A key block with `entry` in its first entry slot.
Bytes with_child(Bytes key, const Bytes& entry) {
  std::copy(entry.begin(), entry.end(), key.begin() + 0x2B);
  return key;
}

Bytes block_of(const Bytes& image, int block) {
  return Bytes(image.begin() + block * 512, image.begin() + (block + 1) * 512);
}

BuiltVolume volume_of(std::vector<Item> items, int total_blocks = 280) {
  VolumeSpec spec;
  spec.name = "VOL";
  spec.total_blocks = total_blocks;
  spec.items = std::move(items);
  return build_volume(spec);
}

std::vector<Item> files(int count) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) items.push_back(file("F" + std::to_string(i), pattern_bytes(5)));
  return items;
}

// Runs CREATEFOLDER and checks the output: the driver's line, then `error`.
void create(const Disk& disk, const std::string& path, const std::string& error = "") {
  RunResult r = disk.run("CREATEFOLDER", {path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Create folder '" + path + "' :\n" + error);
}

TEST(CreateFolder, MakesEveryMissingFolderOfThePath) {
  Disk disk(volume_of({}));
  Stamp before = clock_stamp();
  create(disk, "/VOL/A/B/C");
  Stamp after = clock_stamp();
  Bytes image = disk.now();
  // The stamp is the local time of the run; the three folders share it.
  Stamp stamp{static_cast<uint16_t>(le16(image, 7, 0x1C)),
              static_cast<uint16_t>(le16(image, 7, 0x1E))};
  EXPECT_TRUE((stamp.date == before.date && stamp.time == before.time) ||
              (stamp.date == after.date && stamp.time == after.time));

  EXPECT_EQ(disk.changed_blocks(), std::set<int>({2, 6, 7, 8, 9}));
  // Each folder sits in slot 2 of its parent's key block (the first after the header).
  EXPECT_EQ(entry_bytes(image, 2, 0x2B), folder_entry("A", 0x8000, stamp, 7, 2));
  EXPECT_EQ(entry_bytes(image, 7, 0x2B), folder_entry("B", 0x8000, stamp, 8, 7));
  EXPECT_EQ(entry_bytes(image, 8, 0x2B), folder_entry("C", 0x8000, stamp, 9, 8));
  // A and B hold one folder each; C is empty.
  EXPECT_EQ(block_of(image, 7), with_child(key_block("A", 0x8000, stamp, 2, 2, 1),
                                           folder_entry("B", 0x8000, stamp, 8, 7)));
  EXPECT_EQ(block_of(image, 8), with_child(key_block("B", 0x8000, stamp, 7, 2, 1),
                                           folder_entry("C", 0x8000, stamp, 9, 8)));
  EXPECT_EQ(block_of(image, 9), key_block("C", 0x8000, stamp, 8, 2, 0));
  EXPECT_EQ(le16(image, 2, 0x25), 1u);
  EXPECT_FALSE(free_in(image, 7) || free_in(image, 8) || free_in(image, 9));
  EXPECT_TRUE(free_in(image, 10));
  expect_sound(disk);

  // Run again: the path exists, nothing is made and nothing is written.
  disk.rebase();
  create(disk, "/VOL/A/B/C");
  expect_untouched(disk);
  // Part of it exists: only the rest is made, below the deepest existing folder.
  create(disk, "vol/a/b/D/");
  raw::Volume v = disk.volume();
  auto d = v.find("/VOL/A/B/D");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->key, 10);
  EXPECT_EQ(d->header_pointer, 8);
  EXPECT_EQ(v.file_count(8), 2);
  EXPECT_EQ(v.file_count(2), 1);
  expect_sound(disk);
}

TEST(CreateFolder, NamesKeepTheirCaseInTheFlagsWord) {
  Disk disk(volume_of({}));
  create(disk, "vol/Docs/src");
  raw::Volume v = disk.volume();
  auto docs = v.find("/VOL/DOCS");
  auto src = v.find("/VOL/DOCS/SRC");
  ASSERT_TRUE(docs && src);
  EXPECT_EQ(docs->lowercase, 0xB800);
  EXPECT_EQ(src->lowercase, 0xF000);
  EXPECT_EQ(v.u16(docs->key, 0x20), 0xB800u);
  EXPECT_EQ(v.u16(src->key, 0x20), 0xF000u);
  RunResult check = disk.run("CHECKVOLUME", {"-V"});
  EXPECT_NE(check.out.find("Folder;/VOL/Docs/src;"), std::string::npos) << check.out;
}

TEST(CreateFolder, VolumeItselfDoesNothing) {
  Disk disk(volume_of({file("README", pattern_bytes(9))}));
  for (const char* path : {"/VOL", "/VOL/", "vol", "VOL/"}) {
    SCOPED_TRACE(path);
    create(disk, path);
    expect_untouched(disk);
  }
}

TEST(CreateFolder, RefusalsLeaveTheImageAsItWas) {
  BuiltVolume common = volume_of({file("README", pattern_bytes(9)), folder("X")});
  VolumeSpec no_room_spec;
  no_room_spec.name = "VOL";
  for (int b = 0; b < 280; ++b) no_room_spec.mark_used.insert(b);
  BuiltVolume no_room = build_volume(no_room_spec);
  // One free block: A is made in memory, then B finds no block.
  VolumeSpec one_block_spec = no_room_spec;
  one_block_spec.mark_used.erase(200);
  one_block_spec.mark_free.insert(200);
  BuiltVolume one_block = build_volume(one_block_spec);
  BuiltVolume full = volume_of(files(51), 400);

  struct Case {
    const BuiltVolume* volume;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {&common, "/OTHER/A", "  Error : Invalid Prodos Volume name : OTHER\n"},
      {&common, "OTHER", "  Error : Invalid Prodos Volume name : OTHER\n"},
      {&common, "/VOL/README/A",
       "  Error : Invalid Prodos Folder name. The name is already used by a File 'README'.\n"},
      {&common, "/VOL/Readme",
       "  Error : Invalid Prodos Folder name. The name is already used by a File 'Readme'.\n"},
      {&common, "/VOL/N/1BAD", "  Error : Invalid Prodos Folder name '1BAD'.\n"},
      {&common, "/VOL/X/ABCDEFGHIJKLMNOP",
       "  Error : Invalid Prodos Folder name 'ABCDEFGHIJKLMNOP'.\n"},
      {&common, "/VOL/X/MY FOLDER", "  Error : Invalid Prodos Folder name 'MY FOLDER'.\n"},
      {&full, "/VOL/NEW", "  Error : Volume Directory is full.\n"},
      {&no_room, "/VOL/A", "  Error : Impossible to allocate 1 blocks. No space left on image.\n"},
      {&one_block, "/VOL/A/B",
       "  Error : Impossible to allocate 1 blocks. No space left on image.\n"},
      // An empty folder name anywhere after the volume: nothing is made, not even the folders
      // before it. One "/" at either end is optional; a second one is an empty name.
      {&common, "/VOL/A//B",
       "  Error : Invalid Prodos Folder path '/VOL/A//B' : empty folder name.\n"},
      {&common, "vol/X//B",
       "  Error : Invalid Prodos Folder path 'vol/X//B' : empty folder name.\n"},
      {&common, "/VOL//A", "  Error : Invalid Prodos Folder path '/VOL//A' : empty folder name.\n"},
      {&common, "/VOL/A//",
       "  Error : Invalid Prodos Folder path '/VOL/A//' : empty folder name.\n"},
      {&common, "/VOL//", "  Error : Invalid Prodos Folder path '/VOL//' : empty folder name.\n"},
      {&common, "//VOL/A", "  Error : Invalid Prodos Volume name : \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Disk disk(*c.volume);
    create(disk, c.path, c.error);
    expect_untouched(disk);
  }

  // Only the files of the parent count: README of the volume directory is no clash in X.
  Disk disk(common);
  create(disk, "/VOL/X/Readme");
  EXPECT_TRUE(disk.volume().find("/VOL/X/README"));
  expect_sound(disk);
}

// The commands that make their target folder on the way refuse an empty folder name too,
// instead of taking the folder before it.
TEST(CreateFolder, EmptyFolderNameInATargetPath) {
  BuiltVolume built = volume_of({file("README", pattern_bytes(9)), folder("X", {folder("B")})});
  const std::string error =
      "  Error : Invalid Prodos Folder path '/VOL/X//B' : empty folder name.\n";
  {
    Disk disk(built);
    write_text(disk.dir() / "NEW.TXT", "text");
    RunResult r = disk.run("ADDFILE", {"/VOL/X//B", (disk.dir() / "NEW.TXT").string()});
    EXPECT_NE(r.out.find(error), std::string::npos) << r.out;
    expect_untouched(disk);
  }
  {
    Disk disk(built);
    RunResult r = disk.run("MOVEFILE", {"/VOL/README", "/VOL/X//B"});
    EXPECT_EQ(without_banner(r.out),
              "  - Move file '/VOL/README' to folder '/VOL/X//B' :\n" + error);
    expect_untouched(disk);
  }
}

TEST(CreateFolder, ThirteenthEntryGrowsTheFolder) {
  BuiltVolume built = volume_of({folder("Full", files(12))});
  const int key = built.at("/VOL/Full").key_block;
  const int grown = built.next_free_block;
  Disk disk(built);
  create(disk, "/VOL/Full/NEW");
  raw::Volume v = disk.volume();
  auto full = v.find("/VOL/FULL");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->blocks_used, 2);
  EXPECT_EQ(full->eof, 1024);
  EXPECT_EQ(v.chain(key), std::vector<int>({key, grown}));
  EXPECT_EQ(v.u16(grown, 0), static_cast<unsigned>(key));
  auto added = v.find("/VOL/FULL/NEW");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->dir_block, grown);
  EXPECT_EQ(added->slot, 1);
  EXPECT_EQ(added->key, grown + 1);
  EXPECT_EQ(added->header_pointer, key);
  EXPECT_EQ(v.u16(added->key, 0x27), static_cast<unsigned>(grown));
  EXPECT_EQ(v.u8(added->key, 0x29), 1u);
  EXPECT_EQ(v.file_count(key), 13);
  expect_sound(disk);
}

TEST(CreateFolder, FreedSlotIsTakenBeforeTheFolderGrows) {
  BuiltVolume built = volume_of({folder("Full", files(12))});
  const int key = built.at("/VOL/Full").key_block;
  const Placed& gone = built.at("/VOL/Full/F3");
  Disk disk(built);
  ASSERT_EQ(disk.run("DELETEFILE", {"/VOL/Full/F3"}).exit_code, 0);
  create(disk, "/VOL/Full/NEW");
  raw::Volume v = disk.volume();
  auto added = v.find("/VOL/FULL/NEW");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->dir_block, gone.dir_block);
  EXPECT_EQ(added->offset, gone.entry_offset);
  EXPECT_EQ(v.chain(key).size(), 1u);
  EXPECT_EQ(v.find("/VOL/FULL")->blocks_used, 1);
  EXPECT_EQ(v.file_count(key), 12);
  // The freed file block is the lowest free one: the new key block.
  EXPECT_EQ(added->key, gone.key_block);
  expect_sound(disk);
}

TEST(CreateFolder, VolumeDirectoryTakesItsLastSlotInChainOrder) {
  Disk disk(volume_of(files(50), 400));
  create(disk, "/VOL/LAST");
  raw::Volume v = disk.volume();
  auto last = v.find("/VOL/LAST");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->dir_block, 5);
  EXPECT_EQ(last->slot, 13);
  EXPECT_EQ(v.file_count(2), 51);
  expect_sound(disk);
  disk.rebase();
  create(disk, "/VOL/ONE.MORE", "  Error : Volume Directory is full.\n");
  expect_untouched(disk);
}

}  // namespace
}  // namespace prodisk::test
