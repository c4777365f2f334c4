// make drives prodisk as a build does: under --strict a rule stops at the first prodisk command
// that reported an error, and .DELETE_ON_ERROR takes the half-made volume away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "support/image_builder.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// The make program on the PATH; empty when there is none.
fs::path find_make() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    fs::path candidate = fs::path(folder) / "make";
    std::error_code ec;
    if (!folder.empty() && fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

struct MakeResult {
  int exit_code = -1;
  std::string log;
};

// Runs make in `dir` with PRODISK naming the binary under test.
MakeResult run_make(const fs::path& make, const fs::path& dir) {
  fs::path log = dir / "make.log";
  std::string command = "cd '" + dir.string() + "' && env -u PRODISK_STRICT '" + make.string() +
                        "' PRODISK='" + PRODISK_BINARY + "' >'" + log.string() + "' 2>&1";
  MakeResult result;
  result.exit_code = shell_exit_code(std::system(command.c_str()));
  result.log = read_text(log);
  return result;
}

// A volume made from the folder disk/, as docs/install.md shows it, with `setting` on the line
// before the rule and `option` after each $(PRODISK).
std::string makefile(const std::string& setting, const std::string& option) {
  return setting +
         "\n.DELETE_ON_ERROR:\n"
         "game.po: $(wildcard disk/*)\n"
         "\t$(PRODISK) " +
         option +
         "CREATEVOLUME $@ GAME 800KB\n"
         "\t$(PRODISK) " +
         option +
         "ADDFOLDER $@ /GAME disk\n"
         "\ttouch reached\n";
}

TEST(Makefile, StopsAtTheFirstFailedProdiskCommand) {
  SKIP_ON_WINDOWS("make runs recipes through a POSIX shell");
  fs::path make = find_make();
  if (make.empty()) GTEST_SKIP() << "make is not installed";

  struct Case {
    std::string what;
    std::string setting;
    std::string option;
    bool stops;
  };
  const Case cases[] = {
      {"--strict on each command", "", "--strict ", true},
      {"PRODISK_STRICT set once", "export PRODISK_STRICT = 1", "", true},
      // Without it every command ends with 0 and make carries on with a volume missing a file.
      {"neither", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir / "disk");
    write_text(dir / "disk" / "GOOD.TXT", "fine\n");
    write_text(dir / "disk" / "9BAD", "a ProDOS name starts with a letter\n");
    write_text(dir / "Makefile", makefile(c.setting, c.option));

    MakeResult r = run_make(make, dir.path());
    if (c.stops) {
      EXPECT_NE(r.exit_code, 0) << r.log;
      EXPECT_NE(r.log.find("  Error : Invalid Prodos File name '9BAD'."), std::string::npos)
          << r.log;
      EXPECT_NE(r.log.find("Error 5"), std::string::npos) << r.log;
      EXPECT_FALSE(fs::exists(dir / "reached"));
      EXPECT_FALSE(fs::exists(dir / "game.po"));
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.log;
      EXPECT_TRUE(fs::exists(dir / "reached"));
    }

    // With every name sound the same rule builds the volume.
    fs::remove(dir / "disk" / "9BAD");
    fs::remove(dir / "reached");
    fs::remove(dir / "game.po");
    MakeResult again = run_make(make, dir.path());
    EXPECT_EQ(again.exit_code, 0) << again.log;
    EXPECT_TRUE(fs::exists(dir / "reached"));
    RunResult listing = run_prodisk({"-q", "CATALOG", (dir / "game.po").string()});
    EXPECT_NE(listing.out.find("  GOOD.TXT "), std::string::npos) << listing.out;
  }
}

// The README's recipe for a bootable 140 KB disk, taken from the README itself, builds the disk
// with PRODOS copied from the master disk (here one made for the test), and only once.
TEST(Makefile, ReadmeRecipeMakesABootableFloppy) {
  SKIP_ON_WINDOWS("make runs recipes through a POSIX shell");
  fs::path make = find_make();
  if (make.empty()) GTEST_SKIP() << "make is not installed";
  const std::string readme =
      read_text(fs::path(__FILE__).parent_path() / ".." / ".." / "README.md");
  const size_t heading = readme.find("A bootable 140 KB disk from a Makefile");
  ASSERT_NE(heading, std::string::npos);
  const size_t start = readme.find("```make\n", heading);
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("```", start + 8);
  TempDir dir;
  write_text(dir / "Makefile", readme.substr(start + 8, end - start - 8));

  const Bytes system = pattern_bytes(17000);
  const fs::path master = dir / "master.po";
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", master.string(), "Master", "800KB"}).exit_code, 0);
  fs::create_directory(dir / "in");
  write_file(dir / "in" / "PRODOS#FF0000", system);
  ASSERT_EQ(
      run_prodisk({"ADDFILE", master.string(), "/MASTER", (dir / "in" / "PRODOS#FF0000").string()})
          .exit_code,
      0);
  fs::create_directory(dir / "disk");
  write_text(dir / "disk" / "STARTUP#FC0801", "10 PRINT\n");

  MakeResult r = run_make(make, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const Bytes image = read_file(dir / "game.po");
  ASSERT_EQ(image.size(), 143360u);
  raw::Volume volume(image);
  EXPECT_EQ(raw::audit_text(volume), "");
  std::optional<raw::Entry> prodos = volume.find("/GAME/PRODOS");
  ASSERT_TRUE(prodos);
  EXPECT_EQ(prodos->file_type, 0xFF);
  EXPECT_TRUE(volume.data_fork(*prodos).bytes == system);
  EXPECT_TRUE(volume.find("/GAME/STARTUP"));

  MakeResult again = run_make(make, dir.path());
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.log.find("is up to date"), std::string::npos) << again.log;
}

}  // namespace
}  // namespace prodisk::test
