// Assembler source lines: splitting a text into label, opcode, operand and comment fields, and
// writing the fields back in aligned columns (INDENTFILE) or separated by tabs (OUTDENTFILE).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "output/output.h"

namespace prodisk {

namespace line_type {
inline constexpr int kCode = 1;
inline constexpr int kComment = 2;
inline constexpr int kEmpty = 3;
inline constexpr int kDirective = 4;  // a code line whose opcode is in tab_directive
}  // namespace line_type

// One parsed line. The fields are views into the line's text, which must outlive them.
struct SourceLine {
  int line_type = line_type::kEmpty;
  std::string_view label;
  std::string_view opcode;
  std::string_view operand;
  // The rest of a code line from its first character after the operand (its ";" comment, or
  // any other text there); for a comment line, the whole line.
  std::string_view comment;
  size_t line_number = 0;
  size_t line_size = 0;  // length of the raw line plus one
};

// True when `opcode` names an assembler directive (data or control line), in any letter case.
bool is_directive(std::string_view opcode);

// Parses one line (without its line end); none after printing the error line.
std::optional<SourceLine> parse_source_line(Output& out, std::string_view line, size_t line_number);

// Fixed columns for INDENTFILE, counted from 0: where the opcode, the operand and the comment of
// every code line start (--columns 9,15,26: Merlin's tab stops). A field that reaches its
// column, or passes it, pushes the rest of its own line on, one space after it.
struct FixedColumns {
  size_t opcode = 0;
  size_t operand = 0;
  size_t comment = 0;
};
inline constexpr size_t kLastFixedColumn = 255;

// The columns written "O,P,C", increasing from 1 to kLastFixedColumn; none otherwise.
std::optional<FixedColumns> parse_fixed_columns(std::string_view text);

// Where a rewritten text goes, piece after piece, in order.
class TextSink {
 public:
  virtual void put(std::string_view piece) = 0;

 protected:
  ~TextSink() = default;
};

// The text rewritten by INDENTFILE (in `fixed` columns when given, else in columns as wide as the
// text's fields) or OUTDENTFILE. A first pass parses every line (and measures the columns); when
// every line parsed, a second pass gives the new text to `sink` in pieces of some tens of
// kilobytes, so that it never takes memory of its own size. False after the message of the first
// line that cannot be parsed: `sink` was then given nothing. The lines are those of the text,
// each with its own line end: a line feed, or a carriage return and a line feed. The text after
// the last line feed is a line only when it is not empty, and it then gets no line end either,
// so a second run gives the same text.
bool write_indented_lines(Output& out, std::string_view text,
                          const std::optional<FixedColumns>& fixed, TextSink& sink);
bool write_outdented_lines(Output& out, std::string_view text, TextSink& sink);

// The same in one string; none after the message of the first line that cannot be parsed.
std::optional<std::string> format_indented_lines(
    Output& out, std::string_view text, const std::optional<FixedColumns>& fixed = std::nullopt);
std::optional<std::string> format_outdented_lines(Output& out, std::string_view text);

}  // namespace prodisk
