// A change killed half-way through its write-back (PRODISK_FAULT="write:N:KILL": the N-th write
// gets half-way, then the process gets SIGKILL, which nothing can hold back). The blocks go out
// in an order that keeps the volume's block map whole at every step: new blocks first, then the
// bitmap with them taken, then the blocks that link to them or let old ones go, then the final
// bitmap. So whatever write the kill cuts, no block is left free in the bitmap while a
// structure uses it, and none is claimed twice; at worst a block stays in use that nothing
// uses any more.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/change_support.h"
#include "support/disk_orders.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

VolumeSpec sample() {
  VolumeSpec spec;
  spec.total_blocks = 800;
  spec.add(file("F", pattern_bytes(1500)))
      .add(file("G", text_bytes("keep me")))
      .add(folder("D", {file("X", pattern_bytes(700, 3)), file("Y", pattern_bytes(30, 5))}));
  return spec;
}

// The lines of CHECKVOLUME that say a block is used while free, claimed twice or out of range.
std::vector<std::string> dangerous_lines(const std::string& check) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = check.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = check.substr(start, end - start);
    if (line.find("declared FREE") != std::string::npos ||
        line.find("already used by") != std::string::npos ||
        line.find("outside the volume") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(KilledWrite, NoBlockIsLeftUsedAndFreeWhateverWriteTheKillCuts) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#endif
  struct Change {
    std::string command;
    std::vector<std::string> rest;
  };
  const std::vector<Change> changes = {
      {"ADDFILE", {"/TEST/D", "@host"}},
      {"ADDFILE", {"/TEST/NEW/DEEP", "@host"}},
      {"ADDFILE", {"/TEST/D", "@big"}},
      {"REPLACEFILE", {"/TEST", "@g"}},
      {"REPLACEFILE", {"/TEST/D", "@x"}},
      {"CREATEFOLDER", {"/TEST/A/B/C"}},
      {"MOVEFILE", {"/TEST/F", "/TEST/Q"}},
      {"MOVEFOLDER", {"/TEST/D", "/TEST/P"}},
      {"DELETEFILE", {"/TEST/F"}},
      {"DELETEFOLDER", {"/TEST/D"}},
      {"DELETEVOLUME", {}},
  };
  const BuiltVolume built = build_volume(sample());
  for (const Change& change : changes) {
    SCOPED_TRACE(change.command + " " + (change.rest.empty() ? "" : change.rest.front()));
    int killed = 0;
    for (int n = 1; n <= 12; ++n) {
      SCOPED_TRACE("killed in write " + std::to_string(n));
      Disk disk(built);
      std::string host = (disk.dir() / "Medium.bin#062000").string();
      write_file(host, pattern_bytes(3000, 9));
      write_file(disk.dir() / "G", pattern_bytes(900, 6));
      fs::create_directories(disk.dir() / "big");
      write_file(disk.dir() / "big" / "X", pattern_bytes(5000, 8));
      // Copied into the image from the host file itself.
      write_file(disk.dir() / "Large", pattern_bytes(90000, 7));
      std::vector<std::string> args{change.command, disk.image()};
      for (const std::string& arg : change.rest) {
        args.push_back(arg == "@host"  ? host
                       : arg == "@big" ? (disk.dir() / "Large").string()
                       : arg == "@g"   ? (disk.dir() / "G").string()
                       : arg == "@x"   ? (disk.dir() / "big" / "X").string()
                                       : arg);
      }
      RunResult r = run_prodisk(args, {}, {"PRODISK_FAULT=write:" + std::to_string(n) + ":KILL"});
      if (r.exit_code == 0) {
        // Fewer writes than n: the change went through.
        expect_sound(disk);
        break;
      }
      EXPECT_EQ(r.exit_code, 128 + 9) << r.out;
      ++killed;
      RunResult check = disk.run("CHECKVOLUME");
      EXPECT_EQ(check.exit_code, 0);
      EXPECT_TRUE(dangerous_lines(check.out).empty()) << check.out;
    }
    EXPECT_GE(killed, 1);
  }
}

