/*
 * Tests the wildcard matcher and the expansion of a pattern into host file paths. The matcher is
 * held to a table of cases, then to a slow backtracking matcher on random strings, then to a
 * pattern with far too many stars for backtracking. The remaining tests share a fixture that lays
 * out a small folder tree for each test, expands patterns below it and compares the resulting
 * paths. The order of the paths counts as well as which ones are found.
 */
#include "host/wildcard.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <random>

#include "support/run.h"

namespace prodisk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// The matching procedure exactly as stated, backtracking over every place of every middle
// piece. Slow (exponential), but plainly the rule; the fast matcher must agree with it.
char upper(char c) {
  // Upper and lower case are 32 apart in ASCII. Bytes outside a to z pass through unchanged, so
  // 0xE9 and 0xC9 stay different.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Here p is the path and t the pattern. Both advance together up to the first star, and from there
// the star branch alone decides. With "aXbYc" and "a*b*c", the "a" is consumed, the piece "b" is
// found at index 1 of "XbYc", and the recursion gets "Yc" with "*c", whose last piece fits the
// end.
bool reference_match(std::string_view p, std::string_view t) {
  size_t i = 0;
  size_t j = 0;
  while (j < t.size()) {
    if (t[j] == '*') {
      std::string_view rest = p.substr(i);
      std::string_view r = t.substr(j + 1);
      if (r.empty()) return true;
      size_t next = r.find('*');
      if (next == std::string_view::npos) {
        if (rest.size() < r.size()) return false;
        std::string_view end = rest.substr(rest.size() - r.size());
        for (size_t k = 0; k < r.size(); ++k) {
          // "?" is a wildcard only in this last piece. The test looks at the pattern's character,
          // so a "?" in the path gets no special meaning.
          if (r[k] != '?' && upper(r[k]) != upper(end[k])) return false;
        }
        return true;
      }
      std::string_view s = r.substr(0, next);
      std::string_view t2 = r.substr(next);
      // Adding on the left avoids an unsigned subtraction that would wrap when the piece is longer
      // than the rest. The empty piece between two adjacent stars fits at 0, and since t2 is
      // always shorter than t the recursion ends.
      for (size_t at = 0; at + s.size() <= rest.size(); ++at) {
        bool here = true;
        for (size_t k = 0; k < s.size() && here; ++k) here = upper(rest[at + k]) == upper(s[k]);
        if (here && reference_match(rest.substr(at + s.size()), t2)) return true;
      }
      return false;
    }
    if (i >= p.size() || upper(p[i]) != upper(t[j])) return false;
    ++i;
    ++j;
  }
  // The pattern ran out without a star, so the path must be used up too: "abc" against "ab" stops
  // with i at 2 and fails.
  return i == p.size();
}

TEST(MatchWildcard, DescribedCases) {
  struct Case {
    std::string_view path;
    std::string_view pattern;
    int expected;
  };
  const Case cases[] = {
      {"abc", "a*b*c", 1},
      {"aXbYc", "a*b*c", 1},
      {"abcd", "a*b*c", 0},
      {"src/a.s", "src/*.S", 1},
      {"src/lib/b.s", "src/*.s", 1},  // "*" runs over separators
      {"src/a.st", "src/*.s", 0},
      {"src/a.b", "src/*.?", 1},
      {"src/a.bc", "src/*.?", 0},
      {"src/a?c1.s", "src/a?c*.s", 1},  // "?" before the last "*" is itself
      {"src/abc1.s", "src/a?c*.s", 0},
      {"src/xmidymid.s", "src/*mid*.s", 1},
      {"src/mid.s", "src/*mid*.s", 1},
      {"src/mi.s", "src/*mid*.s", 0},
      {"src/midmid", "src/*mid*mid", 1},
      {"src/mid", "src/*mid*mid", 0},  // the two pieces may not share characters
      {"src/x", "src/*", 1},
      {"src/", "src/*", 1},
      {"src", "src/*", 0},
      {"a?c", "a?c", 1},  // no "*": a plain comparison
      {"abc", "a?c", 0},
      {"ABC", "abc", 1},
      {"abc", "ab", 0},
      {"ab", "abc", 0},
      {"", "*", 1},
      {"", "", 1},
      {"x", "", 0},
      {"aaa", "*a?", 1},
      {"ab", "*a?", 1},
      {"a", "*a?", 0},
      {"\xE9.s", "\xC9*", 0},  // only ASCII letters fold
      {"a\\b.s", "a\\*.s", 1},
      {"abc", "a**c", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " ~ " + std::string(c.pattern));
    EXPECT_EQ(match_wildcard(c.path, c.pattern), c.expected);
    // Running the table through the reference as well ties it to known answers before the random
    // test relies on it.
    EXPECT_EQ(reference_match(c.path, c.pattern), c.expected == 1);
  }
}

TEST(MatchWildcard, AgreesWithTheStatedProcedureOnRandomInputs) {
  // The fixed seed repeats the same inputs on each run. Plain remainders are used below because
  // the results of the standard distributions differ between libraries.
  std::mt19937 random(20240601);
  // Few letters make matches frequent. No path holds a "?", so here a "?" in a pattern can match
  // only as a wildcard.
  const std::string path_letters = "abAB/.";
  const std::string pattern_letters = "abAB/.*?";
  auto draw = [&](const std::string& letters, size_t most) {
    std::string text(random() % (most + 1), ' ');
    for (char& c : text) c = letters[random() % letters.size()];
    return text;
  };
  int matches = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string path = draw(path_letters, 12);
    std::string pattern = draw(pattern_letters, 9);
    bool expected = reference_match(path, pattern);
    ASSERT_EQ(match_wildcard(path, pattern), expected ? 1 : 0) << path << " ~ " << pattern;
    matches += expected;
  }
  EXPECT_GT(matches, 1000);  // the table covers both outcomes well
}

