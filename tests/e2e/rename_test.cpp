// RENAMEFILE, RENAMEFOLDER and RENAMEVOLUME on the real binary: only names, flags words and
// (for the volume) its modification stamp change; refusals leave the image identical.
#include <gtest/gtest.h>

#include <ctime>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

// Runs the three rename commands on disk images built from one small volume, then compares the
// printed text and the raw bytes before and after. sample() describes that volume, TEST, holding
// three tiny files and two folders; the mixed-case Other and the nested INNER serve the no-op and
// no-clash cases. Where a test needs exact offsets, it takes the directory block, entry offset and
// key block from the built volume, wraps that volume in a Disk, and runs the command. Successful
// renames are checked by the set of changed blocks, then byte by byte, and refusals by an
// untouched image.
VolumeSpec sample() {
  VolumeSpec spec;
  spec.add(file("MAIN.S", text_bytes("main")))
      .add(file("LONGNAME.TXT", text_bytes("long")))
      .add(file("B", text_bytes("b")))
      .add(folder("DIR", {file("INNER", text_bytes("i")), folder("SUB")}))
      .add(folder("Other"));
  return spec;
}

// A file's name lives solely in its directory entry, so one block may change. The volume is
// rebuilt for each case, which keeps the flags of one rename from showing up in the next.
TEST(RenameFile, WritesNameLengthAndFlagsWordInTheEntryOnly) {
  struct Case {
    std::string new_name;
    uint16_t flags;
  };
  // Bit 15 marks the flags word as valid, and the bits from 14 downwards stand for the characters
  // in order, set where the letter is lower case. Main.S gives 1 0111 00, which is 0xB800; main.s
  // gives 1 1111 01, which is 0xFA00, the dot counting as a clear bit. An all-capitals name still
  // gets 0x8000.
  const Case cases[] = {{"Main.S", 0xB800}, {"main.s", 0xFA00}, {"TEXT.S", 0x8000}, {"a", 0xC000}};
  for (const Case& c : cases) {
    BuiltVolume built = build_volume(sample());
    const Placed& entry = built.at("/TEST/MAIN.S");
    Disk disk(built);
    RunResult r = disk.run("RENAMEFILE", {"/TEST/MAIN.S", c.new_name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), "  - Rename file '/TEST/MAIN.S' as '" + c.new_name + "' :\n");
    EXPECT_EQ(disk.changed_blocks(), std::set<int>{entry.dir_block}) << c.new_name;
    Bytes before = entry_bytes(disk.before(), entry.dir_block, entry.entry_offset);
    Bytes after = entry_bytes(disk.now(), entry.dir_block, entry.entry_offset);
    // The entry stores capitals whatever was typed; the typed case survives in the flags word and
    // in the printed line.
    std::string upper = raw::Volume::upper(c.new_name);
    // The high nibble is the storage type, 1 for a file of a single data block, and must survive
    // the rename. The low nibble is the name length, so MAIN.S gives 0x16.
    EXPECT_EQ(after[0], 0x10 | upper.size()) << c.new_name;
    EXPECT_EQ(std::string(after.begin() + 1, after.begin() + 1 + upper.size()), upper);
    EXPECT_EQ(after[28] | (after[29] << 8), c.flags) << c.new_name;
    // Everything else, dates included, is as it was; so is the rest of the name field.
    for (size_t at = 1 + upper.size(); at < 39; ++at) {
      // Bytes 28 and 29 hold the flags word, low byte first, already checked above. An entry is 39
      // bytes long, so the loop ends at its last byte.
      if (at != 28 && at != 29) {
        EXPECT_EQ(after[at], before[at]) << c.new_name << " byte " << at;
      }
    }
    expect_sound(disk);
  }
}

TEST(RenameFile, ShorterNameKeepsTheOldBytesBehindTheLength) {
  BuiltVolume built = build_volume(sample());
  const Placed& entry = built.at("/TEST/LONGNAME.TXT");
  Disk disk(built);
  RunResult r = disk.run("RENAMEFILE", {"/TEST/LONGNAME.TXT", "A"});
  EXPECT_EQ(without_banner(r.out), "  - Rename file '/TEST/LONGNAME.TXT' as 'A' :\n");
  Bytes after = entry_bytes(disk.now(), entry.dir_block, entry.entry_offset);
  EXPECT_EQ(after[0], 0x11);
  // The name field is 15 bytes wide. Writing A replaces just the L of LONGNAME.TXT, and the length
  // nibble hides the rest. The explicit count of 15 is needed because the literal contains zero
  // bytes that would otherwise end the string.
  EXPECT_EQ(std::string(after.begin() + 1, after.begin() + 16),
            std::string("AONGNAME.TXT\0\0\0", 15));
  EXPECT_TRUE(disk.volume().find("/TEST/A").has_value());
  expect_sound(disk);
}

