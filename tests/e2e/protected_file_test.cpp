// Host files that their owner protected against writing: a command that would replace one
// refuses, as writing it in place would, and leaves its bytes as they were. (A new file is renamed
// over an old one, and renaming needs no right to write the old file, only its folder.)
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// While it lives, the commands run as an ordinary user where the tests run as root (who may write
// any file and so meets no protection), else as the user running the tests. The real user changes
// too, so that a command is an ordinary process (one whose effective user is not its real one
// runs in a secure mode, where the sanitizer builds take no options and cannot check for leaks);
// root stays the saved user, to come back.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
#ifdef __linux__
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0) {
      switched_ = ::setresgid(kNobody, kNobody, 0) == 0 && ::setresuid(kNobody, kNobody, 0) == 0;
    }
#endif
  }
  ~AsOrdinaryUser() {
#ifdef __linux__
    if (switched_) {
      [[maybe_unused]] int user = ::setresuid(0, 0, 0);
      [[maybe_unused]] int group = ::setresgid(0, 0, 0);
    }
#endif
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

  // Why the commands cannot run as an ordinary user, or empty when they can: root that could not
  // change users, or a build folder closed to other users.
  std::string obstacle() const {
#ifndef _WIN32
    if (::geteuid() == 0) return "root, who may write any file, could not become another user";
    if (::access(PRODISK_BINARY, X_OK) != 0) return "the build folder is closed to other users";
#endif
    return {};
  }

 private:
  bool switched_ = false;
};

void make_read_only(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

struct Case {
  std::string what;
  std::vector<std::string> args;  // "@image", "@dir" and "@host" stand for the paths below
  int exit_code;
  std::string message;  // "@host" in it stands for the protected file's path
};

TEST(ProtectedFile, IsNotReplaced) {
  VolumeSpec spec;
  spec.total_blocks = 280;
  spec.add(file("NOTES", text_bytes("new words\n")));
  const std::string source = "LOOP LDA #1 ;count\n RTS\n";
  const std::vector<Case> cases = {
      {"CREATEVOLUME over an image",
       {"CREATEVOLUME", "@host", "NEW", "800KB"},
       3,
       "  Error : Impossible to create file '@host' on disk (Permission denied).\n"},
      {"INDENTFILE",
       {"INDENTFILE", "@host"},
       0,
       "  Error : Impossible to update file '@host' (Permission denied).\n"},
      {"SETHIGHBIT",
       {"SETHIGHBIT", "@host"},
       0,
       "  Error : Impossible to update file '@host' (Permission denied).\n"},
      {"EXTRACTFILE over an earlier extraction",
       {"EXTRACTFILE", "@image", "/TEST/NOTES", "@dir"},
       0,
       "at location '@host' (Permission denied).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Open to the ordinary user, as a folder of its own would be.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path image = dir / "disk.po";
    build_volume(spec).save_po(image);
    const fs::path host = c.args[0] == "EXTRACTFILE" ? dir / "NOTES#060000" : dir / "kept.po";
    write_text(host, c.args[0] == "CREATEVOLUME" ? "an image kept safe" : source);
    make_read_only(host);
    // A writable file beside it, which the same command does change.
    const fs::path open_file = dir / "open.s";
    write_text(open_file, source);
    fs::permissions(open_file, fs::perms::all);
    const Bytes before = read_file(host);
    const Bytes image_before = read_file(image);

    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "@image"  ? image.string()
                     : arg == "@dir"  ? dir.path().string()
                     : arg == "@host" ? host.string()
                                      : arg);
    }
    RunResult r;
    RunResult beside;
    {
      AsOrdinaryUser user;
      if (const std::string obstacle = user.obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
      r = run_prodisk(args);
      if (c.args[0] == "INDENTFILE" || c.args[0] == "SETHIGHBIT") {
        beside = run_prodisk({c.args[0], open_file.string()});
      }
    }
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    std::string message = c.message;
    message.replace(message.find("@host"), 5, host.string());
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    EXPECT_EQ(read_file(host), before);
    EXPECT_EQ(read_file(image), image_before);
    if (!beside.out.empty()) {
      EXPECT_EQ(beside.out.find("Error"), std::string::npos) << beside.out;
      EXPECT_NE(read_text(open_file), source);
    }
    // No new file was left beside it either.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace prodisk::test