TEST(MatchWildcard, ManyStarsOnLongPathsAnswerAtOnce) {
  // Trying every placement would take longer than the universe has left.
  std::string path(2000, 'a');
  std::string pattern;
  for (int i = 0; i < 60; ++i) pattern += "*a";
  EXPECT_EQ(match_wildcard(path, pattern + "*b"), 0);
  EXPECT_EQ(match_wildcard(path, pattern + "*"), 1);
  EXPECT_EQ(match_wildcard(path + "b", pattern + "*b"), 1);
  // The last piece takes the final two characters, leaving 1998 for the sixty single letters
  // before it.
  EXPECT_EQ(match_wildcard(path, pattern + "*a?"), 1);
}

// A folder tree to expand patterns in; the argument's folder is the temporary folder.
class HostFileList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Windows walk has its own tests (windows_host_test.cpp).
    SKIP_ON_WINDOWS("paths written with \"/\" and file names such as \"a?c1.s\"");
    fs::create_directories(dir_ / "lib" / "deep");
    fs::create_directories(dir_ / "empty");
    for (const char* name : {"a.s", "B.S", "c.txt", "xmidymid.s", "mid.s", "mi.s", "a?c1.s",
                             "abc1.s", "z.b", "lib/b.s", "lib/deep/d.s", "lib/e.zz"}) {
      write_text(dir_ / name, "x");
    }
  }
  std::string base() const { return dir_.path().string() + "/"; }
  std::vector<std::string> list(const std::string& pattern) {
    auto result = get_host_file_list(base() + pattern);
    // An ASSERT cannot be used in a function that returns a value. A missing result is recorded as
    // a failure here, so the empty list returned afterwards cannot pass for a real one.
    EXPECT_TRUE(result.has_value());
    std::vector<std::string> names;
    if (result) {
      for (const std::string& path : *result) {
        // Searching backwards from position 0 tests for a prefix, which the substr below relies
        // on.
        EXPECT_EQ(path.rfind(base(), 0), 0u) << path;
        names.push_back(path.substr(base().size()));
      }
    }
    return names;
  }
  TempDir dir_;
};

