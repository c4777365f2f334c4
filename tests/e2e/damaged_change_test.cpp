// Changing commands on damaged volumes (each case first found by the fuzz targets): a command
// either refuses or leaves a volume on which CHECKVOLUME reports nothing that it did not
// report before.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

// The problems CHECKVOLUME reports, without the paths in them: "<kind>:<block>".
std::set<std::string> problems(const Disk& disk) {
  RunResult check = disk.run("CHECKVOLUME");
  EXPECT_EQ(check.exit_code, 0);
  std::set<std::string> keys;
  std::istringstream lines(check.out);
  for (std::string line; std::getline(lines, line);) {
    unsigned block = 0;
    if (std::sscanf(line.c_str(), "    => Block %X", &block) != 1) continue;
    std::string kind = line.find("outside the volume") != std::string::npos   ? "outside"
                       : line.find("already used by") != std::string::npos    ? "shared"
                       : line.find("FREE in the Bitmap") != std::string::npos ? "free-but-used"
                                                                              : "used-but-unowned";
    keys.insert(kind + ":" + std::to_string(block));
  }
  return keys;
}

void expect_no_new_problem(const std::set<std::string>& before, const Disk& disk) {
  for (const std::string& problem : problems(disk)) {
    EXPECT_TRUE(before.count(problem) != 0) << "new problem " << problem;
  }
}

struct Case {
  std::string name;
  std::function<BuiltVolume()> volume;
  std::vector<std::string> command;  // after the image path; "@host" is the host file
  bool must_change = false;          // the command goes ahead (otherwise it may refuse)
};

VolumeSpec small() {
  VolumeSpec spec;
  spec.name = "SMALL";
  spec.add(file("A", text_bytes("A")));
  spec.add(folder("D", {file("B", pattern_bytes(1100))}));
  return spec;
}

// A bitmap that marks every block free, the used ones included.
BuiltVolume all_free() {
  BuiltVolume v = build_volume(small());
  for (int b = 0; b < v.nb_block(); ++b) v.set_bitmap(b, true);
  return v;
}

// File A's key block is the index block of D/B.
BuiltVolume shared_key() {
  BuiltVolume v = build_volume(small());
  const Placed& a = v.at("/SMALL/A");
  v.poke16(a.dir_block, a.entry_offset + 17, v.at("/SMALL/D/B").key_block);
  return v;
}

// The bitmap marks free every block in use and only two of the really free blocks: the free
// count promises more than allocation can hand out.
BuiltVolume free_count_lies() {
  BuiltVolume v = build_volume(small());
  std::vector<bool> was_free;
  for (int b = 0; b < v.nb_block(); ++b) was_free.push_back(v.bitmap_free(b));
  int kept = 0;
  for (int b = 0; b < v.nb_block(); ++b) {
    v.set_bitmap(
        b, !was_free[static_cast<size_t>(b)] || (was_free[static_cast<size_t>(b)] && kept++ < 2));
  }
  return v;
}

// File A's key block is the bitmap block (6), the bitmap stays where it belongs.
BuiltVolume file_on_bitmap() {
  BuiltVolume v = build_volume(small());
  const Placed& a = v.at("/SMALL/A");
  v.poke16(a.dir_block, a.entry_offset + 17, 6);
  return v;
}

// Folder E's key block holds no directory: it is `target` (6: the bitmap, 2: the volume
// directory, 1: the boot area, -1: the index block of file S).
std::function<BuiltVolume()> folder_key_at(int target) {
  return [target]() {
    VolumeSpec spec = small();
    spec.add(file("S", pattern_bytes(1100, 2)));
    spec.add(folder("E"));
    BuiltVolume v = build_volume(spec);
    const Placed& e = v.at("/SMALL/E");
    v.poke16(e.dir_block, e.entry_offset + 17, target > 0 ? target : v.at("/SMALL/S").key_block);
    return v;
  };
}

// Folder F's key block is full and its chain runs on into the bitmap block (on a volume of 8000
// blocks the bitmap is mostly bytes of free bits, FF, which read as entries).
BuiltVolume chain_into_bitmap(int total_blocks) {
  VolumeSpec spec = small();
  if (total_blocks > 0) spec.total_blocks = total_blocks;
  std::vector<Item> children;
  for (int i = 0; i < 12; ++i) children.push_back(file("N" + std::to_string(i), text_bytes("n")));
  spec.add(folder("F", children));
  BuiltVolume v = build_volume(spec);
  v.set_next_link(v.at("/SMALL/F").key_block, 6);
  return v;
}

