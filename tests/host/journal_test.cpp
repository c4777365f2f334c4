// The rollback journal: journals laid out here from their format (not by the product's writer)
// are rolled back, or removed when cut before the file changed, or refused when damaged over a
// changed file; and a patch killed at every step of its write-back, by a child process, leaves
// the file old or new once the next open has rolled its journal back, the rollback killed too.
#include "host/journal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/file_patch.h"
#include "host/host_faults.h"
#include "support/image_builder.h"
#include "support/run.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace prodisk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using Bytes = std::vector<uint8_t>;

// The journal's layout, written out here on its own: a 48-byte header ("prodisk journal", NUL,
// the file's length, the record count, the length of the records, a CRC-32 of the 40 bytes
// before it, 4 zeros), then each record: offset, length, kind (1 data, 2 hole), a CRC-32 of
// the 20 bytes before it and of the data, then the data.
struct TestRecord {
  uint64_t offset;
  Bytes old;             // data: the old bytes
  uint64_t hole_length;  // a hole when old is empty
};

void le(Bytes& out, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

uint32_t crc(const uint8_t* data, size_t length, uint32_t start = 0) {
  // zlib gives its starting value for a null pointer, whatever `start` is.
  if (length == 0) return start;
  return static_cast<uint32_t>(::crc32(start, data, static_cast<uInt>(length)));
}

Bytes journal_bytes(uint64_t file_length, const std::vector<TestRecord>& records) {
  Bytes body;
  for (const TestRecord& r : records) {
    Bytes head;
    le(head, r.offset, 8);
    le(head, r.old.empty() ? r.hole_length : r.old.size(), 8);
    le(head, r.old.empty() ? 2 : 1, 4);
    le(head, crc(r.old.data(), r.old.size(), crc(head.data(), head.size())), 4);
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), r.old.begin(), r.old.end());
  }
  Bytes out(16, 0);
  const std::string magic = "prodisk journal";
  std::copy(magic.begin(), magic.end(), out.begin());
  le(out, file_length, 8);
  le(out, records.size(), 8);
  le(out, body.size(), 8);
  le(out, crc(out.data(), out.size()), 4);
  le(out, 0, 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The file before a change: 64 KB of a pattern, and the change's new bytes over three ranges,
// the last past the old end.
struct Change {
  Bytes old_file = test::pattern_bytes(65536, 3);
  Bytes new_file;
  std::vector<TestRecord> records;
  Change() {
    new_file = old_file;
    for (uint64_t at : {512u, 40960u}) {
      records.push_back({at, Bytes(old_file.begin() + at, old_file.begin() + at + 1024), 0});
      std::fill(new_file.begin() + at, new_file.begin() + at + 1024, 0xEE);
    }
    new_file.resize(70000, 0x77);
    records.push_back({65536, {}, 70000 - 65536});
  }
};

JournalFound roll_back(const fs::path& path, HostStatus& status) {
  HostFile file;
  EXPECT_TRUE(HostFile::open(path.string(), HostFile::Access::kReadWrite, nullptr, file).ok());
  JournalFound found = JournalFound::kNone;
  status = roll_back_journal(journal_path(path.string()), file, nullptr, found);
  return found;
}

TEST(Journal, WholeJournalPutsBackTheOldBytesAndLength) {
  TempDir dir;
  const Change change;
  const fs::path path = dir / "disk.po";
  // Every state a write-back can leave: nothing written yet, part of it, all of it.
  for (size_t written : {0u, 1u, 3u}) {
    SCOPED_TRACE(written);
    Bytes now = change.old_file;
    for (size_t k = 0; k < written && k < 2; ++k) {
      const uint64_t at = change.records[k].offset;
      std::copy_n(change.new_file.begin() + at, 1024, now.begin() + at);
    }
    if (written == 3) now = change.new_file;
    write_file(path, now);
    write_file(journal_path(path.string()), journal_bytes(65536, change.records));
    HostStatus status;
    EXPECT_EQ(roll_back(path, status), JournalFound::kRolledBack);
    EXPECT_TRUE(status.ok()) << status.reason();
    EXPECT_TRUE(read_file(path) == change.old_file);
    EXPECT_FALSE(fs::exists(journal_path(path.string())));
  }
  // No journal: nothing to do.
  HostStatus status;
  EXPECT_EQ(roll_back(path, status), JournalFound::kNone);
  EXPECT_TRUE(status.ok());
}

// A journal cut at any byte was cut before the file changed: removed when the file holds what
// its whole records kept. Over a file that changed where a whole record says, or with a record
// damaged, it is refused and both files stay as they are.
TEST(Journal, CutJournalIsRemovedAndDamagedOneOverAChangedFileRefused) {
  TempDir dir;
  const Change change;
  const fs::path path = dir / "disk.po";
  const std::string journal = journal_path(path.string());
  const Bytes whole = journal_bytes(65536, change.records);
  Bytes touched = change.old_file;
  std::fill(touched.begin() + 512, touched.begin() + 600, 0xEE);
  // The end of the first record (header 48, record header 24, 1024 bytes).
  const size_t first_record_end = 48 + 24 + 1024;
  for (size_t cut = 0; cut < whole.size(); cut += cut < 100 ? 1 : 97) {
    SCOPED_TRACE(cut);
    const Bytes part(whole.begin(), whole.begin() + cut);
    write_file(path, change.old_file);
    write_file(journal, part);
    HostStatus status;
    EXPECT_EQ(roll_back(path, status), JournalFound::kDiscarded);
    EXPECT_TRUE(status.ok());
    EXPECT_TRUE(read_file(path) == change.old_file);
    EXPECT_FALSE(fs::exists(journal));
    if (cut >= first_record_end) {
      write_file(path, touched);
      write_file(journal, part);
      EXPECT_EQ(roll_back(path, status), JournalFound::kNone);
      EXPECT_EQ(status.error(), HostStatus::kJournalDamaged);
      EXPECT_TRUE(read_file(path) == touched);
      EXPECT_TRUE(read_file(journal) == part);
    }
  }
  // A byte changed in the header, or in the data of a record after the one that shows the
  // change. (Damage in that one's own head hides the records from it on: a journal that shows
  // no change is taken as cut before the file changed.)
  for (size_t at : {size_t{20}, size_t{48 + 24 + 1024 + 24 + 5}}) {
    SCOPED_TRACE(at);
    Bytes damaged = whole;
    damaged[at] ^= 0x40;
    write_file(path, touched);
    write_file(journal, damaged);
    HostStatus status;
    roll_back(path, status);
    EXPECT_EQ(status.error(), HostStatus::kJournalDamaged);
    EXPECT_TRUE(read_file(path) == touched);
    EXPECT_TRUE(read_file(journal) == damaged);
  }
}

#ifndef _WIN32
// A file of 1 MB, mostly a hole, with data at 64 KB and at 512 KB; the patch writes over data,
// over a hole and across both.
struct Patched {
  Bytes before;
  Bytes after;
  Bytes a = Bytes(4096, 0xA1), b = Bytes(20000, 0xB2), c = Bytes(512, 0xC3);
  explicit Patched(const fs::path& path) {
    write_file(path, {});
    fs::resize_file(path, 1 << 20);
    HostFile file;
    EXPECT_TRUE(HostFile::open(path.string(), HostFile::Access::kReadWrite, nullptr, file).ok());
    Bytes data = test::pattern_bytes(8192);
    EXPECT_TRUE(file.write_at(65536, data.data(), data.size()).ok());
    EXPECT_TRUE(file.write_at(524288, data.data(), data.size()).ok());
    EXPECT_TRUE(file.close().ok());
    before = read_file(path);
    after = before;
    std::copy(a.begin(), a.end(), after.begin() + 60000);
    std::copy(b.begin(), b.end(), after.begin() + 300000);
    std::copy(c.begin(), c.end(), after.begin() + 524288 + 100);
  }
  // Applies the patch in a child process under `fault`; its exit status.
  int apply_in_child(const fs::path& path, const std::string& fault, bool sync) const {
    pid_t child = ::fork();
    if (child == 0) {
      HostFaults faults = *HostFaults::parse(fault);
      faults.set_syncs(sync);
      HostFile file;
      if (!HostFile::open(path.string(), HostFile::Access::kReadWrite, &faults, file).ok()) {
        ::_exit(2);
      }
      FilePatch patch;
      patch.add(60000, a.data(), a.size());
      patch.add(300000, b.data(), b.size());
      patch.add(524288 + 100, c.data(), c.size());
      ::_exit(patch.apply(file, journal_path(path.string())).status.ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
};

// Opens the file as the next run does (its journal rolled back under `fault`, in a child too
// when the fault may kill it); the exit status.
int open_in_child(const fs::path& path, const std::string& fault) {
  pid_t child = ::fork();
  if (child == 0) {
    HostFaults faults = *HostFaults::parse(fault);
    HostFile file;
    JournalFound found;
    ::_exit(open_journalled(path.string(), HostFile::Access::kRead, HostFile::Lock::kShared,
                            &faults, file, found)
                    .ok()
                ? 0
                : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Killed at every write, sync and removal of the write-back, with and without syncs, and then
// at every write of the rollback itself: once a run opens the file it is old or new, byte for
// byte, and no journal is left.
TEST(Journal, PatchKilledAtEveryStepIsOldOrNewOnceOpened) {
  TempDir dir;
  const fs::path path = dir / "disk.po";
  const std::string journal = journal_path(path.string());
  int kills = 0;
  int rollbacks_killed = 0;
  for (bool sync : {true, false}) {
    for (const char* op : {"write", "sync", "remove"}) {
      for (int n = 1;; ++n) {
        const std::string fault = std::string(op) + ":" + std::to_string(n) + ":KILL";
        SCOPED_TRACE(fault + (sync ? "" : " without syncs"));
        const Patched patched(path);
        const int code = patched.apply_in_child(path, fault, sync);
        if (code == 0) {
          EXPECT_TRUE(read_file(path) == patched.after);
          EXPECT_FALSE(fs::exists(journal));
          break;
        }
        ASSERT_EQ(code, 128 + 9);
        ++kills;
        if (fs::exists(journal) && fs::file_size(journal) > 48) {
          // The rollback killed at each of its writes in turn: the journal stays for the next.
          const Bytes hot = read_file(journal);
          const Bytes torn = read_file(path);
          for (int w = 1;; ++w) {
            write_file(path, torn);
            write_file(journal, hot);
            if (open_in_child(path, "write:" + std::to_string(w) + ":KILL") == 0) break;
            ++rollbacks_killed;
            EXPECT_EQ(open_in_child(path, ""), 0);
            EXPECT_TRUE(read_file(path) == patched.before) << "rollback killed at write " << w;
          }
        }
        EXPECT_EQ(open_in_child(path, ""), 0);
        const Bytes now = read_file(path);
        EXPECT_TRUE(now == patched.before || now == patched.after);
        EXPECT_FALSE(fs::exists(journal));
      }
    }
  }
  // Journal, three ranges, at least: each a kill point; each rollback write too.
  EXPECT_GE(kills, 8);
  EXPECT_GE(rollbacks_killed, 3);
}

// A failing step before the file changes leaves no journal; a failure after it that cannot be
// undone leaves the journal, which the next open rolls back.
TEST(Journal, FailuresOfTheJournalOrOfTheUndoLeaveTheFileOldOnceOpened) {
  TempDir dir;
  const fs::path path = dir / "disk.po";
  const std::string journal = journal_path(path.string());
  struct Case {
    const char* fault;
    bool journal_left;
  };
  const Case cases[] = {
      {"open:2:EACCES", false},    // the journal cannot be made
      {"write:1:ENOSPC", false},   // nor written
      {"sync:1:EIO", false},       // nor flushed
      {"sync:2:EIO", false},       // nor its name
      {"write:3:EIO", false},      // the file fails half-way: undone from memory
      {"sync:3:EIO", false},       // the file's flush: undone from memory
      {"remove:1:EACCES", false},  // the journal cannot go: undone, then it goes
      {"remove:1+:EACCES", true},  // nor then: left, holding what the file holds
      {"write:4+:EIO", true},      // the undo fails too: the journal stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const Patched patched(path);
    EXPECT_EQ(patched.apply_in_child(path, c.fault, true), 1);
    EXPECT_EQ(fs::exists(journal), c.journal_left);
    EXPECT_EQ(open_in_child(path, ""), 0);
    EXPECT_TRUE(read_file(path) == patched.before);
    EXPECT_FALSE(fs::exists(journal));
  }
}

// A reading run that finds a journal beside a file it cannot write (its second open, for
// writing, refused) refuses, changing nothing.
TEST(Journal, ReadingRunThatCannotWriteTheFileRefuses) {
  TempDir dir;
  const Change change;
  const fs::path path = dir / "disk.po";
  write_file(path, change.new_file);
  write_file(journal_path(path.string()), journal_bytes(65536, change.records));
  HostFaults faults = *HostFaults::parse("open:2:EACCES");
  HostFile file;
  JournalFound found;
  EXPECT_EQ(open_journalled(path.string(), HostFile::Access::kRead, HostFile::Lock::kShared,
                            &faults, file, found)
                .error(),
            HostStatus::kJournalNotWritable);
  EXPECT_TRUE(read_file(path) == change.new_file);
  EXPECT_TRUE(fs::exists(journal_path(path.string())));
}
#endif

}  // namespace
}  // namespace prodisk
