// The checked host file layer: the fault switch, all-or-nothing patches of a file (holes
// included), whole-file replacement, and locks that follow the file a path names.
#include "host/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/file_patch.h"
#include "host/host_faults.h"
#include "host/new_file.h"
#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::read_file;
using test::TempDir;
using test::write_file;
using Bytes = std::vector<uint8_t>;

TEST(HostFaults, ReadsRulesAndFailsTheCallsTheyName) {
  struct Case {
    const char* text;
    bool understood;
  };
  const Case cases[] = {{"", true},
                        {"write:3:ENOSPC", true},
                        {"write:2+:EIO,flush:1:28", true},
                        {"reserve:1:ENOSPC,rename:1:EXDEV,lock:1:ENOLCK", true},
                        {"write:0:ENOSPC", false},
                        {"write:-1:EIO", false},
                        {"write:1", false},
                        {"seek:1:EIO", false},
                        {"write:1:ENOTHING", false},
                        {"write:1:EIO,", true},
                        {"write:x:EIO", false},
                        {"write:2:KILL", true},
                        {"flush:1:KILL", true},
                        {"sync:2:KILL", true},
                        {"sync:1:TERM", false},
                        {"write:1:TERM", true},
                        {"rename:1:TERM", false},
                        {"write:2:STOP", true},
                        {"open:1:STOP", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(HostFaults::parse(c.text).has_value(), c.understood) << c.text;
  }

  HostFaults faults = *HostFaults::parse("write:2+:EIO,flush:1:ENOSPC");
  std::vector<int> writes;
  for (int k = 0; k < 4; ++k) writes.push_back(faults.next(HostOp::kWrite));
  EXPECT_EQ(writes, (std::vector<int>{0, EIO, EIO, EIO}));
  EXPECT_EQ(faults.next(HostOp::kFlush), ENOSPC);
  EXPECT_EQ(faults.next(HostOp::kFlush), 0);
  EXPECT_EQ(faults.next(HostOp::kRead), 0);
  EXPECT_EQ(HostStatus(HostOp::kWrite, ENOSPC).reason(), "No space left on device");
  EXPECT_EQ(HostStatus(HostOp::kRead, HostStatus::kEndedEarly).reason(),
            "the file is shorter than expected");
}

#ifndef _WIN32
int64_t allocated_blocks(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return static_cast<int64_t>(info.st_blocks);
}
#endif

// A 1 MB file that is mostly a hole, with data at 64 KB and at 512 KB.
fs::path sparse_file(const TempDir& dir) {
  fs::path path = dir / "image";
  write_file(path, {});
  fs::resize_file(path, 1 << 20);
  HostFile file;
  EXPECT_TRUE(HostFile::open(path.string(), HostFile::Access::kReadWrite, nullptr, file).ok());
  Bytes data = test::pattern_bytes(8192);
  EXPECT_TRUE(file.write_at(65536, data.data(), data.size()).ok());
  EXPECT_TRUE(file.write_at(524288, data.data(), data.size()).ok());
  EXPECT_TRUE(file.close().ok());
  return path;
}

// Ranges over data and holes, one covering part of an earlier one; the n-th write failing for
// every n: the file reads as before and takes no more room than before.
TEST(FilePatch, FailedWriteGivesBackEveryByteAndEveryHole) {
  TempDir dir;
  fs::path path = sparse_file(dir);
  const Bytes before = read_file(path);
  Bytes first(4096, 0xA1);
  Bytes second(20000, 0xB2);
  Bytes third(512, 0xC3);
  Bytes fourth(1024, 0xD4);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
#ifndef _WIN32
    const int64_t blocks_before = allocated_blocks(path);
#endif
    HostFaults faults = *HostFaults::parse("write:" + std::to_string(n) + ":ENOSPC");
    HostFile file;
    ASSERT_TRUE(HostFile::open(path.string(), HostFile::Access::kReadWrite, &faults, file).ok());
    FilePatch patch;
    patch.add(60000, first.data(), first.size());     // hole, then data
    patch.add(300000, second.data(), second.size());  // hole only
    patch.add(524288 + 100, third.data(), third.size());
    patch.add(61000, fourth.data(), fourth.size());  // over the first
    FilePatch::Outcome outcome = patch.apply(file, {});
    ASSERT_TRUE(file.close().ok());
    if (n == 5) {
      // Four writes: the fifth fault never comes, and the patch is whole.
      EXPECT_TRUE(outcome.status.ok());
      Bytes expected = before;
      std::copy(first.begin(), first.end(), expected.begin() + 60000);
      std::copy(second.begin(), second.end(), expected.begin() + 300000);
      std::copy(third.begin(), third.end(), expected.begin() + 524288 + 100);
      std::copy(fourth.begin(), fourth.end(), expected.begin() + 61000);
      EXPECT_TRUE(read_file(path) == expected);
      break;
    }
    EXPECT_EQ(outcome.status.error(), ENOSPC);
    EXPECT_TRUE(outcome.restore.ok());
    EXPECT_TRUE(read_file(path) == before);
#ifdef __linux__
    EXPECT_EQ(allocated_blocks(path), blocks_before);
#endif
  }
}

