/*
 * Checks the host layer against a real file system: whole-file reads and writes, deletion, folder
 * creation, file times, name comparison without regard to case, and names with a special meaning
 * on Windows. Each test that touches files makes them in a TempDir of its own, so the tests do not
 * depend on order. File times go through the helpers in entry_times.h, which turn ProDOS words
 * into host times and back. On POSIX some tests set or read the same times directly with utimensat
 * and stat, so an error made alike in both directions still shows.
 */
#include "host/host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <ctime>
#include <filesystem>

#include "host/entry_times.h"
#include "prodos/file_data.h"
#include "prodos/records.h"
#include "support/run.h"

namespace prodisk {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::entry_with;
using test::get_host_file_times;
using test::read_file;
using test::set_host_file_times;
using test::TempDir;
using test::write_file;

TEST(ReadHostFile, ReturnsEveryByteOrNone) {
  TempDir dir;
  write_file(dir / "empty", {});
  auto empty = read_host_file((dir / "empty").string());
  ASSERT_TRUE(empty.has_value());  // an empty file is not a failure
  EXPECT_TRUE(empty->empty());

  // Bytes that a text-mode read or a C string would change or cut short: a carriage return with
  // line feed, a zero byte, and values above 127.
  std::vector<uint8_t> raw = {'A', 0x0D, 0x0A, 0x00, 0xFF, 0x8D, 'B'};
  write_file(dir / "raw", raw);
  EXPECT_EQ(read_host_file((dir / "raw").string()), raw);
#ifndef _WIN32
  EXPECT_EQ(read_host_text_file((dir / "raw").string()), raw);  // no translation on POSIX
#endif

  // No value, rather than an empty vector, is what tells a failed read from an empty file. A
  // folder must fail too, although POSIX lets one be opened for reading.
  EXPECT_FALSE(read_host_file((dir / "missing").string()).has_value());
  EXPECT_FALSE(read_host_text_file((dir / "missing").string()).has_value());
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(read_host_file((dir / "folder").string()).has_value());
  EXPECT_FALSE(read_host_text_file((dir / "folder").string()).has_value());
}

TEST(ReadHostFile, RefusesFifoWithoutBlocking) {
  SKIP_ON_WINDOWS("FIFOs");
#ifndef _WIN32
  TempDir dir;
  std::string fifo = (dir / "pipe").string();
  // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
  // here, so a plain blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_host_file(fifo).has_value());
#endif
}

TEST(WriteHostFile, ReplacesWholeFile) {
  TempDir dir;
  std::string path = (dir / "out.bin").string();
  // Longer than the new content, so old bytes left after the third one would make the comparison
  // fail.
  write_file(path, bytes_of("a much longer old content"));
  auto data = bytes_of("new");
  EXPECT_EQ(write_host_file(path, data.data(), data.size()), 0);
  EXPECT_EQ(read_file(path), data);

  // A null pointer is accepted with length zero, and the file is emptied, not deleted.
  EXPECT_EQ(write_host_file(path, nullptr, 0), 0);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);

#ifndef _WIN32
  auto text = bytes_of("A\nB");
  EXPECT_EQ(write_host_text_file(path, text.data(), text.size()), 0);
  EXPECT_EQ(read_file(path), text);  // POSIX line ends are line feeds already
#endif
}

