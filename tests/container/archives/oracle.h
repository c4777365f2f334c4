// Debian's nulib2, an independent ShrinkIt archiver, run as an oracle in a scratch folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nufx_test {

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

bool have_nulib2();
// Runs `command` with the scratch folder as the current one; its exit code, output in `out`.
int run_in(const Scratch& dir, const std::string& command, std::string* out = nullptr);

std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace nufx_test

#define REQUIRE_NULIB2()                                                     \
  do {                                                                       \
    if (!nufx_test::have_nulib2()) {                                         \
      GTEST_SKIP() << "nulib2 is not installed (apt-get install -y nulib2)"; \
    }                                                                        \
  } while (0)