// The header names block `bitmap` as the volume bitmap (-1: the index block of D/B, -2: the
// directory block of D).
std::function<BuiltVolume()> bitmap_at(int bitmap) {
  return [bitmap]() {
    BuiltVolume v = build_volume(small());
    int block = bitmap == -1   ? v.at("/SMALL/D/B").key_block
                : bitmap == -2 ? v.at("/SMALL/D").key_block
                               : bitmap;
    v.poke16(2, 0x27, static_cast<unsigned>(block));
    return v;
  };
}

// On a volume of 8000 blocks folder E's key pointer names the bitmap (mostly bytes of free bits,
// FF, which read as entries).
BuiltVolume big_folder_key_at_bitmap() {
  VolumeSpec spec = small();
  spec.total_blocks = 8000;
  spec.add(folder("E"));
  BuiltVolume v = build_volume(spec);
  const Placed& e = v.at("/SMALL/E");
  v.poke16(e.dir_block, e.entry_offset + 17, 6);
  return v;
}

std::vector<Case> cases() {
  std::vector<Case> all = {
      {"add over a bitmap that marks used blocks free",
       all_free,
       {"ADDFILE", "/SMALL/D", "@host"},
       true},
      {"folder over a bitmap that marks used blocks free",
       all_free,
       {"CREATEFOLDER", "/SMALL/NEW/INNER"},
       true},
      {"delete a file whose key block another file uses",
       shared_key,
       {"DELETEFILE", "/SMALL/A"},
       true},
      {"delete a folder holding a file whose index block another file uses",
       shared_key,
       {"DELETEFOLDER", "/SMALL/D"},
       true},
      {"delete a folder whose key block is a large bitmap",
       big_folder_key_at_bitmap,
       {"DELETEFOLDER", "/SMALL/E"}},
      {"add into a folder whose key block is a large bitmap",
       big_folder_key_at_bitmap,
       {"ADDFILE", "/SMALL/E", "@host"}},
      {"delete a folder whose chain runs into a large bitmap",
       [] { return chain_into_bitmap(8000); },
       {"DELETEFOLDER", "/SMALL/F"},
       true},
      {"add into a folder whose chain runs into a large bitmap",
       [] { return chain_into_bitmap(8000); },
       {"ADDFILE", "/SMALL/F", "@host"}},
      {"add a folder whose file finds too few blocks",
       free_count_lies,
       {"ADDFOLDER", "/SMALL/D", "@tree"}},
      {"delete a file whose block is the bitmap", file_on_bitmap, {"DELETEFILE", "/SMALL/A"}, true},
      {"add beside a file whose block is the bitmap",
       file_on_bitmap,
       {"ADDFILE", "/SMALL/D", "@host"},
       true},
      {"add into a folder whose chain runs into the bitmap",
       [] { return chain_into_bitmap(0); },
       {"ADDFILE", "/SMALL/F", "@host"}},
      {"move into a folder whose chain runs into the bitmap",
       [] { return chain_into_bitmap(0); },
       {"MOVEFILE", "/SMALL/A", "/SMALL/F"}},
  };
  // A bitmap anywhere but block 6 (the volume directory, a file's block, an index block, a
  // folder's directory, past the end of the image): nothing is written, since bits set or
  // cleared there could change another structure.
  for (int bitmap : {2, 7, 5000, -1, -2}) {
    std::string at = "bitmap at " + std::to_string(bitmap) + ": ";
    std::function<BuiltVolume()> v = bitmap_at(bitmap);
    all.push_back({at + "rename the volume", v, {"RENAMEVOLUME", "Other"}});
    all.push_back({at + "add", v, {"ADDFILE", "/SMALL", "@host"}});
    all.push_back({at + "delete", v, {"DELETEFILE", "/SMALL/D/B"}});
    all.push_back({at + "delete everything", v, {"DELETEVOLUME"}});
  }
  for (int target : {6, 2, -1}) {
    std::string at = "folder key at " + std::to_string(target) + ": ";
    std::function<BuiltVolume()> v = folder_key_at(target);
    all.push_back({at + "add into it", v, {"ADDFILE", "/SMALL/E", "@host"}});
    all.push_back({at + "create in it", v, {"CREATEFOLDER", "/SMALL/E/X"}});
    all.push_back({at + "move a file into it", v, {"MOVEFILE", "/SMALL/A", "/SMALL/E"}});
    all.push_back({at + "move it", v, {"MOVEFOLDER", "/SMALL/E", "/SMALL/D"}});
    all.push_back({at + "rename it", v, {"RENAMEFOLDER", "/SMALL/E", "Other"}});
    all.push_back({at + "delete it", v, {"DELETEFOLDER", "/SMALL/E"}});
  }
  return all;
}

