// CATALOG and CHECKVOLUME on the real binary: whole outputs, exit codes, images left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "prodos/boot_block.h"
#include "support/image_builder.h"
#include "support/listing_fixtures.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

// Runs the program on images made from volume specifications and compares its text, exit code and
// JSON with expected values. `save` writes an image into the temporary folder of a `Saved` and
// keeps the same bytes in memory, so a test can read the file again after the commands and see
// that a read-only command changed nothing. The `Saved` holds the temporary folder and has to live
// until the last command has run. Later tests damage a built volume before saving it, so the
// damage is part of the bytes compared.
struct Saved {
  TempDir dir;
  std::string path;
  Bytes bytes;
};

// Writes the volume into a temporary image named `name` (.2mg gets the 64-byte header).
void save(Saved& saved, const BuiltVolume& built, const std::string& name) {
  saved.path = (saved.dir / name).string();
  // Only all-lower and all-upper case spellings count here; a mixed one such as ".2Mg" would be
  // written without the header.
  bool two_mg = name.size() > 4 && (name.ends_with(".2mg") || name.ends_with(".2MG"));
  saved.bytes = two_mg ? built.to_2mg() : built.po;
  write_file(saved.path, saved.bytes);
}

// The line that follows the banner; it repeats the path exactly as it was passed on the command
// line.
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
  // The names vary both the container and the case of the extension, while the lower-case command
  // and the two flags check that their case does not matter either. All combinations must give the
  // same dump.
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
  // With no entries to dump, the flag adds nothing but the closing rule.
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
  // Findings alone do not change the exit code; that takes --strict, as a later test shows.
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
  // Blocks 0 to 4 are all there is, so the usual four directory blocks, 2 to 5, do not fit.
  five.total_blocks = 5;
  Saved s;
  save(s, build_volume(five), "five.po");
  RunResult r = run_prodisk({"CHECKVOLUME", s.path, "-V"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + check_line(s.path) + kFiveBlockCheckVerbose);

  TempDir dir;
  std::string empty = (dir / "empty.po").string();
  // A file of zero bytes is written directly, since build_volume would put a volume into it. The
  // command reports the error in its text and still ends with exit code 0.
  write_file(empty, {});
  RunResult e = run_prodisk({"CHECKVOLUME", empty, "-V"});
  EXPECT_EQ(e.exit_code, 0);
  EXPECT_EQ(e.out, banner() + check_line(empty) + "  Error : '" + empty +
                       "' holds no ProDOS volume.\n" + kEmptyImageCheckVerbose +
                       "    => The file holds no ProDOS volume\n");
  EXPECT_EQ(read_file(empty), Bytes{});
}

// Zeros around `data`: `before` zero bytes, then the bytes, then `after` zero bytes.
Bytes padded(size_t before, Bytes data, size_t after) {
  Bytes out(before, 0);
  out.insert(out.end(), data.begin(), data.end());
  out.resize(out.size() + after, 0);
  return out;
}

