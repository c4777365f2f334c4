// Every command that writes, run through the real binary with the host failing on purpose at
// one step after another (PRODISK_FAULT): the command says which file failed and the host's
// reason, keeps its usual exit code, and leaves the image and every host file byte for byte as
// they were; the first run that fails nothing leaves a sound volume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

RunResult run_faulty(const std::string& fault, const std::vector<std::string>& args,
                     const fs::path& cwd = {}) {
  return run_prodisk(args, cwd, {"PRODISK_FAULT=" + fault});
}

// Every file below `root` (folders too, as empty entries), by path from `root`: what a command
// must leave alone, temporary files included.
std::map<std::string, Bytes> snapshot(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    files[name] = entry.is_regular_file() ? read_file(entry.path()) : Bytes{};
  }
  return files;
}

VolumeSpec sample() {
  VolumeSpec spec;
  spec.total_blocks = 800;
  spec.add(file("F", pattern_bytes(1500)))
      .add(file("G", text_bytes("keep me")))
      .add(folder("D", {file("X", pattern_bytes(700, 3)), file("Y", pattern_bytes(30, 5))}));
  return spec;
}

const std::string kNoSpace = "No space left on device";
const std::string kIoError = "Input/output error";

struct Change {
  std::string command;
  std::vector<std::string> rest;  // "@host", "@folder" and "@g" name host files made below
};

// The change commands, each on a fresh copy of the sample: with the n-th write failing, for
// n = 1, 2, ... until a run has fewer writes than n and succeeds.
TEST(HostFault, FailedWriteBackLeavesTheImageAsItWas) {
  const std::vector<Change> changes = {
      {"ADDFILE", {"/TEST/D", "@host"}},
      {"ADDFILE", {"/TEST/D", "@big"}},
      {"ADDFOLDER", {"/TEST/NEW", "@folder"}},
      {"REPLACEFILE", {"/TEST", "@g"}},
      {"REPLACEFILE", {"/TEST", "@bigf"}},
      {"CREATEFOLDER", {"/TEST/A/B"}},
      {"RENAMEFILE", {"/TEST/F", "F2"}},
      {"RENAMEFOLDER", {"/TEST/D", "D2"}},
      {"RENAMEVOLUME", {"OTHER"}},
      {"MOVEFILE", {"/TEST/F", "/TEST/D"}},
      {"MOVEFOLDER", {"/TEST/D", "/TEST/P"}},
      {"DELETEFILE", {"/TEST/F"}},
      {"DELETEFOLDER", {"/TEST/D"}},
      {"DELETEVOLUME", {}},
  };
  const BuiltVolume built = build_volume(sample());
  for (const Change& change : changes) {
    SCOPED_TRACE(change.command + " " + (change.rest.empty() ? "" : change.rest.back()));
    int failed_runs = 0;
    for (int n = 1; n <= 12; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      Disk disk(built);
      fs::path host = disk.dir() / "Medium.bin#062000";
      write_file(host, pattern_bytes(3000, 9));
      fs::create_directories(disk.dir() / "in");
      write_file(disk.dir() / "in" / "One", pattern_bytes(600, 2));
      write_file(disk.dir() / "in" / "Two", pattern_bytes(2000, 4));
      write_file(disk.dir() / "G", pattern_bytes(900, 6));
      // Large enough to be copied into the image from the host file itself, with a run of
      // zeros that gets no blocks.
      Bytes big = pattern_bytes(90000, 3);
      std::fill(big.begin() + 20000, big.begin() + 40000, uint8_t{0});
      write_file(disk.dir() / "Big", big);
      fs::create_directories(disk.dir() / "large");
      write_file(disk.dir() / "large" / "F", big);
      std::vector<std::string> args{change.command, disk.image()};
      for (const std::string& arg : change.rest) {
        args.push_back(arg == "@host"     ? host.string()
                       : arg == "@big"    ? (disk.dir() / "Big").string()
                       : arg == "@bigf"   ? (disk.dir() / "large" / "F").string()
                       : arg == "@folder" ? (disk.dir() / "in").string()
                       : arg == "@g"      ? (disk.dir() / "G").string()
                                          : arg);
      }
      auto host_files = snapshot(disk.dir().path());
      RunResult r =
          run_faulty("write:" + std::to_string(n) + ":" + (n % 2 ? "ENOSPC" : "EIO"), args);
      EXPECT_EQ(r.exit_code, 0);
      const std::string message = "  Error : Impossible to write Prodos image '" + disk.image() +
                                  "' (" + (n % 2 ? kNoSpace : kIoError) +
                                  "), the image is left unchanged.\n";
      if (r.out.find(message) == std::string::npos) {
        // Fewer writes than n: the command went through whole.
        EXPECT_EQ(r.out.find("  Error :"), std::string::npos) << r.out;
        EXPECT_TRUE(disk.now() != disk.before());
        expect_sound(disk);
        break;
      }
      ++failed_runs;
      expect_untouched(disk);
      EXPECT_EQ(snapshot(disk.dir().path()), host_files)
          << "a host file changed or was left behind";
      if (change.command == "ADDFOLDER") {
        EXPECT_NE(r.out.find("    => File(s) : 0,  Folder(s) : 0,  Error(s) : 1\n"),
                  std::string::npos)
            << r.out;
      }
    }
    EXPECT_GE(failed_runs, 1);
  }
}

