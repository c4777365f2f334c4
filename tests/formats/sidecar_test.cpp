/*
 * Checks the text lines that keep a file's type, access and folder information in a sidecar, from
 * a single line up to the file on disk. A FileData is formatted into a `name=Key(value),...` line,
 * texts are split into lines and joined again, and values are looked up and applied back onto a
 * record. Later tests update and read sidecars in temporary directories and hold the batched
 * writers and readers to the results of the one-shot functions. The expected lines are spelled out
 * here without the formatter under test, so a mistake in it cannot cancel itself out.
 */
#include "formats/sidecar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace prodisk {
namespace {

using test::host_text;
using test::read_text;
using test::TempDir;
using test::write_text;

// Two hex digits a byte: 36 zeros stand for the 18 bytes of one folder information block.
const std::string kZeros36(36, '0');

// A file of the volume as extraction describes it.
FileData make_entry(std::string name, uint8_t type, uint16_t aux, uint8_t access = 0xE3) {
  // The version fields and both folder blocks keep FileData's defaults, which the tests expect to
  // print as zeros.
  FileData entry;
  entry.file_name_case = std::move(name);
  entry.file_type = type;
  entry.file_aux_type = aux;
  entry.access = access;
  return entry;
}

// `record` (its finder information) with the name and attributes of `entry`.
FileData described(const FileData& entry, FileData record) {
  // `record` is a copy, and its folder blocks are the part not overwritten. A caller that passes
  // the previous result back in therefore carries those blocks from one file to the next.
  record.file_name_case = entry.file_name_case;
  record.file_type = entry.file_type;
  record.file_aux_type = entry.file_aux_type;
  record.version_created = entry.version_created;
  record.min_version = entry.min_version;
  record.access = entry.access;
  return record;
}

// The values are pasted in as text, not converted from numbers, so a test can also build a
// malformed line, such as one with the two-digit aux type "12".
std::string zero_line(const std::string& name, const std::string& type, const std::string& aux,
                      const std::string& access = "E3") {
  return name + "=Type(" + type + "),AuxType(" + aux +
         "),VersionCreate(00),MinVersion(00),Access(" + access + "),FolderInfo1(" + kZeros36 +
         "),FolderInfo2(" + kZeros36 + ")";
}

// What a record holds before a lookup, to show which fields a line leaves alone.
FileData marked_record() {
  // The values are non-zero and differ from field to field, so a field left alone can be told from
  // one that was set to zero or given its neighbour's value.
  FileData record;
  record.file_type = 0x11;
  record.file_aux_type = 0x2222;
  record.version_created = 0x33;
  record.min_version = 0x44;
  record.access = 0x55;
  record.folder_info1.fill(0x66);
  record.folder_info2.fill(0x77);
  return record;
}

TEST(SidecarFormat, LineHoldsEveryAttributeInUpperCaseHex) {
  FileData hello = make_entry("Hello", 0x04, 0x0000);
  FileData record;
  record = described(hello, record);
  EXPECT_EQ(format_file_information(described(hello, record)),
            "Hello=Type(04),AuxType(0000),VersionCreate(00),MinVersion(00),Access(E3),"
            "FolderInfo1(000000000000000000000000000000000000),"
            "FolderInfo2(000000000000000000000000000000000000)");

  FileData pic = make_entry("Pic.Of.Me", 0xC1, 0xAB02, 0x21);
  pic.version_created = 0x0A;
  pic.min_version = 0xF0;
  // The bytes within a block all differ, so a swapped or shifted byte shows up in the text. The
  // first block runs 00, 0F, 1E up to 17 * 0x0F = FF and the second FF down to EE; 0F also shows
  // that a leading zero is printed.
  for (size_t i = 0; i < 18; ++i) {
    record.folder_info1[i] = static_cast<uint8_t>(i * 0x0F);
    record.folder_info2[i] = static_cast<uint8_t>(0xFF - i);
  }
  const std::string line = format_file_information(described(pic, record));
  EXPECT_EQ(line,
            "Pic.Of.Me=Type(C1),AuxType(AB02),VersionCreate(0A),MinVersion(F0),Access(21),"
            "FolderInfo1(000F1E2D3C4B5A69788796A5B4C3D2E1F0FF),"
            "FolderInfo2(FFFEFDFCFBFAF9F8F7F6F5F4F3F2F1F0EFEE)");

  // The reader takes every value of a written line back.
  FileData back = marked_record();
  apply_information_line(line, back);
  EXPECT_EQ(back.file_type, 0xC1);
  EXPECT_EQ(back.file_aux_type, 0xAB02);
  EXPECT_EQ(back.version_created, 0x0A);
  EXPECT_EQ(back.min_version, 0xF0);
  EXPECT_EQ(back.access, 0x21);
  EXPECT_EQ(back.folder_info1, record.folder_info1);
  EXPECT_EQ(back.folder_info2, record.folder_info2);

  // A 15-character name gives the longest line, 182 characters.
  FileData longest = make_entry("ABCDEFGHIJKLMNO", 0, 0);
  // Values have a fixed number of digits, so the length varies with the name alone: 167 characters
  // from the "=" on, plus 15 for the name. That is far below the 1022 characters at which
  // split_text_lines cuts a line.
  EXPECT_EQ(format_file_information(described(longest, record)).size(), 182u);
}

// Duplicates are judged on the whole line without regard to case, not on the name: "a=1" and "A=2"
// both stay. Replacing an older line for the same name is the work of update_file_information.
TEST(SidecarFormat, SplitTextLinesKeepsOneCopyOfEachNonEmptyLine) {
  const std::string long_line(1500, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
  };
  // A piece holds at most 1022 characters, so 1023 give 1022 + 1 and 1500 give 1022 + 478. A NUL
  // discards the rest of its line, "cd" in the example. That text is built with an explicit length
  // of 9, because the literal would otherwise end at its NUL.
  const Case cases[] = {
      {"empty text", "", {}},
      {"empty lines", "\n\n\n", {}},
      {"last line without line end", "a=1\nb=2", {"a=1", "b=2"}},
      {"one-character last line", "a=1\nb", {"a=1"}},
      {"one-character line with line end", "b\n", {"b"}},
      {"case duplicates keep the first",
       "Hello=1\nother\nHELLO=1\nhello=1\n",
       {"Hello=1", "other"}},
      {"same key, different values", "a=1\nA=2\n", {"a=1", "A=2"}},
      {"carriage return stays", "a=1\r\n", {"a=1\r"}},
      {"a NUL ends the piece", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
      {"line of 1021 characters", std::string(1021, 'y') + "\n", {std::string(1021, 'y')}},
      {"line of 1022 characters", std::string(1022, 'y') + "\n", {std::string(1022, 'y')}},
      {"line of 1023 characters", std::string(1023, 'y') + "\n", {std::string(1022, 'y'), "y"}},
      {"line of 1024 characters", std::string(1022, 'y') + "ab\n", {std::string(1022, 'y'), "ab"}},
      {"1500 characters cut in two",
       long_line + "\n",
       {std::string(1022, 'x'), std::string(478, 'x')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_text_lines(c.text), c.expected) << c.what;
  }
  // The last line gets a line feed too. Without it a one-character last line would be lost on the
  // next split, as the "one-character last line" case shows.
  EXPECT_EQ(join_text_lines({"a=1", "b=2"}), "a=1\nb=2\n");
  EXPECT_EQ(join_text_lines({}), "");
}

// A key counts when "(" follows it directly and it does not start the line; its case does not
// matter. The value then runs to the next ")", whatever lies between, which is how "04,Access(E3"
// comes about.
TEST(SidecarFormat, GetInformationValue) {
  const std::string line = zero_line("Hello", "04", "12AB");
  struct Case {
    std::string line;
    std::string key;
    std::string expected;
  };
  // An absent key, a value with no ")" and an empty value all give the same empty string, so the
  // result alone does not tell them apart.
  const Case cases[] = {
      {line, "Type", "04"},  // not the "Type" inside "AuxType"
      {line, "AuxType", "12AB"},
      {line, "auxtype", "12AB"},
      {line, "FolderInfo2", kZeros36},
      {line, "Hello", ""},  // the name before "=" is never a key
      {line, "Size", ""},
      {"Type(04)=Type(05)", "Type", "05"},  // position 0 never counts
      {"A=Type(04", "Type", ""},            // no ")"
      {"A=Type(04,Access(E3)", "Type", "04,Access(E3"},
      {"A=Type(),Access(E3)", "Type", ""},
      {"A=Type(", "Type", ""},
      {"=Type", "Type", ""},  // too short to hold "(" after the key
      {"A=Types(1),Type(2)", "Type", "2"},
      {"A=Type (1)", "Type", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_information_value(c.line, c.key), c.expected) << c.line << " / " << c.key;
  }
}

std::string repeat(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// A value of the wrong form leaves its field unchanged and spoils the line; a key that is not
// there leaves its field unchanged and does not.
TEST(SidecarFormat, ValuesOfTheWrongFormLeaveTheirFieldUnchanged) {
  const std::string ab = repeat("AB", 18);  // 0xAB x 18
  const std::string cd = repeat("cD", 18);  // 0xCD x 18, digits in either case
  // Access is written with a lower-case "c3" here, so the two folder cases built on this head also
  // cover small hex digits in a short value.
  const std::string head = "X=Type(04),AuxType(2000),VersionCreate(01),MinVersion(02),Access(c3),";
  FileData all_set = marked_record();
  all_set.file_type = 0x04;
  all_set.file_aux_type = 0x2000;
  all_set.version_created = 0x01;
  all_set.min_version = 0x02;
  all_set.access = 0xC3;
  all_set.folder_info1.fill(0xAB);
  all_set.folder_info2.fill(0xCD);
  // all_set with some fields back at their marked values.
  auto keeping = [&](auto change) {
    FileData record = all_set;
    change(record);
    return record;
  };
  struct Case {
    const char* what;
    std::string line;
    FileData expected;
    // Cases that spoil their line leave this out; those expected to return true say so.
    bool valid = false;
  };
  // Wrong lengths are refused, not cut or padded: 34 and 38 digits both leave the block as it was.
  // The "XB" case has the right 36 digits and one bad pair, and none of its 17 good bytes may
  // reach the record.
  const Case cases[] = {
      {"every value", head + "FolderInfo1(" + ab + "),FolderInfo2(" + cd + ")", all_set, true},
      {"two-digit aux type",
       "X=Type(04),AuxType(12),VersionCreate(01),MinVersion(02),Access(C3),FolderInfo1(" + ab +
           "),FolderInfo2(" + cd + ")",
       keeping([](FileData& r) { r.file_aux_type = 0x2222; })},
      {"34-digit folder info",
       head + "FolderInfo1(" + repeat("AB", 17) + "),FolderInfo2(" + cd + ")",
       keeping([](FileData& r) { r.folder_info1.fill(0x66); })},
      {"38-digit folder info", head + "FolderInfo1(" + ab + "00),FolderInfo2(" + cd + ")",
       keeping([](FileData& r) { r.folder_info1.fill(0x66); })},
      {"no closing parenthesis", head + "FolderInfo1(" + ab + "),FolderInfo2(" + cd,
       keeping([](FileData& r) { r.folder_info2.fill(0x77); })},
      {"one bad pair spoils the block",
       head + "FolderInfo1(" + repeat("AB", 17) + "XB),FolderInfo2(" + cd + ")",
       keeping([](FileData& r) { r.folder_info1.fill(0x66); })},
      {"not hexadecimal", "X=Type(0G),AuxType(20 0),Access(+3),VersionCreate(01),MinVersion(02)",
       keeping([](FileData& r) {
         // "0G" starts with a good digit, "20 0" has the right length and "+3" is something
         // strtoul would accept, yet all three are refused. VersionCreate and MinVersion come
         // after them in the line and are still applied. The folder blocks keep their marks
         // because their keys are absent.
         r.file_type = 0x11;
         r.file_aux_type = 0x2222;
         r.access = 0x55;
         r.folder_info1.fill(0x66);
         r.folder_info2.fill(0x77);
       })},
      {"keys missing, in another order and case", "X=access(C3),TYPE(04),AUXTYPE(2000)",
       keeping([](FileData& r) {
         r.version_created = 0x33;
         r.min_version = 0x44;
         r.folder_info1.fill(0x66);
         r.folder_info2.fill(0x77);
       }),
       true},
      {"an empty value", "X=Type(),AuxType(2000),Access(C3),VersionCreate(01),MinVersion(02)",
       keeping([](FileData& r) {
         // Type() is present but empty, which spoils the line, while the absent folder keys do
         // not. get_information_value returns an empty string for both, so the distinction has to
         // be made apart from its result.
         r.file_type = 0x11;
         r.folder_info1.fill(0x66);
         r.folder_info2.fill(0x77);
       })},
  };
  for (const Case& c : cases) {
    FileData record = marked_record();
    // The return value and the fields are checked separately, because a spoiled line still sets
    // the fields whose values are well formed.
    EXPECT_EQ(apply_information_line(c.line, record), c.valid) << c.what;
    EXPECT_EQ(record.file_type, c.expected.file_type) << c.what;
    EXPECT_EQ(record.file_aux_type, c.expected.file_aux_type) << c.what;
    EXPECT_EQ(record.version_created, c.expected.version_created) << c.what;
    EXPECT_EQ(record.min_version, c.expected.min_version) << c.what;
    EXPECT_EQ(record.access, c.expected.access) << c.what;
    EXPECT_EQ(record.folder_info1, c.expected.folder_info1) << c.what;
    EXPECT_EQ(record.folder_info2, c.expected.folder_info2) << c.what;
  }
}

TEST(SidecarFile, UpdatesKeepOtherFilesInOrderAndPutThisFileLast) {
  TempDir dir;
  const std::string path = (dir / "_FileInformation.txt").string();
  FileData hello = make_entry("Hello", 0x04, 0x0000);
  FileData pic = make_entry("Pic", 0xC1, 0x0002);
  FileData record;

  record = described(hello, record);
  update_file_information(path, record);
  EXPECT_EQ(read_text(path), host_text(zero_line("Hello", "04", "0000") + "\n"));

  record = described(pic, record);
  update_file_information(path, record);
  EXPECT_EQ(read_text(path), host_text(zero_line("Hello", "04", "0000") + "\n" +
                                       zero_line("Pic", "C1", "0002") + "\n"));

  // Extracting Hello again replaces its line and moves it after Pic.
  hello.file_aux_type = 0x1234;
  record = described(hello, record);
  update_file_information(path, record);
  EXPECT_EQ(read_text(path), host_text(zero_line("Pic", "C1", "0002") + "\n" +
                                       zero_line("Hello", "04", "1234") + "\n"));
}

TEST(SidecarFile, UpdateDropsLinesWithoutEqualsDuplicatesAndOtherCasesOfTheName) {
  TempDir dir;
  const std::string path = (dir / "_FileInformation.txt").string();
  // "OTHER=TYPE(01)" goes as a case twin of the whole line "Other=Type(01)". "hello" and "HELLO"
  // have different values but both name the updated file, so both go. The last line has no line
  // feed and is kept, being longer than one character.
  write_text(path,
             "a note without an equals sign\n"
             "\n"
             "hello=Type(06)\n"
             "Other=Type(01)\n"
             "\n"
             "OTHER=TYPE(01)\n"
             "HELLO=Type(07)\n"
             "Third=Type(02)");
  FileData hello = make_entry("Hello", 0x04, 0x0000);
  FileData record;
  record = described(hello, record);
  update_file_information(path, record);
  EXPECT_EQ(read_text(path), host_text("Other=Type(01)\nThird=Type(02)\n" +
                                       zero_line("Hello", "04", "0000") + "\n"));
}

TEST(SidecarFile, ReadFileInformationFindsTheFirstLineIgnoringCase) {
  TempDir dir;
  const std::string path = (dir / "_FileInformation.txt").string();
  // The first line ends in the name but has no "=", so it must not match. The two lines for Hello
  // differ in type, 04 and 06, which shows which one was taken.
  write_text(path, "no equals here Hello\n" + zero_line("hello", "04", "12", "C3") + "\n" +
                       zero_line("HELLO", "06", "2000") + "\n" + zero_line("Other", "FF", "0000") +
                       "\n");

  // The first line is taken, and its AuxType(12) has two digits: 2, the line given back.
  FileData record = marked_record();
  std::string invalid;
  EXPECT_EQ(read_file_information(path, "HELLO", record, &invalid), 2);
  EXPECT_EQ(invalid, zero_line("hello", "04", "12", "C3"));
  EXPECT_EQ(record.file_type, 0x04);
  EXPECT_EQ(record.file_aux_type, 0x2222);
  EXPECT_EQ(record.access, 0xC3);
  // The line holds VersionCreate(00), so the mark 0x33 gives way to a real zero: a zero value is
  // applied, not treated as absent.
  EXPECT_EQ(record.version_created, 0x00);
  EXPECT_EQ(record.folder_info1, (std::array<uint8_t, 18>{}));
  FileData other = marked_record();
  // The pointer for the invalid line may be left out. A result of 1 means a line was found and
  // none of its values was malformed.
  EXPECT_EQ(read_file_information(path, "other", other), 1);
  EXPECT_EQ(other.file_type, 0xFF);

  // The reader object must answer the same lookup as the function did, including the 2 for a line
  // that is only partly usable.
  const SidecarReader reader(path);
  FileData batched = marked_record();
  EXPECT_EQ(reader.read_file_information("HELLO", batched), 2);
  EXPECT_EQ(batched.file_type, record.file_type);
  EXPECT_EQ(batched.access, record.access);
  EXPECT_EQ(batched.file_aux_type, record.file_aux_type);

  // No line for the name, or no sidecar at all: 0 and the record untouched.
  for (const std::string& missing_path :
       {path, (dir / "nothing.txt").string(), dir.path().string()}) {
    // Names match whole: "Hell" is a prefix of a name in the file and "Hello2" an extension of
    // one. The third name is the full text of the line without "=", and the empty name must not
    // match that line either. The paths cover an existing sidecar, an absent file and a directory.
    for (const char* name : {"Hell", "Hello2", "no equals here Hello", ""}) {
      FileData untouched = marked_record();
      EXPECT_EQ(read_file_information(missing_path, name, untouched), 0) << name;
      EXPECT_EQ(SidecarReader(missing_path).read_file_information(name, untouched), 0) << name;
      EXPECT_EQ(untouched.file_type, 0x11);
      EXPECT_EQ(untouched.access, 0x55);
      EXPECT_EQ(untouched.folder_info1[0], 0x66);
    }
  }
  // An absent file and an empty one are different results: no value at all against an empty list.
  EXPECT_FALSE(read_text_lines((dir / "nothing.txt").string()).has_value());
  write_text(dir / "empty.txt", "");
  EXPECT_EQ(read_text_lines((dir / "empty.txt").string()), std::vector<std::string>{});
}

TEST(SidecarFormat, LinesReadBackUnchangedOnceWritten) {
  // A written line list reads back as itself: the batched writer relies on this. Random texts
  // made of few distinct characters, so that line feeds, NULs, case twins and long pieces come
  // up often.
  std::mt19937 random(7);
  // The line feed is listed twice to double its chance. This is a plain char array with no
  // terminator, so `sizeof` is exactly the number of choices, 10.
  const char alphabet[] = {'a', 'A', '=', '\n', '\n', '\0', '(', ')', '\r', 'x'};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const size_t length = random() % 3000;
    const size_t run = 1 + random() % 1200;  // long runs without a line feed
    for (size_t i = 0; i < length; ++i) {
      char c = alphabet[random() % sizeof alphabet];
      // Line feeds survive only at multiples of `run`. With a run of 1100 they can stand at 0,
      // 1100 and 2200 alone, which leaves stretches longer than the 1022-character limit.
      if (i % run != 0 && c == '\n') c = 'a';
      text += c;
    }
    const std::vector<std::string> lines = split_text_lines(text);
    ASSERT_EQ(split_text_lines(join_text_lines(lines)), lines) << "round " << round;
    for (const std::string& line : lines) {
      FileData record;
      apply_information_line(line, record);  // must not reach outside the line
      get_information_value(line, "a");
    }
  }
}

// One step of a scripted extraction: a file name and the attributes that its line gets.
struct Step {
  std::string name;
  // The aux type is not part of a step: it is taken from the step's index, so extracting the same
  // name twice gives two different lines.
  uint8_t type;
};

// The batched writer must leave exactly the bytes that one update_file_information per file
// leaves, starting from the same (messy) sidecar.
void expect_batch_equals_one_shot(const std::string& start, const std::vector<Step>& steps) {
  TempDir one_dir, batch_dir;
  const std::string one = (one_dir / "_FileInformation.txt").string();
  const std::string batch = (batch_dir / "_FileInformation.txt").string();
  // An empty start means that no sidecar exists, not that there is an empty one; the check before
  // the flush below relies on this.
  if (!start.empty()) {
    write_text(one, start);
    write_text(batch, start);
  }
  SidecarWriter writer(batch);
  FileData record;
  for (size_t i = 0; i < steps.size(); ++i) {
    FileData entry = make_entry(steps[i].name, steps[i].type, static_cast<uint16_t>(i));
    record = described(entry, record);
    // One byte changes per step and the others carry over through `record`. Step 20 writes 20 into
    // byte 2, which step 2 had set to 2, so stale folder information in either writer would show.
    record.folder_info1[i % 18] = static_cast<uint8_t>(i);
    update_file_information(one, record);
    writer.update(record);
    // Comparing after each step names the first one that differs. A failed ASSERT leaves this
    // helper only; the calling test goes on with its next case.
    ASSERT_EQ(host_text(join_text_lines(writer.lines())), read_text(one)) << "after step " << i;
  }
  // Nothing is written before the flush.
  if (start.empty()) {
    EXPECT_FALSE(std::filesystem::exists(batch));
  } else {
    EXPECT_EQ(read_text(batch), start);
  }
  // The writer has changes waiting here, and 0 reports that writing them succeeded.
  EXPECT_EQ(writer.flush(), 0);
  EXPECT_EQ(read_text(batch), read_text(one));
}

TEST(SidecarWriter, GivesTheBytesOfOneUpdatePerFile) {
  // Holds a line without "=", three case twins, a carriage return and a last line without line
  // feed. The 1500 q's are cut at 1022, so "=long" ends up in a second piece behind 478 q's; the
  // 1030 k's become two pieces without "=".
  const std::string messy = "note\n\nb=Type(01)\nB=TYPE(01)\nb=type(01)\n" +
                            std::string(1500, 'q') + "=long\n" + std::string(1030, 'k') +
                            "\nr=1\r\n\nlast=x";
  // Read back, the first piece is 1022 N's without "=", which the next update drops, and the
  // second starts with the other 78 N's as its name. The batched writer has to keep its lines as
  // they would read back, not as they were formatted.
  const std::string long_name(1100, 'N');  // its line is cut in two when read back
  struct Case {
    const char* what;
    std::string start;
    std::vector<Step> steps;
  };
  // The name with a NUL is built with its length, 4, since a plain literal would stop at "n". The
  // name cut to 1022 characters fills a whole piece, so its "=" opens the next one and that piece
  // has an empty name.
  const std::vector<Case> cases = {
      {"no sidecar yet", "", {{"Hello", 4}, {"Pic", 0xC1}, {"Hello", 6}}},
      {"messy sidecar", messy, {{"A", 1}, {"b", 2}, {"LAST", 3}, {"a", 4}, {"r", 5}, {"Q", 6}}},
      {"names with = or NUL",
       messy,
       {{"x=b", 1}, {"X", 2}, {"x=B", 3}, {std::string("n\0ul", 4), 4}, {"n", 5}, {"x=b", 6}}},
      {"very long names",
       "",
       {{long_name, 1}, {"A", 2}, {long_name, 3}, {long_name.substr(0, 1022), 4}, {"A", 5}}},
      {"empty name", "=x\n", {{"", 1}, {"A", 2}, {"", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_batch_equals_one_shot(c.start, c.steps);
  }

  // Many files and many re-extractions, in a random order from a fixed seed.
  std::mt19937 random(1234);
  // Names that differ in case alone, and "x=y" beside "X", make the steps replace one another's
  // lines often: 300 steps share ten entries.
  const std::vector<std::string> pool = {"Hello", "HELLO", "hello", "Pic",   "pic.2",
                                         "Other", "x=y",   "X",     "Sub.1", "SUB.1"};
  std::vector<Step> steps;
  for (int i = 0; i < 300; ++i) {
    // The two draws stand in a braced list, which is evaluated from left to right, so the fixed
    // seed gives the same steps with any compiler.
    steps.push_back({pool[random() % pool.size()], static_cast<uint8_t>(random())});
  }
  expect_batch_equals_one_shot(messy, steps);
}

TEST(SidecarWriter, WritesOnFlushOrWhenDestroyedAndKeepsThe1000FilesCase) {
  TempDir dir;
  const std::string path = (dir / "_FileInformation.txt").string();
  std::vector<FileData> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back(make_entry("F" + std::to_string(i), 4, 0));
  {
    // The inner scope makes the destructors run before the file is read below; flush is not called
    // after the updates.
    SidecarWriter writer(path);
    EXPECT_EQ(writer.flush(), 0);  // nothing waiting: no file
    EXPECT_FALSE(read_text_lines(path).has_value());
    FileData record;
    for (const FileData& entry : entries) {
      record = described(entry, record);
      writer.update(record);
    }
    record = described(entries[0], record);  // re-extracted: moves last
    writer.update(record);
    // Locals are destroyed in reverse order, so `moved` writes first and `writer` goes last. If
    // the moved-from writer still wrote something, it would come after the good file.
    SidecarWriter moved(std::move(writer));  // the moved-from writer writes nothing
  }
  const std::vector<std::string> lines = read_text_lines(path).value();
  // There were 1001 updates but 1000 names: the second line for F0 replaced the first, which
  // leaves F1 at the front.
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), zero_line("F1", "04", "0000"));
  EXPECT_EQ(lines.back(), zero_line("F0", "04", "0000"));

  // Writers of several folders flushed together; a reader per folder answers lookups.
  TempDir other;
  // Changes are kept apart by sidecar path. The first path already holds 1000 lines, among which
  // F5 moves to the end; the second has no file yet and gets a single line.
  SidecarWriters writers;
  FileData record;
  record = described(entries[5], record);
  writers.update(path, record);
  writers.update((other / "_FileInformation.txt").string(), record);
  EXPECT_EQ(writers.flush(), 0);
  EXPECT_EQ(read_text_lines(path)->back(), zero_line("F5", "04", "0000"));
  EXPECT_EQ(read_text(other / "_FileInformation.txt"),
            host_text(zero_line("F5", "04", "0000") + "\n"));

  SidecarReaders readers;
  FileData found = marked_record();
  // The names run from F0 to F999. "f999" is found in spite of its case, while "F1000" must not
  // match the shorter F100.
  EXPECT_EQ(readers.read_file_information(path, "f999", found), 1);
  EXPECT_EQ(found.file_type, 0x04);
  EXPECT_EQ(readers.read_file_information(path, "F1000", found), 0);
}

}  // namespace
}  // namespace prodisk
