// The options for scripts on the real binary: --strict and PRODISK_STRICT, --quiet, --help,
// --version, help COMMAND, and the line that says why a command line was not understood.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/listing_fixtures.h"
#include "support/run.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace prodisk::test {
namespace {

// The usage text as a command line without options prints it (banner left out).
std::string usage_text() {
  // Taken from a run of the binary, so the tests compare its outputs with each other and hold no
  // copy of the text.
  return without_banner(run_prodisk({}).out);
}

// A folder with the volume "Chk" (/Chk/A and /Chk/Src/Main.s) in chk.po, a damaged volume in
// bad.po, and host files: ok.txt, a source a.s, and a folder src whose file 1BAD has a name
// ProDOS refuses.
struct Workspace {
  // Must stay the first member: members are initialised in declaration order, and the two paths
  // below are built from it.
  TempDir dir;
  std::string image = (dir / "chk.po").string();
  std::string bad = (dir / "bad.po").string();
  // The intact image is kept in memory, both to restore the file between runs and to prove that a
  // failed command changed nothing.
  Bytes image_bytes = build_volume(sound_check_volume()).po;

  // The damaged image and the host files are written only here. reset() brings back chk.po alone,
  // so a test that needs a.s in its first state has to write it again.
  Workspace() {
    write_file(image, image_bytes);
    write_file(bad, hostile_check_image().po);
    write_text(dir / "ok.txt", "fine\n");
    write_text(dir / "a.s", " lda #1\n");
    std::filesystem::create_directory(dir / "src");
    write_text(dir / "src" / "1BAD", "x");
    write_text(dir / "src" / "GOOD", "y");
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Puts the image back as it was before a command that may change it.
  void reset() const { write_file(image, image_bytes); }
};

// One command line with its outcome in both modes. Standard output is not listed, because the
// strict run is compared with the plain run instead.
struct StrictCase {
  std::string what;
  std::vector<std::string> args;
  int plain_code;   // without the option
  int strict_code;  // with --strict or PRODISK_STRICT=1
  std::string err;  // standard error under --strict
};

std::vector<StrictCase> strict_cases(const Workspace& w) {
  const std::string nope = "  Error : Can't get file from Image, File not found.\n";
  return {
      {"delete a missing file",
       {"DELETEFILE", w.image, "/CHK/NOPE"},
       0,
       5,
       nope + "  Error : Invalid Prodos File path '/CHK/NOPE'.\n"},
      {"add a host file that is not there",
       {"ADDFILE", w.image, "/CHK", w.path("gone.txt")},
       0,
       5,
       "  Error : Cannot load file " + w.path("gone.txt") + " (No such file or directory)\n"},
      {"extract a missing file", {"EXTRACTFILE", w.image, "/CHK/NOPE", w.path("out")}, 0, 5, nope},
      {"add a folder where one file fails",
       {"ADDFOLDER", w.image, "/CHK/NEW", w.path("src")},
       0,
       5,
       "  Error : Invalid Prodos File name '1BAD'.\n"
       "    => File(s) : 1,  Folder(s) : 1,  Error(s) : 1\n"},
      {"check a damaged volume", {"CHECKVOLUME", w.bad}, 0, 5, kHostileCheckErrors},
      {"indent a source that is not there",
       {"INDENTFILE", w.path("gone.s")},
       0,
       5,
       "  Error : Impossible to open file '" + w.path("gone.s") + "'.\n"},
      {"a pattern that matches no file",
       {"OUTDENTFILE", w.path("*.none")},
       0,
       5,
       "prodisk: no file matches '" + w.path("*.none") + "'\n"},
      {"an image that does not load",
       {"CATALOG", w.path("gone.po")},
       3,
       3,
       "  Error, Impossible to load Image file : '" + w.path("gone.po") +
           "' (No such file or directory)\n"},
      {"extract a folder that is a file",
       {"EXTRACTFOLDER", w.image, "/CHK/A", w.path("out")},
       4,
       4,
       "  Error : Can't get folder from Image, Folder not found.\n"},
      {"a bad volume size",
       {"CREATEVOLUME", w.path("new.po"), "NEW", "33MB"},
       2,
       2,
       "  Error : Invalide volume size : '33MB'.\n"},
      {"an unknown command", {"FROB", "a", "b"}, 2, 2, "prodisk: unknown command \"FROB\"\n"},
      {"a sound check", {"CHECKVOLUME", w.image}, 0, 0, ""},
      {"a file added", {"ADDFILE", w.image, "/CHK/NEW", w.path("ok.txt")}, 0, 0, ""},
      {"a source indented", {"INDENTFILE", w.path("a.s")}, 0, 0, ""},
  };
}

TEST(StrictOption, ExitCodeAndStandardErrorTellWhatFailed) {
  Workspace w;
  for (const StrictCase& c : strict_cases(w)) {
    SCOPED_TRACE(c.what);
    write_text(w.dir / "a.s", " lda #1\n");
    w.reset();
    // A new folder's entry holds the minute it was made: the images of two runs are compared
    // only while the minute has not turned (on a loaded machine the runs take a while).
    const auto minute = [] { return std::time(nullptr) / 60; };
    const auto started = minute();
    RunResult plain = run_prodisk(c.args);
    EXPECT_EQ(plain.exit_code, c.plain_code);
    Bytes after_plain = read_file(w.image);

    // The option and the environment variable give the same run; standard output stays as it
    // is without them, and so do the image and the host files.
    std::vector<std::string> with_option = c.args;
    with_option.insert(with_option.begin(), "--strict");
    const std::vector<std::function<RunResult()>> strict_runs = {
        [&] { return run_prodisk(with_option); },
        [&] { return run_prodisk(c.args, {}, {"PRODISK_STRICT=1"}); },
    };
    for (const auto& run : strict_runs) {
      write_text(w.dir / "a.s", " lda #1\n");
      w.reset();
      RunResult strict = run();
      EXPECT_EQ(strict.exit_code, c.strict_code);
      EXPECT_EQ(strict.err, c.err);
      EXPECT_EQ(strict.out, plain.out);
      if (minute() == started) {
        EXPECT_EQ(read_file(w.image), after_plain);
      }
    }
  }
}

TEST(StrictOption, OnlyAnErrorLineOnStandardErrorWithoutTheOption) {
  Workspace w;
  for (const StrictCase& c : strict_cases(w)) {
    SCOPED_TRACE(c.what);
    w.reset();
    RunResult plain = run_prodisk(c.args);
    // A case that prints the usage text has its reason on standard error even in plain mode, as
    // the unknown command FROB does. For the others the stream must be empty, although the table
    // lists text for strict mode.
    bool usage = plain.out.find("Usage : ") != std::string::npos;
    // Only the line that says why the usage text follows; nothing else goes there.
    EXPECT_EQ(plain.err, usage ? c.err : "");
    // The value 0 leaves strict mode off. The image is not reset first, which is enough here
    // because only the exit code is compared.
    RunResult off = run_prodisk(c.args, {}, {"PRODISK_STRICT=0"});
    EXPECT_EQ(off.exit_code, c.plain_code);
  }
}

// PRODISK_STRICT=false must not turn strict mode on: only the words that say yes do, the words
// that say no and the empty text leave it off, and anything else stops the run before it does
// anything.
TEST(StrictOption, EnvironmentWordsTurnItOnOrOffOrAreRefused) {
  Workspace w;
  const std::vector<std::string> failing = {"DELETEFILE", w.image, "/CHK/NOPE"};
  struct Case {
    const char* value;
    int code;
  };
  const Case cases[] = {
      {"1", 5},  {"true", 5}, {"YES", 5}, {"On", 5},    {"0", 0}, {"false", 0},
      {"No", 0}, {"OFF", 0},  {"", 0},    {"maybe", 2}, {"2", 2}, {"true ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("PRODISK_STRICT=\"") + c.value + "\"");
    RunResult r = run_prodisk(failing, {}, {std::string("PRODISK_STRICT=") + c.value});
    EXPECT_EQ(r.exit_code, c.code);
    if (c.code == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("prodisk: PRODISK_STRICT is \"") + c.value +
                           "\": it takes 1, true, yes or on, or 0, false, no, off or nothing\n");
    } else {
      EXPECT_NE(r.out.find("  Error"), std::string::npos);
    }
    EXPECT_EQ(read_file(w.image), w.image_bytes);
  }
}