// When putting the old bytes back fails too (every write from the second on), the message says
// the image may be damaged rather than unchanged.
TEST(HostFault, FailedRestoreIsReportedAsSuch) {
  Disk disk(build_volume(sample()));
  RunResult r = run_faulty("write:2+:EIO", {"DELETEFILE", disk.image(), "/TEST/F"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  Error : Impossible to write Prodos image '" + disk.image() + "' (" +
                       kIoError + "), and its old blocks could not all be put back (" + kIoError +
                       "): the image may be damaged.\n"),
            std::string::npos)
      << r.out;
}

// A host that says only when the image is closed that written blocks never reached the disk (a
// network file system does): too late to undo, and said so.
TEST(HostFault, ImageThatFailsToCloseAfterTheWriteBackIsReported) {
  Disk disk(build_volume(sample()));
  RunResult r = run_faulty("flush:1:EIO", {"DELETEFILE", disk.image(), "/TEST/F"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out),
            "  - Delete file '/TEST/F' :\n  Error : Impossible to write "
            "Prodos image '" +
                disk.image() + "' (" + kIoError + "), the image may be damaged.\n");
  // Nothing written: nothing to report.
  disk.rebase();
  r = run_faulty("flush:1:EIO", {"DELETEFILE", disk.image(), "/TEST/NONE"});
  EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
  expect_untouched(disk);
}

// A volume made by CREATEVOLUME keeps its free blocks as a hole: the room for new blocks is
// reserved before the first byte is written, and a full disk shows there.
TEST(HostFault, NoRoomForNewBlocksShowsBeforeAnythingIsWritten) {
#ifndef __linux__
  GTEST_SKIP() << "reserving disk space is asked of Linux hosts only";
#endif
  TempDir dir;
  std::string image = (dir / "v.po").string();
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", image, "V", "800KB"}).exit_code, 0);
  write_file(dir / "big", pattern_bytes(100000));
  Bytes before = read_file(image);
  RunResult r = run_faulty("reserve:1:ENOSPC", {"ADDFILE", image, "/V", (dir / "big").string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  Error : Impossible to write Prodos image '" + image + "' (" + kNoSpace +
                       "), the image is left unchanged.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(read_file(image) == before);
}

// The blocks of a new file lie in one run of the image: they go to the file in a few writes,
// also where loading the volume read them before (their old bytes are kept all the same, for
// putting back). With the twelfth write failing, the run has no twelfth write.
TEST(HostFault, NewBlocksGoToTheFileInRunsNotOneByOne) {
  VolumeSpec spec;
  spec.total_blocks = 1600;
  spec.add(file("F", pattern_bytes(1500)));
  Disk disk(build_volume(spec));
  const fs::path host = disk.dir() / "Big.bin#062000";
  const Bytes data = pattern_bytes(100000, 7);
  write_file(host, data);
  RunResult r = run_faulty("write:12:EIO", {"ADDFILE", disk.image(), "/TEST", host.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("  Error"), std::string::npos) << r.out;
  expect_sound(disk);
  RunResult out = disk.run("EXTRACTFILE", {"/TEST/Big.bin", (disk.dir() / "out").string()});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(read_file(disk.dir() / "out" / "Big.bin#062000") == data);
}

TEST(HostFault, ImageThatCannotBeLockedIsNotLoaded) {
  Disk disk(build_volume(sample()));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"CATALOG", disk.image()}, {"DELETEFILE", disk.image(), "/TEST/F"}}) {
    RunResult r = run_faulty("lock:1:ENOLCK", args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("  Error, Impossible to lock Image file : '" + disk.image() +
                         "' (No locks available)\n"),
              std::string::npos)
        << r.out;
    expect_untouched(disk);
  }
}

// An image whose blocks cannot be read is not loaded, and is said to be so: the failed read of
// the volume directory is no sign that the file holds no volume. Each read of the load fails in
// turn until a run reads what it needs and succeeds.
TEST(HostFault, ImageThatCannotBeReadIsNotLoaded) {
  Disk disk(build_volume(sample()));
  const std::vector<std::vector<std::string>> commands = {
      {"-q", "CATALOG", disk.image()}, {"-q", "DELETEFILE", disk.image(), "/TEST/F"}};
  for (const std::vector<std::string>& args : commands) {
    bool loaded = false;
    for (int n = 1; n <= 8 && !loaded; ++n) {
      SCOPED_TRACE(args[1] + " with read " + std::to_string(n) + " failing");
      RunResult r = run_faulty("read:" + std::to_string(n) + ":EIO", args);
      loaded = r.exit_code == 0;
      if (!loaded) {
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.out, "  Error, Impossible to load Image file : '" + disk.image() + "' (" +
                             kIoError + ")\n");
        expect_untouched(disk);
      }
    }
    EXPECT_TRUE(loaded) << args[1] << " never loaded";
  }
}

// CREATEVOLUME failing at each step of making the file: no file where there was none, the old
// file where there was one, and nothing left beside it.
TEST(HostFault, FailedCreateVolumeLeavesNoHalfFile) {
  struct Step {
    std::string fault;
    std::string reason;
  };
  const Step steps[] = {{"write:1:ENOSPC", kNoSpace},
                        {"truncate:1:EFBIG", "File too large"},
                        {"flush:1:EIO", kIoError},
                        {"rename:1:EXDEV", "Invalid cross-device link"}};
  for (bool existing : {false, true}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.fault + (existing ? " over an old file" : ""));
      TempDir dir;
      std::string image = (dir / "v.po").string();
      if (existing) write_file(image, pattern_bytes(5000));
      auto files = snapshot(dir.path());
      RunResult r = run_faulty(step.fault, {"CREATEVOLUME", image, "V", "800KB"});
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_EQ(without_banner(r.out), "  - Create volume '" + image +
                                           "' :\n  Error : Impossible to create file '" + image +
                                           "' on disk (" + step.reason + ").\n");
      EXPECT_EQ(snapshot(dir.path()), files);
    }
  }
}

