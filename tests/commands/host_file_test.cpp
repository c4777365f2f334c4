// Loading host files for adding: names and type suffixes, companions, sidecar lines, AppleSingle
// input, attribute precedence and host times.
#include "commands/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "formats/sidecar.h"
#include "support/in_process.h"
#include "support/run.h"

namespace prodisk {
namespace {

using test::host_path;
using test::TempDir;
using test::write_file;
using test::write_text;
using Bytes = std::vector<uint8_t>;

// Loads one host file and keeps both the record and the printed text. Members are initialised in
// declaration order, so out must stay ahead of ctx, which is built from it. A failed load leaves
// record empty and its message in out.
struct Loaded {
  Output out;
  Context ctx{out, reporter(out)};
  std::optional<FileData> record;
  explicit Loaded(const std::string& path, SidecarReaders* sidecars = nullptr) {
    record = reported(out, load_host_file(ctx, path, sidecars));
  }
};

// Stores the low size bytes of value with the most significant first, filling from the last byte
// backwards: value 2 with size 2 gives 00 02. The buffer must already reach at + size, as nothing
// is grown here.
void put_be(Bytes& b, size_t at, uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) {
    b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// An AppleSingle file laid out by hand: the given entries, each (id, bytes), in order.
Bytes applesingle(const std::vector<std::pair<uint32_t, Bytes>>& entries) {
  // The fixed header takes 26 bytes and each entry descriptor 12, so with two entries the first
  // data starts at 26 + 24 = 50.
  size_t offset = 26 + 12 * entries.size();
  Bytes file(offset, 0);
  put_be(file, 0, 0x00051600, 4);
  put_be(file, 4, 0x00020000, 4);
  put_be(file, 24, static_cast<uint32_t>(entries.size()), 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    put_be(file, 26 + 12 * i, entries[i].first, 4);
    // The current file size is the offset at which this entry's bytes are about to land, so the
    // descriptor has to be written before the insert below. With a 3-byte fork and an 8-byte info
    // entry, the offsets are 50 and 53.
    put_be(file, 30 + 12 * i, static_cast<uint32_t>(file.size()), 4);
    put_be(file, 34 + 12 * i, static_cast<uint32_t>(entries[i].second.size()), 4);
    file.insert(file.end(), entries[i].second.begin(), entries[i].second.end());
  }
  return file;
}

// Builds the 8-byte body of an AppleSingle ProDOS file-info entry: access and type in two bytes
// each, then the auxiliary type in four, all big-endian.
Bytes prodos_info(uint16_t access, uint16_t type, uint32_t aux) {
  Bytes info(8, 0);
  put_be(info, 0, access, 2);
  put_be(info, 2, type, 2);
  put_be(info, 4, aux, 4);
  return info;
}

// Each string is 36 hex digits, 18 bytes; all bytes differ, so a shifted or cut read shows up at
// index 0 or 17.
const std::string kInfo1 = "0102030405060708090A0B0C0D0E0F101112";
const std::string kInfo2 = "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2";

// Finding a suffix and converting it are separate results: six characters after the first hash
// make a suffix and are cut from the name even when they are not hex, as with ZZ0000. With five or
// seven characters the hash stays part of the name.
TEST(SplitHostFileName, SuffixNeedsExactlySixCharactersAfterTheFirstHash) {
  struct Case {
    std::string path;
    std::string folder;
    std::string name;
    bool has_suffix;
    bool converts;
    int type;
    int aux;
  };
  const Case cases[] = {
      {"src/THING.S16#B30000", "src/", "THING.S16", true, true, 0xB3, 0x0000},
      {"/a/b/Tool#ff12ab", "/a/b/", "Tool", true, true, 0xFF, 0x12AB},
      {"NAME#12", "", "NAME#12", false, false, 0, 0},
      {"d/x#1234567", "d/", "x#1234567", false, false, 0, 0},
      {"d/x#12#345", "d/", "x", true, false, 0, 0},  // fields stop at the second "#"
      {"d/x#ZZ0000", "d/", "x", true, false, 0, 0},
      {"d/#040000", "d/", "", true, true, 0x04, 0x0000},
#ifndef _WIN32
      // On this host a backslash is an ordinary name character.
      {"a\\b#060000", "", "a\\b", true, true, 0x06, 0x0000},
#endif
      {"plain.txt", "", "plain.txt", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    // The cases are written with "/"; the host's own separator splits.
    HostFileName n = split_host_file_name(host_path(c.path));
    EXPECT_EQ(n.folder_part, host_path(c.folder)) << c.path;
    EXPECT_EQ(n.name_part, c.name) << c.path;
    EXPECT_EQ(n.has_suffix, c.has_suffix) << c.path;
    EXPECT_EQ(n.suffix_converts, c.converts) << c.path;
    // Type and auxiliary type are checked only when the suffix converts, so the zeros in the other
    // rows are placeholders and not expected values.
    if (c.converts) {
      EXPECT_EQ(n.file_type, c.type) << c.path;
      EXPECT_EQ(n.file_aux_type, c.aux) << c.path;
    }
  }
}

TEST(LoadHostFile, PlainFileGetsNamesFlagsDefaultsAndHostTimes) {
  TempDir dir;
  std::string path = (dir / "Hello.txt").string();
  write_text(path, "Hello");
  std::tm local{};
  // The tm structure counts years from 1900 and months from 0, so 6 is July.
  local.tm_year = 2013 - 1900;
  local.tm_mon = 6;
  local.tm_mday = 4;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 59;
  // Lets mktime work out whether daylight saving applies, so the file really carries 14:05 local
  // time in whatever zone the test runs.
  local.tm_isdst = -1;
  utimbuf times{};
  times.actime = times.modtime = std::mktime(&local);
  ASSERT_EQ(utime(path.c_str(), &times), 0);

  Loaded l(path);
  ASSERT_TRUE(l.record);
  const FileData& r = *l.record;
  EXPECT_EQ(l.out.text(), "");
  EXPECT_EQ(r.file_name, "HELLO.TXT");
  EXPECT_EQ(r.file_name_case, "Hello.txt");
  // The top bit marks the field as in use, and the following bits stand for the characters in
  // order, 1 for lowercase. Hello.txt gives 0 1111 0 111 after the flag, which padded with zeros
  // is hex BDC0.
  EXPECT_EQ(r.lowercase, 0xBDC0);
  EXPECT_EQ(r.data.size(), 5u);
  EXPECT_EQ(r.data, (Bytes{'H', 'e', 'l', 'l', 'o'}));
  EXPECT_FALSE(r.has_resource);
  EXPECT_TRUE(r.resource.empty());
  EXPECT_EQ(r.file_type, 0x00);
  EXPECT_EQ(r.file_aux_type, 0x0000);
  EXPECT_EQ(r.version_created, 0);
  EXPECT_EQ(r.min_version, 0);
  EXPECT_EQ(r.access, 0xE3);
  // ProDOS packs a date as year * 512 + month * 32 + day: 13 * 512 + 7 * 32 + 4 = 6884.
  EXPECT_EQ(r.modification_date, 6884);
  // The time is hour * 256 + minute: 14 * 256 + 5 = 3589. There is no room for seconds, so the 59
  // is lost.
  EXPECT_EQ(r.modification_time, 3589);
  // Only checked for being set, because utime changes the access and modification times and not
  // the creation time.
  EXPECT_NE(r.creation_date, 0);
}

// The presence of the companion decides has_resource, not its size, so callers must not take an
// empty resource vector to mean that there is no fork.
TEST(LoadHostFile, EmptyFileHasNoDataAndAnEmptyCompanionStillMakesAResourceFork) {
  TempDir dir;
  write_file(dir / "x.bin", {});
  write_file(dir / "x.bin_ResourceFork.bin", {});
  Loaded l((dir / "x.bin").string());
  ASSERT_TRUE(l.record);
  EXPECT_TRUE(l.record->data.empty());
  EXPECT_TRUE(l.record->has_resource);
  EXPECT_TRUE(l.record->resource.empty());

  write_file(dir / "y.bin", {1});
  write_file(dir / "y.bin_ResourceFork.bin", {9, 8, 7});
  Loaded m((dir / "y.bin").string());
  ASSERT_TRUE(m.record);
  EXPECT_TRUE(m.record->has_resource);
  EXPECT_EQ(m.record->resource.size(), 3u);
  EXPECT_EQ(m.record->resource, (Bytes{9, 8, 7}));
}

TEST(LoadHostFile, CompanionIsNamedAfterTheWholePathSuffixIncluded) {
  TempDir dir;
  write_file(dir / "THING.S16#B30000", {1, 2});
  write_file(dir / "THING.S16_ResourceFork.bin", {5});  // not the companion
  Loaded l((dir / "THING.S16#B30000").string());
  ASSERT_TRUE(l.record);
  EXPECT_FALSE(l.record->has_resource);

  // Same data file as before; only the companion with the suffix in its name is new, so it alone
  // accounts for the fork.
  write_file(dir / "THING.S16#B30000_ResourceFork.bin", {5});
  Loaded m((dir / "THING.S16#B30000").string());
  ASSERT_TRUE(m.record);
  EXPECT_TRUE(m.record->has_resource);
  EXPECT_EQ(m.record->resource.size(), 1u);
}

// The sidecar line is looked up by the name without its suffix and without regard to case, so
// thing.s16 matches THING.S16#B30000.
TEST(LoadHostFile, SuffixBeatsTheSidecarWhichGivesTheRest) {
  TempDir dir;
  write_file(dir / "THING.S16#B30000", {1, 2, 3});
  write_text(dir / "_FileInformation.txt",
             "thing.s16=Type(04),AuxType(1234),VersionCreate(05),MinVersion(06),Access(C3),"
             "FolderInfo1(" +
                 kInfo1 + "),FolderInfo2(" + kInfo2 + ")\n");
  Loaded l((dir / "THING.S16#B30000").string());
  ASSERT_TRUE(l.record);
  const FileData& r = *l.record;
  EXPECT_EQ(r.file_name, "THING.S16");
  EXPECT_EQ(r.file_name_case, "THING.S16");
  // Only the in-use bit is set, as the name has no lowercase letters.
  EXPECT_EQ(r.lowercase, 0x8000);
  EXPECT_EQ(r.file_type, 0xB3);
  // The suffix's auxiliary type wins even though it is zero; zero is a given value here and does
  // not fall back to the sidecar's 1234.
  EXPECT_EQ(r.file_aux_type, 0x0000);
  EXPECT_EQ(r.version_created, 0x05);
  EXPECT_EQ(r.min_version, 0x06);
  EXPECT_EQ(r.access, 0xC3);
  EXPECT_EQ(r.folder_info1[0], 0x01);
  EXPECT_EQ(r.folder_info1[17], 0x12);
  EXPECT_EQ(r.folder_info2[0], 0xA1);
  EXPECT_EQ(r.folder_info2[17], 0xB2);
}

// Two gaps are covered: a line that leaves out some attributes, and a sidecar that has lines but
// none for the file being loaded.
TEST(LoadHostFile, SidecarLineKeepsTheDefaultsWhereItGivesNothing) {
  TempDir dir;
  write_file(dir / "a.txt", {1});
  write_file(dir / "b.txt", {1});
  write_text(dir / "_FileInformation.txt",
             "a.txt=Type(04),AuxType(0000)\n"
             "other=Type(06),AuxType(2000),VersionCreate(00),MinVersion(00),Access(E3)\n");
  Loaded a((dir / "a.txt").string());
  ASSERT_TRUE(a.record);
  EXPECT_EQ(a.record->file_type, 0x04);
  EXPECT_EQ(a.record->access, 0xE3);  // the line gives no access: the default stays
  Loaded b((dir / "b.txt").string());
  ASSERT_TRUE(b.record);
  // The line for other must not leak into b.txt, which keeps type 00 and not 06.
  EXPECT_EQ(b.record->file_type, 0x00);
  EXPECT_EQ(b.record->access, 0xE3);
}

TEST(LoadHostFile, AppleSingleGivesDataAndTypeWithoutDefaults) {
  TempDir dir;
  Bytes fork = {'A', 'B', 'C'};
  // Entry id 1 is the data fork and id 11 the ProDOS file info; the record takes the fork's 3
  // bytes as its data, not the whole container.
  write_file(dir / "with.info",
             applesingle({{1, fork}, {11, prodos_info(0x00C3, 0x0004, 0x00002000)}}));
  Loaded l((dir / "with.info").string());
  ASSERT_TRUE(l.record);
  EXPECT_EQ(l.out.text(), "      AppleSingle format detected!\n");
  EXPECT_EQ(l.record->data.size(), 3u);
  EXPECT_EQ(l.record->data, fork);
  EXPECT_EQ(l.record->access, 0xC3);
  EXPECT_EQ(l.record->file_type, 0x04);
  EXPECT_EQ(l.record->file_aux_type, 0x2000);

  // Without a file-info entry and without a sidecar line the attributes stay zero.
  write_file(dir / "no.info", applesingle({{1, fork}}));
  Loaded m((dir / "no.info").string());
  ASSERT_TRUE(m.record);
  // A plain file would get access E3 at this point; an AppleSingle file is not given that default.
  EXPECT_EQ(m.record->access, 0x00);
  EXPECT_EQ(m.record->file_type, 0x00);

  // An empty data fork leaves no data; a sidecar line is stronger than the AppleSingle info.
  write_file(dir / "empty.as", applesingle({{1, {}}, {11, prodos_info(0xC3, 0x04, 0)}}));
  // Written only now, so that the two loads above ran without any sidecar in the folder.
  write_text(dir / "_FileInformation.txt", "empty.as=Type(06),Access(21)\n");
  Loaded n((dir / "empty.as").string());
  ASSERT_TRUE(n.record);
  EXPECT_TRUE(n.record->data.empty());
  // Type 06 and access 21 come from the sidecar, over the 04 and C3 inside the container.
  EXPECT_EQ(n.record->file_type, 0x06);
  EXPECT_EQ(n.record->access, 0x21);
}

TEST(LoadHostFile, MissingFileIsAMessageAndNoRecord) {
  TempDir dir;
  std::string path = (dir / "missing.txt").string();
  Loaded l(path);
  EXPECT_FALSE(l.record);
  // The reason in brackets is the system's error text, and the path appears just as it was passed
  // in.
  EXPECT_EQ(l.out.text(), "  Error : Cannot load file " + path + " (No such file or directory)\n");
  // A folder is no file either.
  Loaded f(dir.path().string());
  EXPECT_FALSE(f.record);
  EXPECT_EQ(f.out.text(),
            "  Error : Cannot load file " + dir.path().string() + " (Is a directory)\n");
}

// One set of readers serves both files of the folder, as when many files are added in a row. The
// second pass matters most: what the readers kept from a.txt must not alter the answer for b.txt.
TEST(LoadHostFile, SharedSidecarReadersAnswerLikeTheOneShotRead) {
  TempDir dir;
  write_file(dir / "a.txt", {1});
  write_file(dir / "b.txt", {1});
  write_text(dir / "_FileInformation.txt",
             "A.TXT=Type(04),Access(C3)\nb.txt=Type(06),Access(E1)\n");
  SidecarReaders readers;
  for (const char* name : {"a.txt", "b.txt"}) {
    Loaded shared((dir / name).string(), &readers);
    Loaded single((dir / name).string());
    ASSERT_TRUE(shared.record && single.record);
    // This compares the two ways of reading with each other only; the values themselves are pinned
    // by the sidecar tests above.
    EXPECT_EQ(shared.record->file_type, single.record->file_type) << name;
    EXPECT_EQ(shared.record->access, single.record->access) << name;
  }
}

}  // namespace
}  // namespace prodisk