TEST(StrictOption, ExtractionErrorsOfSingleFiles) {
  Workspace w;
  // A folder where the file should go: the file cannot be written, the others are.
  std::filesystem::create_directories(w.dir / "out" / "Chk" / "A#060000");
  RunResult r = run_prodisk({"--strict", "EXTRACTVOLUME", w.image, w.path("out")});
  EXPECT_EQ(r.exit_code, 5);
  // Standard error has the error line and the summary, in the order of standard output.
  std::string expected;
  // Rebuilds the expected standard error from standard output: the lines are cut out with their
  // line ends, and those that start as an error or as the summary are kept in order.
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at) + 1;
    std::string line = r.out.substr(at, end - at);
    if (line.starts_with("  Error") || line.starts_with("    => ")) expected += line;
    at = end;
  }
  // Proves that the blocked file was really counted. Without it, a run that reported no error
  // would pass the comparison below with two empty strings.
  EXPECT_NE(expected.find("Error(s) : 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, expected);
}

// A folder below the one walked that exists but cannot be listed (no permission): the files
// in it are left out, which --strict counts as a problem and names on standard error. Without
// the option the run prints and ends as it always has.
TEST(StrictOption, FolderThatCannotBeListedIsAProblem) {
  SKIP_ON_WINDOWS("folder permissions");
  // Root lists every folder: the binary then runs as the user nobody.
  std::string as_user;
#ifndef _WIN32
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "running as root without setpriv to run as another user";
    }
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
#endif
  namespace fs = std::filesystem;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directories(dir / "src" / "ok");
  fs::create_directories(dir / "src" / "secret");
  write_text(dir / "src" / "ok" / "a.s", " lda #1\n");
  // The text tool puts its new file beside the source.
  fs::permissions(dir / "src" / "ok", fs::perms::all);
  fs::permissions(dir / "src" / "ok" / "a.s", fs::perms::others_write, fs::perm_options::add);
  write_text(dir / "src" / "secret" / "b.s", " lda #2\n");
  const Bytes image = build_volume(sound_check_volume()).po;
  for (const char* name : {"plain.po", "strict.po"}) {
    write_file(dir / name, image);
    fs::permissions(dir / name,
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_write);
  }
  fs::permissions(dir / "src" / "secret", fs::perms::none);

  struct Case {
    std::string what;
    std::string args;  // "IMAGE" stands for the image of the run
  };
  const std::vector<Case> cases = {
      {"ADDFOLDER", "ADDFOLDER IMAGE /CHK/NEW src"},
      {"a text tool", "INDENTFILE 'src/*.s'"},
  };
  auto run = [&](const std::string& options, const Case& c, const std::string& image) {
    std::string args = c.args;
    if (size_t at = args.find("IMAGE"); at != std::string::npos) args.replace(at, 5, image);
    std::string command = "cd '" + dir.path().string() + "' && " + as_user + "'" + PRODISK_BINARY +
                          "' " + options + args + " >out.txt 2>err.txt";
    RunResult result;
    result.exit_code = shell_exit_code(std::system(command.c_str()));
    result.out = read_text(dir / "out.txt");
    result.err = read_text(dir / "err.txt");
    return result;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult plain = run("", c, "plain.po");
    RunResult strict = run("--strict ", c, "strict.po");
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(strict.exit_code, 5);
    EXPECT_EQ(strict.err,
              "prodisk: the folder 'src/secret' could not be listed (Permission denied)\n");
    EXPECT_EQ(strict.out, plain.out);
    EXPECT_NE(plain.out.find("ok/a.s"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("b.s"), std::string::npos) << plain.out;
  }
  fs::permissions(dir / "src" / "secret", fs::perms::owner_all);
}

TEST(QuietOption, OnlyErrorsAndListings) {
  Workspace w;
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string out;
    int code = 0;
  };
  std::string extracted = w.path("out");
  const Case cases[] = {
      {"a folder added",
       {"ADDFOLDER", w.image, "/CHK/X", w.path("src")},
       "  Error : Invalid Prodos File name '1BAD'.\n"
       "    => File(s) : 1,  Folder(s) : 1,  Error(s) : 1\n"},
      {"a file added", {"ADDFILE", w.image, "/CHK/X", w.path("ok.txt")}, ""},
      {"a volume extracted as AppleSingle", {"EXTRACTVOLUME", w.image, extracted, "-A"}, ""},
      {"a volume size refused",
       {"CREATEVOLUME", w.path("new.2mg"), "New", "143KB"},
       "  Error : Invalide volume size : '143KB'.\n",
       2},
      {"a volume created", {"CREATEVOLUME", w.path("new.2mg"), "New", "800KB"}, ""},
      {"a source indented", {"INDENTFILE", w.path("a.s")}, ""},
      {"a sound volume checked", {"CHECKVOLUME", w.image}, ""},
      {"a damaged volume checked", {"CHECKVOLUME", w.bad}, kHostileCheckErrors},
      {"a damaged volume checked in full", {"CHECKVOLUME", w.bad, "-V"}, kHostileCheckVerbose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* option : {"--quiet", "-q"}) {
      w.reset();
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), option);
      RunResult r = run_prodisk(args);
      EXPECT_EQ(r.exit_code, c.code);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_TRUE(std::filesystem::exists(w.dir / "out" / "Chk" / "Src" / "Main.s"));

  // CATALOG keeps its listing, and -V its dump.
  TempDir dir;
  std::string tree = (dir / "tree.po").string();
  write_file(tree, build_volume(tree_catalog_volume()).po);
  EXPECT_EQ(run_prodisk({"-q", "CATALOG", tree}).out, kTreeCatalog);
  std::string dump = (dir / "dump.po").string();
  write_file(dump, build_volume(verbose_catalog_volume()).po);
  EXPECT_EQ(run_prodisk({"-q", "CATALOG", dump, "-V"}).out, kVerboseCatalog);
}

