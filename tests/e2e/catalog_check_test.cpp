// CATALOG and CHECKVOLUME on the real binary: whole outputs, exit codes, images left alone.
#include <gtest/gtest.h>

#include <string>

#include "support/image_builder.h"
#include "support/listing_fixtures.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

// One image on disk for one test. `save` fills `path` and `bytes`; the test then passes `path` to
// the binary and can compare the file with `bytes` afterwards. The file lies inside `dir`, so a
// Saved has to outlive each run that uses its path.
struct Saved {
  TempDir dir;
  std::string path;
  Bytes bytes;
};

// Writes the volume into a temporary image named `name` (.2mg gets the 64-byte header).
void save(Saved& saved, const BuiltVolume& built, const std::string& name) {
  saved.path = (saved.dir / name).string();
  // Just these two spellings get the header: "dump.2mg" does, while a name ending in ".2Mg" would
  // be written as bare blocks. The size test rules out a name that is nothing but the extension.
  bool two_mg = name.size() > 4 && (name.ends_with(".2mg") || name.ends_with(".2MG"));
  // Holds the whole file, header included, so a later comparison also catches a changed header
  // byte.
  saved.bytes = two_mg ? built.to_2mg() : built.po;
  write_file(saved.path, saved.bytes);
}

// The tool prints the path as it was given, so pass the same string here as on the command line.
std::string catalog_line(const std::string& path) {
  return "  - Catalog volume '" + path + "'\n";
}
std::string check_line(const std::string& path) {
  return "  - Check volume '" + path + "'\n";
}

TEST(CatalogCommand, ListsTheWholeTree) {
  Saved s;
  save(s, build_volume(tree_catalog_volume()), "disk.po");
  RunResult r = run_prodisk({"CATALOG", s.path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + catalog_line(s.path) + kTreeCatalog);
  EXPECT_EQ(read_file(s.path), s.bytes);
}

TEST(CatalogCommand, VerboseDumpFromEachContainer) {
  // The mixed-case extensions show that case does not matter. One expected dump serves all three,
  // so it cannot depend on the container.
  for (const char* name : {"dump.2mg", "DUMP.HDV", "dump.Po"}) {
    Saved s;
    save(s, build_volume(verbose_catalog_volume()), name);
    for (const char* flag : {"-V", "-v"}) {
      RunResult r = run_prodisk({"catalog", s.path, flag});
      EXPECT_EQ(r.exit_code, 0) << name;
      EXPECT_EQ(r.out, banner() + catalog_line(s.path) + kVerboseCatalog) << name << " " << flag;
    }
    EXPECT_EQ(read_file(s.path), s.bytes) << name;
  }
}

TEST(CatalogCommand, EmptyVolume) {
  Saved s;
  save(s, build_volume(empty_catalog_volume()), "empty.po");
  EXPECT_EQ(run_prodisk({"CATALOG", s.path}).out, banner() + catalog_line(s.path) + kEmptyCatalog);
  // With no entries to dump, -V adds just the closing rule to the plain listing.
  EXPECT_EQ(run_prodisk({"CATALOG", s.path, "-V"}).out,
            banner() + catalog_line(s.path) + kEmptyCatalog + kCatalogRule);
}

TEST(CheckCommand, SoundVolumeSaysNothingWithoutTheFlag) {
  Saved s;
  save(s, build_volume(sound_check_volume()), "chk.2mg");
  RunResult quiet = run_prodisk({"CHECKVOLUME", s.path});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, banner() + check_line(s.path));
  RunResult verbose = run_prodisk({"CHECKVOLUME", s.path, "-V"});
  EXPECT_EQ(verbose.exit_code, 0);
  EXPECT_EQ(verbose.out, banner() + check_line(s.path) + kSoundCheckVerbose);
  EXPECT_EQ(read_file(s.path), s.bytes);
}

TEST(CheckCommand, ReportsEveryProblemAndChangesNothing) {
  Saved s;
  save(s, hostile_check_image(), "bad.po");
  RunResult quiet = run_prodisk({"CHECKVOLUME", s.path});
  // Problems found on the volume do not change the exit code: it stays 0, and only the output
  // tells this image from a sound one.
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, banner() + check_line(s.path) + kHostileCheckErrors);
  RunResult verbose = run_prodisk({"CHECKVOLUME", s.path, "-V"});
  EXPECT_EQ(verbose.exit_code, 0);
  EXPECT_EQ(verbose.out, banner() + check_line(s.path) + kHostileCheckVerbose);
  EXPECT_EQ(read_file(s.path), s.bytes);
}

TEST(CheckCommand, LargeVolumeWithItsBitmapElsewhere) {
  Saved s;
  save(s, build_volume(big_check_volume()), "big.hdv");
  RunResult r = run_prodisk({"CHECKVOLUME", s.path, "-V"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + check_line(s.path) + kBigCheckVerbose);
  EXPECT_EQ(read_file(s.path), s.bytes);
}

TEST(CheckCommand, TinyImages) {
  VolumeSpec five;
  five.total_blocks = 5;
  Saved s;
  save(s, build_volume(five), "five.po");
  RunResult r = run_prodisk({"CHECKVOLUME", s.path, "-V"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + check_line(s.path) + kFiveBlockCheckVerbose);

  // `save` needs a built volume, so the zero-length file is written by hand in its own folder.
  TempDir dir;
  std::string empty = (dir / "empty.po").string();
  write_file(empty, {});
  RunResult e = run_prodisk({"CHECKVOLUME", empty, "-V"});
  EXPECT_EQ(e.exit_code, 0);
  // The error line comes before the verbose report, whose last line repeats the finding, and the
  // exit code is still 0.
  EXPECT_EQ(e.out, banner() + check_line(empty) + "  Error : '" + empty +
                       "' holds no ProDOS volume.\n" + kEmptyImageCheckVerbose +
                       "    => The file holds no ProDOS volume\n");
  EXPECT_EQ(read_file(empty), Bytes{});
}

}  // namespace
}  // namespace prodisk::test