TEST(DamagedVolumeChange, NoCommandAddsAProblem) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Disk disk(c.volume());
    std::string host = (disk.dir() / "Medium.bin#062000").string();
    write_file(host, pattern_bytes(3000, 3));
    std::filesystem::create_directories(disk.dir() / "tree");
    write_file(disk.dir() / "tree" / "Medium.bin#062000", pattern_bytes(3000, 3));
    std::set<std::string> before = problems(disk);
    std::vector<std::string> rest(c.command.begin() + 1, c.command.end());
    for (std::string& arg : rest) {
      if (arg == "@host") arg = host;
      if (arg == "@tree") arg = (disk.dir() / "tree").string();
    }
    RunResult r = disk.run(c.command.front(), rest);
    EXPECT_EQ(r.exit_code, 0);
    if (c.must_change) {
      EXPECT_TRUE(disk.now() != disk.before()) << r.out;
    }
    expect_no_new_problem(before, disk);
  }
}

TEST(DamagedVolumeChange, SharedBlockStaysInUseAfterDeletingOneOfItsUsers) {
  BuiltVolume built = shared_key();
  int shared = built.at("/SMALL/D/B").key_block;
  Disk disk(built);
  disk.run("DELETEFILE", {"/SMALL/A"});
  EXPECT_FALSE(free_in(disk.now(), shared));
  RunResult list = disk.run("EXTRACTFILE", {"/SMALL/D/B", (disk.dir() / "out").string()});
  EXPECT_EQ(read_file(disk.dir() / "out" / "B#060000"), pattern_bytes(1100));
}

// A file's index block is also a directory: writing that directory for a change (a new name, a
// new entry) would rewrite the file's block list, so such a change is refused and nothing is
// written, while changes elsewhere go ahead (first found by the fuzz targets: RENAMEVOLUME on a
// volume whose directory was a file's index block).
TEST(DamagedVolumeChange, DirectoryThatIsAlsoAnIndexBlockIsNotWritten) {
  struct Shared {
    std::string name;
    bool index_at_volume_directory;  // else at folder D's key block
    std::vector<std::string> command;
    int refused_block;  // -1: the command goes ahead
  };
  const std::vector<Shared> cases = {
      {"rename the volume", true, {"RENAMEVOLUME", "Other"}, 2},
      {"add to the volume directory", true, {"ADDFILE", "/SMALL", "@host"}, 2},
      {"add to the folder", false, {"ADDFILE", "/SMALL/D", "@host"}, -2},
      {"add elsewhere", false, {"ADDFILE", "/SMALL", "@host"}, -1},
  };
  for (const Shared& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeSpec spec = small();
    spec.add(file("S", pattern_bytes(1100, 2)));
    BuiltVolume v = build_volume(spec);
    const Placed& s = v.at("/SMALL/S");
    const int index = c.index_at_volume_directory ? 2 : v.at("/SMALL/D").key_block;
    v.poke16(s.dir_block, s.entry_offset + 17, static_cast<unsigned>(index));
    Disk disk(v);
    std::string host = (disk.dir() / "Medium.bin#062000").string();
    write_file(host, pattern_bytes(3000, 3));
    std::set<std::string> before = problems(disk);
    std::vector<std::string> rest(c.command.begin() + 1, c.command.end());
    for (std::string& arg : rest) {
      if (arg == "@host") arg = host;
    }
    RunResult r = disk.run(c.command.front(), rest);
    if (c.refused_block == -1) {
      EXPECT_TRUE(disk.now() != disk.before()) << r.out;
      expect_no_new_problem(before, disk);
    } else {
      int block = c.refused_block == -2 ? index : c.refused_block;
      EXPECT_NE(r.out.find("  Error : Block " + std::to_string(block) +
                           " belongs to more than one structure, the image is left unchanged.\n"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(disk.now() == disk.before());
    }
  }
}

// Folder D's key block lost its subdirectory header (storage type 0 instead of $E): its entries
// are listed but cannot be taken off the disk, so deleting them, or D with them, is refused and
// nothing is written (first found by the fuzz targets: DELETEFOLDER freed the blocks of a folder
// whose entry stayed).
TEST(DamagedVolumeChange, EntriesOfAFolderWithoutHeaderAreNotDeleted) {
  VolumeSpec spec = small();
  spec.add(folder("E", {folder("INNER", {file("C", text_bytes("c"))})}));
  BuiltVolume v = build_volume(spec);
  v.poke(v.at("/SMALL/D").key_block, 4, {0x05});
  v.poke(v.at("/SMALL/E").key_block, 4, {0x05});
  const std::string refused = "  Error : Invalid directory for folder ";
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"DELETEFILE", "/SMALL/D/B"},
                                             {"DELETEFOLDER", "/SMALL/D"},
                                             {"DELETEFOLDER", "/SMALL/E"},
                                             {"DELETEFOLDER", "/SMALL/E/INNER"}}) {
    SCOPED_TRACE(command.back());
    Disk disk(v);
    RunResult listing = disk.run("CATALOG");
    ASSERT_NE(listing.out.find(command.back() == "/SMALL/D/B" ? "  B " : "INNER"),
              std::string::npos)
        << listing.out;
    RunResult r = disk.run(command.front(), {command.begin() + 1, command.end()});
    EXPECT_NE(r.out.find(refused), std::string::npos) << r.out;
    EXPECT_TRUE(disk.now() == disk.before());
  }
}

