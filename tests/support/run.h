// Running the real prodisk binary, and small host-file helpers for end-to-end tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace prodisk::test {

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the binary with `args` (argv[1..]) in `cwd` (the current folder when empty), with
// PRODISK_STRICT taken out of its environment and `env` ("NAME=value" each) put in.
// argv[0] is the literal "prodisk" so the banner and usage text are predictable.
RunResult run_prodisk(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                      const std::vector<std::string>& env = {});

// The exit code of a command run through std::system, from the status it returned (-1 when the
// command did not end by itself).
int shell_exit_code(int status);

// The banner line every run prints first.
std::string banner();
// Output without the banner line.
std::string without_banner(const std::string& out);

std::vector<uint8_t> read_file(const std::filesystem::path& path);
// Every ordinary file below `root` (its bytes), by its path from `root` with "/" between names.
std::map<std::string, std::vector<uint8_t>> files_below(const std::filesystem::path& root);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
// The bytes of a text, as they go into or come out of a binary file.
std::vector<uint8_t> bytes_of(std::string_view text);

// Text as a text-mode writer of the host puts it into a file: "\n" becomes "\r\n" on Windows.
std::string host_text(std::string_view text);
// A host path written with "/" between folders, in the host's own form ("\" on Windows).
std::string host_path(std::string_view path);

// Skips the running test on Windows, saying why; for behaviour that only POSIX hosts have.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << "POSIX only: " << why
#else
#define SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

// A fresh, empty temporary folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Where the real volumes written by other software live; empty when absent.
std::filesystem::path shared_images_folder();

}  // namespace prodisk::test