TEST(WriteHostFile, ReportsWhatCannotBeCreated) {
  TempDir dir;
  auto data = bytes_of("x");
  // Writing does not make missing parent folders; it returns 1.
  EXPECT_EQ(write_host_file((dir / "no" / "such" / "f").string(), data.data(), data.size()), 1);
  EXPECT_EQ(write_host_text_file((dir / "no" / "f").string(), data.data(), data.size()), 1);
  // An empty folder in the way is neither removed nor replaced.
  fs::create_directory(dir / "folder");
  EXPECT_EQ(write_host_file((dir / "folder").string(), data.data(), data.size()), 1);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(DeleteHostFile, RemovesFilesOnly) {
  TempDir dir;
  write_file(dir / "f", bytes_of("x"));
  delete_host_file((dir / "f").string());
  EXPECT_FALSE(fs::exists(dir / "f"));
  delete_host_file((dir / "f").string());  // a missing file is not an error
  fs::create_directory(dir / "empty");
  // The C remove() function deletes empty folders as well as files on POSIX, so an empty folder is
  // the case that shows whether folders are spared.
  delete_host_file((dir / "empty").string());
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
}

TEST(CreateHostFolder, CreatesEveryMissingLevel) {
  // The Windows side has its own tests (windows_host_test.cpp).
  SKIP_ON_WINDOWS("paths written with \"/\"");
  TempDir dir;
  std::string base = dir.path().string();
  EXPECT_EQ(create_host_folder(base + "/out/VOL/GAMES"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "out" / "VOL" / "GAMES"));
  EXPECT_TRUE(host_folder_exists(base + "/out/VOL/GAMES"));
  // Everything there already: nothing to do.
  auto before = fs::last_write_time(dir / "out" / "VOL");
  EXPECT_EQ(create_host_folder(base + "/out/VOL/GAMES"), 0);
  EXPECT_EQ(fs::last_write_time(dir / "out" / "VOL"), before);
  // Repeated and trailing separators are skipped.
  EXPECT_EQ(create_host_folder(base + "//out//VOL2///deep/"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "out" / "VOL2" / "deep"));
  // A path with no folder names in it leaves nothing to create and counts as success.
  EXPECT_EQ(create_host_folder(""), 0);
  EXPECT_EQ(create_host_folder("/"), 0);
}

TEST(CreateHostFolder, RelativePathStartsInCurrentFolder) {
  TempDir dir;
  std::string relative = fs::relative(dir.path() / "rel" / "a", fs::current_path()).string();
  // Windows has no relative path from one drive to another.
  if (relative.empty()) GTEST_SKIP() << "the temporary folder is on another drive";
  EXPECT_EQ(create_host_folder(relative), 0);
  EXPECT_TRUE(fs::is_directory(dir / "rel" / "a"));
}

TEST(CreateHostFolder, FailsOnFileInTheWayAndOverlongPaths) {
  TempDir dir;
  write_file(dir / "plain", bytes_of("x"));
  EXPECT_EQ(create_host_folder((dir / "plain").string()), -1);
  // A file cannot serve as a parent folder, so the failure must also come when the file is in the
  // middle of the path.
  EXPECT_EQ(create_host_folder((dir / "plain" / "below").string()), -1);
  EXPECT_TRUE(fs::is_regular_file(dir / "plain"));
  // One name of 1100 characters, far above the 255 that common file systems allow.
  std::string longest = dir.path().string() + "/" + std::string(1100, 'x');
  EXPECT_EQ(create_host_folder(longest), -1);
}

// The POSIX time services; the Windows side has its own tests (windows_host_test.cpp).
#ifndef _WIN32
// Seconds of a local calendar time, as the host's own clock functions see it.
time_t local_seconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  // struct tm counts years from 1900 and months from 0, so July 2013 is stored as 113 and 6.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving time applies on that date. Zero
  // would put summer times off by an hour in zones that use it.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void set_times(const std::string& path, time_t access, time_t modification) {
  // utimensat takes the access time first and the modification time second; the nanoseconds stay
  // zero.
  struct timespec times[2] = {};
  times[0].tv_sec = access;
  times[1].tv_sec = modification;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info;
}
#endif

