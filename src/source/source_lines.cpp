#include "source/source_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "host/host.h"
#include "host/mapped_file.h"

namespace prodisk {

namespace {

// Data and control directives: their operands (strings, tables) never widen the operand column.
constexpr std::array<std::string_view, 38> tab_directive = {
    "HEX",  "DC",   "DE",    "DP",  "DS",   "DA",  "DDB",   "DFB",   "DB",    "DW",
    "ADR",  "ADRL", "ASC",   "DCI", "INV",  "FLS", "STR",   "STRL",  "PUT",   "USE",
    "ANOP", "ORG",  "START", "END", "MX",   "XC",  "LONGA", "LONGI", "USING", "LST",
    "REL",  "DSK",  "IF",    "DO",  "ELSE", "FIN", "LUP",   "--^"};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

size_t skip_blanks(std::string_view text, size_t from) {
  while (from < text.size() && is_blank(text[from])) ++from;
  return from;
}

// End of the word that starts `text`: the first blank outside quotes, or the end. A quote (" or
// ') runs to the next occurrence of the same character; none when it is never closed.
std::optional<size_t> word_end(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && !is_blank(text[at])) {
    char c = text[at];
    if (c == '"' || c == '\'') {
      size_t close = text.find(c, at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      at = close + 1;
    } else {
      ++at;
    }
  }
  return at;
}

void append_spaces(std::string& text, size_t count) {
  text.append(count, ' ');
}

// A name of at most 7 bytes and its length in one number, so that a table lookup compares
// numbers: each byte in its place, the length in the top byte.
constexpr uint64_t pack_name(std::string_view name) {
  uint64_t key = static_cast<uint64_t>(name.size()) << 56;
  for (size_t i = 0; i < name.size(); ++i) {
    key |= static_cast<uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  }
  return key;
}

constexpr size_t kLongestDirective =
    std::max_element(tab_directive.begin(), tab_directive.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); })
        ->size();
static_assert(kLongestDirective <= 7);

constexpr std::array<uint64_t, tab_directive.size()> kPackedDirectives = [] {
  std::array<uint64_t, tab_directive.size()> keys{};
  for (size_t i = 0; i < tab_directive.size(); ++i) keys[i] = pack_name(tab_directive[i]);
  return keys;
}();

}  // namespace

bool is_directive(std::string_view opcode) {
  // The names are upper case: fold the opcode's ASCII letters and compare, which matches what a
  // comparison ignoring letter case finds. Longer opcodes match no name.
  if (opcode.empty() || opcode.size() > kLongestDirective) return false;
  char folded[kLongestDirective];
  for (size_t i = 0; i < opcode.size(); ++i) {
    char c = opcode[i];
    folded[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  uint64_t key = pack_name(std::string_view(folded, opcode.size()));
  return std::find(kPackedDirectives.begin(), kPackedDirectives.end(), key) !=
         kPackedDirectives.end();
}

// Field mode: an empty field before ";" (left for the comment) or before blanks (which are
// consumed); otherwise one word, quotes kept whole, and the blanks after it.
// Comment mode: everything from the first non-blank to the end of the line. A comment that
// does not begin with ";" is text that followed the operand; it is kept whole so that a rewrite
// loses nothing and a second run reads the same fields, but its first word must still close its
// quotes, like any other field.
SourceField get_source_field(std::string_view rest, FieldMode mode) {
  SourceField field;
  if (mode == FieldMode::kComment) {
    size_t start = skip_blanks(rest, 0);
    std::string_view text = rest.substr(start);
    if (!text.empty() && text[0] != ';' && !word_end(text)) {
      field.error = FieldError::kWrongFormat;
      return field;
    }
    field.text = std::string(text);
    field.consumed = rest.size();
    return field;
  }
  if (rest.empty() || rest[0] == ';') return field;
  if (is_blank(rest[0])) {
    field.consumed = skip_blanks(rest, 0);
    return field;
  }
  std::optional<size_t> end = word_end(rest);
  if (!end) {
    field.error = FieldError::kWrongFormat;
    return field;
  }
  field.text = std::string(rest.substr(0, *end));
  field.consumed = skip_blanks(rest, *end);
  return field;
}

std::optional<SourceLine> parse_source_line(Output& out, std::string_view line, int line_number) {
  SourceLine result;
  result.line_number = line_number;
  result.line_size = static_cast<int>(line.size()) + 1;
  if (line.empty()) {
    result.line_type = line_type::kEmpty;
    return result;
  }
  if (line[0] == ';' || line[0] == '*') {
    result.line_type = line_type::kComment;
    result.comment = std::string(line);
    return result;
  }
  result.line_type = line_type::kCode;
  std::string* fields[] = {&result.label, &result.opcode, &result.operand, &result.comment};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    SourceField field =
        get_source_field(line.substr(at), i == 3 ? FieldMode::kComment : FieldMode::kField);
    if (field.error != FieldError::kNone) {
      // The line goes out as it is, even when it holds a zero byte.
      out.print("  Error processing line %d (", line_number);
      out.write(line);
      out.print(") : %s\n", field.error == FieldError::kWrongFormat
                                ? "Wrong line format"
                                : "Memory allocation impossible");
      return std::nullopt;
    }
    *fields[i] = std::move(field.text);
    at += field.consumed;
  }
  if (!result.opcode.empty() && is_directive(result.opcode)) {
    result.line_type = line_type::kDirective;
  }
  return result;
}

std::optional<std::vector<SourceLine>> build_source_lines(Output& out, std::string_view text) {
  std::vector<SourceLine> lines;
  size_t line_feeds = 0;
  for (const char* at = text.data(); at != text.data() + text.size(); ++line_feeds) {
    const void* found = std::memchr(at, '\n', static_cast<size_t>(text.data() + text.size() - at));
    if (found == nullptr) break;
    at = static_cast<const char*>(found) + 1;
  }
  lines.reserve(line_feeds + 1);
  prepare_host_memory_for_writing(lines.data(), lines.capacity() * sizeof(SourceLine));
  size_t start = 0;
  int number = 1;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos && start == text.size()) break;
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::optional<SourceLine> line = parse_source_line(out, piece, number);
    if (!line) return std::nullopt;
    line->line_end = end != std::string_view::npos;
    lines.push_back(std::move(*line));
    if (end == std::string_view::npos) break;
    start = end + 1;
    ++number;
  }
  return lines;
}

