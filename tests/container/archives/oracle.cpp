/*
 * Runs shell commands for the oracle tests: one lookup, remembered for the whole process, tells
 * whether nulib2 is on the path, and each later command runs inside a scratch folder with its
 * merged output read to the end.
 */
#include "container/archives/oracle.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace nufx_test {

bool have_nulib2() {
  static const bool found = std::system("command -v nulib2 >/dev/null 2>&1") == 0;
  return found;
}

int run_in(const prodisk::test::TempDir& dir, const std::string& command, std::string* out) {
  const std::string line = "cd '" + dir.path().string() + "' && " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (out != nullptr) *out = text;
  // A command ended by a signal has no exit code and gives -1, as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nufx_test
