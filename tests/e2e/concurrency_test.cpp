// Many commands started at once on one image, as make -j or a script with jobs in the background
// does: each change waits for the one before it, every one of them takes effect, readers never
// see half a write-back, and the volume is sound at the end. The text tools wait for each other
// the same way. Each test runs a few rounds, since a race shows only now and then.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/change_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 3;

// Runs every command line at the same moment, each as its own process; their results in order.
std::vector<RunResult> run_together(const std::vector<std::vector<std::string>>& commands,
                                    const fs::path& cwd = {}) {
  std::vector<RunResult> results(commands.size());
  std::latch start(static_cast<std::ptrdiff_t>(commands.size()));
  std::vector<std::thread> threads;
  for (size_t k = 0; k < commands.size(); ++k) {
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      results[k] = run_prodisk(commands[k], cwd);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + " ";
  return text;
}

VolumeSpec crowded_volume() {
  VolumeSpec spec;
  spec.total_blocks = 1600;
  for (int k = 0; k < 5; ++k) {
    spec.add(file("DEL" + std::to_string(k), pattern_bytes(700 + 300 * k, 10)));
    spec.add(file("REN" + std::to_string(k), pattern_bytes(900 + 200 * k, 20 + k)));
  }
  spec.add(file("MOV0", pattern_bytes(2000, 30))).add(file("MOV1", pattern_bytes(100, 31)));
  spec.add(folder("M"));
  spec.add(folder("GONE", {file("X", pattern_bytes(3000, 40)), folder("Y", {file("Z")})}));
  return spec;
}

// 27 commands on one 800 KB image at once: 6 additions into one new folder, 5 folder chains
// created, 5 deletions, 5 renames, 2 moves, a folder deleted with its contents, and three
// readers. Afterwards the extracted volume holds exactly what the commands asked for.
TEST(Concurrency, TwentySevenCommandsOnOneImageAllTakeEffect) {
  const BuiltVolume built = build_volume(crowded_volume());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Disk disk(built);
    const std::string image = disk.image();
    std::map<std::string, Bytes> expected;  // extracted file -> bytes
    std::vector<std::vector<std::string>> commands;
    for (int k = 0; k < 6; ++k) {
      fs::path host = disk.dir() / ("A" + std::to_string(k) + "#062000");
      Bytes bytes = pattern_bytes(1000 + 2500 * k, static_cast<uint8_t>(50 + k));
      write_file(host, bytes);
      expected["TEST/ADD/A" + std::to_string(k) + "#062000"] = bytes;
      commands.push_back({"ADDFILE", image, "/TEST/ADD", host.string()});
    }
    for (int k = 0; k < 5; ++k) {
      commands.push_back({"CREATEFOLDER", image, "/TEST/NEW" + std::to_string(k) + "/SUB"});
      commands.push_back({"DELETEFILE", image, "/TEST/DEL" + std::to_string(k)});
      commands.push_back(
          {"RENAMEFILE", image, "/TEST/REN" + std::to_string(k), "Named" + std::to_string(k)});
      expected["TEST/Named" + std::to_string(k) + "#060000"] =
          pattern_bytes(900 + 200 * k, static_cast<uint8_t>(20 + k));
    }
    commands.push_back({"MOVEFILE", image, "/TEST/MOV0", "/TEST/M"});
    commands.push_back({"MOVEFILE", image, "/TEST/MOV1", "/TEST/M"});
    expected["TEST/M/MOV0#060000"] = pattern_bytes(2000, 30);
    expected["TEST/M/MOV1#060000"] = pattern_bytes(100, 31);
    commands.push_back({"DELETEFOLDER", image, "/TEST/GONE"});
    const size_t first_reader = commands.size();
    commands.push_back({"CATALOG", image});
    commands.push_back({"CATALOG", image, "-V"});
    commands.push_back({"CHECKVOLUME", image});
    ASSERT_GE(commands.size(), 20u);

    std::vector<RunResult> results = run_together(commands);
    for (size_t k = 0; k < commands.size(); ++k) {
      SCOPED_TRACE(joined(commands[k]));
      EXPECT_EQ(results[k].exit_code, 0);
      EXPECT_EQ(results[k].out.find("  Error"), std::string::npos) << results[k].out;
      if (k >= first_reader && commands[k][0] == "CHECKVOLUME") {
        EXPECT_EQ(without_banner(results[k].out), "  - Check volume '" + image + "'\n");
      }
    }

    expect_sound(disk);
    fs::path out = disk.dir() / "out";
    ASSERT_EQ(run_prodisk({"EXTRACTVOLUME", image, out.string()}).exit_code, 0);
    std::map<std::string, Bytes> files;
    std::set<std::string> folders;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
      std::string name = fs::relative(entry.path(), out).generic_string();
      if (entry.is_directory()) {
        folders.insert(name);
      } else if (!name.ends_with("_FileInformation.txt")) {
        files[name] = read_file(entry.path());
      }
    }
    EXPECT_TRUE(files == expected) << files.size() << " files extracted";
    std::set<std::string> expected_folders = {"TEST", "TEST/ADD", "TEST/M"};
    for (int k = 0; k < 5; ++k) {
      expected_folders.insert("TEST/NEW" + std::to_string(k));
      expected_folders.insert("TEST/NEW" + std::to_string(k) + "/SUB");
    }
    EXPECT_EQ(folders, expected_folders);
  }
}

