// ADDFOLDER on the real binary: progress lines and totals, mirrored folders, companions and
// sidecars, failures with the image untouched, symbolic links, and patterns that must answer at
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "support/image_builder.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

// The parameter order differs from the command line: this takes the host folder before the target,
// while ADDFOLDER expects the target first. Swapping them here would send a host path where a
// volume path belongs. No working directory is passed, so callers give absolute host paths; the
// wildcard test, which needs relative ones, calls run_prodisk itself.
RunResult add_folder(const fs::path& image, const std::string& host, const std::string& target) {
  return run_prodisk({"ADDFOLDER", image.string(), target, host});
}

// The host path is echoed exactly as it was typed, trailing separators and asterisks included, so
// callers pass the same string they gave to the command.
std::string opening(const std::string& host) {
  return "  - Add folder '" + host + "' :\n";
}

// The folder count covers folders made by the run, not folders met on the host: a target that
// already exists adds nothing to it.
std::string totals(int files, int folders, int errors) {
  return "    => File(s) : " + std::to_string(files) + ",  Folder(s) : " + std::to_string(folders) +
         ",  Error(s) : " + std::to_string(errors) + "\n";
}

// The two runs differ in whether DEST exists beforehand. A missing target folder is announced
// before its files, but a subfolder is made only when its first file needs it, so the line for
// sub/b.txt comes before the line for sub. The expected text fixes that order.
TEST(AddFolderE2E, HostTreeMirroredWithProgressLinesAndTotals) {
  TempDir dir;
  fs::create_directories(dir / "src" / "sub");
  write_file(dir / "src" / "a.txt", pattern_bytes(100));
  write_file(dir / "src" / "sub" / "b.txt", pattern_bytes(700));
  std::string src = (dir / "src").string();

  fs::path image = fresh_volume(dir);
  RunResult r = add_folder(image, src, "/VOL/DEST");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), opening(src) +
                                       "      + Add Folder : /VOL/DEST\n"
                                       "      o Add File   : /VOL/DEST/a.txt\n"
                                       "      o Add File   : /VOL/DEST/sub/b.txt\n"
                                       "      + Add Folder : /VOL/DEST/sub\n" +
                                       totals(2, 2, 0));
  raw::Volume v = raw_volume(image);
  // Progress lines keep the host's letter case, while the volume is searched with upper-case
  // names. The 700 bytes of b.txt exceed one 512-byte ProDOS block, so the comparison also covers
  // a file spread over several blocks.
  auto b = v.find("/VOL/DEST/SUB/B.TXT");
  ASSERT_TRUE(b);
  EXPECT_EQ(v.data_fork(*b).bytes, pattern_bytes(700));
  ASSERT_TRUE(v.find("/VOL/DEST/A.TXT"));
  expect_sound(image);

  // Into an existing folder, with separators already at the ends of both paths.
  TempDir other;
  fs::path second = fresh_volume(other);
  // This must succeed before the second run, because the expected folder count of 1 rests on DEST
  // being there already.
  ASSERT_EQ(run_prodisk({"CREATEFOLDER", second.string(), "/VOL/DEST"}).exit_code, 0);
  // The target lacks its leading slash and has a trailing one. File lines repeat it as typed
  // without doubling the separator, whereas the line for the new folder shows the full path with
  // its leading slash.
  r = add_folder(second, host_path(src + "/"), "VOL/DEST/");
  EXPECT_EQ(without_banner(r.out), opening(host_path(src + "/")) +
                                       "      o Add File   : VOL/DEST/a.txt\n"
                                       "      o Add File   : VOL/DEST/sub/b.txt\n"
                                       "      + Add Folder : /VOL/DEST/sub\n" +
                                       totals(2, 1, 0));
  expect_sound(second);
}

