// The mark a mount leaves beside the image it holds: it names the holder only while the lock is
// held, so that a mark left by a mount killed outright names nobody.
#include "host/mount_mark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/host_file.h"
#include "support/run.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace prodisk {
namespace {

using test::TempDir;

TEST(MountMark, NamesTheHolderWhileTheLockIsHeld) {
  SKIP_ON_WINDOWS("the mount runs on POSIX hosts");
  TempDir dir;
  const std::string image = (dir / "disk.po").string();
  test::write_file(image, std::vector<uint8_t>(512 * 280, 0));
  EXPECT_FALSE(mount_holding(image, true));

  ASSERT_TRUE(write_mount_mark(image, "/mnt/disk").ok());
  EXPECT_EQ(test::read_text(dir / "disk.po-mount"),
            std::to_string(static_cast<long>(::getpid())) + "\n/mnt/disk\n");
  // A mark without a lock: the mount that wrote it is gone.
  EXPECT_FALSE(mount_holding(image, true));
  EXPECT_FALSE(mount_holding(image, false));

  for (HostFile::Lock kind : {HostFile::Lock::kExclusive, HostFile::Lock::kShared}) {
    HostFile held;
    ASSERT_TRUE(open_locked(image, HostFile::Access::kRead, kind, nullptr, held).ok());
    const std::optional<MountHolder> holder = mount_holding(image, true);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->process, static_cast<long>(::getpid()));
    EXPECT_EQ(holder->mount_point, "/mnt/disk");
    // Reading shares a shared lock: only an exclusive one keeps it out.
    EXPECT_EQ(mount_holding(image, false).has_value(), kind == HostFile::Lock::kExclusive);
  }

  // A mark that is no mark, or names no process that runs, names nobody.
  HostFile held;
  ASSERT_TRUE(
      open_locked(image, HostFile::Access::kRead, HostFile::Lock::kExclusive, nullptr, held).ok());
  for (const char* text : {"", "12x\n/mnt\n", "\n/mnt\n", "999999999\n/mnt\n", "1234567890\n"}) {
    test::write_text(dir / "disk.po-mount", text);
    EXPECT_FALSE(mount_holding(image, true)) << text;
  }
  remove_mount_mark(image);
  EXPECT_FALSE(std::filesystem::exists(dir / "disk.po-mount"));
  EXPECT_FALSE(mount_holding(image, true));
}

}  // namespace
}  // namespace prodisk