// Twelve text tools on one source at once, indenting and outdenting in turn: the source must end
// as twelve runs one after the other leave it, in the form of the last one (a run that read a
// half-written file, or a file renamed away under it, would leave something else or an error),
// with nothing left beside it.
TEST(Concurrency, TextToolsOnOneFileWaitForEachOther) {
  // Windows cannot put a new file in place of one that other programs hold open (the runs
  // waiting for the lock do) in one step: the old file is moved aside first, and a run that
  // opens the path at that moment finds no file. Nothing is lost, but the run fails.
  SKIP_ON_WINDOWS("replacing a file that other programs hold open takes two renames");
  const std::string source = "LOOP LDA #1 ;count\n     RTS\nEND  BRK\n";
  constexpr int kRuns = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    std::set<std::string> outcomes;
    for (const char* last : {"INDENTFILE", "OUTDENTFILE"}) {
      write_text(dir / "main.s", source);
      for (int k = 0; k < kRuns; ++k) {
        ASSERT_EQ(run_prodisk({last, "main.s"}, dir.path()).exit_code, 0);
      }
      outcomes.insert(read_text(dir / "main.s"));
    }
    ASSERT_EQ(outcomes.size(), 2u);

    write_text(dir / "main.s", source);
    std::vector<std::vector<std::string>> commands;
    for (int k = 0; k < kRuns; ++k) {
      commands.push_back({k % 2 ? "OUTDENTFILE" : "INDENTFILE", "main.s"});
    }
    for (const RunResult& r : run_together(commands, dir.path())) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out.find("  Error"), std::string::npos) << r.out;
    }
    std::string now = read_text(dir / "main.s");
    EXPECT_EQ(outcomes.count(now), 1u) << now;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

#ifndef _WIN32
// A program that takes no lock (an editor) saves the source anew, under another name renamed
// over it, while a text tool is half-way through rewriting it: the tool's rewrite of the old
// text must not replace the saved file. The tool is stopped at its first write of the new file
// (PRODISK_FAULT "write:1:STOP"), the save happens, and the tool goes on.
TEST(Concurrency, TextToolsKeepAFileSavedMeanwhileByAProgramThatTakesNoLock) {
  const std::string saved = "SAVED LDA #2\n";
  for (const char* tool : {"INDENTFILE", "OUTDENTFILE", "SETHIGHBIT", "CLEARHIGHBIT"}) {
    SCOPED_TRACE(tool);
    TempDir dir;
    const std::string source = (dir / "main.s").string();
    write_text(source, "LOOP LDA #1 ;count\n     RTS\n");
    write_text(dir / "saved.s", saved);
    const std::string output = (dir / "out.txt").string();
    std::string binary = PRODISK_BINARY;
    std::vector<std::string> words = {"prodisk", tool, source};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string fault = "PRODISK_FAULT=write:1:STOP";
    std::vector<char*> envp = {fault.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0644);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    fs::rename(dir / "saved.s", source);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(source), saved);
    EXPECT_NE(read_text(output).find("  Error : Impossible to update file '" + source +
                                     "' (the file was replaced while it was rewritten).\n"),
              std::string::npos)
        << read_text(output);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

// A command on an image that a mount holds does not wait for the unmount: it says which process
// holds it and where, and changes nothing. A read-only mount shares its lock with readers. The
// holder here is this test process, with the lock and the mark a mount leaves.
TEST(Concurrency, CommandsOnAMountedImageSayWhoHoldsItAndEnd) {
  VolumeSpec spec;
  spec.add(file("F", pattern_bytes(900, 1)));
  Disk disk(build_volume(spec));
  write_text(disk.dir() / "new.txt", "new\n");
  const std::string mark = std::to_string(::getpid()) + "\n/mnt/test disk\n";
  write_text(disk.dir() / "disk.po-mount", mark);
  const std::string refused =
      "  Error : The image '" + disk.image() + "' is mounted at '/mnt/test disk' by process " +
      std::to_string(::getpid()) + " : unmount it first (fusermount3 -u '/mnt/test disk').\n";
  for (const char* lock : {"exclusive", "shared"}) {
    SCOPED_TRACE(lock);
    const int fd = ::open(disk.image().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, std::string(lock) == "exclusive" ? LOCK_EX : LOCK_SH), 0);
    const RunResult add = disk.run("ADDFILE", {"/TEST", (disk.dir() / "new.txt").string()});
    EXPECT_EQ(add.exit_code, 3);
    EXPECT_NE(add.out.find(refused), std::string::npos) << add.out;
    const RunResult made = run_prodisk({"CREATEVOLUME", disk.image(), "New", "140KB"});
    EXPECT_EQ(made.exit_code, 3);
    EXPECT_NE(made.out.find(refused), std::string::npos) << made.out;
    const RunResult listed = disk.run("CATALOG");
    if (std::string(lock) == "exclusive") {
      EXPECT_EQ(listed.exit_code, 3);
      EXPECT_NE(listed.out.find(refused), std::string::npos) << listed.out;
    } else {
      EXPECT_EQ(listed.exit_code, 0) << listed.out;
      EXPECT_NE(listed.out.find("F"), std::string::npos);
    }
    ::close(fd);
    EXPECT_EQ(disk.now(), disk.before());
  }
  // Once the holder is gone its mark names nobody: commands run as before.
  const RunResult add = disk.run("ADDFILE", {"/TEST", (disk.dir() / "new.txt").string()});
  EXPECT_EQ(add.exit_code, 0) << add.out;
  EXPECT_TRUE(disk.volume().find("/TEST/NEW.TXT"));
}
#endif

}  // namespace
}  // namespace prodisk::test