// Resource fork companions and _FileInformation.txt are consumed with the files they describe:
// they get no progress line, no entry on the volume and no place in the totals. Here five host
// files yield an expected count of 2.
TEST(AddFolderE2E, CompanionsAndSidecarsTravelWithTheirFiles) {
  TempDir dir;
  fs::path src = dir / "src";
  fs::create_directories(src / "empty");
  fs::create_directories(src / "only");
  write_file(src / "x.bin", pattern_bytes(300));
  write_file(src / "x.bin_ResourceFork.bin", pattern_bytes(50, 3));
  // The sidecar names this file without its suffix and gives it type 04, while the suffix says B3
  // with aux type 0000. This sets up the conflict that the type check below decides.
  write_file(src / "THING.S16#B30000", pattern_bytes(20));
  write_text(src / "_FileInformation.txt", sidecar_line("x.bin", "06", "2000", "C3") + "\n" +
                                               sidecar_line("THING.S16", "04", "0000", "21") +
                                               "\n");
  // This folder spells both special names in unusual letter case. If they were matched
  // case-sensitively, they would be added as ordinary files and the expected output would gain
  // lines.
  write_file(src / "only" / "y_RESOURCEFORK.BIN", pattern_bytes(5));
  write_text(src / "only" / "_fileinformation.TXT", "y=Type(04)\n");

  fs::path image = fresh_volume(dir);
  RunResult r = add_folder(image, src.string(), "/VOL");
  EXPECT_EQ(without_banner(r.out), opening(src.string()) +
                                       "      o Add File   : /VOL/THING.S16#B30000\n"
                                       "      o Add File   : /VOL/x.bin\n" +
                                       totals(2, 0, 0));
  raw::Volume v = raw_volume(image);
  auto x = v.find("/VOL/X.BIN");
  ASSERT_TRUE(x);
  // ProDOS storage type 5 marks an extended file, one that holds a data fork and a resource fork;
  // it shows that the companion was joined to x.bin.
  EXPECT_EQ(x->storage, 5);
  EXPECT_EQ(x->file_type, 0x06);
  EXPECT_EQ(x->aux_type, 0x2000);
  EXPECT_EQ(x->access, 0xC3);
  EXPECT_EQ(v.resource_fork(*x).bytes, pattern_bytes(50, 3));
  auto thing = v.find("/VOL/THING.S16");
  ASSERT_TRUE(thing);
  // The suffix wins over the sidecar for the type: B3, not 04. Access still comes from the
  // sidecar, since the suffix carries only type and aux type.
  EXPECT_EQ(thing->file_type, 0xB3);
  EXPECT_EQ(thing->access, 0x21);
  // Folders without files of their own make no ProDOS folder.
  EXPECT_EQ(v.list(2).size(), 2u);
  expect_sound(image);
}

// Every case expects exit code 0, even those that print an error, so the outcome can be told only
// from the text and from the unchanged image bytes.
TEST(AddFolderE2E, StopsBeforeWritingWhenThePathsFail) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "src");
  write_file(dir / "src" / "a.txt", pattern_bytes(5));
  fs::create_directories(dir / "companions");
  // There is no plain file named "a" beside these two, so neither the fork nor the sidecar line
  // has a file to attach to.
  write_file(dir / "companions" / "a_ResourceFork.bin", pattern_bytes(5));
  write_text(dir / "companions" / "_FileInformation.txt", "a=Type(04)\n");
  std::string empty = (dir / "empty").string();
  std::string missing = (dir / "missing").string();
  std::string a_file = (dir / "src" / "a.txt").string();
  std::string src = (dir / "src").string();
  std::string companions = (dir / "companions").string();
  auto list_error = [](const std::string& host) {
    return "  Error : Impossible to get files list from location '" + host + "'.\n";
  };
  // The output field holds what follows the opening line, totals included. For the path below a
  // new folder, NEW is announced before 2DEST is refused, yet the folder count stays 0 and the
  // image must not change: the announcement alone does not mean anything was written.
  struct Case {
    std::string what;
    std::string host;
    std::string target;
    std::string output;
  };
  const Case cases[] = {
      // The folder is not written, so it is neither announced nor counted.
      {"empty host folder", empty, "/VOL/DEST", list_error(empty) + totals(0, 0, 1)},
      {"missing host folder", missing, "/VOL", list_error(missing) + totals(0, 0, 1)},
      {"a file, not a folder", a_file, "/VOL", list_error(a_file) + totals(0, 0, 1)},
      {"wrong volume", src, "/OTHER/DEST",
       "  Error : Invalid Prodos Volume name : OTHER\n" + totals(0, 0, 1)},
      {"bad folder name", src, "/VOL/2DEST",
       "  Error : Invalid Prodos Folder name '2DEST'.\n" + totals(0, 0, 1)},
      {"bad folder name below a new one", src, "/VOL/NEW/2DEST",
       "      + Add Folder : /VOL/NEW\n  Error : Invalid Prodos Folder name '2DEST'.\n" +
           totals(0, 0, 1)},
      // Companions alone: nothing to add, nothing changes, no error.
      {"companions only", companions, "/VOL", totals(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new disk for each case keeps a stray write in one case from affecting the next comparison.
    TempDir disk;
    fs::path image = fresh_volume(disk);
    Bytes before = read_file(image);
    RunResult r = add_folder(image, c.host, c.target);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), opening(c.host) + c.output);
    EXPECT_TRUE(read_file(image) == before);
  }
}