using Names = std::vector<std::string>;

TEST_F(HostFileList, ExpandsPatternsDepthFirstInNameOrder) {
  // Entries are taken in name order without regard to case; a folder's files come where the
  // folder stands in its parent.
  EXPECT_EQ(list("*.S"), (Names{"a.s", "a?c1.s", "abc1.s", "B.S", "lib/b.s", "lib/deep/d.s", "mi.s",
                                "mid.s", "xmidymid.s"}));
  EXPECT_EQ(list("**.s"), list("*.s"));
  EXPECT_EQ(list("*.?"), (Names{"a.s", "a?c1.s", "abc1.s", "B.S", "lib/b.s", "lib/deep/d.s", "mi.s",
                                "mid.s", "xmidymid.s", "z.b"}));
  EXPECT_EQ(list("a?c*.s"), (Names{"a?c1.s"}));
  EXPECT_EQ(list("*mid*.s"), (Names{"mid.s", "xmidymid.s"}));
  EXPECT_EQ(list("*"), (Names{"a.s", "a?c1.s", "abc1.s", "B.S", "c.txt", "lib/b.s", "lib/deep/d.s",
                              "lib/e.zz", "mi.s", "mid.s", "xmidymid.s", "z.b"}));
  EXPECT_EQ(list("lib/*"), (Names{"lib/b.s", "lib/deep/d.s", "lib/e.zz"}));
  // The piece "/d" is found at "/deep" and the last star takes the rest, separators included.
  EXPECT_EQ(list("l*/d*"), (Names{"lib/deep/d.s"}));
  EXPECT_EQ(list("*.none"), Names{});
  EXPECT_EQ(list("empty/*"), Names{});
  // A folder that does not exist gives an empty list, not a missing result.
  EXPECT_EQ(list("missing/*"), Names{});
}

// Without a star nothing is looked up: the absent file is returned too, and "?" alone does not
// make a pattern.
TEST_F(HostFileList, ArgumentWithoutStarComesBackAsItIs) {
  for (std::string argument :
       {base() + "nothing?.s", std::string("no/such/file"), base() + "a.s"}) {
    auto result = get_host_file_list(argument);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Names{argument});
  }
}

TEST_F(HostFileList, SymbolicLinksToFoldersAreNotFollowed) {
  fs::create_directory_symlink(dir_.path(), dir_ / "lib" / "loop");  // back to the top
  // The relative target is resolved from the link's own folder, so this one leads back to lib.
  fs::create_directory_symlink("..", dir_ / "lib" / "deep" / "up");
  fs::create_symlink(dir_ / "a.s", dir_ / "lib" / "link.s");  // a link to a file is a file
  fs::create_symlink(dir_ / "gone", dir_ / "lib" / "broken.s");
  EXPECT_EQ(list("lib/*"),
            (Names{"lib/b.s", "lib/broken.s", "lib/deep/d.s", "lib/e.zz", "lib/link.s"}));
}

TEST_F(HostFileList, SpecialFilesAreLeftOut) {
  SKIP_ON_WINDOWS("FIFOs");
#ifndef _WIN32
  // The name fits the pattern below, so only the kind of file can keep it out.
  ASSERT_EQ(::mkfifo((dir_ / "lib" / "pipe.s").c_str(), 0600), 0);
  EXPECT_EQ(list("lib/*.s"), (Names{"lib/b.s", "lib/deep/d.s"}));
#endif
}