// Ranges that bring the file's old bytes with them: the file is not read for those, a piece
// they cover only in part is read, and a failed write still gives back every byte.
TEST(FilePatch, OldBytesGivenWithTheRangesAreWhatComesBack) {
  TempDir dir;
  fs::path path = sparse_file(dir);
  const Bytes before = read_file(path);
  const Bytes data(512, 0xE5);
  auto old_at = [&before](size_t offset) { return before.data() + offset; };
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    HostFaults faults = *HostFaults::parse("write:" + std::to_string(n) + ":ENOSPC");
    HostFile file;
    ASSERT_TRUE(HostFile::open(path.string(), HostFile::Access::kReadWrite, &faults, file).ok());
    FilePatch patch;
    patch.add(66000, data.data(), 512, old_at(66000));  // covered whole
    patch.add(68000, data.data(), 512, old_at(68000));  // with the next: covered in part
    patch.add(68512, data.data(), 512);
    patch.add(70000, data.data(), 512, old_at(70000));  // two copies that overlap
    patch.add(70256, data.data(), 512, old_at(70256));
    patch.add(524288 + 4096, data.data(), 512, old_at(524288 + 4096));
    FilePatch::Outcome outcome = patch.apply(file, {});
    ASSERT_TRUE(file.close().ok());
    if (n == 7) {  // six writes: the seventh fault never comes
      EXPECT_TRUE(outcome.status.ok());
      Bytes expected = before;
      for (size_t offset : {66000, 68000, 68512, 70000, 70256, 524288 + 4096}) {
        std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(offset));
      }
      EXPECT_TRUE(read_file(path) == expected);
      write_file(path, before);
      break;
    }
    EXPECT_EQ(outcome.status.error(), ENOSPC);
    EXPECT_TRUE(outcome.restore.ok());
    EXPECT_TRUE(read_file(path) == before);
  }

  // Every range with its old bytes: nothing is read, so a failing read never comes.
  HostFaults faults = *HostFaults::parse("read:1+:EIO");
  HostFile file;
  ASSERT_TRUE(HostFile::open(path.string(), HostFile::Access::kReadWrite, &faults, file).ok());
  FilePatch patch;
  patch.add(66000, data.data(), 512, old_at(66000));
  patch.add(70000, data.data(), 512, old_at(70000));
  EXPECT_TRUE(patch.apply(file, {}).status.ok());
  // A range without them must be read, and the read fails before anything is written.
  FilePatch unknown;
  unknown.add(68000, data.data(), 512);
  EXPECT_EQ(unknown.apply(file, {}).status.error(), EIO);
  ASSERT_TRUE(file.close().ok());
  Bytes expected = before;
  for (size_t offset : {66000, 70000}) {
    std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(offset));
  }
  EXPECT_TRUE(read_file(path) == expected);
}

