// CATALOG in-process: exact listings of builder-made volumes.
#include "commands/catalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/listing_fixtures.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

std::string catalog_of(const Bytes& image, int verbose) {
  LoadedVolume v(image);
  EXPECT_NE(v.image, nullptr);
  if (v.image == nullptr) return {};
  v.out.clear();
  catalog_volume(v.ctx, *v.image, verbose);
  return v.out.text();
}

TEST(Catalog, EmptyVolume) {
  Bytes image = build_volume(empty_catalog_volume()).po;
  EXPECT_EQ(catalog_of(image, 0), kEmptyCatalog);
  EXPECT_EQ(catalog_of(image, 1), kEmptyCatalog + kCatalogRule);
}

TEST(Catalog, NestedFoldersWidenTheNameColumn) {
  BuiltVolume built = build_volume(tree_catalog_volume());
  ASSERT_EQ(built.free_blocks, 256);
  EXPECT_EQ(catalog_of(built.po, 0), kTreeCatalog);
}

TEST(Catalog, VerboseDumpsEveryEntryAfterTheListing) {
  BuiltVolume built = build_volume(verbose_catalog_volume());
  // The dump shows where things are; make sure the layout is the one the text expects.
  ASSERT_EQ(built.at("/Dump/ReadMe").key_block, 7);
  ASSERT_EQ(built.at("/Dump/Src").key_block, 8);
  ASSERT_EQ(built.at("/Dump/Src/Main.S").key_block, 9);
  EXPECT_EQ(catalog_of(built.po, 1), kVerboseCatalog);
}

TEST(Catalog, WidthComesFromFoldersOnly) {
  // Files of the deepest folder sit one level deeper than D, and still fit before column W.
  VolumeSpec spec;
  spec.name = "W";
  spec.add(folder("A", {file("ABCDEFGHIJKLMNO", text_bytes("1"))}));
  std::string text = catalog_of(build_volume(spec).po, 0);
  // D = 1, W = 22: the 15-character name at depth 2 ends in column 19.
  EXPECT_NE(text.find("\n    ABCDEFGHIJKLMNO   BIN   $0000        1"), std::string::npos) << text;
  EXPECT_TRUE(
      text.ends_with("\n            Block : 280     Free : 271     File : 1     Directory : 1\n"))
      << text;
}

TEST(Catalog, UnlabelledStorageTypesAndEmptyNames) {
  VolumeSpec spec;
  spec.name = "V";
  Item odd = file("ODD", pattern_bytes(10)).type(0x07).access(0x00);
  odd.storage_nibble_override = 4;
  Item nameless = file("X", pattern_bytes(10)).type(0xF9).access(0xFF);
  nameless.stored = "";
  spec.add(odd).add(nameless);
  std::string text = catalog_of(build_volume(spec).po, 1);
  EXPECT_NE(text.find("\n  ODD                 $07   $0000"), std::string::npos) << text;
  EXPECT_NE(text.find("   ?04?            05-Mar-1991"), std::string::npos) << text;
  EXPECT_NE(text.find("\n                      OS    $0000       10"), std::string::npos) << text;
  EXPECT_NE(text.find("RWBNDH   05-Mar-1991"), std::string::npos) << text;
  EXPECT_NE(text.find("  File Path                  : /V/\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Storage Type Ascii         : Unkown value (04)\n"), std::string::npos);
}

// A listing of many kilobytes is written in pieces: every line is there once, in order, and the
// summary ends it.
TEST(Catalog, LongListingIsWholeAndInOrder) {
  VolumeSpec spec;
  spec.name = "LONG";
  spec.total_blocks = 2048;
  constexpr int kFolders = 3;
  constexpr int kFilesPerFolder = 200;
  std::vector<std::string> names;
  for (int f = 0; f < kFolders; ++f) {
    std::vector<Item> files;
    for (int k = 0; k < kFilesPerFolder; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "F%d.%04d", f, k);
      files.push_back(file(name, pattern_bytes(static_cast<size_t>(1 + k))));
    }
    spec.add(folder("D" + std::to_string(f), std::move(files)));
  }
  const std::string text = catalog_of(build_volume(spec).po, 0);
  ASSERT_GT(text.size(), size_t{64} * 1024);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the listing ends inside a line";
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // The column header, the volume, then each folder and its files, then the summary.
  ASSERT_EQ(lines.size(), size_t{2 + kFolders * (1 + kFilesPerFolder) + 1});
  EXPECT_EQ(lines[1], "/LONG/");
  size_t at = 2;
  for (int f = 0; f < kFolders; ++f) {
    EXPECT_EQ(lines[at++], "  /D" + std::to_string(f) + "/");
    for (int k = 0; k < kFilesPerFolder; ++k) {
      char start[32];
      std::snprintf(start, sizeof start, "    F%d.%04d    ", f, k);
      EXPECT_TRUE(lines[at].starts_with(start)) << lines[at];
      EXPECT_NE(lines[at].find(" " + std::to_string(1 + k) + "  "), std::string::npos) << lines[at];
      ++at;
    }
  }
  EXPECT_NE(lines.back().find("File : 600     Directory : 3"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace prodisk::test