// Runs the body in another current folder and comes back.
class CurrentFolder {
 public:
  // The member is initialised before the body runs, so it holds the old folder, not the new one.
  explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(HostFileList, PatternWithoutFolderSearchesTheCurrentFolder) {
  // Destroyed at the end of the test body, so the old folder is current again before the fixture's
  // dir_ goes.
  CurrentFolder here(dir_.path());
  EXPECT_EQ(get_host_file_list("*.s"), (Names{"a.s", "a?c1.s", "abc1.s", "B.S", "lib/b.s",
                                              "lib/deep/d.s", "mi.s", "mid.s", "xmidymid.s"}));
  EXPECT_EQ(get_host_file_list("li*"), (Names{"lib/b.s", "lib/deep/d.s", "lib/e.zz"}));
  // The folder part is kept as written, so "./" stays in front of the results.
  EXPECT_EQ(get_host_file_list("./lib/*.s"), (Names{"./lib/b.s", "./lib/deep/d.s"}));
  EXPECT_EQ(get_host_file_list("lib/deep/*"), (Names{"lib/deep/d.s"}));
}

TEST_F(HostFileList, ListHostFolderJoinsWithOneSeparator) {
  Names paths;
  EXPECT_EQ(list_host_folder("", "*", paths), 0);  // no folder, nothing added
  EXPECT_TRUE(paths.empty());
  std::string lib = (dir_ / "lib").string();
  EXPECT_EQ(list_host_folder(lib, lib + "/*", paths), 0);
  EXPECT_EQ(paths, (Names{lib + "/b.s", lib + "/deep/d.s", lib + "/e.zz"}));
  paths.clear();
  // The folder already ends in a separator, and no second one may appear in the joined paths.
  EXPECT_EQ(list_host_folder(lib + "/", lib + "/*.zz", paths), 0);
  EXPECT_EQ(paths, (Names{lib + "/e.zz"}));
  paths.clear();
  EXPECT_EQ(list_host_folder((dir_ / "a.s").string(), "*", paths), 0);  // not a folder
  EXPECT_TRUE(paths.empty());
}

// Names that begin with "." are walked only when the pattern names one after its folder, or its
// folder is one.
TEST_F(HostFileList, HiddenEntriesOnlyWhenThePatternNamesOne) {
  fs::create_directories(dir_ / ".git");
  fs::create_directories(dir_ / "lib" / ".cache");
  for (const char* name : {".git/HEAD", ".hidden.s", "lib/.cache/x.s", "lib/.y.s"}) {
    write_text(dir_ / name, "x");
  }
  EXPECT_EQ(list("lib/*"), (Names{"lib/b.s", "lib/deep/d.s", "lib/e.zz"}));
  for (const std::string& name : list("*")) {
    EXPECT_TRUE(name[0] != '.' && name.find("/.") == std::string::npos) << name;
  }
  // HEAD has no dot of its own; it is listed because the pattern's dot lets the walk into .git.
  EXPECT_EQ(list(".*"), (Names{".git/HEAD", ".hidden.s"}));
  // The slash before the star belongs to the base folder, so "/." must occur further down, which
  // rules out .git and .hidden.s at the top.
  EXPECT_EQ(list("*/.*"), (Names{"lib/.cache/x.s", "lib/.y.s"}));
  EXPECT_EQ(list("lib/.cache/*"), (Names{"lib/.cache/x.s"}));
  EXPECT_EQ(list(".git/*"), (Names{".git/HEAD"}));
  Names paths;
  const std::string lib = (dir_ / "lib").string();
  EXPECT_EQ(list_host_folder(lib, lib + "/*", paths), 0);
  EXPECT_EQ(paths, (Names{lib + "/b.s", lib + "/deep/d.s", lib + "/e.zz"}));
}

TEST_F(HostFileList, BackslashIsAnOrdinaryCharacter) {
  write_text(dir_ / "back\\slash.s", "x");
  // Taken as a separator, the backslash would send the search to a folder named "back", which does
  // not exist.
  EXPECT_EQ(list("back\\*"), (Names{"back\\slash.s"}));
}

}  // namespace
}  // namespace prodisk
