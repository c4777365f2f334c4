// --help, -h and `prodisk help COMMAND`.
#pragma once

#include "output/output.h"

namespace prodisk {

// Without a word: the usage text, the options and the exit codes. With a command word: a few
// lines about that command and an example. Returns the exit code: 0, or 2 (after the usage
// text) when the word names no command.
int print_help(Output& out, const char* program, const char* word);

}  // namespace prodisk
