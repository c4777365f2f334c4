// Folders at the deepest level a load reads: a change may make or move a folder down to depth 63
// and no deeper, so the next run reads the whole tree and may still change the volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

// A chain of `levels` folders D, each inside the one before, in the volume directory; beside it
// a folder M holding a folder N.
VolumeSpec chain(int levels) {
  Item deepest = folder("D");
  for (int level = 1; level < levels; ++level) deepest = folder("D", {deepest});
  VolumeSpec spec;
  spec.add(deepest).add(folder("M", {folder("N")}));
  return spec;
}

// The path of the folder `levels` deep in the chain.
std::string chain_path(int levels) {
  std::string path = "/TEST";
  for (int level = 0; level < levels; ++level) path += "/D";
  return path;
}

TEST(DeepFolders, NewFoldersStopOneLevelAboveWhatALoadLeavesUnread) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string expected;  // the output after the banner; empty: the command succeeds
  };
  const std::string at62 = chain_path(62);
  const std::string refused =
      "  Error : Can't create folder '" + at62 + "/E/F', folders nest at most 63 levels deep.\n";
  const Case cases[] = {
      {"CREATEFOLDER", {at62 + "/E"}, ""},
      // E itself could be made, but the command is all or nothing.
      {"CREATEFOLDER", {at62 + "/E/F"}, refused},
      {"ADDFILE", {at62 + "/E/F", "HOSTFILE"}, "      + Add Folder : " + at62 + "/E\n" + refused},
      // M lands at depth 62 and N at 63.
      {"MOVEFOLDER", {"/TEST/M", chain_path(61)}, ""},
      {"MOVEFOLDER",
       {"/TEST/M", at62},
       "  Error : Invalid target location. Folders nest at most 63 levels deep : 'D'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args[0]);
    Disk disk(build_volume(chain(62)));
    std::vector<std::string> args = c.args;
    if (c.command == "ADDFILE") {
      args[1] = (disk.dir() / "HOSTFILE").string();
      write_file(args[1], text_bytes("host"));
    }
    RunResult r = disk.run(c.command, args);
    EXPECT_EQ(r.exit_code, 0);
    std::string opening = c.command == "CREATEFOLDER" ? "  - Create folder '" + args[0] + "' :\n"
                          : c.command == "ADDFILE"
                              ? "  - Add file '" + args[1] + "' :\n"
                              : "  - Move folder '" + args[0] + "' to '" + args[1] + "' :\n";
    EXPECT_EQ(without_banner(r.out), opening + c.expected);
    if (!c.expected.empty()) {
      expect_untouched(disk);
      continue;
    }
    expect_sound(disk);
    // The whole tree is read again, and the volume still takes changes.
    RunResult listed = disk.run("CATALOG");
    EXPECT_EQ(listed.out.find("Error"), std::string::npos);
    RunResult removed = disk.run("DELETEFOLDER", {"/TEST/D"});
    EXPECT_EQ(without_banner(removed.out), "  - Delete folder '/TEST/D' :\n");
    expect_sound(disk);
  }
}

}  // namespace
}  // namespace prodisk::test