VolumeSpec extraction_sample() {
  VolumeSpec spec;
  spec.name = "Vol";
  spec.add(file("Hello", text_bytes("Hello, world\r")).type(0x04, 0x0000))
      .add(folder("Sub", {file("Pic", pattern_bytes(1400)).type(0xC1, 0x0002)}));
  ForkSpec data;
  data.data = text_bytes("data fork");
  ForkSpec resource;
  resource.data = pattern_bytes(300, 7);
  spec.add(extended_file("Res", data, resource).type(0xB3, 0xDB07));
  return spec;
}

// EXTRACTVOLUME into an empty folder and over an earlier extraction, plain and AppleSingle,
// with the n-th write, flush or rename failing: that file is one error, named with the host's
// reason; no new file is left half-written and every old one keeps its bytes.
TEST(HostFault, FailedExtractionWritesCountAsErrorsAndKeepOldFiles) {
  TempDir dir;
  std::string image = (dir / "disk.po").string();
  build_volume(extraction_sample()).save_po(image);
  const std::string failures[] = {"write", "flush", "rename"};
  for (bool apple_single : {false, true}) {
    for (bool over_old : {false, true}) {
      for (const std::string& op : failures) {
        if (op == "rename" && !over_old) continue;  // new files are made in place
        for (int n = 1; n <= 8; ++n) {
          SCOPED_TRACE(op + ":" + std::to_string(n) + (apple_single ? " -A" : "") +
                       (over_old ? " over an earlier extraction" : ""));
          fs::path out = dir / "out";
          fs::remove_all(out);
          std::vector<std::string> args{"EXTRACTVOLUME", image, out.string()};
          if (apple_single) args.push_back("-A");
          if (over_old) {
            ASSERT_EQ(run_prodisk(args).exit_code, 0);
            // Old files with bytes of their own, which a failed replacement must keep.
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
              if (entry.is_regular_file()) write_text(entry.path(), "old " + entry.path().string());
            }
          } else {
            fs::create_directories(out);
          }
          auto files = snapshot(out);
          RunResult r = run_faulty(op + ":" + std::to_string(n) + ":EIO", args);
          EXPECT_EQ(r.exit_code, 0);
          if (r.out.find("Error(s) : 0") != std::string::npos) break;  // fewer than n
          EXPECT_NE(r.out.find("Error(s) : 1\n"), std::string::npos) << r.out;
          size_t error = r.out.find("  Error : Can't ");
          ASSERT_NE(error, std::string::npos) << r.out;
          EXPECT_NE(r.out.find(" (" + kIoError + ").\n", error), std::string::npos) << r.out;
          // Every file is either as it was or complete (a sidecar holds the lines of the files
          // that were extracted), and nothing else appeared. Only the files of the one that
          // failed are missing from a new extraction: its data file and its resource fork, or a
          // sidecar.
          auto after = snapshot(out);
          ASSERT_EQ(run_prodisk(args).exit_code, 0);
          auto complete = snapshot(out);
          for (const auto& [name, bytes] : after) {
            if (name.ends_with("_FileInformation.txt")) continue;
            bool old = files.count(name) != 0 && files.at(name) == bytes;
            bool done = complete.count(name) != 0 && complete.at(name) == bytes;
            EXPECT_TRUE(old || done) << name;
          }
          std::vector<std::string> missing;
          for (const auto& [name, bytes] : complete) {
            if (after.count(name) == 0) missing.push_back(name);
          }
          EXPECT_EQ(missing.empty(), over_old) << r.out;
          for (const std::string& name : missing) {
            // A folder whose only file failed has no sidecar either.
            EXPECT_TRUE(name.starts_with(missing.front()) || name.ends_with("_FileInformation.txt"))
                << name;
          }
        }
      }
    }
  }
}

