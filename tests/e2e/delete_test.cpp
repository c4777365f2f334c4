// DELETEFILE, DELETEFOLDER and DELETEVOLUME on the real binary: the bytes each one changes, the
// messages of every refusal, and a sound volume afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/change_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace prodisk::test {
namespace {

// The order of the items matters: a later test reaches folder D as items[2]. The volume directory
// starts with a count of 3, so deleting any one of these items must leave 2.
VolumeSpec two_files_and_a_folder() {
  VolumeSpec spec;
  spec.add(file("F", pattern_bytes(1500)))    // sapling: index block and three data blocks
      .add(file("G", text_bytes("keep me")))  // seedling
      .add(folder("D", {file("X", pattern_bytes(700, 3)), file("THING.S16", pattern_bytes(40, 4)),
                        file("Y", pattern_bytes(30, 5))}));
  return spec;
}

// Deletes one file from the volume directory and compares the image before and after, byte for
// byte in the slot and block by block in the bitmap.
TEST(DeleteFile, FreesItsBlocksClearsTheSlotAndLowersTheCount) {
  BuiltVolume built = build_volume(two_files_and_a_folder());
  const Placed& f = built.at("/TEST/F");
  Disk disk(built);
  RunResult r = disk.run("DELETEFILE", {"/TEST/F"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Delete file '/TEST/F' :\n");

  Bytes after = disk.now();
  // Only the directory block (which also holds the count) and the bitmap block change.
  EXPECT_EQ(disk.changed_blocks(), (std::set<int>{2, 6}));
  // Deleting zeroes just the first byte of the slot, the one that packs storage type and name
  // length. The other bytes, name and key block included, must stay as they were.
  Bytes old_entry = entry_bytes(disk.before(), f.dir_block, f.entry_offset);
  Bytes new_entry = entry_bytes(after, f.dir_block, f.entry_offset);
  EXPECT_EQ(new_entry[0], 0);
  EXPECT_TRUE(std::equal(old_entry.begin() + 1, old_entry.end(), new_entry.begin() + 1));
  // The file count is the 16-bit number at offset 0x25 of the directory's first block, here block
  // 2. F, G and D made 3, so 2 are left.
  EXPECT_EQ(le16(after, 2, 0x25), 2u);
  // 1500 bytes fill three 512-byte blocks, and the index block makes four. The assertion keeps the
  // loop below from passing on an incomplete list.
  std::vector<int> used = f.used_blocks();
  ASSERT_EQ(used.size(), 4u);
  // The comparison runs over the whole volume, so it catches both a block of F left in use and a
  // block of some other file freed by mistake.
  for (int b = 0; b < built.nb_block(); ++b) {
    bool was_free = free_in(disk.before(), b);
    bool belongs = std::find(used.begin(), used.end(), b) != used.end();
    EXPECT_EQ(free_in(after, b), was_free || belongs) << "block " << b;
  }
  expect_sound(disk);
}

// The cleared slot and the count lie in different blocks here, so the command has to write both of
// them and the bitmap.
TEST(DeleteFile, InAFolderLowersTheCountInTheFolderKeyBlock) {
  VolumeSpec spec;
  std::vector<Item> children;
  for (int i = 0; i < 14; ++i) children.push_back(file("N" + std::to_string(i), text_bytes("n")));
  spec.add(folder("D", children));  // 15 slots: the last three lie in the second block
  BuiltVolume built = build_volume(spec);
  const Placed& d = built.at("/TEST/D");
  const Placed& n13 = built.at("/TEST/D/N13");
  // A directory block has room for 13 slots and the header takes the first, so N0 to N11 fill the
  // key block and N13 falls in the next one. Without this the test would not reach the case it is
  // for.
  ASSERT_EQ(n13.dir_block, d.dir_blocks[1]);
  Disk disk(built);
  RunResult r = disk.run("DELETEFILE", {"/TEST/D/N13"});
  EXPECT_EQ(without_banner(r.out), "  - Delete file '/TEST/D/N13' :\n");
  // Three blocks change: the key block for the count, the second block for the cleared slot, and
  // block 6 for the bitmap.
  EXPECT_EQ(disk.changed_blocks(), (std::set<int>{d.dir_blocks[0], d.dir_blocks[1], 6}));
  EXPECT_EQ(le16(disk.now(), d.key_block, 0x25), 13u);
  expect_sound(disk);
}

TEST(DeleteFile, TypeSuffixOfSixCharactersIsCutOff) {
  Disk disk(build_volume(two_files_and_a_folder()));
  RunResult r = disk.run("DELETEFILE", {"/TEST/D/THING.S16#B30000"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Delete file '/TEST/D/THING.S16#B30000' :\n");
  EXPECT_FALSE(disk.volume().find("/TEST/D/THING.S16").has_value());
  expect_sound(disk);
}

// A refusal still ends with exit code 0, so the messages and the unchanged image are the only
// signs of it.
TEST(DeleteFile, RefusalsWriteNothing) {
  struct Case {
    std::string path;
    std::string messages;
  };
  // A miss directly in the volume directory adds "File not found" to the first line, while a miss
  // inside a folder gives the bare line. The second line names the path that was looked up.
  const Case cases[] = {
      {"/TEST/NOPE",
       "  Error : Can't get file from Image, File not found.\n"
       "  Error : Invalid Prodos File path '/TEST/NOPE'.\n"},
      {"/TEST/D/NOPE",
       "  Error : Can't get file from Image.\n"
       "  Error : Invalid Prodos File path '/TEST/D/NOPE'.\n"},
      // Only two characters after the "#": the path is looked up as it is.
      {"/TEST/F#06",
       "  Error : Can't get file from Image, File not found.\n"
       "  Error : Invalid Prodos File path '/TEST/F#06'.\n"},
      // The suffix is cut before the lookup, so the message shows the cut path.
      {"/TEST/NOPE#060000",
       "  Error : Can't get file from Image, File not found.\n"
       "  Error : Invalid Prodos File path '/TEST/NOPE'.\n"},
      // A folder's name at the end of the path is looked up among files; with a trailing "/"
      // the folder is reached and refused as a directory.
      {"/TEST/D",
       "  Error : Can't get file from Image, File not found.\n"
       "  Error : Invalid Prodos File path '/TEST/D'.\n"},
      {"/TEST/D/",
       "  Error : Can't get file from Image : Directory name.\n"
       "  Error : Invalid Prodos File path '/TEST/D/'.\n"},
      {"/TEST",
       "  Error : Can't get file from Image.\n"
       "  Error : Invalid Prodos File path '/TEST'.\n"},
      {"/OTHER/F",
       "  Error : Can't get file from Image, Wrong volume name.\n"
       "  Error : Invalid Prodos File path '/OTHER/F'.\n"},
  };
  for (const Case& c : cases) {
    // Each case gets a disk of its own, so a write made by one refusal cannot hide behind another.
    Disk disk(build_volume(two_files_and_a_folder()));
    RunResult r = disk.run("DELETEFILE", {c.path});
    EXPECT_EQ(r.exit_code, 0) << c.path;
    EXPECT_EQ(without_banner(r.out), "  - Delete file '" + c.path + "' :\n" + c.messages) << c.path;
    expect_untouched(disk);
  }
}

// Lowering a 16-bit count of 0 would wrap it round to 65535; the deletion has to go through and
// leave the 0 alone. THING.S16 and Y still lie in the folder afterwards, so the count is wrong
// before and after, and only its value is looked at.
TEST(DeleteFile, CountAlreadyZeroStaysZero) {
  VolumeSpec spec = two_files_and_a_folder();
  spec.items[2].header_file_count = 0;  // folder D claims to hold nothing
  BuiltVolume built = build_volume(spec);
  Disk disk(built);
  RunResult r = disk.run("DELETEFILE", {"/TEST/D/X"});
  EXPECT_EQ(without_banner(r.out), "  - Delete file '/TEST/D/X' :\n");
  EXPECT_EQ(le16(disk.now(), built.at("/TEST/D").key_block, 0x25), 0u);
}

// A damaged index block must neither stop the deletion nor lead to a write outside the image.
TEST(DeleteFile, BlockNumbersPastTheEndAreSkipped) {
  VolumeSpec spec;
  spec.add(file("F", pattern_bytes(1500))).add(file("G", text_bytes("g")));
  BuiltVolume built = build_volume(spec);
  const Placed& f = built.at("/TEST/F");
  // 0xFFF0 is block 65520, far beyond this small volume. The index block itself stays readable, so
  // the first and third pieces can still be found.
  built.set_index_entry(f.data.index_blocks[0], 1, 0xFFF0);  // second piece far past the end
  Disk disk(built);
  RunResult r = disk.run("DELETEFILE", {"/TEST/F"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Delete file '/TEST/F' :\n");
  Bytes after = disk.now();
  // A write at block 65520 would make the image file longer, so the size is compared as well.
  EXPECT_EQ(after.size(), disk.before().size());
  for (int b : {f.data.index_blocks[0], f.data.data_blocks[0], f.data.data_blocks[2]}) {
    EXPECT_TRUE(free_in(after, b)) << b;
  }
  // The block the damaged index pointed away from stays as it was.
  EXPECT_FALSE(free_in(after, f.data.data_blocks[1]));
  // Freeing is done in the bitmap alone; neither the index block nor the data blocks are
  // rewritten.
  EXPECT_EQ(disk.changed_blocks(), (std::set<int>{2, 6}));
}

// Freeing a block the volume itself needs would let a later file overwrite it, so such a block
// number in an entry is passed over while the entry is still removed.
TEST(DeleteFile, BootDirectoryAndBitmapBlocksListedByADamagedEntryStayInUse) {
  VolumeSpec spec;
  // The keys cover the edges of the reserved area: block 0 for booting, 2 and 5 as the first and
  // last blocks of the volume directory, and 6 for the bitmap.
  for (int key : {0, 2, 5, 6}) {
    Item bad = file("K" + std::to_string(key), text_bytes("x"));
    bad.key_override = key;
    spec.add(bad);
  }
  // The volume is built anew for each key, so every deletion starts from four entries and must
  // leave a count of 3.
  for (int key : {0, 2, 5, 6}) {
    Disk disk(build_volume(spec));
    std::string path = "/TEST/K" + std::to_string(key);
    RunResult r = disk.run("DELETEFILE", {path});
    EXPECT_EQ(without_banner(r.out), "  - Delete file '" + path + "' :\n");
    raw::Volume volume = disk.volume();
    for (int b = 0; b <= 6; ++b) EXPECT_FALSE(volume.is_free(b)) << path << " block " << b;
    EXPECT_EQ(volume.file_count(2), 3);
    // The slot goes but no room is gained, since the only block the entry lists is a reserved one.
    EXPECT_EQ(volume.free_count(), raw::Volume(disk.before()).free_count());
  }
}

// The folder D covers the shapes a recursive deletion meets: files before and after a subfolder,
// an empty folder F, and a folder G whose directory spans two blocks. KEEP and OTHER lie beside it
// and must survive.
VolumeSpec nested_folders() {
  VolumeSpec spec;
  spec.add(file("KEEP", pattern_bytes(900, 7)))
      .add(
          folder("D", {file("A", pattern_bytes(2000, 2)),
                       folder("E", {file("B", pattern_bytes(100, 3)), folder("F", {}),
                                    folder("G", {file("C", pattern_bytes(600, 4))}).dir_blocks(2)}),
                       file("Z", text_bytes("z"))}))
      .add(folder("OTHER", {file("Q", text_bytes("q"))}));
  return spec;
}

// The expected set of freed blocks is gathered from the builder's own record of where it put
// things, not from what the command reports.
TEST(DeleteFolder, FreesEveryBlockBelowAndLowersTheParentCount) {
  BuiltVolume built = build_volume(nested_folders());
  Disk disk(built);
  RunResult r = disk.run("DELETEFOLDER", {"/TEST/D"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Delete folder '/TEST/D' :\n");

  Bytes after = disk.now();
  std::set<int> subtree;
  for (const Placed& p : built.entries) {
    // This is a plain prefix test. It picks out just D and what lies below it because no other
    // name in the volume directory begins with D.
    if (p.path.rfind("/TEST/D", 0) == 0) {
      for (int b : p.used_blocks()) subtree.insert(b);
      // Every entry of the subtree is cleared, its name bytes kept.
      EXPECT_EQ(after[static_cast<size_t>(p.dir_block) * 512 + p.entry_offset], 0) << p.path;
      EXPECT_EQ(after[static_cast<size_t>(p.dir_block) * 512 + p.entry_offset + 1],
                disk.before()[static_cast<size_t>(p.dir_block) * 512 + p.entry_offset + 1]);
    }
  }
  // D, A (sapling of 4 pieces), E, B, F, G (two blocks), C (sapling of 2 pieces), Z.
  EXPECT_EQ(subtree.size(), 1u + 5u + 1u + 1u + 1u + 2u + 3u + 1u);
  for (int b = 0; b < built.nb_block(); ++b) {
    EXPECT_EQ(free_in(after, b), free_in(disk.before(), b) || subtree.count(b) != 0) << b;
  }
  // The count falls by one for D itself, from 3 to 2, however many entries lay below it.
  EXPECT_EQ(le16(after, 2, 0x25), 2u);
  raw::Volume volume = disk.volume();
  // The 15 blocks of the subtree are added to the number that was free when the volume was built.
  EXPECT_EQ(volume.free_count(), built.free_blocks + static_cast<int>(subtree.size()));
  EXPECT_TRUE(volume.find("/TEST/OTHER/Q").has_value());
  EXPECT_TRUE(volume.find("/TEST/KEEP").has_value());
  // Nothing outside the subtree's blocks, the root directory and the bitmap was written.
  for (int b : disk.changed_blocks()) {
    // Blocks of the subtree may change because the slots inside its directories are cleared too.
    EXPECT_TRUE(b == 2 || b == 6 || subtree.count(b) != 0) << b;
  }
  expect_sound(disk);
}

// The paths stand for the volume itself with and without a trailing slash, a missing name, a file
// at each of two levels, and another volume's name. All of them get the same single message.
TEST(DeleteFolder, RefusalsWriteNothing) {
  for (std::string path : {"/TEST", "/TEST/", "/TEST/NOPE", "/TEST/KEEP", "/TEST/D/A", "/X/D"}) {
    Disk disk(build_volume(nested_folders()));
    RunResult r = disk.run("DELETEFOLDER", {path});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), "  - Delete folder '" + path + "' :\n" +
                                         "  Error : Invalid Prodos Folder path '" + path + "'.\n");
    expect_untouched(disk);
  }
}

// A new 32 MB volume takes little room (its free blocks are a hole); DELETEVOLUME writes only
// the blocks whose bytes change, so that it stays so (it wrote zeros over every free block,
// 32 MB, before).
TEST(DeleteVolume, SparseImageStaysSparse) {
#ifdef _WIN32
  GTEST_SKIP() << "the room a file takes is read on POSIX hosts here";
#else
  TempDir dir;
  const std::string image = (dir / "v.po").string();
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", image, "V", "32MB"}).exit_code, 0);
  write_file(dir / "F", pattern_bytes(20000));
  ASSERT_EQ(run_prodisk({"ADDFILE", image, "/V", (dir / "F").string()}).exit_code, 0);
  // st_blocks counts units of 512 bytes whatever the block size of the file system, so this is the
  // room really taken on disk and not the length of the file.
  auto taken = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(image.c_str(), &info), 0);
    return static_cast<long long>(info.st_blocks) * 512;
  };
  // Taken after ADDFILE, so the blocks of the 20000-byte file are already counted and the deletion
  // has no reason to need more.
  const long long before = taken();
  // An image written out in full would take about 32 million bytes, so anything over one million
  // means the holes were filled at creation and the comparison would prove nothing.
  if (before > 1'000'000) GTEST_SKIP() << "this file system keeps no holes";
  RunResult r = run_prodisk({"DELETEVOLUME", image});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_LE(taken(), before);
  RunResult check = run_prodisk({"CATALOG", image});
  EXPECT_NE(check.out.find("File : 0"), std::string::npos) << check.out;
#endif
}

// The mixed-case name shows that the command prints the name with its lower-case letters, while
// the stored bytes read WORK.
TEST(DeleteVolume, EmptiesA280BlockVolume) {
  VolumeSpec spec = nested_folders();
  spec.name = "Work";
  BuiltVolume built = build_volume(spec);
  Disk disk(built);
  RunResult r = disk.run("DELETEVOLUME");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Delete volume 'Work' :\n");

  Bytes after = disk.now();
  Bytes before = disk.before();
  ASSERT_EQ(after.size(), 280u * 512);
  raw::Volume volume = disk.volume();
  for (int b = 0; b <= 6; ++b) EXPECT_FALSE(volume.is_free(b)) << b;
  // 280 blocks less the seven reserved ones, 0 to 6, leave 273.
  EXPECT_EQ(volume.free_count(), 273);
  EXPECT_EQ(volume.file_count(2), 0);
  EXPECT_EQ(volume.volume_name(), "WORK");
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 1024, after.begin()));  // boot blocks
  // Header: everything but the modification date and time and the count as it was.
  for (int at = 0; at < 43; ++at) {
    // Offsets 0x16 to 0x19 hold the modification date and time, and 0x25 and 0x26 the two bytes of
    // the file count.
    if ((at >= 0x16 && at <= 0x19) || at == 0x25 || at == 0x26) continue;
    EXPECT_EQ(after[2 * 512 + at], before[2 * 512 + at]) << at;
  }
  for (int b = 2; b <= 5; ++b) {
    // The links to the previous and next block must survive, or the directory would no longer
    // reach its four blocks.
    EXPECT_EQ(le16(after, b, 0), le16(before, b, 0));
    EXPECT_EQ(le16(after, b, 2), le16(before, b, 2));
    // Block 2 has 4 link bytes and the 39-byte header, so its slots begin at 43; blocks 3 to 5
    // have links alone and begin at 4. Everything from there on must be zero.
    int first = b == 2 ? 43 : 4;
    EXPECT_TRUE(std::all_of(after.begin() + b * 512 + first, after.begin() + (b + 1) * 512,
                            [](uint8_t x) { return x == 0; }))
        << b;
  }
  // Unlike DELETEFILE, this command also wipes the contents: every block from 7 to the end reads
  // as zeros.
  EXPECT_TRUE(std::all_of(after.begin() + 7 * 512, after.end(), [](uint8_t x) { return x == 0; }));
  expect_sound(disk);
}

TEST(DeleteVolume, LargerVolumeKeepsEveryBitmapBlockInUse) {
  VolumeSpec spec;
  // One bitmap block describes 512 * 8 = 4096 blocks, so 9000 blocks need three.
  spec.total_blocks = 9000;  // three bitmap blocks: 6, 7 and 8
  // 300000 bytes take 586 data blocks, more than the 256 one index block can list, so BIG is a
  // tree file with a master index block.
  spec.add(file("BIG", pattern_bytes(300000))).add(folder("D", {file("A", text_bytes("a"))}));
  BuiltVolume built = build_volume(spec);
  Disk disk(built, "disk.2mg");
  built.save_2mg(disk.path());
  // The image was just replaced by one with a 2MG header, so the bytes to compare with are read
  // again.
  disk.rebase();
  RunResult r = disk.run("DELETEVOLUME");
  EXPECT_EQ(without_banner(r.out), "  - Delete volume 'TEST' :\n");
  Bytes after = disk.now();
  ASSERT_EQ(after.size(), disk.before().size());
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 64, disk.before().begin()));  // header
  // The volume starts after the 64-byte header, which is cut off so that block numbers count from
  // 0 again.
  raw::Volume volume(Bytes(after.begin() + 64, after.end()));
  for (int b = 0; b <= 8; ++b) EXPECT_FALSE(volume.is_free(b)) << b;
  EXPECT_EQ(volume.free_count(), 9000 - 9);
  EXPECT_EQ(raw::audit_text(volume), "");
  // For a sound volume CHECKVOLUME prints its opening line and nothing more.
  RunResult check = disk.run("CHECKVOLUME");
  EXPECT_EQ(without_banner(check.out), "  - Check volume '" + disk.image() + "'\n");
}

}  // namespace
}  // namespace prodisk::test