// Each command (the words after the image path) is refused with the message of a folder that
// cannot be written into, and the image stays byte for byte as it was.
void expect_each_refused_as_invalid(const Disk& disk, const std::string& folder,
                                    const std::vector<std::vector<std::string>>& commands) {
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.front());
    RunResult r = disk.run(command.front(), {command.begin() + 1, command.end()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("  Error : Invalid directory for folder '" + folder + "'.\n"),
              std::string::npos)
        << r.out;
    expect_untouched(disk);
  }
}

// Folder E's directory sits in the boot area (its key pointer names block 1): its header cannot
// be kept in step with its entry, so renaming or moving it is refused as adding into it is, and
// nothing is written (a move used to leave the header's parent link behind, a rename its name).
TEST(DamagedVolumeChange, FolderWithoutAHeaderIsNeitherRenamedNorMoved) {
  Disk disk(folder_key_at(1)());
  std::string host = (disk.dir() / "Medium.bin#062000").string();
  write_file(host, pattern_bytes(3000, 3));
  expect_each_refused_as_invalid(disk, "/SMALL/E",
                                 {{"RENAMEFOLDER", "/SMALL/E", "Other"},
                                  {"MOVEFOLDER", "/SMALL/E", "/SMALL/D"},
                                  {"ADDFILE", "/SMALL/E", host}});
}

// Folder D's header gives entries of 64 bytes: loading reads its entries from the second 39-byte
// slot on, 64 bytes apart, so an entry placed where the header's length puts it (byte 68) was
// never seen again — its blocks stayed taken by nothing (found by the fuzz step). Nothing is
// written into such a folder.
TEST(DamagedVolumeChange, FolderWhoseHeaderGivesAnotherEntryLengthIsNotWrittenInto) {
  VolumeSpec spec = small();
  spec.items.back().children.clear();
  spec.items.back().header_entry_length = 64;
  Disk disk(build_volume(spec));
  std::string host = (disk.dir() / "Medium.bin#062000").string();
  write_file(host, pattern_bytes(3000, 3));
  expect_each_refused_as_invalid(disk, "/SMALL/D",
                                 {{"ADDFILE", "/SMALL/D", host},
                                  {"CREATEFOLDER", "/SMALL/D/NEW"},
                                  {"MOVEFILE", "/SMALL/A", "/SMALL/D"}});
}

