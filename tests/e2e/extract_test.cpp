// EXTRACTFILE, EXTRACTFOLDER and EXTRACTVOLUME through the real binary, on volumes laid out by
// the test-side builder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "support/applesingle_entries.h"
#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// 18 bytes of zeros as hex digits, the form each of the two Finder information fields takes in a
// sidecar line.
const char* const kZeroInfo = "000000000000000000000000000000000000";

// The two version bytes share their place with the lower-case flags word, so a mixed-case name
// shows its flags there: Big is $B000 (00 B0), Hello $BC00 (00 BC).
std::string sidecar_line(const std::string& name, const char* type, const char* aux,
                         const char* min_version) {
  // Creation version, access and Finder information are fixed, so this fits only files that keep
  // the builder's defaults for them. The line for Res, which has Finder information, is spelled
  // out where it is needed.
  return host_text(name + "=Type(" + type + "),AuxType(" + aux + "),VersionCreate(00),MinVersion(" +
                   min_version + "),Access(E3),FolderInfo1(" + kZeroInfo + "),FolderInfo2(" +
                   kZeroInfo + ")\n");
}

// Vol: Hello (TXT), Big (sapling, sparse hole), Sub/Pic (PIC $0002), Sub/Deep/Res (forked).
VolumeSpec sample_volume() {
  VolumeSpec spec;
  spec.name = "Vol";
  spec.add(file("Hello", text_bytes("Hello, world\r")).type(0x04, 0x0000));
  // Of the three pieces the middle one, bytes 512 to 1023, is all zeros, which lets the builder
  // leave it out as a hole.
  Bytes big = pattern_bytes(1500);
  std::fill(big.begin() + 512, big.begin() + 1024, 0);
  spec.add(file("Big", big)
               .type(0x06, 0x2000)
               .sparse()
               .modified(prodos_date(2013, 7, 4), prodos_time(14, 5)));
  ForkSpec data;
  data.data = text_bytes("data fork");
  ForkSpec resource;
  resource.data = pattern_bytes(300, 7);
  Item forked = extended_file("Res", data, resource).type(0xB3, 0xDB07);
  // The first and last of the 18 bytes are set, so a shift or a cut in the sidecar's hex digits
  // would show.
  forked.finder_info1[0] = 0x01;
  forked.finder_info1[17] = 0xAB;
  spec.add(
      folder("Sub", {file("Pic", pattern_bytes(40)).type(0xC1, 0x0002), folder("Deep", {forked})}));
  return spec;
}

// Holds the temporary folder, the builder's record of the volume and the image saved from it. The
// record stays at hand so that a test can compare the image file with the bytes it was built from.
struct Fixture {
  TempDir dir;
  BuiltVolume volume;
  fs::path image;
  explicit Fixture(const VolumeSpec& spec) : volume(build_volume(spec)) {
    image = dir / "disk.po";
    volume.save_po(image);
  }
};