TEST(QuietOption, WithStrictAnErrorIsAllThereIs) {
  Workspace w;
  RunResult r = run_prodisk({"-q", "--strict", "DELETEFILE", w.image, "/CHK/NOPE"});
  const std::string lines =
      "  Error : Can't get file from Image, File not found.\n"
      "  Error : Invalid Prodos File path '/CHK/NOPE'.\n";
  EXPECT_EQ(r.exit_code, 5);
  // Quiet mode reduces standard output to the error lines and strict mode copies those lines to
  // standard error, so the two streams are equal.
  EXPECT_EQ(r.out, lines);
  EXPECT_EQ(r.err, lines);
  EXPECT_EQ(read_file(w.image), w.image_bytes);
}

TEST(HelpOption, UsageOptionsAndExitCodes) {
  const std::string usage = usage_text();
  for (const char* option : {"--help", "-h"}) {
    RunResult r = run_prodisk({option});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. It has to be an ASSERT, because the substr below throws if the output is shorter than
    // the prefix.
    ASSERT_EQ(r.out.rfind(banner() + usage, 0), 0u) << r.out;
    std::string more = r.out.substr(banner().size() + usage.size());
    for (const char* option_word : {"--strict", "PRODISK_STRICT=1", "--quiet", "-q", "--json",
                                    "--help", "--version", "help COMMAND", "5 the command"}) {
      EXPECT_NE(more.find(option_word), std::string::npos) << option_word;
    }
  }
  RunResult quiet = run_prodisk({"-q", "--help"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out.rfind(usage, 0), 0u);

  RunResult version = run_prodisk({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "prodisk " PRODISK_VERSION "\n");
}

TEST(HelpOption, EveryCommandHasItsHelp) {
  const char* const words[] = {
      "CATALOG",     "CHECKVOLUME",  "EXTRACTFILE",  "EXTRACTFOLDER", "EXTRACTVOLUME",
      "RENAMEFILE",  "RENAMEFOLDER", "RENAMEVOLUME", "MOVEFILE",      "MOVEFOLDER",
      "DELETEFILE",  "DELETEFOLDER", "DELETEVOLUME", "ADDFILE",       "ADDFOLDER",
      "REPLACEFILE", "CREATEFOLDER", "CREATEVOLUME", "CLEARHIGHBIT",  "SETHIGHBIT",
      "INDENTFILE",  "OUTDENTFILE",
  };
  for (const char* word : words) {
    SCOPED_TRACE(word);
    std::string lower = word;
    // Works only because the words are made of the capitals A to Z: 'C' is 67, and 67 - 65 + 97
    // gives 99, 'c'. A digit or a dash in a word would come out as another character.
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    for (const auto& args :
         {std::vector<std::string>{"help", word}, std::vector<std::string>{"--help", lower},
          std::vector<std::string>{"-q", "HELP", word}}) {
      RunResult r = run_prodisk(args);
      EXPECT_EQ(r.exit_code, 0);
      std::string text = args[0] == "-q" ? r.out : without_banner(r.out);
      // The name appears in capitals even when it was asked for in lower case. The " <" after it
      // makes sure that the name ends there.
      EXPECT_EQ(text.rfind(std::string("Usage : prodisk [options] ") + word + " <", 0), 0u) << text;
      EXPECT_NE(text.find(std::string("\nExample : prodisk ")), std::string::npos) << text;
      // The search starts at the example, so the name in the usage line does not count. If there
      // is no example, the start is npos and the search fails too.
      EXPECT_NE(text.find(word, text.find("Example")), std::string::npos) << text;
    }
  }
  RunResult r = run_prodisk({"help", "FROB"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "prodisk: unknown command \"FROB\"\n");
  EXPECT_EQ(without_banner(r.out), usage_text());
}

TEST(UsageText, OneLineSaysWhatWasWrong) {
  // One byte longer than the host's longest path (4,096 bytes on Linux).
#ifdef PATH_MAX
  const size_t longest = PATH_MAX;
#else
  const size_t longest = 4096;
#endif
  const std::string long_argument(longest + 1, 'x');
  const std::string longer = " is longer than " + std::to_string(longest) + " bytes\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    bool usage;  // the usage text follows (otherwise an error line says it)
  };
  const Case cases[] = {
      {{}, 1, "prodisk: no command given\n", true},
      {{"CATALOG"}, 1, "prodisk: CATALOG takes 1 argument, 0 given\n", true},
      {{"CATALOG", "-V"}, 2, "prodisk: CATALOG takes 1 argument, 0 given\n", true},
      {{"CATALOG", "d.po", "-A"},
       2,
       "prodisk: CATALOG takes 1 argument, 2 given (-A is for the extraction commands)\n",
       true},
      {{"addfile", "d.po", "/V", "f", "g"},
       2,
       "prodisk: ADDFILE takes 3 arguments, 4 given\n",
       true},
      {{"EXTRACTFILE", "d.po", "/V/F"},
       2,
       "prodisk: EXTRACTFILE takes at least 3 arguments, 2 given\n",
       true},
      {{"--strict", "--frob", "d.po", "x"}, 2, "prodisk: unknown option \"--frob\"\n", true},
      {{"-q", "FROB", "d.po"}, 2, "prodisk: unknown command \"FROB\"\n", true},
      {{"help"}, 1, "prodisk: help takes one command word, as in: prodisk help ADDFILE\n", true},
      {{"help", "ADDFILE", "CATALOG"},
       2,
       "prodisk: help takes one command word, as in: prodisk help ADDFILE\n",
       true},
      {{"--json", "DELETEFILE", "d.po", "/V/F"},
       2,
       "prodisk: --json works with CATALOG and CHECKVOLUME, not with DELETEFILE\n",
       true},
      {{"CATALOG", long_argument}, 2, "prodisk: argument 2" + longer, false},
      {{"-q", "--strict", "CATALOG", long_argument},
       2,
       "  Error: Argument too long!\nprodisk: argument 4" + longer,
       false},
  };
  const std::string usage = usage_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0]);
    RunResult r = run_prodisk(c.args);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    if (c.usage) {
      EXPECT_TRUE(r.out.ends_with(usage)) << r.out;
    } else {
      EXPECT_TRUE(r.out.ends_with("  Error: Argument too long!\n")) << r.out;
    }
  }
}

TEST(Options, TrailingFlagsKeepTheirMeaning) {
  Workspace w;
  RunResult verbose = run_prodisk({"--strict", "catalog", w.image, "-V"});
  EXPECT_EQ(verbose.exit_code, 0);
  EXPECT_NE(verbose.out.find("Parent Directory"), std::string::npos);

  RunResult single = run_prodisk({"-q", "EXTRACTFILE", w.image, "/CHK/A", w.path("out"), "-A"});
  EXPECT_EQ(single.exit_code, 0);
  EXPECT_EQ(single.out, "");
  // An AppleSingle file starts with its magic number.
  Bytes written = read_file(w.dir / "out" / "A");
  // Stops the test before the four reads below could go past the end of a shorter file.
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ(written[0], 0x00);
  EXPECT_EQ(written[1], 0x05);
  EXPECT_EQ(written[2], 0x16);
  EXPECT_EQ(written[3], 0x00);

  // An option after the command word is an ordinary argument, as it always was.
  RunResult late = run_prodisk({"CATALOG", w.image, "--strict"});
  // CATALOG takes one argument and here gets two, the image and the word --strict, so the command
  // line is refused.
  EXPECT_EQ(late.exit_code, 2);
}

}  // namespace
}  // namespace prodisk::test