TEST(FilePatch, FailedReservationChangesNothing) {
#ifndef __linux__
  GTEST_SKIP() << "reserving disk space is asked of Linux hosts only";
#else
  TempDir dir;
  fs::path path = sparse_file(dir);
  const Bytes before = read_file(path);
  const int64_t blocks_before = allocated_blocks(path);
  HostFaults faults = *HostFaults::parse("reserve:2:ENOSPC");
  HostFile file;
  ASSERT_TRUE(HostFile::open(path.string(), HostFile::Access::kReadWrite, &faults, file).ok());
  Bytes bytes(200000, 0x5A);
  FilePatch patch;
  patch.add(0, bytes.data(), bytes.size());  // a hole, data, a hole
  FilePatch::Outcome outcome = patch.apply(file, {});
  EXPECT_EQ(outcome.status.operation(), HostOp::kReserve);
  EXPECT_TRUE(outcome.restore.ok());
  file.close();
  EXPECT_TRUE(read_file(path) == before);
  EXPECT_EQ(allocated_blocks(path), blocks_before);
#endif
}

TEST(StoreHostFile, ReplacementKeepsPermissionsAndFailureKeepsTheOldFile) {
  TempDir dir;
  fs::path path = dir / "out.bin";
  write_file(path, bytes_of("old bytes"));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Bytes data = bytes_of("the new bytes");
  for (const char* fault : {"write:1:ENOSPC", "flush:1:EIO", "rename:1:EXDEV", "open:1:EACCES"}) {
    HostFaults faults = *HostFaults::parse(fault);
    HostStatus status = store_host_file(path.string(), data.data(), data.size(), false, &faults);
    EXPECT_FALSE(status.ok()) << fault;
    EXPECT_EQ(read_file(path), bytes_of("old bytes")) << fault;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << fault << ": something was left beside the file";
  }
  ASSERT_TRUE(store_host_file(path.string(), data.data(), data.size(), false, nullptr).ok());
  EXPECT_EQ(read_file(path), data);
#ifndef _WIN32
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif

  // A new file that fails half-way is not left behind.
  HostFaults faults = *HostFaults::parse("write:1:ENOSPC");
  EXPECT_EQ(
      store_host_file((dir / "new").string(), data.data(), data.size(), false, &faults).operation(),
      HostOp::kWrite);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// A lock waited for on a file that is replaced meanwhile ends on the file that replaced it.
TEST(OpenLocked, FollowsAFileReplacedWhileWaiting) {
  TempDir dir;
  std::string path = (dir / "disk.po").string();
  write_file(path, bytes_of("first"));
  HostFile holder;
  ASSERT_TRUE(
      open_locked(path, HostFile::Access::kRead, HostFile::Lock::kExclusive, nullptr, holder).ok());
  std::atomic<bool> done{false};
  HostFile waiter;
  HostStatus waited;
  std::thread second([&] {
    waited = open_locked(path, HostFile::Access::kRead, HostFile::Lock::kShared, nullptr, waiter);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "a shared lock was granted beside an exclusive one";
  // Replaced as CREATEVOLUME and the text tools do: a new file renamed over the old one.
  NewHostFile replacement;
  ASSERT_TRUE(NewHostFile::create(path, nullptr, replacement).ok());
  Bytes second_bytes = bytes_of("second");
  ASSERT_TRUE(replacement.file().write_at(0, second_bytes.data(), second_bytes.size()).ok());
  ASSERT_TRUE(replacement.commit().ok());
  holder.close();
  second.join();
  ASSERT_TRUE(waited.ok());
  Bytes seen;
  ASSERT_TRUE(waiter.read_all(seen).ok());
  EXPECT_EQ(seen, second_bytes);
}

}  // namespace
}  // namespace prodisk