// A "*" in the host folder makes it a pattern: ADDFOLDER walks the folder before the first "*"
// and adds the files that the host folder followed by "/*" names, each below the target in the
// place it has below the walked folder.
TEST(AddFolderE2E, WildcardsInTheHostFolder) {
  TempDir dir;
  // The names are chosen to separate files from folders: a.s is a file and x.s is a folder, so a
  // pattern ending in *.s must pick up e.txt inside x.s but not a.s itself.
  for (const char* file :
       {"src/a.s", "src/b.txt", "src/lib/c.s", "src/lib/d.txt", "src/x.s/e.txt", "doc/r.txt"}) {
    fs::create_directories((dir / file).parent_path());
    write_file(dir / file, pattern_bytes(10));
  }
  const std::string top = dir.path().string();
  // Both lists must be written in sorted order, because they are compared with sorted results.
  // DEST itself belongs in the folders list, since the fresh volume does not have it yet.
  struct Case {
    std::string host;                  // relative paths are taken from `dir`
    std::vector<std::string> files;    // below /VOL/DEST
    std::vector<std::string> folders;  // made, below /VOL
  };
  const Case cases[] = {
      {host_path("src"),
       {"a.s", "b.txt", "lib/c.s", "lib/d.txt", "x.s/e.txt"},
       {"DEST", "DEST/lib", "DEST/x.s"}},
      // src/*.s/*: files inside folders whose name ends in .s.
      {host_path("src/*.s"), {"x.s/e.txt"}, {"DEST", "DEST/x.s"}},
      // src/*/*: the files of the subfolders, not those directly in src.
      {top + host_path("/src/*"),
       {"lib/c.s", "lib/d.txt", "x.s/e.txt"},
       {"DEST", "DEST/lib", "DEST/x.s"}},
      {top + host_path("/*"),
       {"doc/r.txt", "src/a.s", "src/b.txt", "src/lib/c.s", "src/lib/d.txt", "src/x.s/e.txt"},
       {"DEST", "DEST/doc", "DEST/src", "DEST/src/lib", "DEST/src/x.s"}},
      {host_path("s*"),
       {"src/a.s", "src/b.txt", "src/lib/c.s", "src/lib/d.txt", "src/x.s/e.txt"},
       {"DEST", "DEST/src", "DEST/src/lib", "DEST/src/x.s"}},
      {host_path("src/*.none"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    TempDir disk;
    fs::path image = fresh_volume(disk);
    Bytes before = read_file(image);
    // The working directory is set to the temporary folder so that relative host paths resolve
    // against the tree built above.
    RunResult r = run_prodisk({"ADDFOLDER", image.string(), "/VOL/DEST", c.host}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> added;
    std::vector<std::string> made;
    std::istringstream lines(without_banner(r.out));
    // The two prefixes end at different depths: files are recorded below /VOL/DEST/, folders below
    // /VOL/, so that the line for DEST itself is caught as well.
    const std::string file_line = "      o Add File   : /VOL/DEST/";
    const std::string folder_line = "      + Add Folder : /VOL/";
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(file_line)) added.push_back(line.substr(file_line.size()));
      if (line.starts_with(folder_line)) made.push_back(line.substr(folder_line.size()));
    }
    // Sorting makes this a check of which files and folders were handled, not of the order in
    // which they were walked.
    std::sort(added.begin(), added.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(added, c.files);
    EXPECT_EQ(made, c.folders);
    // A pattern that names no file counts as one error, and the target folder is not made, so the
    // image must stay byte for byte the same. The checks after this block apply only to runs that
    // wrote something.
    if (c.files.empty()) {
      EXPECT_EQ(without_banner(r.out),
                opening(c.host) + "  Error : Impossible to get files list from location '" +
                    c.host + "'.\n" + totals(0, 0, 1));
      EXPECT_TRUE(read_file(image) == before);
      continue;
    }
    EXPECT_TRUE(r.out.ends_with(
        totals(static_cast<int>(c.files.size()), static_cast<int>(c.folders.size()), 0)))
        << r.out;
    raw::Volume v = raw_volume(image);
    for (const std::string& file : c.files) {
      std::string path = "/VOL/DEST/" + file;
      // The volume is searched with upper-case names. The names here are plain ASCII, so
      // converting one char at a time is enough.
      std::transform(path.begin(), path.end(), path.begin(),
                     [](char ch) { return static_cast<char>(std::toupper(ch)); });
      EXPECT_TRUE(v.find(path)) << path;
    }
    expect_sound(image);
  }
}

TEST(AddFolderE2E, FailedFilesAreCountedWhileTheOthersAreWritten) {
  TempDir dir;
  fs::path src = dir / "src";
  fs::create_directories(src);
  write_file(src / "9bad.txt", pattern_bytes(5));
  write_file(src / "good.txt", pattern_bytes(5));
  write_file(src / "Much.Too.Long.Name", pattern_bytes(5));
  // The suffix contains the letter O, not zeros, so it has the right length but is not
  // hexadecimal.
  write_file(src / "Pic#C1OOO2", pattern_bytes(5));
  write_file(src / "Zap", pattern_bytes(5));
  // A rejected sidecar line fails the file it describes: Zap is not written with default
  // attributes instead.
  write_text(src / "_FileInformation.txt", "Zap=Type(06),Access(3)\n");
  fs::path image = fresh_volume(dir);
  RunResult r = add_folder(image, src.string(), "/VOL");
  EXPECT_EQ(without_banner(r.out),
            opening(src.string()) +
                "      o Add File   : /VOL/9bad.txt\n"
                "  Error : Invalid Prodos File name '9BAD.TXT'.\n"
                "      o Add File   : /VOL/good.txt\n"
                "      o Add File   : /VOL/Much.Too.Long.Name\n"
                "  Error : Invalid Prodos File name 'MUCH.TOO.LONG.NAME'.\n"
                "      o Add File   : /VOL/Pic#C1OOO2\n"
                "  Error : Invalid Prodos File type suffix '#C1OOO2' (6 hexadecimal digits "
                "expected).\n"
                "      o Add File   : /VOL/Zap\n"
                "  Error : Invalid file information 'Zap=Type(06),Access(3)' in '" +
                (src / "_FileInformation.txt").string() + "'.\n" + totals(1, 0, 4));
  raw::Volume v = raw_volume(image);
  EXPECT_TRUE(v.find("/VOL/GOOD.TXT"));
  // Block 2 is where the ProDOS volume directory starts, so this counts root entries: good.txt and
  // no remains of the four failures.
  EXPECT_EQ(v.list(2).size(), 1u);
  expect_sound(image);
}

TEST(AddFolderE2E, SecondRunOfTheSameFolderFailsEveryFileAndChangesNothing) {
  TempDir dir;
  fs::path src = dir / "src";
  fs::create_directories(src / "Sub");
  write_file(src / "a.txt", pattern_bytes(5));
  write_file(src / "Sub" / "B.txt", pattern_bytes(5));
  fs::path image = fresh_volume(dir);
  ASSERT_EQ(add_folder(image, src.string(), "/VOL").exit_code, 0);
  // The baseline is taken after the first run, so the later comparison shows that the refused
  // duplicates altered nothing.
  Bytes after_first = read_file(image);

  RunResult r = add_folder(image, src.string(), "/VOL");
  // Sub already exists, so it is neither announced nor counted. The error quotes only the last
  // part of the path, in upper case, while the progress line shows the whole path as found on the
  // host.
  EXPECT_EQ(without_banner(r.out),
            opening(src.string()) +
                "      o Add File   : /VOL/a.txt\n"
                "  Error : Invalid target location. A file already exist with the same name "
                "'A.TXT'.\n"
                "      o Add File   : /VOL/Sub/B.txt\n"
                "  Error : Invalid target location. A file already exist with the same name "
                "'B.TXT'.\n" +
                totals(0, 0, 2));
  EXPECT_TRUE(read_file(image) == after_first);
  expect_sound(image);
}

TEST(AddFolderE2E, SymbolicLinksToFoldersAreNotFollowed) {
  SKIP_ON_WINDOWS("symbolic links (Windows lets only administrators make them)");
  TempDir dir;
  fs::path src = dir / "src";
  fs::create_directories(src);
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "far.txt", pattern_bytes(5));
  write_file(src / "a.txt", pattern_bytes(5));
  // Following this link would lead the walk back into src again and again.
  fs::create_directory_symlink(src, src / "loop");  // a loop back to the walked folder
  // If this link were followed, far.txt would appear in the output. Linked folders are passed over
  // without a progress line or an error.
  fs::create_directory_symlink(dir / "elsewhere", src / "out");
  fs::create_symlink(src / "a.txt", src / "link.txt");  // a link to a file is a file
  // The link's target is never created. It does not lead to a folder, so it is handled as a file
  // and fails only when its contents are loaded.
  fs::create_symlink(dir / "nowhere", src / "dangling");

  fs::path image = fresh_volume(dir);
  RunResult r = add_folder(image, src.string(), "/VOL");
  EXPECT_EQ(r.exit_code, 0);
  // The load failure prints an error line, yet the expected error count is 0, unlike the refused
  // names and suffixes in the test of failed files, which are counted.
  EXPECT_EQ(without_banner(r.out), opening(src.string()) +
                                       "      o Add File   : /VOL/a.txt\n"
                                       "      o Add File   : /VOL/dangling\n"
                                       "  Error : Cannot load file " +
                                       (src / "dangling").string() +
                                       " (No such file or directory)\n"
                                       "      o Add File   : /VOL/link.txt\n" +
                                       totals(2, 0, 0));
  raw::Volume v = raw_volume(image);
  EXPECT_EQ(v.list(2).size(), 2u);
  auto link = v.find("/VOL/LINK.TXT");
  ASSERT_TRUE(link);
  // The entry holds the five bytes of a.txt, reached through the link, rather than the link's own
  // path.
  EXPECT_EQ(v.data_fork(*link).bytes, pattern_bytes(5));
  expect_sound(image);
}

// Files and folders whose names begin with "." (a repository's .git, a desktop's .DS_Store) stay
// on the host, unless the host folder is one of them or the pattern names one.
TEST(AddFolderE2E, HiddenFilesAndFoldersStayBehind) {
  TempDir dir;
  fs::create_directories(dir / "src" / ".git");
  write_file(dir / "src" / "a.txt", pattern_bytes(100));
  write_file(dir / "src" / ".DS_Store", pattern_bytes(30));
  // HEAD has no leading dot itself, so it stays behind only because the walk does not enter .git.
  write_file(dir / "src" / ".git" / "HEAD", pattern_bytes(20));
  const std::string src = (dir / "src").string();
  fs::path image = fresh_volume(dir);
  RunResult r = add_folder(image, src, "/VOL/DEST");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), opening(src) +
                                       "      + Add Folder : /VOL/DEST\n"
                                       "      o Add File   : /VOL/DEST/a.txt\n" +
                                       totals(1, 1, 0));
  expect_sound(image);

  TempDir other;
  image = fresh_volume(other);
  // The hidden-name rule does not apply to the starting folder. The target is GIT because a ProDOS
  // name cannot begin with a dot.
  const std::string git = (dir / "src" / ".git").string();
  r = add_folder(image, git, "/VOL/GIT");
  EXPECT_EQ(without_banner(r.out), opening(git) +
                                       "      + Add Folder : /VOL/GIT\n"
                                       "      o Add File   : /VOL/GIT/HEAD\n" +
                                       totals(1, 1, 0));
  expect_sound(image);
}