// A command told to terminate (SIGTERM, as "kill" or a make that is stopped sends it) while it
// writes a new file finishes that file first: it is in place, whole, and no file of its own is
// left beside it; then the signal ends the process.
TEST(KilledWrite, TerminatedWhileWritingANewFileLeavesItWholeAndNothingBeside) {
#ifdef _WIN32
  GTEST_SKIP() << "signals are a POSIX test here";
#endif
  struct Case {
    std::vector<std::string> args;  // "@src" the source file, "@image" a new image, "@out" a folder
    std::string written;            // the file that the command writes
  };
  const std::vector<Case> cases = {
      {{"INDENTFILE", "@src"}, "main.s"},
      {{"INDENTFILE", "@big"}, "big.s"},  // read in parts, on threads where there are processors
      {{"OUTDENTFILE", "@src"}, "main.s"},
      {{"SETHIGHBIT", "@src"}, "main.s"},
      {{"CLEARHIGHBIT", "@src"}, "main.s"},
      {{"CREATEVOLUME", "@image", "New", "800KB"}, "new.po"},
      {{"EXTRACTFILE", "@disk", "/TEST/F", "@out"}, "out/F#060000"},
  };
  const BuiltVolume built = build_volume(sample());
  auto run_case = [&](const Case& c, const fs::path& dir, const std::string& fault) {
    write_text(dir / "main.s", "start lda #1 ; one\n  sta $C000\nloop jmp loop\n");
    std::string big;
    while (big.size() < 300'000) big += "start lda #1 ; one\n  sta $C000\nloop jmp loop\n";
    write_text(dir / "big.s", big);
    write_file(dir / "disk.po", built.po);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "@src"     ? (dir / "main.s").string()
                     : arg == "@big"   ? (dir / "big.s").string()
                     : arg == "@image" ? (dir / "new.po").string()
                     : arg == "@disk"  ? (dir / "disk.po").string()
                     : arg == "@out"   ? (dir / "out").string()
                                       : arg);
    }
    return run_prodisk(args, {}, fault.empty() ? std::vector<std::string>{} : std::vector{fault});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir clean_dir;
    ASSERT_EQ(run_case(c, clean_dir.path(), "").exit_code, 0);
    TempDir dir;
    RunResult r = run_case(c, dir.path(), "PRODISK_FAULT=write:1:TERM");
    EXPECT_EQ(r.exit_code, 128 + 15) << r.out;
    ASSERT_TRUE(fs::exists(dir / c.written));
    if (c.args[0] == "CREATEVOLUME") {
      // Its dates are of the minute it ran: the volume is checked instead.
      EXPECT_EQ(fs::file_size(dir / c.written), 800u * 1024);
      RunResult check = run_prodisk({"CHECKVOLUME", (dir / c.written).string()});
      EXPECT_EQ(without_banner(check.out),
                "  - Check volume '" + (dir / c.written).string() + "'\n");
    } else {
      EXPECT_EQ(read_file(dir / c.written), read_file(clean_dir / c.written));
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path() << " left behind";
    }
  }
}

// In a DOS-order image each block goes out as two sector writes: a kill between them, or in
// either, leaves the block map as whole as in ProDOS order.
TEST(KilledWrite, DosOrderImageKeepsItsBlockMapWholeToo) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process is a POSIX test here";
#endif
  VolumeSpec spec = sample();
  spec.total_blocks = 280;
  const Bytes file = dos_ordered(build_volume(spec).po);
  const std::vector<std::vector<std::string>> changes = {{"ADDFILE", "/TEST/D", "@host"},
                                                         {"ADDFILE", "/TEST/D", "@big"},
                                                         {"DELETEFILE", "/TEST/F"},
                                                         {"CREATEFOLDER", "/TEST/A/B"}};
  for (const std::vector<std::string>& change : changes) {
    SCOPED_TRACE(change[0] + " " + change.back());
    int killed = 0;
    bool went_through = false;
    for (int n = 1; n < 700 && !went_through; n += n < 16 ? 1 : n < 200 ? 3 : 9) {
      SCOPED_TRACE("killed in write " + std::to_string(n));
      TempDir dir;
      const fs::path image = dir / "disk.do";
      write_file(image, file);
      const fs::path host = dir / "Medium.bin#062000";
      write_file(host, pattern_bytes(3000, 9));
      std::vector<std::string> args = change;
      args.insert(args.begin() + 1, image.string());
      if (args.back() == "@host") args.back() = host.string();
      if (args.back() == "@big") {
        // Copied into the image from the host file itself, sector by sector.
        write_file(dir / "Large", pattern_bytes(70000, 7));
        args.back() = (dir / "Large").string();
      }
      RunResult r = run_prodisk(args, {}, {"PRODISK_FAULT=write:" + std::to_string(n) + ":KILL"});
      RunResult check = run_prodisk({"CHECKVOLUME", image.string()});
      EXPECT_EQ(check.exit_code, 0);
      if (r.exit_code == 0) {
        went_through = true;
        EXPECT_EQ(without_banner(check.out), "  - Check volume '" + image.string() + "'\n");
        EXPECT_EQ(raw::audit_text(raw::Volume(prodos_ordered(read_file(image)))), "");
        continue;
      }
      EXPECT_EQ(r.exit_code, 128 + 9) << r.out;
      ++killed;
      EXPECT_TRUE(dangerous_lines(check.out).empty()) << check.out;
    }
    EXPECT_TRUE(went_through);
    EXPECT_GE(killed, 4);
  }
}

}  // namespace
}  // namespace prodisk::test