TEST(HostFileTimes, ReadsLocalCalendarWords) {
  SKIP_ON_WINDOWS("utimensat; windows_host_test.cpp has the Windows times");
#ifndef _WIN32
  TempDir dir;
  std::string path = (dir / "f").string();
  write_file(path, bytes_of("x"));
  set_times(path, local_seconds(2001, 1, 1, 0, 0, 0), local_seconds(2013, 7, 4, 14, 5, 59));
  FileData record;
  get_host_file_times(path, record);
  EXPECT_EQ(record.modification_date, 6884);  // 13 * 512 + 7 * 32 + 4; seconds dropped
  EXPECT_EQ(record.modification_time, 3589);  // 14 * 256 + 5
  // The birth time cannot be set: it is the moment the file was made, today.
  time_t now = std::time(nullptr);
  struct tm today {};
  localtime_r(&now, &today);
  uint16_t today_word = encode_date(today.tm_mday, today.tm_mon + 1, today.tm_year + 1900);
  // Midnight may pass between making the file and reading the clock. A file made at 23:59:59 and
  // checked at 00:00:01 carries the earlier date, so the date of two minutes ago is accepted as
  // well.
  time_t earlier = now - 120;
  struct tm yesterday {};
  localtime_r(&earlier, &yesterday);
  uint16_t earlier_word =
      encode_date(yesterday.tm_mday, yesterday.tm_mon + 1, yesterday.tm_year + 1900);
  EXPECT_TRUE(record.creation_date == today_word || record.creation_date == earlier_word)
      << record.creation_date;
#endif
}

TEST(HostFileTimes, MissingFileLeavesRecordAlone) {
  TempDir dir;
  FileData record;
  // Four different values, so that a cleared field or two swapped ones would be noticed.
  record.creation_date = 1;
  record.creation_time = 2;
  record.modification_date = 3;
  record.modification_time = 4;
  get_host_file_times((dir / "missing").string(), record);
  EXPECT_EQ(record.creation_date, 1);
  EXPECT_EQ(record.creation_time, 2);
  EXPECT_EQ(record.modification_date, 3);
  EXPECT_EQ(record.modification_time, 4);
}

