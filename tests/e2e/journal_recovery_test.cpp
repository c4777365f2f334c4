// What the next run does with the journal a killed change left beside its image: every command
// rolls it back first and says so (standard error, and the --json document), reading commands
// included; CREATEVOLUME does not let a journal outlive the image it belongs to; and what an
// image that cannot be changed or loaded says.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/change_support.h"
#include "support/power_cut.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

VolumeSpec sample() {
  VolumeSpec spec;
  spec.total_blocks = 800;
  spec.add(file("F", pattern_bytes(1500))).add(folder("D", {file("X", pattern_bytes(700, 3))}));
  return spec;
}

// Leaves the image half-changed with its journal beside it: DELETEFILE killed at its second
// image write (the first write is the journal's).
void leave_hot_journal(const Disk& disk) {
  RunResult r =
      run_prodisk({"DELETEFILE", disk.image(), "/TEST/F"}, {}, {"PRODISK_FAULT=write:3:KILL"});
  ASSERT_EQ(r.exit_code, 128 + 9);
  ASSERT_TRUE(fs::exists(disk.image() + "-journal"));
  ASSERT_FALSE(disk.now() == disk.before());
}

TEST(JournalRecovery, EveryCommandRollsBackAHotJournalFirstAndSaysSo) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#endif
  const BuiltVolume built = build_volume(sample());
  const std::vector<std::vector<std::string>> nexts = {{"CATALOG"},
                                                       {"CHECKVOLUME"},
                                                       {"--json", "CATALOG"},
                                                       {"--json", "CHECKVOLUME"},
                                                       {"RENAMEFILE", "/TEST/F", "G"},
                                                       {"EXTRACTFILE", "/TEST/F", "@out"}};
  for (const std::vector<std::string>& next : nexts) {
    SCOPED_TRACE(next[next[0] == "--json" ? 1 : 0]);
    Disk disk(built);
    leave_hot_journal(disk);
    std::vector<std::string> args = next;
    const size_t at = next[0] == "--json" ? 2 : 1;
    args.insert(args.begin() + static_cast<long>(at), disk.image());
    for (std::string& arg : args) {
      if (arg == "@out") arg = (disk.dir() / "out").string();
    }
    RunResult r = run_prodisk(args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.err, "prodisk: a change of '" + disk.image() + "' did not finish: its journal '" +
                         disk.image() + "-journal' put the image back as it was before it\n");
    EXPECT_FALSE(fs::exists(disk.image() + "-journal"));
    if (next[0] == "--json") {
      EXPECT_EQ(nlohmann::json::parse(r.out)["image"]["journal"], "rolled_back");
    }
    if (next[0] == "RENAMEFILE") {
      EXPECT_TRUE(disk.volume().find("/TEST/G").has_value());
    } else {
      expect_untouched(disk);
    }
    if (next[0] == "EXTRACTFILE") {
      EXPECT_TRUE(read_file(disk.dir() / "out" / "F#060000") == pattern_bytes(1500));
    }
  }
  // Nothing found: nothing said, and the document says so.
  Disk disk(built);
  RunResult r = run_prodisk({"--json", "CATALOG", disk.image()});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(nlohmann::json::parse(r.out)["image"]["journal"], "none");
}

