// Old or new after a kill or a power cut. Every changing command, on volumes of each container
// and size, is killed at each of its writes, syncs and removals in turn (PRODISK_FAULT
// "write:N:KILL", "sync:N:KILL", "remove:N:KILL"); the next command, any command, sees the
// image byte for byte as it was before or as a run without the kill leaves it, and CHECKVOLUME
// is silent. The rollback is killed at each of its writes too. A power cut is replayed from the
// log of changes the run writes (PRODISK_RECORD): after every change, with the changes no sync
// had made sure of kept in any combination, the next open rolls back to old or new.
//
// The tests named Representative run a subset that CI can afford; PRODISK_CRASH_FULL=1 runs
// every command on every container and size (the tests named Exhaustive), and more power-cut
// combinations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/change_support.h"
#include "e2e/small_mount.h"
#include "host/journal.h"
#include "support/disk_orders.h"
#include "support/power_cut.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

bool full_run() {
  const char* full = std::getenv("PRODISK_CRASH_FULL");
  return full != nullptr && std::string(full) == "1";
}

// Under the sanitizers every run is several times slower: the Representative tests take a
// part of their cases there (the whole of them runs in the plain build).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The first `count` cases, or all of them outside the sanitizers.
template <typename T>
std::vector<T> sanitized_part(std::vector<T> cases, size_t count) {
  if (kSanitized && cases.size() > count) cases.resize(count);
  return cases;
}

enum class Container { kPo800, kPo32M, kTwoImg, kHdv, kDo, kDsk };

const char* container_name(Container c) {
  switch (c) {
    case Container::kPo800:
      return "800 KB .po";
    case Container::kPo32M:
      return "32 MB .po";
    case Container::kTwoImg:
      return "800 KB .2mg";
    case Container::kHdv:
      return "800 KB .hdv";
    case Container::kDo:
      return "140 KB .do";
    case Container::kDsk:
      return "140 KB .dsk";
  }
  return "";
}

bool small(Container c) {
  return c == Container::kDo || c == Container::kDsk;
}

std::string image_name(Container c) {
  switch (c) {
    case Container::kTwoImg:
      return "disk.2mg";
    case Container::kHdv:
      return "disk.hdv";
    case Container::kDo:
      return "disk.do";
    case Container::kDsk:
      return "disk.dsk";
    default:
      return "disk.po";
  }
}

// The volume every command starts from: R1 (5,000 bytes, whose blocks a larger new R1 can
// reuse), F, a folder D with two files, an empty folder E; on the larger volumes T (300,000
// bytes) beside OTHER (200,000 bytes).
Bytes image_bytes(Container c) {
  VolumeSpec spec;
  spec.total_blocks = small(c) ? 280 : c == Container::kPo32M ? 65535 : 1600;
  spec.add(file("R1", pattern_bytes(5000, 1)))
      .add(file("F", pattern_bytes(1500, 2)))
      .add(folder("D", {file("X", pattern_bytes(700, 3)), file("Y", pattern_bytes(30, 4))}))
      .add(folder("E"));
  if (!small(c)) {
    spec.add(file("T", pattern_bytes(300000, 5))).add(file("OTHER", pattern_bytes(200000, 6)));
  }
  const BuiltVolume built = build_volume(spec);
  switch (c) {
    case Container::kTwoImg:
      return built.to_2mg();
    case Container::kDo:
    case Container::kDsk:
      return dos_ordered(built.po);
    default:
      return built.po;
  }
}

// The host files the commands read, made in `dir`.
void make_host_files(const fs::path& dir, int folder_files) {
  fs::create_directories(dir / "host");
  fs::create_directories(dir / "many");
  write_file(dir / "host" / "NEW.BIN#062000", pattern_bytes(3000, 9));
  write_file(dir / "host" / "R1", pattern_bytes(40000, 8));
  write_file(dir / "host" / "T", pattern_bytes(600, 7));
  for (int k = 0; k < folder_files; ++k) {
    write_file(dir / "many" / ("F" + std::to_string(k)),
               pattern_bytes(200 + static_cast<size_t>(k * 37 % 300), static_cast<uint8_t>(k)));
  }
}

struct Command {
  std::vector<std::string> args;  // after the image; "@dir/" starts a host path
  bool large_only = false;        // needs the files of the larger volumes
};