// ADDFOLDER whose changes are refused at the end (folders nested too deep to be read): nothing
// was added, and the totals say so.
TEST(DamagedVolumeChange, RefusedFolderAdditionCountsNothingAdded) {
  Item chain = folder("N", {file("LEAF", pattern_bytes(1100))});
  for (int i = 1; i < 70; ++i) chain = folder("N", {chain});
  VolumeSpec spec = small();
  spec.add(chain);
  Disk disk(build_volume(spec));
  std::filesystem::create_directories(disk.dir() / "tree" / "SUB");
  write_file(disk.dir() / "tree" / "A", pattern_bytes(3000, 3));
  write_file(disk.dir() / "tree" / "SUB" / "B", pattern_bytes(700, 4));
  RunResult r = disk.run("ADDFOLDER", {"/SMALL/NEW", (disk.dir() / "tree").string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  Error : The volume was not read whole, the image is left unchanged.\n"
                       "    => File(s) : 0,  Folder(s) : 0,  Error(s) : 1\n"),
            std::string::npos)
      << r.out;
  expect_untouched(disk);
}

// Folders nested deeper than any ProDOS path reaches are not read: a volume read only in part is
// never written, since its unread folders hold blocks that a change could free or hand out.
TEST(DamagedVolumeChange, VolumeReadInPartIsNeverWritten) {
  Item chain = folder("N", {file("LEAF", pattern_bytes(1100))});
  for (int i = 1; i < 70; ++i) chain = folder("N", {chain});
  VolumeSpec spec = small();
  spec.add(chain);
  Disk disk(build_volume(spec));
  std::string host = (disk.dir() / "Medium.bin#062000").string();
  write_file(host, pattern_bytes(3000, 3));
  const std::string not_whole =
      "  Error : The volume was not read whole, the image is left unchanged.\n";
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"ADDFILE", "/SMALL", host},
                                             {"DELETEFOLDER", "/SMALL/N"},
                                             {"MOVEFOLDER", "/SMALL/N", "/SMALL/D"},
                                             {"RENAMEVOLUME", "OTHER"},
                                             {"DELETEVOLUME"}}) {
    SCOPED_TRACE(command.front());
    RunResult r = disk.run(command.front(), {command.begin() + 1, command.end()});
    EXPECT_NE(r.out.find("  Error : Folders nested deeper than 64 levels are not read.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(not_whole), std::string::npos) << r.out;
    EXPECT_TRUE(disk.now() == disk.before());
  }
}

// The volume directory's chain runs on past block 5 into a block that the bitmap calls free,
// and file A's entry lies there. A new file must not be given that block: its bytes would take
// the place of A's entry, and A would be lost (the blocks a command takes were those that no
// entry listed, and the volume directory was taken to be blocks 2 to 5).
TEST(DamagedVolumeChange, VolumeDirectoryBlockPastFiveIsNotHandedOut) {
  BuiltVolume v = build_volume(small());
  const int extra = v.next_free_block;
  ASSERT_TRUE(v.bitmap_free(extra));
  const Placed& a = v.at("/SMALL/A");
  Bytes moved(v.block(a.dir_block) + a.entry_offset, v.block(a.dir_block) + a.entry_offset + 39);
  Bytes chained(512, 0);
  chained[0] = 5;  // previous link: block 5
  std::copy(moved.begin(), moved.end(), chained.begin() + 4);
  v.write_block(extra, chained);
  v.set_next_link(5, static_cast<unsigned>(extra));
  v.poke(a.dir_block, a.entry_offset, Bytes(39, 0));
  Disk disk(v);
  ASSERT_NE(disk.run("CATALOG").out.find("  A "), std::string::npos);
  std::string host = (disk.dir() / "Medium.bin#062000").string();
  write_file(host, pattern_bytes(3000, 3));

  RunResult r = disk.run("ADDFILE", {"/SMALL/D", host});
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  const Bytes now = disk.now();
  EXPECT_TRUE(now != disk.before()) << r.out;
  EXPECT_EQ(Bytes(now.begin() + extra * 512, now.begin() + (extra + 1) * 512), chained);
  RunResult extracted = disk.run("EXTRACTFILE", {"/SMALL/A", (disk.dir() / "out").string()});
  ASSERT_TRUE(std::filesystem::exists(disk.dir() / "out" / "A#060000")) << extracted.out;
  EXPECT_EQ(read_file(disk.dir() / "out" / "A#060000"), text_bytes("A"));
}

}  // namespace
}  // namespace prodisk::test
