// Debian's nulib2, an independent ShrinkIt archiver, run as an oracle in a scratch folder.
#pragma once

#include <string>

#include "support/run.h"

namespace nufx_test {

bool have_nulib2();
// Runs `command` in `dir`; its exit code, with standard output and error in `out`.
int run_in(const prodisk::test::TempDir& dir, const std::string& command,
           std::string* out = nullptr);

}  // namespace nufx_test

#define REQUIRE_NULIB2()                                                     \
  do {                                                                       \
    if (!nufx_test::have_nulib2()) {                                         \
      GTEST_SKIP() << "nulib2 is not installed (apt-get install -y nulib2)"; \
    }                                                                        \
  } while (0)
