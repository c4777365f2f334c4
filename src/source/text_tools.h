// The four text tools for 65816 assembler sources. Each works on one host file.
#pragma once

#include <string>

#include "prodos/output.h"

namespace prodisk {

void clear_high_bit(Output& out, const std::string& path);
void set_high_bit(Output& out, const std::string& path);
void indent_file(Output& out, const std::string& path);
void outdent_file(Output& out, const std::string& path);

}  // namespace prodisk