// A sparse tree written by another tool names in its master index only the index blocks that
// hold data: the block counts come from the blocks that exist, for every storage kind and both
// forks, in the listing, the dump and the JSON document alike.
TEST(CatalogCommand, CountsTheBlocksThatExist) {
  VolumeSpec spec;
  spec.total_blocks = 1600;
  spec.add(file("TREE", {}).type(0x04));
  // Replaces the fork of the item just added, so it has to follow that add directly. The data
  // covers pieces 390 and 391, both under the second index block (pieces 256 to 511); the other
  // index blocks need not exist.
  spec.items.back().data_fork = sparse_fork(padded(200000, pattern_bytes(700), 100000));
  spec.add(file("SAPL", pattern_bytes(2048)).holes({1}));
  spec.add(file("SEED", text_bytes("hello")));
  // Storage is forced to a tree although there is no data, which leaves a master index block that
  // names nothing.
  spec.add(file("EMPTY.TREE", {}).storage(Storage::kTree));
  ForkSpec data = fork(pattern_bytes(1500));
  data.holes = {0};
  // 601 pieces with data only in the last, number 600. It belongs to the third index block, so the
  // first two are absent.
  spec.add(extended_file("FORKED", data, sparse_fork(padded(600 * 512, pattern_bytes(512), 0))));
  Saved s;
  save(s, build_volume(spec), "sparse.po");

  struct Counts {
    int data, resource, sparse, index;
  };
  // In order: data, resource, sparse and index blocks. TREE has 588 - 2 = 586 absent pieces, and a
  // master plus one index block. FORKED adds up both forks: 1 + 600 absent pieces, and one sapling
  // index plus a master and one index block make 3.
  const std::pair<const char*, Counts> expected[] = {
      {"/TEST/TREE", {2, 0, 586, 2}},  // 588 pieces, one index block of three named
      {"/TEST/SAPL", {3, 0, 1, 1}},
      {"/TEST/SEED", {1, 0, 0, 0}},
      {"/TEST/EMPTY.TREE", {0, 0, 0, 1}},
      {"/TEST/FORKED", {2, 1, 601, 3}},  // data: sapling, piece 0 absent; resource: a tree
  };
  nlohmann::json doc = nlohmann::json::parse(run_prodisk({"--json", "CATALOG", s.path}).out);
  // The sizes must agree first: the loop below checks only entries that are listed and would not
  // notice a missing one.
  ASSERT_EQ(doc["entries"].size(), std::size(expected));
  for (const nlohmann::json& entry : doc["entries"]) {
    SCOPED_TRACE(entry["path"].get<std::string>());
    const Counts* want = nullptr;
    // The binding is a reference into `expected`, so the address taken here stays valid after the
    // loop; with a copy it would dangle.
    for (const auto& [path, counts] : expected) {
      if (entry["path"] == path) want = &counts;
    }
    // Has to stop the test, because the lines below read through the pointer.
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(entry["data_blocks"], want->data);
    EXPECT_EQ(entry["resource_blocks"], want->resource);
    EXPECT_EQ(entry["sparse_blocks"], want->sparse);
    EXPECT_EQ(entry["index_blocks"], want->index);
  }

  RunResult listing = run_prodisk({"CATALOG", s.path});
  EXPECT_EQ(listing.exit_code, 0);
  EXPECT_NE(listing.out.find("  TREE                TXT   $0000   300700   300700       0     2"
                             "    0    586     2     Tree   "),
            std::string::npos)
      << listing.out;
  RunResult dump = run_prodisk({"CATALOG", s.path, "-V"});
  EXPECT_NE(dump.out.find("  Data Block                 : 2\n"
                          "  Data Size                  : 300700\n"
                          "  Resource Block             : 0\n"
                          "  Resource Size              : 0\n"
                          "  Sparse Block               : 586\n"
                          "  Index Block                : 2\n"),
            std::string::npos);
  EXPECT_EQ(read_file(s.path), s.bytes);
}

// The summary gives the volume's total from its header, however many blocks the file holds: a
// 32 MB image file has one block more than a volume can count, a card dump many more.
TEST(CatalogCommand, SummaryGivesTheVolumesTotal) {
  struct Case {
    int total, image_blocks;
    const char* summary;
  };
  // The blocks in use are 2 boot blocks, 4 directory blocks and one bitmap block for every 4096
  // blocks begun. For 65535 that is 2 + 4 + 16 = 22, for 10240 it is 2 + 4 + 3 = 9, and for 280 it
  // is 2 + 4 + 1 = 7.
  for (const Case& c : {Case{65535, 65536, "Block : 65535     Free : 65513"},
                        Case{10240, 20480, "Block : 10240     Free : 10231"},
                        Case{280, 280, "Block : 280     Free : 273"}}) {
    SCOPED_TRACE(c.summary);
    VolumeSpec spec;
    spec.total_blocks = c.total;
    spec.image_blocks = c.image_blocks;
    Saved s;
    save(s, build_volume(spec), "big.hdv");
    RunResult r = run_prodisk({"CATALOG", s.path});
    EXPECT_NE(
        r.out.find("\n            " + std::string(c.summary) + "     File : 0     Directory : 0\n"),
        std::string::npos)
        << r.out;
    nlohmann::json doc = nlohmann::json::parse(run_prodisk({"--json", "CATALOG", s.path}).out);
    // JSON gives both numbers: `total_blocks` is the count in the header, `blocks` the length of
    // the image file.
    EXPECT_EQ(doc["volume"]["total_blocks"], c.total);
    EXPECT_EQ(doc["volume"]["blocks"], c.image_blocks);
  }
}

