// The driver as users meet it: banner, usage, flags and exit codes of the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// Both a bare call and a command without its image fall short of the two arguments needed, and
// neither gets as far as parsing.
TEST(Driver, TooFewArgumentsPrintUsageWithExitCode1) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"CATALOG"}}) {
    RunResult r = run_prodisk(args);
    EXPECT_EQ(r.exit_code, 1);
    // rfind with position 0 matches only at the start of the text, so this asks for the banner as
    // a prefix. It is an assertion because the rest is cut relative to the banner.
    ASSERT_EQ(r.out.rfind(banner(), 0), 0u) << r.out;
    std::string rest = without_banner(r.out);
    EXPECT_EQ(rest.rfind("Usage : prodisk COMMAND <param_1> <param_2> <param_3>... [-V] : \n", 0),
              0u);
    EXPECT_NE(rest.find("        (i.e. by changing the suffix) \n"), std::string::npos);
    EXPECT_NE(rest.find("<output_directory>\n\n        [-A] Extract as AppleSingle\n"),
              std::string::npos);
    // The last line is eight spaces, four dashes and a line feed, 13 characters, so nothing may
    // follow it.
    EXPECT_EQ(rest.substr(rest.size() - 13), "        ----\n");
  }
}

// Exit code 2 tells arguments that were counted but not understood from the plain shortage that
// gives 1.
TEST(Driver, ParseFailuresExitWith2) {
  // A trailing -V is taken out of the count before parsing: CATALOG -V alone has a count of 2.
  RunResult r = run_prodisk({"CATALOG", "-V"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("Usage : "), std::string::npos);

  // The -A flag belongs to the extract commands and is refused here, before the image is looked
  // for.
  r = run_prodisk({"CATALOG", "disk.po", "-A"});
  EXPECT_EQ(r.exit_code, 2);

  // 32MB is the largest size a ProDOS volume can have.
  r = run_prodisk({"CREATEVOLUME", "x.po", "V", "33MB"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(without_banner(r.out), "  Error : Invalide volume size : '33MB'.\n");

  // One byte over the limit of 4096.
  r = run_prodisk({"CATALOG", std::string(4097, 'x')});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(without_banner(r.out), "  Error: Argument too long!\n");
}

// A deep build tree gives image paths of several hundred bytes: arguments run to the host's
// longest path, 4,096 bytes on Linux.
TEST(Driver, ArgumentsAsLongAsHostPaths) {
  SKIP_ON_WINDOWS("the longest path of a Windows host is shorter");
  TempDir dir;
  // Each round adds a separator and 40 letters, 41 bytes, so the path grows long while each single
  // name stays well within what a file system takes.
  fs::path deep = dir.path();
  while (deep.string().size() < 1100) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const std::string image = (deep / "game.po").string();
  RunResult r = run_prodisk({"CREATEVOLUME", image, "Game", "140KB"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  r = run_prodisk({"CATALOG", image});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("/GAME/\n"), std::string::npos) << r.out;
  r = run_prodisk({"EXTRACTVOLUME", image, (deep / "out").string()});
  EXPECT_NE(r.out.find("Error(s) : 0"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_directory(deep / "out" / "Game"));

  // 4093 letters and ".po" make exactly 4096 bytes, the longest argument taken. Exit code 3 shows
  // that it passed the length check and failed only at loading.
  const std::string longest = std::string(4093, 'x') + ".po";  // names no file
  r = run_prodisk({"CATALOG", longest});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out.find("Argument too long"), std::string::npos);
}

// None of these files exists. The first two are refused for their suffix before any attempt to
// open them, and only the last gets the host's reason.
TEST(Driver, ImagesThatDoNotLoadExitWith3) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {(dir / "disk.raw").string(),
       "  Error, Unknown image file format : '" + (dir / "disk.raw").string() + "'.\n"},
      {(dir / "disk.po.bak").string(),
       "  Error, Unknown image file format : '" + (dir / "disk.po.bak").string() + "'.\n"},
      {(dir / "missing.po").string(), "  Error, Impossible to load Image file : '" +
                                          (dir / "missing.po").string() +
                                          "' (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_prodisk({"CATALOG", c.path});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(without_banner(r.out), "  - Catalog volume '" + c.path + "'\n" + c.message);
  }
  // EXTRACTVOLUME prints its line only after loading.
  RunResult r = run_prodisk({"EXTRACTVOLUME", cases[2].path, (dir / "out").string()});
  EXPECT_EQ(r.exit_code, 3);
  // No opening line here, since the name it would show is read from the image.
  EXPECT_EQ(without_banner(r.out), cases[2].message);
}

// The folder is empty, and a pattern without a match counts as success.
TEST(Driver, TextToolWithNoMatchPrintsNothing) {
  TempDir dir;
  RunResult r = run_prodisk({"CLEARHIGHBIT", (dir / "*.s").string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner());
}

}  // namespace
}  // namespace prodisk::test