TEST(HostFileTimes, WordsRoundTripThroughTheHost) {
  struct Case {
    uint16_t date;
    uint16_t time;
    uint16_t date_back;
  };
  // The year is in the bits from 9 up, the month in bits 5 to 8 and the day in the low five: 127 *
  // 512 + 12 * 32 + 31 = 65439. It is put together by hand to get the unusual year value.
  const uint16_t year_127 = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
  const Case cases[] = {
      {encode_date(5, 3, 1991), encode_time(7, 10), encode_date(5, 3, 1991)},
      {encode_date(31, 12, 2000), encode_time(59, 23), encode_date(31, 12, 2000)},  // 100
      {encode_date(1, 1, 1970), encode_time(0, 0), encode_date(1, 1, 1970)},
      {encode_date(29, 2, 2024), encode_time(30, 12), encode_date(29, 2, 2024)},
      {encode_date(4, 7, 2013), encode_time(5, 14), 6884},
      {encode_date(15, 6, 2069), encode_time(1, 2), encode_date(15, 6, 2069)},  // year value 69
      // Year value 127 is 2027, which comes back with its usual value 27.
      {year_127, encode_time(0, 8), static_cast<uint16_t>((27 << 9) | (12 << 5) | 31)},
  };
  TempDir dir;
  std::string path = (dir / "f").string();
  write_file(path, bytes_of("x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    set_host_file_times(path, entry_with(c.date, c.time, c.date, c.time));
    FileData record;
    get_host_file_times(path, record);
    // Only the modification words are compared, because the birth time cannot be set on every
    // host.
    EXPECT_EQ(record.modification_date, c.date_back);
    EXPECT_EQ(record.modification_time, c.time);
  }
}

TEST(HostFileTimes, SettingKeepsAccessTimeAndSkipsInvalidDates) {
  SKIP_ON_WINDOWS("utimensat and st_atime; windows_host_test.cpp has the Windows times");
#ifndef _WIN32
  TempDir dir;
  std::string path = (dir / "f").string();
  write_file(path, bytes_of("x"));
  time_t access = local_seconds(2005, 5, 5, 5, 5, 5);
  time_t written = local_seconds(2010, 10, 10, 10, 10, 10);
  set_times(path, access, written);

  // The month has four bits and the day five, so a word can hold dates that no calendar has.
  const uint16_t invalid_dates[] = {
      0,                                               // zero date: month 0
      static_cast<uint16_t>((24 << 9) | 13 << 5 | 1),  // month 13
      encode_date(30, 2, 2024),                        // 30 February
      encode_date(29, 2, 2023),                        // not a leap year
      encode_date(0, 5, 2024),                         // day 0
  };
  for (uint16_t date : invalid_dates) {
    SCOPED_TRACE(date);
    // The time, 01:01, is valid, so the date alone must cause the skip. The zero creation date is
    // itself invalid and sets nothing.
    set_host_file_times(path, entry_with(0, 0, date, encode_time(1, 1)));
    EXPECT_EQ(stat_of(path).st_mtime, written);
  }
  // An impossible hour leaves the time alone too.
  set_host_file_times(path, entry_with(0, 0, encode_date(1, 1, 2020), (25 << 8) | 1));
  EXPECT_EQ(stat_of(path).st_mtime, written);

  // encode_time takes the minute before the hour, so this is 04:03 on 1 February 2020. It shows
  // that a valid date does replace the modification time while the access time stays.
  set_host_file_times(path, entry_with(0, 0, encode_date(1, 2, 2020), encode_time(3, 4)));
  EXPECT_EQ(stat_of(path).st_mtime, local_seconds(2020, 2, 1, 4, 3, 0));
  EXPECT_EQ(stat_of(path).st_atime, access);

  // A missing file is left missing.
  set_host_file_times((dir / "missing").string(),
                      entry_with(0, 0, encode_date(1, 2, 2020), encode_time(3, 4)));
  EXPECT_FALSE(fs::exists(dir / "missing"));
#endif
}

TEST(CompareNocase, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    int sign;
  };
  // The punctuation cases fix the direction of folding: "[" (91) sorts before "a" (97), but would
  // sort after it if letters were folded to "A" (65). "Z" against "a" is 122 against 97 once
  // folded, though the raw 90 is smaller.
  const Case cases[] = {
      {"ABC", "abc", 0}, {"", "", 0},      {"abc", "abd", -1},   {"ABD", "abc", 1},
      {"ab", "abc", -1}, {"abc", "AB", 1}, {"\xC9", "\xE9", -1},  // no folding above 127
      {"[", "a", -1},    {"_", "A", -1},   {"Z", "a", 1},         // '_' (95) < 'a' (97)
  };
  // Only the sign of the result is relied on, so it is reduced to -1, 0 or 1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(sign(compare_nocase(c.a, c.b)), c.sign);
    // Swapping the arguments must reverse the sign, or sorting with this comparison would be
    // inconsistent.
    EXPECT_EQ(sign(compare_nocase(c.b, c.a)), -c.sign);
  }
  // The first seven characters, "PRODOS.", match without regard to case; the eighth brings in "x"
  // against "y".
  EXPECT_EQ(compare_nocase_n("PRODOS.X", "prodos.y", 7), 0);
  EXPECT_LT(compare_nocase_n("PRODOS.X", "prodos.y", 8), 0);
  // A limit beyond the ends does not make equal strings differ, and a string that ends first still
  // sorts first.
  EXPECT_EQ(compare_nocase_n("ab", "AB", 10), 0);
  EXPECT_LT(compare_nocase_n("ab", "ABC", 10), 0);
  EXPECT_EQ(compare_nocase_n("x", "y", 0), 0);
}

#ifndef _WIN32
// Only Windows gives names such as CON or "A:B" a meaning of their own; elsewhere they are
// ordinary file names and stay as the image has them.
TEST(HostGuardName, PosixKeepsEveryName) {
  for (const char* name : {"CON", "con.txt#040000", "LPT1", "FILE:STREAM", "TRAIL.", "A<B>"}) {
    EXPECT_EQ(host_guard_name(name), name);
  }
}
#endif

}  // namespace
}  // namespace prodisk