TEST(AddFolderE2E, PatternWithManyStarsAnswersAtOnce) {
  // Trying every placement of 30 pieces over 60 characters would not end in a lifetime.
  TempDir dir;
  fs::path src = dir / "src";
  fs::create_directories(src);
  // The name is all "a", so the 30 "*a" pieces can be placed in a vast number of ways, while the
  // final "*b" can never match. A matcher that backtracks over every placement would have to
  // exhaust them all before giving up.
  write_file(src / std::string(60, 'a'), pattern_bytes(5));
  std::string host = host_path(src.string() + "/");
  for (int i = 0; i < 30; ++i) host += "*a";
  host += "*b";
  fs::path image = fresh_volume(dir);
  Bytes before = read_file(image);
  RunResult r = add_folder(image, host, "/VOL");
  EXPECT_EQ(without_banner(r.out), opening(host) +
                                       "  Error : Impossible to get files list from location '" +
                                       host + "'.\n" + totals(0, 0, 1));
  EXPECT_TRUE(read_file(image) == before);
}

TEST(AddFolderE2E, ThousandsOfFilesFillFoldersThatGrow) {
  // 300 files in one folder (24 directory blocks) and 100 in each of three subfolders.
  TempDir dir;
  fs::path src = dir / "src";
  fs::create_directories(src);
  // Sizes run from 0 to 299 bytes, so F0 covers the empty file and each of the others fits in one
  // block.
  for (int i = 0; i < 300; ++i) write_file(src / ("F" + std::to_string(i)), pattern_bytes(i));
  for (int k = 0; k < 3; ++k) {
    fs::path sub = src / ("S" + std::to_string(k));
    fs::create_directories(sub);
    for (int i = 0; i < 100; ++i) write_file(sub / ("G" + std::to_string(i)), pattern_bytes(600));
  }
  // The files and directories need roughly 1,250 blocks of 512 bytes; 4096KB gives 8,192, so the
  // run is not cut short by a full disk.
  fs::path image = fresh_volume(dir, "disk.po", "VOL", "4096KB");
  RunResult r = add_folder(image, src.string(), "/VOL/ALL");
  // Only the end of the output is compared: 300 + 3 × 100 files, and four folders, ALL and S0 to
  // S2.
  EXPECT_EQ(r.out.substr(r.out.size() - totals(600, 4, 0).size()), totals(600, 4, 0));
  raw::Volume v = raw_volume(image);
  auto all = v.find("/VOL/ALL");
  ASSERT_TRUE(all);
  // 300 files plus three subfolders; the directory's own header entry is not part of the list.
  EXPECT_EQ(v.list(all->key).size(), 303u);
  // A directory block holds 13 entries and the header takes one of them, so 303 + 1 = 304 entries
  // round up to (304 + 12) / 13 = 24 blocks. The integer division does the rounding.
  EXPECT_EQ(all->blocks_used, (303 + 1 + 12) / 13);
  auto g = v.find("/VOL/ALL/S2/G99");
  ASSERT_TRUE(g);
  EXPECT_EQ(v.data_fork(*g).bytes, pattern_bytes(600));
  expect_sound(image);
}

}  // namespace
}  // namespace prodisk::test
