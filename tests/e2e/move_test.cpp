// MOVEFILE and MOVEFOLDER on the real binary: the entry travels, counts and pointers follow,
// nothing below a moved folder changes, and every refusal leaves the image identical.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

// The names collide on purpose: TOP is a file in the volume directory but a folder in A, B exists
// in both A and X, and AB merely begins like A. The refusal and prefix tests depend on these
// clashes, and the count checks on four entries at the top, three in A and two in X.
VolumeSpec sample() {
  VolumeSpec spec;
  // Mixed case, while the commands spell it /WORK: paths must match whatever the case, yet one
  // refusal in the folder tests expects the name shown back as 'Work'.
  spec.name = "Work";
  spec.add(file("TOP", text_bytes("top")))
      .add(folder("A", {file("F", pattern_bytes(1300)),
                        folder("B", {file("DEEP", text_bytes("d"))}), folder("TOP")}))
      .add(folder("X", {folder("A2", {file("G", text_bytes("g"))}), folder("B")}))
      .add(folder("AB"));
  return spec;
}

// Compares the raw directory entry before and after the move, then the two file counts, then the
// set of blocks that differ, so a stray write anywhere else in the image fails the test.
TEST(MoveFile, EntryTravelsToTheVolumeDirectory) {
  BuiltVolume built = build_volume(sample());
  const Placed& f = built.at("/Work/A/F");
  const Placed& a = built.at("/Work/A");
  Disk disk(built);
  RunResult r = disk.run("MOVEFILE", {"/WORK/A/F", "/WORK"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Move file '/WORK/A/F' to folder '/WORK' :\n");

  Bytes after = disk.now();
  raw::Volume volume = disk.volume();
  std::optional<raw::Entry> moved = volume.find("/WORK/F");
  ASSERT_TRUE(moved.has_value());
  // Block 2 is the key block of a ProDOS volume directory. Its header and five entries fit in that
  // one block, so the block holding the entry and the block its header pointer names are the same.
  EXPECT_EQ(moved->dir_block, 2);
  EXPECT_EQ(moved->header_pointer, 2);
  Bytes old_bytes = entry_bytes(disk.before(), f.dir_block, f.entry_offset);
  Bytes new_bytes = entry_bytes(after, moved->dir_block, moved->offset);
  // An entry is 39 bytes and its last two hold the header pointer, which has to change with the
  // directory. The first 37, with name, type, key block, sizes and dates, must travel as they are.
  EXPECT_TRUE(std::equal(old_bytes.begin(), old_bytes.begin() + 37, new_bytes.begin()));
  // The old slot is expected to be zeroed whole, not just marked as deleted in its first byte.
  EXPECT_EQ(entry_bytes(after, f.dir_block, f.entry_offset), Bytes(39, 0));
  // Four entries plus the moved one make 5 here, and A goes from three to 2.
  EXPECT_EQ(volume.file_count(2), 5);
  EXPECT_EQ(volume.file_count(a.key_block), 2);
  // The bitmap and the file's own blocks are absent from this set: a move within existing
  // directory space allocates and frees nothing.
  EXPECT_EQ(disk.changed_blocks(), (std::set<int>{2, a.key_block}));
  // The data stays where it was.
  EXPECT_EQ(volume.data_fork(*moved).bytes, pattern_bytes(1300));
  expect_sound(disk);
}

TEST(MoveFile, MissingTargetFoldersAreMadeInTheSameWrite) {
  Disk disk(build_volume(sample()));
  RunResult r = disk.run("MOVEFILE", {"/WORK/TOP", "/WORK/NEW/SUB"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Move file '/WORK/TOP' to folder '/WORK/NEW/SUB' :\n");
  raw::Volume volume = disk.volume();
  std::optional<raw::Entry> sub = volume.find("/WORK/NEW/SUB");
  ASSERT_TRUE(sub.has_value());
  std::optional<raw::Entry> moved = volume.find("/WORK/NEW/SUB/TOP");
  ASSERT_TRUE(moved.has_value());
  // The header pointer must name the key block of the folder just made, not that of NEW or of the
  // volume directory.
  EXPECT_EQ(moved->header_pointer, sub->key);
  // If the old entry stayed, two entries would claim the same data blocks.
  EXPECT_FALSE(volume.find("/WORK/TOP").has_value());
  expect_sound(disk);
}

TEST(MoveFile, RefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string messages;
  };
  // The second case shows that a name clash counts across kinds: the file TOP is stopped by the
  // folder TOP. The last one has a hyphen, which a ProDOS name can't hold, so the missing target
  // folder can't be made.
  const Case cases[] = {
      // Into the folder that already holds it: the file meets itself.
      {{"/WORK/A/F", "/WORK/A"},
       "  Error : Invalid target location. A file already exist with the same name 'F'.\n"},
      {{"/WORK/TOP", "/WORK/A"},
       "  Error : Invalid target location. A folder already exist with the same name 'TOP'.\n"},
      {{"/WORK/NOPE", "/WORK/A"},
       "  Error : Can't get file from Image, File not found.\n"
       "  Error : Invalid Prodos File path '/WORK/NOPE'.\n"},
      {{"/WORK/A/F", "/ELSE/A"}, "  Error : Invalid Prodos Volume name : ELSE\n"},
      {{"/WORK/A/F", "/WORK/A/BAD-NAME"}, "  Error : Invalid Prodos Folder name 'BAD-NAME'.\n"},
  };
  for (const Case& c : cases) {
    // Each case gets a newly built image, so no case can hide or cause a change seen in another.
    Disk disk(build_volume(sample()));
    RunResult r = disk.run("MOVEFILE", c.args);
    // A refusal still ends with 0; the error shows in the output, which is why the whole text is
    // compared below.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out),
              "  - Move file '" + c.args[0] + "' to folder '" + c.args[1] + "' :\n" + c.messages);
    expect_untouched(disk);
  }
}

// A folder is linked both ways: its entry points to its key block, and the header in that block
// points back to the entry. Moving it must therefore update the header too, unlike moving a file.
TEST(MoveFolder, HeaderLearnsItsNewEntryAndNothingBelowChanges) {
  BuiltVolume built = build_volume(sample());
  const Placed& a = built.at("/Work/A");
  const Placed& x = built.at("/Work/X");
  Disk disk(built);
  RunResult r = disk.run("MOVEFOLDER", {"/WORK/A", "/WORK/X"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Move folder '/WORK/A' to '/WORK/X' :\n");

  raw::Volume volume = disk.volume();
  std::optional<raw::Entry> moved = volume.find("/WORK/X/A");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->key, a.key_block);
  EXPECT_EQ(moved->header_pointer, x.key_block);
  // The header starts at offset 4 of the key block, so its parent pointer at 0x23 lies at 0x27,
  // followed by the parent entry number at 0x29 and the parent entry length at 0x2A.
  EXPECT_EQ(static_cast<int>(volume.u16(a.key_block, 0x27)), moved->dir_block);
  EXPECT_EQ(static_cast<int>(volume.u8(a.key_block, 0x29)), moved->slot);
  EXPECT_EQ(volume.u8(a.key_block, 0x2A), 0x27u);
  // The volume directory drops from four entries to 3, and X rises from two to 3.
  EXPECT_EQ(volume.file_count(2), 3);
  EXPECT_EQ(volume.file_count(x.key_block), 3);
  EXPECT_EQ(entry_bytes(disk.now(), a.dir_block, a.entry_offset), Bytes(39, 0));
  // Written: the volume directory, X's directory and A's key block; nothing below A.
  EXPECT_EQ(disk.changed_blocks(), (std::set<int>{2, x.key_block, a.key_block}));
  Bytes before = disk.before();
  Bytes after = disk.now();
  for (int at = 0; at < 512; ++at) {
    // Bytes 0x27 to 0x29 are the parent block and slot, which may change. The length at 0x2A is
    // compared as well, since it is 39 (0x27) in either place.
    if (at < 0x27 || at > 0x29) {
      EXPECT_EQ(after[a.key_block * 512 + at], before[a.key_block * 512 + at]) << at;
    }
  }
  // B's header names a block and slot inside A's directory, and A's key block did not move, so
  // everything deeper stays reachable without being rewritten.
  EXPECT_TRUE(volume.find("/WORK/X/A/B/DEEP").has_value());
  expect_sound(disk);
}

// "/WORK/A" is a textual prefix of "/WORK/AB", so a plain prefix comparison of the paths would
// wrongly refuse this move as one under itself.
TEST(MoveFolder, IntoAFolderWhoseNameStartsTheSameIsNoMoveUnderItself) {
  Disk disk(build_volume(sample()));
  RunResult r = disk.run("MOVEFOLDER", {"/WORK/A", "/WORK/AB"});
  EXPECT_EQ(without_banner(r.out), "  - Move folder '/WORK/A' to '/WORK/AB' :\n");
  EXPECT_TRUE(disk.volume().find("/WORK/AB/A/F").has_value());
  expect_sound(disk);
  // And back up into the volume directory.
  r = disk.run("MOVEFOLDER", {"/WORK/AB/A", "/WORK"});
  EXPECT_EQ(without_banner(r.out), "  - Move folder '/WORK/AB/A' to '/WORK' :\n");
  EXPECT_TRUE(disk.volume().find("/WORK/A/B/DEEP").has_value());
  expect_sound(disk);
}

TEST(MoveFolder, RefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string messages;
  };
  // The order of the checks shows in the messages: A2 moved into X would also clash with its own
  // name there, but the same-location error is the one expected. The quoted name is the target
  // folder's, not the moved one's, except in name clashes. The last three sources fail because
  // they are missing, a file, and the volume itself.
  const Case cases[] = {
      {{"/WORK/X/A2", "/WORK/X"},
       "  Error : Invalid target location. The Folder is moved at the same location : 'X'.\n"},
      // A folder of the volume directory into the volume directory: the volume is named.
      {{"/WORK/A", "/WORK"},
       "  Error : Invalid target location. The Folder is moved at the same location : 'Work'.\n"},
      {{"/WORK/A", "/WORK/A"},
       "  Error : Invalid target location. The Folder is moved under itself : 'A'.\n"},
      {{"/WORK/A", "/WORK/A/B"},
       "  Error : Invalid target location. The Folder is moved under itself : 'B'.\n"},
      // A target made on the way inside the folder is refused as well, and not written.
      {{"/WORK/A", "/WORK/A/B/NEW"},
       "  Error : Invalid target location. The Folder is moved under itself : 'NEW'.\n"},
      {{"/WORK/A/B", "/WORK/X"},
       "  Error : Invalid target location. A folder already exist with the same name 'B'.\n"},
      {{"/WORK/A/TOP", "/WORK"},
       "  Error : Invalid target location. A file already exist with the same name 'TOP'.\n"},
      {{"/WORK/NOPE", "/WORK/X"}, "  Error : Invalid Prodos Folder path '/WORK/NOPE'.\n"},
      {{"/WORK/TOP", "/WORK/X"}, "  Error : Invalid Prodos Folder path '/WORK/TOP'.\n"},
      {{"/WORK", "/WORK/X"}, "  Error : Invalid Prodos Folder path '/WORK'.\n"},
  };
  for (const Case& c : cases) {
    Disk disk(build_volume(sample()));
    RunResult r = disk.run("MOVEFOLDER", c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out),
              "  - Move folder '" + c.args[0] + "' to '" + c.args[1] + "' :\n" + c.messages);
    expect_untouched(disk);
  }
}

// A folder whose one directory block is full (twelve entries after the header).
Item full_folder(const std::string& name) {
  std::vector<Item> children;
  // A 512-byte directory block has 4 bytes of links and room for 13 slots of 39 bytes (4 + 13 * 39
  // = 511). The header takes one slot, which leaves twelve.
  for (int i = 0; i < 12; ++i) children.push_back(file("N" + std::to_string(i), text_bytes("n")));
  return folder(name, children);
}

TEST(Move, IntoAFullFolderGrowsItByOneBlock) {
  VolumeSpec spec;
  spec.add(full_folder("FULL")).add(file("F", text_bytes("f"))).add(folder("D", {folder("E")}));
  BuiltVolume built = build_volume(spec);
  const Placed& full = built.at("/TEST/FULL");
  // Guards the setup: with a second block already there, the move would find a free slot and the
  // growth checks below would mean nothing.
  ASSERT_EQ(full.dir_blocks.size(), 1u);
  Disk disk(built);

  RunResult r = disk.run("MOVEFILE", {"/TEST/F", "/TEST/FULL"});
  EXPECT_EQ(without_banner(r.out), "  - Move file '/TEST/F' to folder '/TEST/FULL' :\n");
  raw::Volume volume = disk.volume();
  EXPECT_EQ(volume.chain(full.key_block).size(), 2u);
  std::optional<raw::Entry> entry = volume.find("/TEST/FULL");
  // The folder's entry in its parent must follow the growth: two blocks, and an end-of-file of 2 *
  // 512 = 1024.
  EXPECT_EQ(entry->blocks_used, 2);
  EXPECT_EQ(entry->eof, 1024);
  std::optional<raw::Entry> moved = volume.find("/TEST/FULL/F");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->dir_block, volume.chain(full.key_block)[1]);
  // Blocks after the key block carry no header, so the thirteenth entry takes the first slot, and
  // slots count from 1.
  EXPECT_EQ(moved->slot, 1);
  EXPECT_EQ(volume.file_count(full.key_block), 13);
  expect_sound(disk);

  // A folder goes into the next slot of the grown block; its header names that slot.
  disk.rebase();
  r = disk.run("MOVEFOLDER", {"/TEST/D/E", "/TEST/FULL"});
  EXPECT_EQ(without_banner(r.out), "  - Move folder '/TEST/D/E' to '/TEST/FULL' :\n");
  volume = disk.volume();
  std::optional<raw::Entry> e = volume.find("/TEST/FULL/E");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->slot, 2);
  // The parent pointer names the block that holds the entry, here the added one, and not the
  // folder's key block. With a one-block parent the two are equal and a mix-up would go unnoticed.
  EXPECT_EQ(static_cast<int>(volume.u16(e->key, 0x27)), e->dir_block);
  EXPECT_EQ(static_cast<int>(volume.u8(e->key, 0x29)), 2);
  expect_sound(disk);
}

