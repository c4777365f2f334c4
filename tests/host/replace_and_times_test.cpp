// Writing a host file deletes what was there first (links included), and the time setter of an
// extraction gives every file the time that set_host_file_times gives it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "prodos/records.h"
#include "support/run.h"

namespace prodisk {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(WriteHostFileReplaces, LinksAreReplacedNotFollowed) {
  SKIP_ON_WINDOWS("links");
#ifndef _WIN32
  TempDir dir;
  auto data = bytes_of("new");
  // A hard link: the other name keeps the old bytes.
  write_file(dir / "first", bytes_of("old contents"));
  ASSERT_EQ(::link((dir / "first").c_str(), (dir / "second").c_str()), 0);
  EXPECT_EQ(write_host_file((dir / "second").string(), data.data(), data.size()), 0);
  EXPECT_EQ(read_file(dir / "second"), data);
  EXPECT_EQ(read_file(dir / "first"), bytes_of("old contents"));

  // A symbolic link, to a file or to nothing: the link goes, its target stays as it was.
  write_file(dir / "target", bytes_of("target bytes"));
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"link", "dangling"}) {
    EXPECT_EQ(write_host_file((dir / name).string(), data.data(), data.size()), 0) << name;
    EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(read_file(dir / name), data) << name;
  }
  EXPECT_EQ(read_file(dir / "target"), bytes_of("target bytes"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A file without write permission is replaced all the same.
  write_file(dir / "locked", bytes_of("locked old bytes"));
  fs::permissions(dir / "locked", fs::perms::owner_read);
  EXPECT_EQ(write_host_text_file((dir / "locked").string(), data.data(), data.size()), 0);
  EXPECT_EQ(read_file(dir / "locked"), data);
#endif
}

FileEntry entry_modified(uint16_t date, uint16_t time) {
  FileEntry entry;
  entry.file_modification_date = decode_date(date);
  entry.file_modification_time = decode_time(time);
  return entry;
}

int64_t modification_seconds(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.string().c_str(), &info), 0);
  return static_cast<int64_t>(info.st_mtime);
}

TEST(HostFileTimeSetter, GivesEachFileWhatSetHostFileTimesGives) {
  TempDir dir;
  const FileEntry entries[] = {
      entry_modified(0x5A6D, 0x0C1E),  // 13-Mar-2045 12:30
      entry_modified(0x5A6D, 0x0C1E),  // the same again
      entry_modified(0x3C21, 0x1700),  // 01-Jan-2030 23:00
      entry_modified(0x5A6D, 0x0C1E),  // back to the first
      entry_modified(0x5A60, 0x0C1E),  // day 0: no valid time, the file keeps its own
      entry_modified(0x3C21, 0x1700),
  };
  HostFileTimeSetter setter;
  for (size_t i = 0; i < std::size(entries); ++i) {
    fs::path mine = dir / ("mine" + std::to_string(i));
    fs::path plain = dir / ("plain" + std::to_string(i));
    write_file(mine, bytes_of("x"));
    write_file(plain, bytes_of("x"));
    // A time of their own that an invalid date leaves in place.
    auto own = fs::last_write_time(mine) - std::chrono::hours(1000);
    fs::last_write_time(mine, own);
    fs::last_write_time(plain, own);
    setter.set(mine.string(), entries[i]);
    set_host_file_times(plain.string(), entries[i]);
    EXPECT_EQ(modification_seconds(mine), modification_seconds(plain)) << i;
  }
  EXPECT_NE(modification_seconds(dir / "mine0"), modification_seconds(dir / "mine2"));
}

}  // namespace
}  // namespace prodisk
