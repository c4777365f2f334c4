// Writing a host file deletes what was there first (links included).
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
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

}  // namespace
}  // namespace prodisk