// A folder's name is stored twice, in the parent's entry and in the header of its own key block.
// Both copies must change together, or the directory would disagree with itself.
TEST(RenameFolder, ChangesTheEntryAndTheHeaderOfItsKeyBlock) {
  BuiltVolume built = build_volume(sample());
  const Placed& dir = built.at("/TEST/DIR");
  Disk disk(built);
  RunResult r = disk.run("RENAMEFOLDER", {"/TEST/DIR", "Sources"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Rename folder '/TEST/DIR' as 'Sources' :\n");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(disk.changed_blocks(), (std::set<int>{dir.dir_block, dir.key_block}));
  Bytes after = disk.now();
  Bytes entry = entry_bytes(after, dir.dir_block, dir.entry_offset);
  // Storage type 0xD marks a subdirectory entry and 0xE, below, a subdirectory header; both carry
  // the length 7 of SOURCES.
  EXPECT_EQ(entry[0], 0xD7);
  EXPECT_EQ(std::string(entry.begin() + 1, entry.begin() + 8), "SOURCES");
  EXPECT_EQ(entry[28] | (entry[29] << 8), 0xBF00);
  // The header follows the two 2-byte block links, so each field sits 4 bytes further on than in
  // an entry: name at 5, flags at 32.
  const uint8_t* key = after.data() + static_cast<size_t>(dir.key_block) * 512;
  EXPECT_EQ(key[4], 0xE7);
  EXPECT_EQ(std::string(key + 5, key + 12), "SOURCES");
  EXPECT_EQ(key[32] | (key[33] << 8), 0xBF00);
  EXPECT_TRUE(disk.volume().find("/TEST/SOURCES/INNER").has_value());
  expect_sound(disk);
}

TEST(RenameVolume, WritesNameFlagsAndModificationStampInBlock2) {
  Disk disk(build_volume(sample()));
  // The clock is read on both sides of the run because the minute may turn while the command
  // works; a stamp matching either reading is accepted.
  std::time_t start = std::time(nullptr);
  RunResult r = disk.run("RENAMEVOLUME", {"Archive"});
  std::time_t end = std::time(nullptr);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Rename volume 'TEST' as 'Archive' :\n");
  EXPECT_EQ(disk.changed_blocks(), std::set<int>{2});
  Bytes after = disk.now();
  // Storage type 0xF marks the volume header, again with length 7.
  EXPECT_EQ(after[2 * 512 + 4], 0xF7);
  EXPECT_EQ(std::string(after.begin() + 2 * 512 + 5, after.begin() + 2 * 512 + 12), "ARCHIVE");
  // The volume header keeps its flags word at block offset 26, not at 32 as in a folder's header.
  // Archive has one capital and six small letters, giving 1 0111111, or 0xBF00.
  EXPECT_EQ(le16(after, 2, 26), 0xBF00u);
  // The stamp is the local time of the run (to the minute).
  auto stamp = [](std::time_t t) {
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections below.
    std::tm local{};
    localtime_r(&t, &local);
    return std::make_pair(prodos_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                          prodos_time(local.tm_hour, local.tm_min));
  };
  auto written = std::make_pair(static_cast<uint16_t>(le16(after, 2, 22)),
                                static_cast<uint16_t>(le16(after, 2, 24)));
  EXPECT_TRUE(written == stamp(start) || written == stamp(end));
  expect_sound(disk);

  // The new name is the volume's name from now on.
  RunResult next = disk.run("DELETEFILE", {"/archive/B"});
  EXPECT_EQ(without_banner(next.out), "  - Delete file '/archive/B' :\n");
}

// The match must include letter case, since a change of case alone still rewrites the flags word.
// For the volume, the modification stamp stays as it was too.
TEST(Rename, SameNameCaseIncludedWritesNothing) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {"RENAMEFILE", {"/TEST/MAIN.S", "MAIN.S"}, "  - Rename file '/TEST/MAIN.S' as 'MAIN.S' :\n"},
      {"RENAMEFOLDER", {"/TEST/Other", "Other"}, "  - Rename folder '/TEST/Other' as 'Other' :\n"},
      {"RENAMEVOLUME", {"TEST"}, "  - Rename volume 'TEST' as 'TEST' :\n"},
  };
  for (const Case& c : cases) {
    Disk disk(build_volume(sample()));
    RunResult r = disk.run(c.command, c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), c.line);
    expect_untouched(disk);
  }
}

