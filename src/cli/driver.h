// The process entry: banner, flags, parsing, one command, summary, exit code.
#pragma once

#include <cstdio>

#include "prodos/context.h"

namespace prodisk {

// Runs one invocation and returns its exit code (0 to 4).
int run_driver(int argc, char** argv, Output& out);
int run_driver(int argc, char** argv, std::FILE* stream);

}  // namespace prodisk