std::vector<Command> commands() {
  return {
      {{"ADDFILE", "/TEST/D", "@dir/host/NEW.BIN#062000"}},
      {{"ADDFOLDER", "/TEST/E", "@dir/many"}},
      {{"REPLACEFILE", "/TEST", "@dir/host/R1"}},
      {{"REPLACEFILE", "/TEST", "@dir/host/T"}, true},
      {{"MOVEFILE", "/TEST/D/X", "/TEST/E"}},
      {{"MOVEFOLDER", "/TEST/D", "/TEST/E"}},
      {{"DELETEFILE", "/TEST/R1"}},
      {{"DELETEFOLDER", "/TEST/D"}},
      {{"DELETEVOLUME"}},
      {{"CREATEFOLDER", "/TEST/A/B/C"}},
      {{"RENAMEFILE", "/TEST/D/X", "XX"}},
      {{"RENAMEVOLUME", "NEWNAME"}},
      {{"CREATEVOLUME", "NEW", "@size"}},
  };
}

std::string describe(const Command& command) {
  std::string text;
  for (const std::string& arg : command.args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// One command on one container, run in a folder of its own.
class Scenario {
 public:
  Scenario(Container container, const Command& command, int folder_files)
      : container_(container),
        command_(command),
        folder_files_(folder_files),
        old_(image_bytes(container)) {}

  // A fresh folder with the old image and the host files; the arguments of the command.
  std::vector<std::string> prepare(const fs::path& dir) const {
    write_file(dir / image_name(container_), old_);
    make_host_files(dir, folder_files_);
    std::vector<std::string> args{command_.args[0], (dir / image_name(container_)).string()};
    for (size_t k = 1; k < command_.args.size(); ++k) {
      const std::string& arg = command_.args[k];
      if (arg.rfind("@dir/", 0) == 0) {
        args.push_back((dir / arg.substr(5)).string());
      } else if (arg == "@size") {
        args.push_back(small(container_) ? "140KB" : "800KB");
      } else {
        args.push_back(arg);
      }
    }
    return args;
  }
  const Bytes& old_image() const { return old_; }
  std::string image(const fs::path& dir) const { return (dir / image_name(container_)).string(); }

  // The image a run without a kill leaves (made again when asked: its dates are the minute's).
  const Bytes& new_image(bool again = false) {
    if (new_.empty() || again) {
      TempDir dir;
      RunResult r = run_prodisk(prepare(dir.path()));
      EXPECT_EQ(r.exit_code, 0) << r.out;
      new_ = read_file(image(dir.path()));
    }
    return new_;
  }

  // Old or new, byte for byte (a new image made again, for a minute that passed meanwhile).
  void expect_old_or_new(const Bytes& now, const std::string& where) {
    if (now == old_ || now == new_image()) return;
    EXPECT_TRUE(now == new_image(true)) << where << ": neither the old image nor the new one";
  }

 private:
  Container container_;
  Command command_;
  int folder_files_;
  Bytes old_;
  Bytes new_;
};

// The next command, CHECKVOLUME: it rolls back what was left, and finds nothing to report.
void expect_next_command_sees_old_or_new(Scenario& scenario, const fs::path& dir,
                                         const std::string& where) {
  const std::string image = scenario.image(dir);
  RunResult check = run_prodisk({"CHECKVOLUME", image});
  EXPECT_EQ(check.exit_code, 0) << where;
  EXPECT_EQ(without_banner(check.out), "  - Check volume '" + image + "'\n") << where;
  EXPECT_FALSE(fs::exists(image + "-journal")) << where;
  scenario.expect_old_or_new(read_file(image), where);
}

struct Figures {
  int kill_points = 0;
  int rollback_kills = 0;
};

// Kills the command at every write, sync and removal, and (when `rollback_kills`) the next
// command's rollback of the first hot journal at every write of it.
void crash_everywhere(Scenario& scenario, bool rollback_kills, Figures& figures) {
  for (const char* op : {"write", "sync", "remove"}) {
    bool rollback_done = !rollback_kills;
    for (int n = 1;; ++n) {
      const std::string fault = std::string(op) + ":" + std::to_string(n) + ":KILL";
      TempDir dir;
      RunResult r = run_prodisk(scenario.prepare(dir.path()), {}, {"PRODISK_FAULT=" + fault});
      if (r.exit_code == 0) {
        expect_next_command_sees_old_or_new(scenario, dir.path(), fault + " (not reached)");
        break;
      }
      ASSERT_EQ(r.exit_code, 128 + 9) << fault << "\n" << r.out;
      ++figures.kill_points;
      const std::string image = scenario.image(dir.path());
      if (!rollback_done && fs::exists(image + "-journal") &&
          read_file(image) != scenario.old_image()) {
        rollback_done = true;
        const Bytes hot = read_file(image + "-journal");
        const Bytes torn = read_file(image);
        for (int w = 1;; ++w) {
          write_file(image, torn);
          write_file(image + "-journal", hot);
          RunResult killed = run_prodisk({"CATALOG", image}, {},
                                         {"PRODISK_FAULT=write:" + std::to_string(w) + ":KILL"});
          if (killed.exit_code == 0) break;
          ASSERT_EQ(killed.exit_code, 128 + 9);
          ++figures.rollback_kills;
          expect_next_command_sees_old_or_new(
              scenario, dir.path(), fault + ", rollback killed at write " + std::to_string(w));
          EXPECT_TRUE(read_file(image) == scenario.old_image());
        }
        write_file(image, torn);
        write_file(image + "-journal", hot);
      }
      expect_next_command_sees_old_or_new(scenario, dir.path(), fault);
    }
  }
}

std::vector<Container> every_container() {
  return {Container::kPo800, Container::kPo32M, Container::kTwoImg,
          Container::kHdv,   Container::kDo,    Container::kDsk};
}

// Every command on every container it fits.
std::vector<std::pair<Container, Command>> every_case() {
  std::vector<std::pair<Container, Command>> cases;
  for (Container c : every_container()) {
    for (const Command& command : commands()) {
      if (command.large_only && small(c)) continue;
      cases.push_back({c, command});
    }
  }
  return cases;
}

void run_matrix(const std::vector<std::pair<Container, Command>>& cases, int folder_files,
                bool rollback_kills) {
  Figures figures;
  for (const auto& [container, command] : cases) {
    SCOPED_TRACE(std::string(container_name(container)) + ": " + describe(command));
    Scenario scenario(container, command, folder_files);
    crash_everywhere(scenario, rollback_kills, figures);
  }
  std::printf("%zu cases, %d kill points, %d kills inside the rollback\n", cases.size(),
              figures.kill_points, figures.rollback_kills);
  EXPECT_GE(figures.kill_points, static_cast<int>(cases.size()));
}

// A process killed keeps what it wrote in the host's hands: the folders of these tests go on
// a RAM disk where there is one, so that their time goes to the runs, not to flushes.
void on_ram_disk() {
#ifdef __linux__
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
#endif
}

// Every command on an 800 KB .po (ADDFOLDER of 20 files), the rollback killed in the first
// three.
TEST(CrashAtEveryWrite, RepresentativeEveryCommandOn800KB) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#endif
  on_ram_disk();
  std::vector<std::pair<Container, Command>> cases;
  for (const Command& command : commands()) cases.push_back({Container::kPo800, command});
  std::vector<std::pair<Container, Command>> first(cases.begin(), cases.begin() + 3);
  run_matrix(sanitized_part(first, 1), 20, true);
  run_matrix(sanitized_part<std::pair<Container, Command>>({cases.begin() + 3, cases.end()}, 3), 20,
             false);
}

// REPLACEFILE of T beside OTHER on 32 MB, of R1 (whose freed blocks the new one reuses) in a
// .2mg and a .hdv, MOVEFOLDER in a .do and a .dsk (each block there is two sector writes).
TEST(CrashAtEveryWrite, RepresentativeOtherContainers) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#endif
  on_ram_disk();
  std::vector<std::pair<Container, Command>> cases{{Container::kPo32M, commands()[3]}};
  for (Container c : {Container::kTwoImg, Container::kHdv}) cases.push_back({c, commands()[2]});
  for (Container c : {Container::kDo, Container::kDsk}) cases.push_back({c, commands()[5]});
  if (kSanitized) cases.erase(cases.begin());  // 32 MB of image for each run
  run_matrix(sanitized_part(cases, 2), 20, true);
}