// The text tools with the replacement of the file failing at each step: the source keeps its
// bytes and nothing is left beside it.
TEST(HostFault, FailedTextToolKeepsTheSource) {
  const std::string source = "LOOP LDA #1 ;count\n     RTS\n";
  struct Step {
    std::string fault;
    std::string reason;
  };
  const Step steps[] = {{"open:2:EACCES", "Permission denied"},
                        {"write:1:ENOSPC", kNoSpace},
                        {"flush:1:EIO", kIoError},
                        {"rename:1:EXDEV", "Invalid cross-device link"}};
  for (const char* tool : {"CLEARHIGHBIT", "SETHIGHBIT", "INDENTFILE", "OUTDENTFILE"}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(tool) + " " + step.fault);
      TempDir dir;
      write_text(dir / "main.s", source);
      auto files = snapshot(dir.path());
      RunResult r = run_faulty(step.fault, {tool, "main.s"}, dir.path());
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_NE(r.out.find("  Error : Impossible to update file 'main.s' (" + step.reason + ").\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(snapshot(dir.path()), files);
    }
  }
  // A read that fails: the file cannot be read, and stays as it was.
  TempDir dir;
  write_text(dir / "main.s", source);
  RunResult r = run_faulty("read:1:EIO", {"INDENTFILE", "main.s"}, dir.path());
  EXPECT_EQ(r.out,
            banner() + "  - Indent file 'main.s'\n  Error : Impossible to open file 'main.s'.\n");
  EXPECT_EQ(read_text(dir / "main.s"), source);

  write_text(dir / "main.s", source);
  r = run_faulty("lock:1:ENOLCK", {"INDENTFILE", "main.s"}, dir.path());
  EXPECT_NE(r.out.find("  Error : Impossible to lock file 'main.s' (No locks available).\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_text(dir / "main.s"), source);
}

// Output that cannot be written (a full disk, a closed stream): what could not be written is
// said on standard error, and a command that ran ends with 6 rather than 0, so that a script
// does not take a cut listing for the whole one. A command's own failing code stays.
TEST(HostFault, OutputThatCannotBeWrittenIsReportedOnStandardError) {
  SKIP_ON_WINDOWS("/dev/full and streams closed by the shell");
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this host has no /dev/full";
  struct Case {
    std::string what;
    std::string args;  // after the program
    std::string output;
    int code;
    std::string reason;
  };
  Disk disk(build_volume(sample()));
  const std::string image = "'" + disk.image() + "'";
  const std::vector<Case> cases = {
      {"a listing to a full disk", "CATALOG " + image, ">/dev/full", 6, kNoSpace},
      {"a JSON listing to a full disk", "--json CATALOG " + image, ">/dev/full", 6, kNoSpace},
      {"a change to a full disk", "RENAMEFILE " + image + " /TEST/G H", ">/dev/full", 6, kNoSpace},
      {"a listing to a closed output", "CATALOG " + image, ">&-", 6, "Bad file descriptor"},
      {"an image that does not load", "CATALOG '" + (disk.dir() / "nope.po").string() + "'",
       ">/dev/full", 3, kNoSpace},
      {"--strict and a failure inside the command", "--strict DELETEFILE " + image + " /TEST/NOPE",
       ">/dev/full", 5, kNoSpace},
  };
  fs::path errors = disk.dir() / "errors.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string command = std::string(PRODISK_BINARY) + " " + c.args + " " + c.output + " 2>'" +
                          errors.string() + "'";
    EXPECT_EQ(shell_exit_code(std::system(command.c_str())), c.code);
    EXPECT_NE(
        read_text(errors).find("prodisk: the output could not be written (" + c.reason + ")\n"),
        std::string::npos)
        << read_text(errors);
  }
  EXPECT_TRUE(disk.volume().find("/TEST/H").has_value());
}

// Standard streams the caller closed (">&-", "2>&-"): the image the command opens does not take
// the place of one, so no output goes into it. A change still lands whole, and a command that
// fails leaves the image byte for byte as it was.
TEST(HostFault, ClosedStandardStreamsAreNotWrittenIntoTheImage) {
  SKIP_ON_WINDOWS("streams closed by the shell");
  struct Case {
    std::string what;
    std::string redirections;  // after the command; "errors.txt" is in the image's folder
    std::vector<std::string> args;
    bool changes;  // the command adds the host folder "many"
    int code;
    std::string err;
  };
  const std::string unwritten = "prodisk: the output could not be written (Bad file descriptor)\n";
  const std::vector<Case> cases = {
      {"output closed, a folder of 300 files added (more output than the stream's buffer)",
       ">&- 2>errors.txt",
       {"ADDFOLDER", "disk.po", "/TEST/MANY", "many"},
       true,
       6,
       unwritten},
      {"errors closed, --strict copying an error there",
       ">/dev/null 2>&-",
       {"--strict", "DELETEFILE", "disk.po", "/TEST/NOPE"},
       false,
       5,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk(build_volume(sample()));
    fs::create_directory(disk.dir() / "many");
    for (int i = 100; i < 400; ++i) {
      write_text(disk.dir() / "many" / ("FILE.NUMBER." + std::to_string(i)), "x");
    }
    std::string command = "cd '" + disk.dir().path().string() + "' && '" + PRODISK_BINARY + "'";
    for (const std::string& arg : c.args) command += " '" + arg + "'";
    command += " " + c.redirections;
    EXPECT_EQ(shell_exit_code(std::system(command.c_str())), c.code);
    if (c.changes) {
      expect_sound(disk);
      EXPECT_FALSE(disk.changed_blocks().contains(0));
      EXPECT_TRUE(disk.volume().find("/TEST/MANY/FILE.NUMBER.399").has_value());
    } else {
      expect_untouched(disk);
    }
    if (!c.err.empty()) {
      EXPECT_EQ(read_text(disk.dir() / "errors.txt"), c.err);
    }
  }
}

TEST(HostFault, UnknownFaultTextIsRefused) {
  RunResult r = run_faulty("write:0:ENOSPC", {"CATALOG", "x.po"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(without_banner(r.out),
            "  Error : PRODISK_FAULT is not understood : 'write:0:ENOSPC'.\n");
}

}  // namespace
}  // namespace prodisk::test
