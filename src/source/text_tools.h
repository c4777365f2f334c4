// The four text tools for 65816 assembler sources. Each works on one host file, which it holds
// locked while it works and replaces whole: an error leaves the file as it was.
#pragma once

#include <optional>
#include <string>

#include "host/host_faults.h"
#include "output/output.h"
#include "source/source_lines.h"

namespace prodisk {

enum class TextTool { kClearHighBit, kSetHighBit, kIndent, kOutdent };

// Runs `tool` on the file at `path`, with the host failures that `faults` asks for (none when
// null); INDENTFILE lays the fields out in `columns` when they are given.
void apply_text_tool(TextTool tool, Output& out, const std::string& path, HostFaults* faults,
                     const std::optional<FixedColumns>& columns = std::nullopt);

void clear_high_bit(Output& out, const std::string& path);
void set_high_bit(Output& out, const std::string& path);
void indent_file(Output& out, const std::string& path);
void outdent_file(Output& out, const std::string& path);

}  // namespace prodisk