std::string format_indented_lines(const std::vector<SourceLine>& lines) {
  size_t label_width = 10;
  size_t opcode_width = 4;
  size_t operand_width = 10;
  size_t total = 0;
  for (const SourceLine& line : lines) {
    total += line.label.size() + line.opcode.size() + line.operand.size() + line.comment.size();
    if (line.line_type != line_type::kCode && line.line_type != line_type::kDirective) continue;
    label_width = std::max(label_width, line.label.size());
    if (!line.operand.empty()) opcode_width = std::max(opcode_width, line.opcode.size());
    if (line.line_type == line_type::kCode) {
      operand_width = std::max(operand_width, line.operand.size());
    }
  }
  std::string text;
  text.reserve(total + lines.size() * (label_width + opcode_width + operand_width + 8));
  prepare_host_memory_for_writing(text.data(), text.capacity());
  for (const SourceLine& line : lines) {
    if (line.line_type == line_type::kComment) {
      text += line.comment;
    } else if (line.line_type == line_type::kCode || line.line_type == line_type::kDirective) {
      text += line.label;
      if (!line.opcode.empty() || !line.operand.empty() || !line.comment.empty()) {
        append_spaces(text, label_width - line.label.size() + 2);
        text += line.opcode;
        if (!line.operand.empty() || !line.comment.empty()) {
          append_spaces(text, opcode_width - std::min(opcode_width, line.opcode.size()) + 2);
          text += line.operand;
          if (!line.comment.empty()) {
            size_t spaces = operand_width - std::min(operand_width, line.operand.size());
            if (line.line_type == line_type::kCode && line.operand.empty() &&
                line.opcode.size() > opcode_width) {
              // An instruction without operand that overflows the opcode column: take the
              // overflow back from the operand column so its comment still lines up.
              size_t overflow = line.opcode.size() - opcode_width;
              spaces = overflow >= operand_width ? 0 : operand_width - overflow;
            }
            append_spaces(text, spaces + 2);
            text += line.comment;
          }
        }
      }
    }
    if (line.line_end) text += '\n';
  }
  return text;
}

std::string format_outdented_lines(const std::vector<SourceLine>& lines) {
  std::string text;
  for (const SourceLine& line : lines) {
    if (line.line_type == line_type::kComment) {
      text += line.comment;
    } else if (line.line_type == line_type::kCode || line.line_type == line_type::kDirective) {
      size_t start = text.size();
      text += line.label;
      text += '\t';
      text += line.opcode;
      text += '\t';
      text += line.operand;
      text += '\t';
      text += line.comment;
      size_t end = text.find_last_not_of('\t');
      text.resize(end == std::string::npos || end < start ? start : end + 1);
    }
    if (line.line_end) text += '\n';
  }
  return text;
}

}  // namespace prodisk