// CATALOG -V names the loader in the boot blocks, right after the rule, when it is a known one.
TEST(CatalogCommand, VerboseDumpNamesTheKnownBootBlocks) {
  // Taken from the program's own header, so the first and last cases follow any change to the
  // loader.
  const Bytes prodisk(kBootBlocks.begin(), kBootBlocks.end());
  struct Case {
    const char* what;
    Bytes boot;
    std::string line;
  };
  // An empty line means that no loader may be named. The second and third cases give just the
  // first bytes of a loader, which must be enough to name it. The last case gives the first 512
  // bytes of this loader and expects nothing, so its second block counts as well.
  const Case cases[] = {
      {"this loader", prodisk,
       "Boot Blocks  : prodisk (boots from a Disk II and from block devices)\n"},
      {"the loader of prodisk 1.4",
       {0x01, 0xd8, 0x86, 0xf9, 0x86, 0x43, 0x8a, 0x4a, 0x4a, 0x4a, 0x4a,
        0x09, 0xc0, 0x85, 0xf1, 0x8d, 0xb9, 0x09, 0xa0, 0x00, 0x84, 0xf0,
        0x88, 0xb1, 0xf0, 0xf0, 0x0a, 0xc9, 0xff, 0xf0, 0x06, 0x8d, 0xb8},
       "Boot Blocks  : prodisk 1.4 or earlier (boots from block devices only)\n"},
      {"ProDOS 8", {0x01, 0x38, 0xB0, 0x03, 0x4C}, "Boot Blocks  : ProDOS 8\n"},
      {"zeros", {}, ""},
      {"something else", pattern_bytes(1024), ""},
      {"this loader's block 0 alone", Bytes(prodisk.begin(), prodisk.begin() + 512), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeSpec spec;
    spec.name = "BOOT";
    BuiltVolume built = build_volume(spec);
    // min limits the first write to one block and lets the short cases pass fewer bytes than that.
    built.write_block(0,
                      Bytes(c.boot.begin(), c.boot.begin() + std::min<size_t>(512, c.boot.size())));
    // Without the test, the start of the range would lie past the end of a short case.
    if (c.boot.size() > 512) built.write_block(1, Bytes(c.boot.begin() + 512, c.boot.end()));
    TempDir dir;
    const std::filesystem::path image = dir / "boot.po";
    built.save_po(image);
    RunResult r = run_prodisk({"CATALOG", image.string(), "-V"});
    const std::string rule(70, '-');
    const size_t at = r.out.find(rule + "\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The text right behind the first rule, so the line must come there and not merely somewhere
    // in the dump.
    const std::string after = r.out.substr(at + rule.size() + 1);
    if (c.line.empty()) {
      EXPECT_EQ(r.out.find("Boot Blocks"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(after.substr(0, c.line.size()), c.line) << r.out;
    }
  }
}

// Damage of the catalog itself: names ProDOS does not allow, a header whose file count is not
// what its directory holds, a directory chain that links back into itself. Each is a finding,
// in the text report and in JSON, and --strict fails on it; sound volumes say nothing (above).
TEST(CheckCommand, ReportsTheDamageOfTheCatalog) {
  VolumeSpec spec;
  spec.total_blocks = 280;
  Item bad = file("AB", text_bytes("x"));
  // The entry is built as AB, but the name in the directory has a space, which ProDOS names cannot
  // have.
  bad.stored = "A B";
  spec.add(bad);
  Item counted = folder("SUB", {file("ONE", text_bytes("1")), file("TWO", text_bytes("2"))});
  // The header claims one file more than the two entries the folder holds.
  counted.header_file_count = 3;
  spec.add(counted);
  // Two blocks are needed so that the second can link back to the first.
  spec.add(folder("LOOP", {file("IN", text_bytes("in"))}).dir_blocks(2));
  BuiltVolume built = build_volume(spec);
  const std::vector<int> loop = built.at("/TEST/LOOP").dir_blocks;
  built.set_next_link(loop[1], static_cast<unsigned>(loop[0]));
  // This cuts the chain before blocks 4 and 5. The entries are still found, as the findings below
  // name them.
  built.set_next_link(3, 2);  // the volume directory: block 3 links back to block 2
  Saved s;
  save(s, built, "catalog.po");

  char loop_line[96];
  // The block numbers come from the built volume, so this line cannot be a constant like the
  // others.
  std::snprintf(loop_line, sizeof loop_line,
                "Folder /TEST/LOOP links block %04X back to block %04X",
                static_cast<unsigned>(loop[1]), static_cast<unsigned>(loop[0]));
  // The order is that of the report, and the text and JSON checks both rely on it: damage of the
  // directories comes first, then names, although the badly named file is the first entry of the
  // volume.
  const std::vector<std::string> findings = {
      "The volume directory links block 0003 back to block 0002",
      "Folder /TEST/SUB counts 3 files but holds 2",
      loop_line,
      "File /TEST/A B has a name ProDOS does not allow",
  };
  std::string lines;
  for (const std::string& f : findings) lines += "    => " + f + "\n";
  RunResult r = run_prodisk({"CHECKVOLUME", s.path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), check_line(s.path) + lines);
  RunResult strict = run_prodisk({"--strict", "-q", "CHECKVOLUME", s.path});
  EXPECT_EQ(strict.exit_code, 5);
  // With --strict and -q the same lines go to standard error, and the exit code is 5 where the
  // plain run gave 0.
  EXPECT_EQ(strict.err, lines);

  nlohmann::json doc = nlohmann::json::parse(run_prodisk({"--json", "CHECKVOLUME", s.path}).out);
  EXPECT_EQ(doc["sound"], false);
  // Stops the test on a different count, because the entries are read by index from here on.
  ASSERT_EQ(doc["problems"].size(), findings.size());
  const nlohmann::json& problems = doc["problems"];
  EXPECT_EQ(problems[0]["kind"], "directory_loop");
  EXPECT_EQ(problems[0]["block"], 3);
  EXPECT_EQ(problems[0]["next_block"], 2);
  EXPECT_EQ(problems[1]["kind"], "file_count");
  EXPECT_EQ(problems[1]["claimant"]["path"], "/TEST/SUB");
  EXPECT_EQ(problems[1]["file_count"], 3);
  EXPECT_EQ(problems[1]["entries"], 2);
  EXPECT_EQ(problems[2]["kind"], "directory_loop");
  EXPECT_EQ(problems[3]["kind"], "invalid_name");
  EXPECT_EQ(problems[3]["claimant"]["path"], "/TEST/A B");
  // Each message is the text line without its arrow and indentation; for the folder loop this is
  // also where its block numbers are checked.
  for (size_t k = 0; k < findings.size(); ++k) EXPECT_EQ(problems[k]["message"], findings[k]);

  // The volume's own name.
  VolumeSpec named;
  named.name = "MY DISK";
  // A second image, so that this finding stands alone and does not join the four above.
  Saved n;
  save(n, build_volume(named), "named.po");
  EXPECT_EQ(without_banner(run_prodisk({"CHECKVOLUME", n.path}).out),
            check_line(n.path) + "    => The volume name 'MY DISK' is not one ProDOS allows\n");
  EXPECT_EQ(read_file(s.path), s.bytes);
}

// A damaged volume whose names hold control bytes (ESC [ 2 J clears a terminal, $9B is the
// one-byte CSI) is listed, checked and extracted with those bytes shown escaped: no control
// byte reaches the terminal; the JSON document keeps its own escaping.
TEST(CatalogCommand, ControlBytesOfNamesAreShownEscaped) {
  VolumeSpec spec;
  spec.name = "V";
  Item clear = file("CLEAR", text_bytes("x"));
  clear.stored = "\x1B[2J";
  Item csi = folder("CSI", {file("IN", text_bytes("in"))});
  // The literal is split because a hex escape takes in every hex digit that follows: "\x9BB" would
  // be read as one value too large for a char.
  csi.stored =
      "A\x9B"
      "B";
  spec.add(clear).add(csi);
  Saved s;
  save(s, build_volume(spec), "ctl.po");
  auto no_control_bytes = [](const std::string& text) {
    for (char c : text) {
      // Where char is signed, 0x9B is negative and would fall outside the upper range below, so
      // the byte is converted first.
      const auto byte = static_cast<unsigned char>(c);
      // Newline is the only control byte let through; a tab would fail too. 0x80 to 0x9F are the
      // one-byte control codes, to which $9B belongs.
      if ((byte < 0x20 && c != '\n') || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
        return false;
      }
    }
    return true;
  };
  RunResult listing = run_prodisk({"CATALOG", s.path, "-V"});
  EXPECT_TRUE(no_control_bytes(listing.out));
  // The column is filled by the escaped length: the 7 characters shown and 13 spaces make the same
  // 20 columns as for other names.
  EXPECT_NE(listing.out.find("\n  \\x1B[2J             BIN   $0000"), std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find("\n  /A\\x9BB/\n"), std::string::npos);
  EXPECT_NE(listing.out.find("File Path                  : /V/A\\x9BB/IN\n"), std::string::npos);
  RunResult check = run_prodisk({"CHECKVOLUME", s.path, "-V"});
  EXPECT_TRUE(no_control_bytes(check.out));
  EXPECT_NE(check.out.find("    => File /V/\\x1B[2J has a name ProDOS does not allow\n"),
            std::string::npos)
      << check.out;
  // Extraction gets a folder of its own, apart from the image.
  TempDir out;
  RunResult extract = run_prodisk({"EXTRACTVOLUME", s.path, out.path().string()});
  EXPECT_TRUE(no_control_bytes(extract.out));
  EXPECT_NE(extract.out.find("      + Extract Folder : /V/A\\x9BB\n"), std::string::npos);

  RunResult json = run_prodisk({"--json", "CATALOG", s.path});
  // Here the escape belongs to JSON, so a parser gets the real ESC byte back, while the text
  // outputs show a backslash and digits.
  EXPECT_NE(json.out.find("\"stored_name\":\"\\u001b[2J\""), std::string::npos) << json.out;
  EXPECT_EQ(read_file(s.path), s.bytes);
}

}  // namespace
}  // namespace prodisk::test