TEST(CrashAtEveryWrite, EveryCommandOnEveryContainer_Exhaustive) {
  if (!full_run()) GTEST_SKIP() << "PRODISK_CRASH_FULL=1 runs every command on every container";
  on_ram_disk();
  run_matrix(every_case(), 100, true);
}

// The power cut: for every change of the log, every combination of the undecided pieces when
// there are few, else a sample (a few hundred a command in all, more in the full run).
void replay_power_cuts(Scenario& scenario, int samples_per_cut, int& states) {
  TempDir dir;
  const std::vector<std::string> args = scenario.prepare(dir.path());
  const Files before = files_in(dir.path());
  TempDir logs;
  const fs::path log = logs / "changes.log";
  RunResult r = run_prodisk(args, {}, {"PRODISK_RECORD=" + log.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const Bytes new_image = read_file(scenario.image(dir.path()));
  const std::string name = fs::path(scenario.image(dir.path())).filename().string();
  const std::vector<LoggedChange> changes = read_change_log(log);
  ASSERT_FALSE(changes.empty());
  std::mt19937 random(12345);
  for (size_t cut = 0; cut <= changes.size(); ++cut) {
    const PowerCut power_cut(changes, cut);
    const size_t n = power_cut.undecided();
    std::vector<std::vector<bool>> choices;
    if (n <= 6) {
      for (uint32_t mask = 0; mask < (1u << n); ++mask) {
        std::vector<bool> kept(n);
        for (size_t k = 0; k < n; ++k) kept[k] = (mask >> k & 1) != 0;
        choices.push_back(kept);
      }
    } else {
      choices.push_back(std::vector<bool>(n, false));
      choices.push_back(std::vector<bool>(n, true));
      for (int s = 0; s < samples_per_cut; ++s) {
        std::vector<bool> kept(n);
        for (size_t k = 0; k < n; ++k) kept[k] = random() % 2 == 0;
        choices.push_back(kept);
      }
    }
    for (const std::vector<bool>& kept : choices) {
      ++states;
      const std::string where = "cut after change " + std::to_string(cut) + " of " +
                                std::to_string(changes.size()) + ", " + std::to_string(n) +
                                " undecided";
      TempDir replay;
      lay_out(power_cut.left(before, dir.path(), kept), replay.path());
      const std::string image = (replay / name).string();
      // The next open, in this process: it rolls back what the disk kept (no flush needed of
      // the copy in this folder).
      HostFaults no_sync;
      no_sync.set_syncs(false);
      HostFile file;
      JournalFound found;
      HostStatus status = open_journalled(image, HostFile::Access::kReadWrite,
                                          HostFile::Lock::kExclusive, &no_sync, file, found);
      ASSERT_TRUE(status.ok()) << where << ": " << status.reason();
      file = HostFile();
      const Bytes now = read_file(image);
      EXPECT_TRUE(now == scenario.old_image() || now == new_image) << where;
      EXPECT_FALSE(fs::exists(image + "-journal")) << where;
    }
  }
}

void run_power_cuts(const std::vector<std::pair<Container, Command>>& cases, int samples) {
  int states = 0;
  for (const auto& [container, command] : cases) {
    SCOPED_TRACE(std::string(container_name(container)) + ": " + describe(command));
    Scenario scenario(container, command, 20);
    // A 32 MB image is laid out anew for every state: fewer samples there.
    replay_power_cuts(scenario, container == Container::kPo32M ? samples / 10 : samples, states);
  }
  std::printf("%zu cases, %d states after a power cut\n", cases.size(), states);
}

TEST(PowerCut, RepresentativeCommandsEndOldOrNew) {
#ifdef _WIN32
  GTEST_SKIP() << "the log of changes is kept on POSIX hosts";
#endif
  on_ram_disk();
  std::vector<std::pair<Container, Command>> cases;
  for (const Command& command : commands()) cases.push_back({Container::kPo800, command});
  cases.push_back({Container::kDo, commands()[5]});
  cases.push_back({Container::kTwoImg, commands()[2]});
  run_power_cuts(sanitized_part(cases, 3), 4);
}

TEST(PowerCut, EveryCommandOnEveryContainer_Exhaustive) {
  if (!full_run()) GTEST_SKIP() << "PRODISK_CRASH_FULL=1 replays every command on every container";
  on_ram_disk();
  run_power_cuts(every_case(), 60);
}

#ifndef _WIN32
// Starts the binary with `args` and sends it SIGKILL after `delay` (when it has not ended by
// then); its exit status as a shell gives it.
int run_killed_after(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  std::string name = "prodisk";
  std::vector<std::string> copies = args;
  std::vector<char*> argv{name.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string binary = PRODISK_BINARY;
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(child, &status, WNOHANG) == child) return WEXITSTATUS(status);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
#endif

// Real processes killed from outside at random moments of large runs (ADDFOLDER of 150 files,
// REPLACEFILE of a 1 MB file by a 1.5 MB one, DELETEFOLDER of 150 files, on an 8 MB volume), on
// an ext4 file system mounted -o sync where the tests run as root: the next command sees old or
// new. 24 trials here; PRODISK_CRASH_FULL=1 runs 300.
TEST(RandomKill, LargeRunsKilledAnywhereEndOldOrNew) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#else
  std::string why_not;
  std::unique_ptr<SmallMount> mount = SmallMount::ext4(64, why_not, "sync");
  TempDir plain;
  const fs::path root = mount ? mount->path() : plain.path();
  if (!mount) std::printf("on the temporary folder's file system: %s\n", why_not.c_str());
  VolumeSpec spec;
  spec.total_blocks = 16384;
  std::vector<Item> many;
  for (int k = 0; k < 150; ++k) {
    many.push_back(
        file("G" + std::to_string(k),
             pattern_bytes(1000 + static_cast<size_t>(k * 53 % 3000), static_cast<uint8_t>(k))));
  }
  spec.add(file("BIG", pattern_bytes(1'000'000, 1))).add(folder("MANY", many)).add(folder("E"));
  const Bytes old_image = build_volume(spec).po;
  const fs::path host = root / "host";
  fs::create_directories(host / "many");
  for (int k = 0; k < 150; ++k) {
    write_file(
        host / "many" / ("H" + std::to_string(k)),
        pattern_bytes(1000 + static_cast<size_t>(k * 71 % 3000), static_cast<uint8_t>(k + 1)));
  }
  write_file(host / "BIG", pattern_bytes(1'500'000, 2));
  const fs::path image = root / "disk.po";
  const std::vector<std::vector<std::string>> runs = {
      {"ADDFOLDER", image.string(), "/TEST/E", (host / "many").string()},
      {"REPLACEFILE", image.string(), "/TEST", (host / "BIG").string()},
      {"DELETEFOLDER", image.string(), "/TEST/MANY"}};
  const int trials = full_run() ? 300 : kSanitized ? 6 : 24;
  std::mt19937 random(2027);
  int killed = 0;
  for (int t = 0; t < trials; ++t) {
    const std::vector<std::string>& args = runs[static_cast<size_t>(t) % runs.size()];
    SCOPED_TRACE(args[0] + ", trial " + std::to_string(t));
    // The run's length unkilled, and the image it leaves.
    write_file(image, old_image);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_prodisk(args).exit_code, 0);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    const Bytes new_image = read_file(image);
    write_file(image, old_image);
    const auto delay = std::chrono::microseconds(random() % (length.count() + 1));
    if (run_killed_after(args, delay) == 128 + 9) ++killed;
    RunResult check = run_prodisk({"CHECKVOLUME", image.string()});
    EXPECT_EQ(without_banner(check.out), "  - Check volume '" + image.string() + "'\n");
    const Bytes now = read_file(image);
    EXPECT_FALSE(fs::exists(image.string() + "-journal"));
    if (now == old_image || now == new_image) continue;
    // The dates of a new image are the minute's: one more unkilled run, in the minute now.
    write_file(image, old_image);
    ASSERT_EQ(run_prodisk(args).exit_code, 0);
    EXPECT_TRUE(now == read_file(image)) << "neither the old image nor the new one";
  }
  std::printf("%d trials, %d killed before their end\n", trials, killed);
  EXPECT_GT(killed, 0);
#endif
}

}  // namespace
}  // namespace prodisk::test
