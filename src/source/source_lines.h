// Assembler source lines: splitting a text into label, opcode, operand and comment fields, and
// writing the fields back in aligned columns (INDENTFILE) or separated by tabs (OUTDENTFILE).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prodos/output.h"

namespace prodisk {

namespace line_type {
inline constexpr int kCode = 1;
inline constexpr int kComment = 2;
inline constexpr int kEmpty = 3;
inline constexpr int kDirective = 4;  // a code line whose opcode is in tab_directive
}  // namespace line_type

struct SourceLine {
  int line_type = line_type::kEmpty;
  std::string label;
  std::string opcode;
  std::string operand;
  // The rest of a code line from its first character after the operand (its ";" comment, or
  // any other text there); for a comment line, the whole line.
  std::string comment;
  int line_number = 0;
  int line_size = 0;     // length of the raw line plus one
  bool line_end = true;  // false for a last line that no line feed ends
};

enum class FieldMode { kField, kComment };
enum class FieldError { kNone, kNoMemory, kWrongFormat };

struct SourceField {
  std::string text;
  size_t consumed = 0;
  FieldError error = FieldError::kNone;
};

// True when `opcode` names an assembler directive (data or control line), in any letter case.
bool is_directive(std::string_view opcode);

// Takes one field from the start of `rest`.
SourceField get_source_field(std::string_view rest, FieldMode mode);
// Parses one line (without its line feed); none after printing the error line.
std::optional<SourceLine> parse_source_line(Output& out, std::string_view line, int line_number);
// Every line of the text; none after the message. The text after the last line feed is a line
// only when it is not empty, and that line then has no line end.
std::optional<std::vector<SourceLine>> build_source_lines(Output& out, std::string_view text);

std::string format_indented_lines(const std::vector<SourceLine>& lines);
std::string format_outdented_lines(const std::vector<SourceLine>& lines);

}  // namespace prodisk