TEST(Rename, RefusalsWriteNothing) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string output;
  };
  // ABCDEFGHIJKLMNOP has 16 letters, one more than the name field holds. In the clash cases the
  // message quotes the existing entry in capitals, so typing b reports 'B'.
  const Case cases[] = {
      // Names the name rule refuses.
      {"RENAMEFILE",
       {"/TEST/B", "ABCDEFGHIJKLMNOP"},
       "  - Rename file '/TEST/B' as 'ABCDEFGHIJKLMNOP' :\n"
       "  Error : Invalid Prodos name 'ABCDEFGHIJKLMNOP'.\n"},
      {"RENAMEFILE",
       {"/TEST/B", "1ABC"},
       "  - Rename file '/TEST/B' as '1ABC' :\n  Error : Invalid Prodos name '1ABC'.\n"},
      {"RENAMEFILE",
       {"/TEST/B", ".ABC"},
       "  - Rename file '/TEST/B' as '.ABC' :\n  Error : Invalid Prodos name '.ABC'.\n"},
      {"RENAMEFOLDER",
       {"/TEST/DIR", "A-B"},
       "  - Rename folder '/TEST/DIR' as 'A-B' :\n  Error : Invalid Prodos name 'A-B'.\n"},
      {"RENAMEVOLUME",
       {"A B"},
       "  - Rename volume 'TEST' as 'A B' :\n  Error : Invalid Prodos name 'A B'.\n"},
      // The path is checked before the name: only the path messages.
      {"RENAMEFILE",
       {"/TEST/NOPE", "1ABC"},
       "  - Rename file '/TEST/NOPE' as '1ABC' :\n"
       "  Error : Can't get file from Image, File not found.\n"
       "  Error : Invalid Prodos File path '/TEST/NOPE'.\n"},
      {"RENAMEFOLDER",
       {"/TEST/NOPE", "1ABC"},
       "  - Rename folder '/TEST/NOPE' as '1ABC' :\n"
       "  Error : Invalid Prodos Folder path '/TEST/NOPE'.\n"},
      {"RENAMEFOLDER",
       {"/TEST/B", "C"},
       "  - Rename folder '/TEST/B' as 'C' :\n  Error : Invalid Prodos Folder path '/TEST/B'.\n"},
      // Names another entry of the same directory already has, letter case ignored.
      {"RENAMEFILE",
       {"/TEST/MAIN.S", "b"},
       "  - Rename file '/TEST/MAIN.S' as 'b' :\n"
       "  Error : Invalid target location. A file already exist with the same name 'B'.\n"},
      {"RENAMEFILE",
       {"/TEST/MAIN.S", "Dir"},
       "  - Rename file '/TEST/MAIN.S' as 'Dir' :\n"
       "  Error : Invalid target location. A folder already exist with the same name 'DIR'.\n"},
      {"RENAMEFOLDER",
       {"/TEST/DIR", "main.s"},
       "  - Rename folder '/TEST/DIR' as 'main.s' :\n"
       "  Error : Invalid target location. A file already exist with the same name 'MAIN.S'.\n"},
      {"RENAMEFOLDER",
       {"/TEST/DIR", "OTHER"},
       "  - Rename folder '/TEST/DIR' as 'OTHER' :\n"
       "  Error : Invalid target location. A folder already exist with the same name 'OTHER'.\n"},
  };
  for (const Case& c : cases) {
    Disk disk(build_volume(sample()));
    RunResult r = disk.run(c.command, c.args);
    // A refusal still exits with 0, so the printed error and the unchanged image are what tell it
    // from a success.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), c.output);
    expect_untouched(disk);
  }
}

// The clash check must skip the entry being renamed and look no further than its own directory.
// Both renames run on the same disk, so the block count is taken before the second one.
TEST(Rename, OwnNameInAnotherCaseAndNamesElsewhereAreNoClash) {
  Disk disk(build_volume(sample()));
  // Only the entry itself has the name MAIN.S.
  RunResult r = disk.run("RENAMEFILE", {"/TEST/MAIN.S", "Main.s"});
  EXPECT_EQ(without_banner(r.out), "  - Rename file '/TEST/MAIN.S' as 'Main.s' :\n");
  EXPECT_EQ(disk.changed_blocks().size(), 1u);
  // INNER lives in another directory: B may take its name.
  r = disk.run("RENAMEFILE", {"/TEST/B", "INNER"});
  EXPECT_EQ(without_banner(r.out), "  - Rename file '/TEST/B' as 'INNER' :\n");
  EXPECT_TRUE(disk.volume().find("/TEST/INNER").has_value());
  expect_sound(disk);
}

}  // namespace
}  // namespace prodisk::test