TEST(Move, IntoAFullVolumeDirectoryIsRefused) {
  VolumeSpec spec;
  spec.add(folder("S", {file("F", text_bytes("f")), folder("G")}));
  // The volume directory has four blocks of 13 slots, 52 in all, less one for the header. S and
  // these 50 files fill the 51 that remain, and unlike a folder this directory does not grow.
  for (int i = 0; i < 50; ++i) spec.add(file("R" + std::to_string(i), text_bytes("r")));
  // The first pair is written out in full so that the list's element type can be deduced; the
  // second then converts to it.
  for (const auto& [command, path] : {std::pair<std::string, std::string>{"MOVEFILE", "/TEST/S/F"},
                                      {"MOVEFOLDER", "/TEST/S/G"}}) {
    Disk disk(build_volume(spec));
    RunResult r = disk.run(command, {path, "/TEST"});
    EXPECT_EQ(r.exit_code, 0);
    std::string line = command == "MOVEFILE" ? "  - Move file '" + path + "' to folder '/TEST' :\n"
                                             : "  - Move folder '" + path + "' to '/TEST' :\n";
    EXPECT_EQ(without_banner(r.out), line + "  Error : Volume Directory is full.\n");
    expect_untouched(disk);
  }
}

TEST(Move, IntoAFullFolderOnAFullVolumeIsRefused) {
  VolumeSpec spec;
  spec.add(full_folder("FULL")).add(file("F", text_bytes("f"))).add(folder("D", {folder("E")}));
  // Built once just to learn where the layout ends; the blocks from there to the end of the volume
  // are then marked used, so the images built below have none left for the folder to grow into.
  BuiltVolume sized = build_volume(spec);
  for (int b = sized.next_free_block; b < sized.total_blocks; ++b) spec.mark_used.insert(b);
  for (const auto& [command, path] :
       {std::pair<std::string, std::string>{"MOVEFILE", "/TEST/F"}, {"MOVEFOLDER", "/TEST/D/E"}}) {
    Disk disk(build_volume(spec));
    RunResult r = disk.run(command, {path, "/TEST/FULL"});
    EXPECT_EQ(r.exit_code, 0);
    std::string line = command == "MOVEFILE"
                           ? "  - Move file '" + path + "' to folder '/TEST/FULL' :\n"
                           : "  - Move folder '" + path + "' to '/TEST/FULL' :\n";
    EXPECT_EQ(without_banner(r.out),
              line + "  Error : Impossible to allocate 1 blocks. No space left on image.\n");
    // The failed allocation must come before anything is written: the old entry, the counts and
    // the bitmap all stay as they were.
    expect_untouched(disk);
  }
}

TEST(Move, OldCountAlreadyZeroStaysZero) {
  VolumeSpec spec;
  spec.add(folder("D", {file("F", text_bytes("f"))}));
  // Stores a count of 0 although D holds one file. Subtracting one from it in a 16-bit field would
  // wrap to 65535.
  spec.items[0].header_file_count = 0;
  BuiltVolume built = build_volume(spec);
  Disk disk(built);
  RunResult r = disk.run("MOVEFILE", {"/TEST/D/F", "/TEST"});
  EXPECT_EQ(without_banner(r.out), "  - Move file '/TEST/D/F' to folder '/TEST' :\n");
  raw::Volume volume = disk.volume();
  EXPECT_EQ(volume.file_count(built.at("/TEST/D").key_block), 0);
  // D and the moved F. The wrong count in the old folder must not keep the new one from being
  // raised.
  EXPECT_EQ(volume.file_count(2), 2);
  // D is now really empty, so its stored 0 has become the right count and the audit has nothing to
  // report.
  EXPECT_EQ(raw::audit_text(volume), "");
}

}  // namespace
}  // namespace prodisk::test