// The path is given in capitals while the stored name shows as Big: the lookup ignores case, and
// the host file takes the name's own letters.
TEST(Extract, FileWritesDataWithTypeSuffixSidecarAndTimes) {
  Fixture f(sample_volume());
  fs::path out = f.dir / "out";  // does not exist yet
  RunResult r = run_prodisk({"EXTRACTFILE", f.image.string(), "/VOL/BIG", out.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Extract file '/VOL/BIG'\n");
  // The hole must come back as 512 zeros in its place, not as a shorter file.
  Bytes expected = pattern_bytes(1500);
  std::fill(expected.begin() + 512, expected.begin() + 1024, 0);
  // The suffix is the type in two hex digits and the auxiliary type in four: 06 and 2000.
  EXPECT_EQ(read_file(out / "Big#062000"), expected);
  EXPECT_EQ(read_text(out / "_FileInformation.txt"), sidecar_line("Big", "06", "2000", "B0"));

  struct stat info {};
  ASSERT_EQ(stat((out / "Big#062000").string().c_str(), &info), 0);
  // ProDOS dates carry no time zone, so the stored 14:05 must read as 14:05 in the host's local
  // time.
  std::tm local{};
  time_t seconds = info.st_mtime;
  localtime_r(&seconds, &local);
  EXPECT_EQ(local.tm_year + 1900, 2013);
  EXPECT_EQ(local.tm_mon + 1, 7);
  EXPECT_EQ(local.tm_mday, 4);
  EXPECT_EQ(local.tm_hour, 14);
  EXPECT_EQ(local.tm_min, 5);
  // The image is only read.
  EXPECT_EQ(read_file(f.image), f.volume.po);
}

// One AppleSingle file carries the data and its attributes together, so neither a type suffix nor
// a sidecar is needed.
TEST(Extract, FileAsAppleSingle) {
  Fixture f(sample_volume());
  fs::path out = f.dir / "out";
  RunResult r = run_prodisk({"EXTRACTFILE", f.image.string(), "/vol/hello", out.string(), "-A"});
  EXPECT_EQ(without_banner(r.out),
            "  - Extract file '/vol/hello'\n    - Creating AppleSingle file!\n");
  const std::vector<AppleSingleEntry> single = applesingle_entries(read_file(out / "Hello"));
  // The entries are data fork (1), real name (3), file dates (8) and ProDOS file information (11).
  // There is no 2, the resource fork, because Hello has none.
  EXPECT_EQ(applesingle_ids(single), (std::vector<uint32_t>{1, 3, 8, 11}));
  EXPECT_EQ(applesingle_entry(single, 1), text_bytes("Hello, world\r"));
  EXPECT_EQ(applesingle_entry(single, 3), text_bytes("Hello"));
  // access E3, type 04, aux 0000, big-endian
  EXPECT_EQ(applesingle_entry(single, 11), (Bytes{0x00, 0xE3, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(fs::directory_iterator(out)->path(), out / "Hello");  // and nothing else
  EXPECT_FALSE(fs::exists(out / "_FileInformation.txt"));
}

// Each folder gets its own sidecar, and a resource fork becomes a second host file beside the
// data.
TEST(Extract, VolumeWritesTheWholeTreeDepthFirst) {
  Fixture f(sample_volume());
  fs::path out = f.dir / "out";
  RunResult r = run_prodisk({"EXTRACTVOLUME", f.image.string(), out.string()});
  EXPECT_EQ(r.exit_code, 0);
  // Within a folder the files come first, in order of name, and then the subfolders: Big is listed
  // before Hello although it was added after it, and Pic before Deep.
  EXPECT_EQ(without_banner(r.out),
            "  - Extract volume 'Vol' :\n"
            "      o Extract File   : /Vol/Big\n"
            "      o Extract File   : /Vol/Hello\n"
            "      + Extract Folder : /Vol/Sub\n"
            "      o Extract File   : /Vol/Sub/Pic\n"
            "      + Extract Folder : /Vol/Sub/Deep\n"
            "      o Extract File   : /Vol/Sub/Deep/Res\n"
            "    => File(s) : 4,  Folder(s) : 2,  Error(s) : 0\n");
  fs::path vol = out / "Vol";
  EXPECT_EQ(read_text(vol / "Hello#040000"), "Hello, world\r");
  EXPECT_EQ(read_text(vol / "_FileInformation.txt"),
            sidecar_line("Big", "06", "2000", "B0") + sidecar_line("Hello", "04", "0000", "BC"));
  EXPECT_EQ(read_file(vol / "Sub" / "Pic#C10002"), pattern_bytes(40));
  fs::path deep = vol / "Sub" / "Deep";
  EXPECT_EQ(read_text(deep / "Res#B3DB07"), "data fork");
  // The resource fork repeats the full name of the data file, type suffix included, so the two can
  // be matched again.
  EXPECT_EQ(read_file(deep / "Res#B3DB07_ResourceFork.bin"), pattern_bytes(300, 7));
  // The two Finder bytes set in the sample, 01 and AB, appear at the two ends of FolderInfo1.
  EXPECT_EQ(read_text(deep / "_FileInformation.txt"),
            host_text("Res=Type(B3),AuxType(DB07),VersionCreate(00),MinVersion(B0),Access(E3),"
                      "FolderInfo1(0100000000000000000000000000000000AB),FolderInfo2(" +
                      std::string(kZeroInfo) + ")\n"));

  // A second run replaces every file and keeps one sidecar line per file.
  r = run_prodisk({"EXTRACTVOLUME", f.image.string(), out.string()});
  // The old lines have to be replaced; if a run only appended, the sidecar would now hold four
  // lines.
  EXPECT_EQ(read_text(vol / "_FileInformation.txt"),
            sidecar_line("Big", "06", "2000", "B0") + sidecar_line("Hello", "04", "0000", "BC"));
}

// The output folder is given with a trailing slash, which must not upset the paths built from it.
TEST(Extract, VolumeAsAppleSingleHoldsTheResourceFork) {
  Fixture f(sample_volume());
  fs::path out = f.dir / "out";
  RunResult r =
      run_prodisk({"EXTRACTVOLUME", f.image.string(), host_path(out.string() + "/"), "-A"});
  EXPECT_NE(r.out.find("    - Creating AppleSingle files!\n"), std::string::npos);
  fs::path deep = out / "Vol" / "Sub" / "Deep";
  const std::vector<AppleSingleEntry> single = applesingle_entries(read_file(deep / "Res"));
  // Entry 2 appears now, because Res is forked; both forks travel in the one file and no separate
  // resource file is left beside it.
  EXPECT_EQ(applesingle_ids(single), (std::vector<uint32_t>{1, 2, 3, 8, 11}));
  EXPECT_EQ(applesingle_entry(single, 1), text_bytes("data fork"));
  EXPECT_EQ(applesingle_entry(single, 2), pattern_bytes(300, 7));
  EXPECT_FALSE(fs::exists(deep / "Res_ResourceFork.bin"));
  EXPECT_FALSE(fs::exists(deep / "_FileInformation.txt"));
}

// The named folder adds itself to the total, so Deep with its single file gives 1 and 1. The log
// shows the names as stored, not as typed.
TEST(Extract, FolderCountsItselfAndItsContents) {
  Fixture f(sample_volume());
  fs::path out = f.dir / "out";
  RunResult r = run_prodisk({"EXTRACTFOLDER", f.image.string(), "/VOL/SUB/DEEP", out.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out),
            "  - Extract folder '/VOL/SUB/DEEP' :\n"
            "      o Extract File   : /Vol/Sub/Deep/Res\n"
            "    => File(s) : 1,  Folder(s) : 1,  Error(s) : 0\n");
  // The tree on the host begins at the named folder; its parents Vol and Sub are not recreated.
  EXPECT_TRUE(fs::exists(out / "Deep" / "Res#B3DB07"));
}

// The three paths are a file, a missing name and another volume. Unlike a missing file in
// EXTRACTFILE, which ends with 0, this ends with 4 and prints no totals.
TEST(Extract, FolderPathThatNamesNoFolderExitsWith4) {
  Fixture f(sample_volume());
  for (const char* path : {"/VOL/HELLO", "/VOL/NOPE", "/OTHER/SUB"}) {
    RunResult r = run_prodisk({"EXTRACTFOLDER", f.image.string(), path, (f.dir / "o").string()});
    EXPECT_EQ(r.exit_code, 4) << path;
    EXPECT_EQ(r.out.find("=> File(s)"), std::string::npos);
    EXPECT_NE(r.out.find("  Error : Can't get folder from Image"), std::string::npos);
  }
}

TEST(Extract, FolderBlockedByAHostFileIsOneErrorAndItsContentsAreSkipped) {
  Fixture f(sample_volume());
  fs::path out = f.dir / "out";
  // The volume's folder exists beforehand, which is no error; only the plain file where Sub should
  // go is.
  fs::create_directories(out / "Vol");
  write_text(out / "Vol" / "Sub", "in the way");
  RunResult r = run_prodisk({"EXTRACTVOLUME", f.image.string(), out.string()});
  EXPECT_NE(r.out.find("      + Extract Folder : /Vol/Sub\n  Error : Can't create folder : '" +
                       host_path((out / "Vol" / "Sub").string() + "/") + "' (File exists).\n"),
            std::string::npos)
      << r.out;
  // Big and Hello are written and counted. Sub is one error and not a folder, and Pic, Deep and
  // Res below it are neither tried nor counted as further errors.
  EXPECT_NE(r.out.find("    => File(s) : 2,  Folder(s) : 0,  Error(s) : 1\n"), std::string::npos);
}

// A host write that fails (PRODISK_FAULT) at each file an extraction writes: the line names the
// file and the host's reason, the files written before it stay, the image keeps its bytes, and
// the command still ends with 0. EXTRACTFILE writes the data fork, the sidecar, the resource
// fork; EXTRACTVOLUME gathers the sidecars and writes them last.
TEST(Extract, FailedHostWritesNameTheFileAndTheReason) {
  VolumeSpec spec;
  spec.name = "Vol";
  ForkSpec data;
  data.data = text_bytes("data fork");
  ForkSpec resource;
  resource.data = pattern_bytes(300, 7);
  spec.add(extended_file("Res", data, resource).type(0xB3, 0xDB07));
  Fixture f(spec);
  const Bytes image = read_file(f.image);
  const std::string out = (f.dir / "out").string();
  const std::string file_head = "  - Extract file '/VOL/RES'\n";
  const std::string volume_head = "  - Extract volume 'Vol' :\n      o Extract File   : /Vol/Res\n";
  const std::string volume_tail = "    => File(s) : 1,  Folder(s) : 0,  Error(s) : 1\n";
  struct Case {
    const char* command;
    // Which host write is made to fail, counted from 1 in the order the command makes them.
    int write;
    std::string error;
    std::vector<std::string> left;  // the files in the output folder afterwards
  };
  // The sidecar is write 2 for EXTRACTFILE but write 3 for EXTRACTVOLUME, where both forks go
  // first.
  const Case cases[] = {
      {"EXTRACTFILE",
       1,
       "Can't create file 'Res' on disk at location '" + host_path(out + "/Res#B3DB07") + "'",
       {}},
      {"EXTRACTFILE",
       2,
       "Can't update file information '" + host_path(out + "/_FileInformation.txt") + "'",
       {"Res#B3DB07"}},
      {"EXTRACTFILE",
       3,
       "Can't create resource file 'Res' on disk at location '" +
           host_path(out + "/Res#B3DB07_ResourceFork.bin") + "'",
       {"Res#B3DB07", "_FileInformation.txt"}},
      {"EXTRACTVOLUME",
       3,
       "Can't update file information '" + host_path(out + "/Vol/_FileInformation.txt") + "'",
       {"Vol/Res#B3DB07", "Vol/Res#B3DB07_ResourceFork.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " write " + std::to_string(c.write));
    // Files left by the case before would otherwise turn up in the list of what this one wrote.
    fs::remove_all(out);
    std::vector<std::string> args{c.command, f.image.string()};
    if (std::string(c.command) == "EXTRACTFILE") args.push_back("/VOL/RES");
    args.push_back(out);
    RunResult r =
        run_prodisk(args, {}, {"PRODISK_FAULT=write:" + std::to_string(c.write) + ":EIO"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string error = "  Error : " + c.error + " (Input/output error).\n";
    // Only EXTRACTVOLUME ends with a line of totals, and there the failure counts as one error
    // while the file still counts as extracted.
    EXPECT_EQ(without_banner(r.out), std::string(c.command) == "EXTRACTFILE"
                                         ? file_head + error
                                         : volume_head + error + volume_tail);
    std::vector<std::string> left;
    for (const auto& [name, bytes] : files_below(out)) left.push_back(name);
    // The file whose write failed must not be there either, not even empty. The expected names are
    // in byte order, where "R" comes before "_".
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(read_file(f.image), image);
  }
}

// An output folder that cannot be made (a host file is in the way) is named, and the file in
// the way keeps its bytes.
TEST(Extract, OutputFolderBlockedByAHostFileIsNamed) {
  // The blocked path is the output folder itself, so nothing can be written and the one error line
  // is all that follows the opening line.
  Fixture f(sample_volume());
  const fs::path blocker = f.dir / "out";
  write_text(blocker, "in the way");
  const Bytes image = read_file(f.image);
  RunResult r = run_prodisk({"EXTRACTFILE", f.image.string(), "/VOL/HELLO", blocker.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out),
            "  - Extract file '/VOL/HELLO'\n  Error : Can't create output folder '" +
                blocker.string() + "' (File exists).\n");
  EXPECT_EQ(read_text(blocker), "in the way");
  EXPECT_EQ(read_file(f.image), image);
}

// The lookup comes before any work on the host, so a wrong path leaves no empty output folder
// behind.
TEST(Extract, MissingFileReportsTheLookup) {
  Fixture f(sample_volume());
  RunResult r =
      run_prodisk({"EXTRACTFILE", f.image.string(), "/VOL/SUB/NOPE", (f.dir / "o").string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out),
            "  - Extract file '/VOL/SUB/NOPE'\n  Error : Can't get file from Image.\n");
  EXPECT_FALSE(fs::exists(f.dir / "o"));
}

// Names read from an image may hold anything. Each item is made under a valid name and then given
// other stored bytes; the flags word is set to 0 so that no letter case is applied to them.
TEST(Extract, HostileNamesNeverLeaveTheOutputFolder) {
  VolumeSpec spec;
  spec.name = "VOL";
  Item dotdot = folder("X", {file("EVIL", text_bytes("inside"))});
  dotdot.stored = "..";
  dotdot.lowercase = 0;
  spec.add(dotdot);
  Item slash = file("Y", text_bytes("slash"));
  // The length is given in full, 9 characters. From the volume's folder this name would climb to
  // the folder "a", above the output folder.
  slash.stored = std::string("../../ESC", 9);
  slash.lowercase = 0;
  spec.add(slash);
  Item control = file("Z", text_bytes("ctl"));
  // The explicit length 4 is needed because the string would otherwise end at the zero byte after
  // the A.
  control.stored = std::string("A\0\nB", 4);
  control.lowercase = 0;
  spec.add(control);
  Item dot = file("W", text_bytes("dot"));
  dot.stored = ".";
  dot.lowercase = 0;
  spec.add(dot);
  // A sound ProDOS name that Windows reads as a device.
  Item device = file("AUX.DRIVER", text_bytes("device"));
  device.lowercase = 0;
  spec.add(device);
  Fixture f(spec);
  // The output folder lies two levels down, so a file that climbed out by "../.." would still land
  // inside the temporary folder, where the walk below finds it.
  fs::path out = f.dir / "a" / "out";
  RunResult r = run_prodisk({"EXTRACTVOLUME", f.image.string(), out.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Error(s) : 0"), std::string::npos) << r.out;
  // Everything stays below out/VOL.
  size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(f.dir.path())) {
    if (e.is_regular_file()) {
      ++count;
      std::string p = e.path().string();
      if (p == f.image.string()) continue;
      // Apart from the image itself, every regular file must have the volume's folder as the start
      // of its path.
      EXPECT_EQ(p.rfind(host_path((out / "VOL").string() + "/"), 0), 0u) << p;
    }
  }
#ifdef _WIN32
  // Windows drops the dots that end a name: such a name gets a "_" after them; a name that
  // Windows reads as a device gets a "_" before it.
  const std::string dotdot_folder = "_.._";
  const std::string dot_file = "_._#060000";
  const std::string device_file = "_AUX.DRIVER#060000";
#else
  // A name made only of dots gets a "_" in front, which turns it into an ordinary name on the
  // host.
  const std::string dotdot_folder = "_..";
  const std::string dot_file = "_.#060000";
  const std::string device_file = "AUX.DRIVER#060000";
#endif
  EXPECT_EQ(read_text(out / "VOL" / dotdot_folder / "EVIL#060000"), "inside");
  // Each slash becomes a "_", so "../../ESC" is one file name and no longer a path.
  EXPECT_EQ(read_text(out / "VOL" / ".._.._ESC#060000"), "slash");
  // The zero byte and the line feed are replaced one by one, which gives two underscores.
  EXPECT_EQ(read_text(out / "VOL" / "A__B#060000"), "ctl");
  EXPECT_EQ(read_text(out / "VOL" / dot_file), "dot");
  EXPECT_EQ(read_text(out / "VOL" / device_file), "device");
}

// Real system disks hold forked files whose resource fork is empty (end of file 0, a seedling of
// its own): the fork is extracted all the same, so that adding the files back makes a forked file.
TEST(Extract, EmptyResourceForkComesBackAsAForkedFile) {
  // The round trip runs from a built volume to host files and back into an empty volume.
  VolumeSpec spec;
  spec.name = "Vol";
  spec.add(extended_file("Font", fork(pattern_bytes(700)), fork({})).type(0xC8, 0x0001));
  Fixture f(spec);
  fs::path out = f.dir / "out";
  RunResult r = run_prodisk({"EXTRACTVOLUME", f.image.string(), out.string()});
  EXPECT_NE(r.out.find("Error(s) : 0"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(out / "Vol" / "Font#C80001"), pattern_bytes(700));
  // The file must exist although it is empty, as it is the only trace on the host that Font was
  // forked. The assertion guards the size query below, which throws on a missing file.
  ASSERT_TRUE(fs::exists(out / "Vol" / "Font#C80001_ResourceFork.bin"));
  EXPECT_EQ(fs::file_size(out / "Vol" / "Font#C80001_ResourceFork.bin"), 0u);

  VolumeSpec empty;
  empty.name = "Back";
  empty.total_blocks = 800;
  fs::path back = f.dir / "back.po";
  build_volume(empty).save_po(back);
  // The contents of the host folder go straight into the volume directory. The total is one file
  // because the resource fork is joined to its data file and the sidecar is not added as a file.
  r = run_prodisk({"ADDFOLDER", back.string(), "/BACK", (out / "Vol").string()});
  EXPECT_NE(r.out.find("File(s) : 1,  Folder(s) : 0,  Error(s) : 0"), std::string::npos) << r.out;
  RunResult listing = run_prodisk({"CATALOG", back.string()});
  // The row shows 700 bytes of data, a resource fork of 0 bytes and still the word Fork, so the
  // empty fork was not dropped on the way.
  EXPECT_NE(listing.out.find("  Font                FON+  $0001      700      700       0     2"
                             "    1      0     1     Fork   "),
            std::string::npos)
      << listing.out;
}

}  // namespace
}  // namespace prodisk::test