// A journal cut before the image changed (here a run killed half-way through writing it) is
// only removed; one damaged over a changed image refuses every command, which changes nothing.
TEST(JournalRecovery, CutJournalIsRemovedAndDamagedOneRefusesTheImage) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#endif
  const BuiltVolume built = build_volume(sample());
  {
    Disk disk(built);
    RunResult r =
        run_prodisk({"DELETEFILE", disk.image(), "/TEST/F"}, {}, {"PRODISK_FAULT=write:1:KILL"});
    ASSERT_EQ(r.exit_code, 128 + 9);
    ASSERT_TRUE(fs::exists(disk.image() + "-journal"));
    r = run_prodisk({"--json", "CHECKVOLUME", disk.image()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "prodisk: a change of '" + disk.image() +
                         "' did not finish before the image changed: its journal '" + disk.image() +
                         "-journal' was removed\n");
    EXPECT_EQ(nlohmann::json::parse(r.out)["image"]["journal"], "removed");
    EXPECT_FALSE(fs::exists(disk.image() + "-journal"));
    expect_untouched(disk);
  }
  Disk disk(built);
  leave_hot_journal(disk);
  Bytes journal = read_file(disk.image() + "-journal");
  journal[20] ^= 1;  // the image length in the header
  write_file(disk.image() + "-journal", journal);
  const auto files = files_below(disk.dir().path());
  for (const char* command : {"CATALOG", "DELETEFILE"}) {
    std::vector<std::string> args{command, disk.image()};
    if (std::string(command) == "DELETEFILE") args.push_back("/TEST/D/X");
    RunResult r = run_prodisk(args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("  Error, Impossible to load Image file : '" + disk.image() +
                         "' (a change did not finish, and its journal beside the file is "
                         "damaged)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files_below(disk.dir().path()), files);
  }
}

// A file of the journal's name that is not a journal (no magic, nor the zeros of a journal cut
// by a power cut) belongs to someone else: no command removes it, none reads or changes the
// image beside it, and CREATEVOLUME does not make the image while it is there.
TEST(JournalRecovery, AFileNamedAsTheJournalThatIsNoneIsLeftAlone) {
  const BuiltVolume built = build_volume(sample());
  const std::string why =
      "(the file beside it named as its journal is not a journal of this program)";
  Disk disk(built);
  write_text(disk.image() + "-journal", "notes of mine\n");
  const auto files = files_below(disk.dir().path());
  for (const char* command : {"CATALOG", "DELETEFILE"}) {
    std::vector<std::string> args{command, disk.image()};
    if (std::string(command) == "DELETEFILE") args.push_back("/TEST/F");
    RunResult r = run_prodisk(args);
    EXPECT_EQ(r.exit_code, 3) << command;
    EXPECT_NE(
        r.out.find("  Error, Impossible to load Image file : '" + disk.image() + "' " + why + "\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(files_below(disk.dir().path()), files);
  }
  // Beside no image, it stays as well, and no image is made.
  fs::remove(disk.path());
  RunResult r = disk.run("CREATEVOLUME", {"NEW", "800KB"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("' on disk " + why + ".\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(disk.path()));
  EXPECT_EQ(read_text(disk.image() + "-journal"), "notes of mine\n");
  // What a power cut may leave of a journal of ours (zeros) still goes.
  write_file(disk.image() + "-journal", Bytes(700, 0));
  EXPECT_EQ(disk.run("CREATEVOLUME", {"NEW", "800KB"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(disk.image() + "-journal"));
}

// A rollback whose journal cannot be removed (or whose image cannot be flushed) refuses the
// image with the host's reason; the next run rolls it back again, to the same bytes.
TEST(JournalRecovery, RollbackThatCannotFinishRefusesTheImageAndIsDoneAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#endif
  const BuiltVolume built = build_volume(sample());
  for (const char* fault : {"remove:1:EACCES", "sync:1:EIO"}) {
    SCOPED_TRACE(fault);
    Disk disk(built);
    leave_hot_journal(disk);
    RunResult r =
        run_prodisk({"CATALOG", disk.image()}, {}, {std::string("PRODISK_FAULT=") + fault});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("  Error, Impossible to load Image file : '" + disk.image() + "' (" +
                         (fault[0] == 'r' ? "Permission denied" : "Input/output error") + ")\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(disk.image() + "-journal"));
    r = run_prodisk({"CATALOG", disk.image()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(disk.image() + "-journal"));
    expect_untouched(disk);
  }
}

// CREATEVOLUME over an image with a hot journal rolls it back before the new image replaces it,
// and removes a journal left beside no image: neither may be rolled back over the new volume.
TEST(JournalRecovery, NewVolumeNeverInheritsAJournal) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#endif
  const BuiltVolume built = build_volume(sample());
  Disk disk(built);
  leave_hot_journal(disk);
  const Bytes journal = read_file(disk.image() + "-journal");
  ASSERT_EQ(disk.run("CREATEVOLUME", {"NEW", "800KB"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(disk.image() + "-journal"));
  const Bytes made = disk.now();
  fs::remove(disk.path());
  write_file(disk.image() + "-journal", journal);
  ASSERT_EQ(disk.run("CREATEVOLUME", {"NEW", "800KB"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(disk.image() + "-journal"));
  RunResult r = disk.run("CHECKVOLUME");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(without_banner(r.out), "  - Check volume '" + disk.image() + "'\n");
  EXPECT_EQ(disk.now().size(), made.size());
}

// CREATEVOLUME replaces an ordinary file or a link, never a FIFO, a device or a folder; a file
// too large to be a volume says why it is not loaded.
TEST(JournalRecovery, CreateVolumeRefusesWhatIsNoFileAndLargeImagesSayWhy) {
  TempDir dir;
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "pipe.po").c_str(), 0644), 0);
  std::vector<std::string> targets{"pipe.po"};
  if (::geteuid() == 0 && ::mknod((dir / "null.po").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    targets.push_back("null.po");
  }
  for (const std::string& name : targets) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    RunResult r = run_prodisk({"CREATEVOLUME", path, "V", "800KB"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(without_banner(r.out), "  - Create volume '" + path +
                                         "' :\n  Error : Impossible to create file '" + path +
                                         "' on disk (not a regular file).\n");
    EXPECT_FALSE(fs::is_regular_file(path));
  }
#endif
  const fs::path large = dir / "large.po";
  write_file(large, {});
  fs::resize_file(large, (uint64_t{1} << 30) + 512);  // a hole: it takes no room
  RunResult r = run_prodisk({"CATALOG", large.string()});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("  Error, Impossible to load Image file : '" + large.string() +
                       "' (it is larger than 1 GiB, far more than a ProDOS volume holds)\n"),
            std::string::npos)
      << r.out;
}

// The flushes of a change, as the log of changes shows them: the journal, its folder, the image
// and the folder again; --no-sync and PRODISK_NO_SYNC=1 leave them out and keep the journal.
TEST(JournalRecovery, NoSyncKeepsTheJournalAndLeavesOutTheFlushes) {
#ifdef _WIN32
  GTEST_SKIP() << "the log of changes is kept on POSIX hosts";
#endif
  const BuiltVolume built = build_volume(sample());
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> env;
    std::string kinds;  // of the changes logged, in order
  };
  const Case cases[] = {
      {{}, {}, "CWSDWWSRD"},
      {{"--no-sync"}, {}, "CWWWR"},
      {{}, {"PRODISK_NO_SYNC=1"}, "CWWWR"},
      {{}, {"PRODISK_NO_SYNC=0"}, "CWSDWWSRD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    Disk disk(built);
    TempDir logs;
    std::vector<std::string> args = c.options;
    for (const char* arg : {"DELETEFILE", "", "/TEST/F"}) args.push_back(arg);
    args[c.options.size() + 1] = disk.image();
    std::vector<std::string> env = c.env;
    env.push_back("PRODISK_RECORD=" + (logs / "log").string());
    ASSERT_EQ(run_prodisk(args, {}, env).exit_code, 0);
    std::string kinds;
    for (const LoggedChange& change : read_change_log(logs / "log")) kinds += change.what;
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_FALSE(fs::exists(disk.image() + "-journal"));
  }
}

// Extraction over an earlier extraction, killed at each write of its new files: the files it
// replaces are old or new, and nothing of its own is left beside them (the new files have no
// name until they are complete, where the host has such files; named ones were left before).
TEST(JournalRecovery, ReextractionKilledAnywhereLeavesNothingBeside) {
#ifndef __linux__
  GTEST_SKIP() << "files without a name are made on Linux";
#else
  VolumeSpec spec = sample();
  spec.add(folder("MANY", {file("A", pattern_bytes(3000, 1)), file("B", pattern_bytes(9000, 2)),
                           file("C", pattern_bytes(100, 3))}));
  Disk disk(build_volume(spec));
  const fs::path out = disk.dir() / "out";
  ASSERT_EQ(disk.run("EXTRACTVOLUME", {out.string()}).exit_code, 0);
  const auto extracted = files_below(out);
  // Older files of the same names, so that every file is replaced.
  for (const auto& [name, bytes] : extracted) write_file(out / name, pattern_bytes(50, 9));
  const auto older = files_below(out);
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    for (const auto& [name, bytes] : older) write_file(out / name, bytes);
    RunResult r = run_prodisk({"EXTRACTVOLUME", disk.image(), out.string()}, {},
                              {"PRODISK_FAULT=write:" + std::to_string(n) + ":KILL"});
    const auto now = files_below(out);
    ASSERT_EQ(now.size(), older.size());
    for (const auto& [name, bytes] : now) {
      EXPECT_NE(fs::path(name).filename().string().front(), '.') << name << " left behind";
      EXPECT_TRUE(bytes == older.at(name) || bytes == extracted.at(name)) << name;
    }
    if (r.exit_code == 0) break;
    ASSERT_EQ(r.exit_code, 128 + 9);
  }
#endif
}

// Files of this program's naming that a killed run left beside the files it replaced go at the
// next run into that folder; those of a running process, and any other file, stay.
TEST(JournalRecovery, NewFilesOfAKilledRunAreRemovedByTheNextRunIntoTheFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the processes are looked up on POSIX hosts";
#else
  Disk disk(build_volume(sample()));
  ASSERT_EQ(disk.run("EXTRACTVOLUME", {(disk.dir() / "out").string()}).exit_code, 0);
  const fs::path out = disk.dir() / "out" / "TEST";  // where F is replaced
  ASSERT_TRUE(fs::exists(out / "F#060000"));
  // A process that has ended: its number names no process now.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getpid());
  const std::vector<std::string> stale = {".F#060000." + dead + "-0.tmp",
                                          "._FileInformation.txt." + dead + "-3.tmp"};
  const std::vector<std::string> kept = {".F#060000." + alive + "-0.tmp", ".notes." + dead + ".tmp",
                                         "F." + dead + "-0.tmp", ".x." + dead + "-a.tmp"};
  for (const std::string& name : stale) write_file(out / name, pattern_bytes(10));
  for (const std::string& name : kept) write_file(out / name, pattern_bytes(10));
  ASSERT_EQ(disk.run("EXTRACTVOLUME", {(disk.dir() / "out").string()}).exit_code, 0);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(out / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(out / name)) << name;
#endif
}

}  // namespace
}  // namespace prodisk::test
