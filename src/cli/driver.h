// The process entry: options, banner, flags, parsing, one command, summary, exit code.
#pragma once

#include <cstdio>

#include "commands/context.h"

namespace prodisk {

// The project's version, set in one place: the project() line of CMakeLists.txt.
inline constexpr const char* kVersion = PRODISK_VERSION;

// The exit code of a run whose command ended with 0 but whose standard output could not be
// written whole (a full disk or a closed stream behind a redirection).
inline constexpr int kOutputNotWritten = 6;

// Runs one invocation and returns its exit code: 0 to 4, and 5 under --strict (or
// `strict_from_environment`) when the command ran and reported an error or a problem.
int run_driver(int argc, char** argv, Output& out, bool strict_from_environment = false);
// The same on two streams (standard output and standard error), with PRODISK_STRICT read from
// the environment; kOutputNotWritten in place of 0 when `stream` failed.
int run_driver(int argc, char** argv, std::FILE* stream, std::FILE* side = stderr);

}  // namespace prodisk
