#include "source/source_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace prodisk {

namespace {

// Data and control directives: their operands (strings, tables) never widen the operand column.
constexpr std::array<std::string_view, 38> tab_directive = {
    "HEX",  "DC",   "DE",    "DP",  "DS",   "DA",  "DDB",   "DFB",   "DB",    "DW",
    "ADR",  "ADRL", "ASC",   "DCI", "INV",  "FLS", "STR",   "STRL",  "PUT",   "USE",
    "ANOP", "ORG",  "START", "END", "MX",   "XC",  "LONGA", "LONGI", "USING", "LST",
    "REL",  "DSK",  "IF",    "DO",  "ELSE", "FIN", "LUP",   "--^"};

// A name of at most 7 bytes and its length in one number, so that looking a name up compares
// numbers: each byte in its place, the length in the top byte.
constexpr uint64_t pack_name(std::string_view name) {
  uint64_t key = static_cast<uint64_t>(name.size()) << 56;
  for (size_t i = 0; i < name.size(); ++i) {
    key |= static_cast<uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  }
  return key;
}

constexpr size_t kLongestDirective = 5;

// The packed names in increasing order, for a binary search.
constexpr std::array<uint64_t, tab_directive.size()> kPackedDirectives = [] {
  std::array<uint64_t, tab_directive.size()> keys{};
  for (size_t i = 0; i < tab_directive.size(); ++i) keys[i] = pack_name(tab_directive[i]);
  std::sort(keys.begin(), keys.end());
  return keys;
}();

// How the field rules see a byte: blanks (spaces and tabs) separate fields, and a quote (" or ')
// opens a stretch in which blanks belong to the field.
enum CharClass : uint8_t { kOrdinary, kBlank, kQuote };
constexpr std::array<uint8_t, 256> kCharClass = [] {
  std::array<uint8_t, 256> table{};
  table[' '] = kBlank;
  table['\t'] = kBlank;
  table['"'] = kQuote;
  table['\''] = kQuote;
  return table;
}();

CharClass char_class(char c) {
  return static_cast<CharClass>(kCharClass[static_cast<unsigned char>(c)]);
}

bool is_blank(char c) {
  return char_class(c) == kBlank;
}

const char* skip_blanks(const char* at, const char* end) {
  while (at != end && is_blank(*at)) ++at;
  return at;
}

// The end of the word that starts at `at`, in a line that ends at `end`: the first blank outside
// quotes, or the end of the line. A quote runs to the next occurrence of the same character on
// the line; none when it is never closed.
const char* word_end(const char* at, const char* end) {
  for (; at != end; ++at) {
    const CharClass kind = char_class(*at);
    if (kind == kOrdinary) continue;
    if (kind == kBlank) break;
    const void* close = std::memchr(at + 1, *at, static_cast<size_t>(end - at - 1));
    if (close == nullptr) return nullptr;
    at = static_cast<const char*>(close);
  }
  return at;
}

// The fields of a line that starts with neither ";" nor "*", taken one after the other, each
// from where the previous one stopped:
// - the label: empty when the line starts with blanks, which are skipped; otherwise one word,
//   quotes kept whole, and the blanks after it;
// - the opcode, then the operand: empty at the end of the line or before ";" (left for the
//   comment); otherwise one word and the blanks after it;
// - the comment: the rest of the line. A comment that does not begin with ";" is text that
//   followed the operand; it is kept whole so that a rewrite loses nothing and a second run reads
//   the same fields, but its first word must still close its quotes, like any other field.
// False for a quote that the line never closes.
bool split_code_line(std::string_view text, SourceLine& line) {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (std::string_view* field : {&line.label, &line.opcode, &line.operand}) {
    if (at == end || *at == ';') {
      *field = std::string_view(at, 0);
    } else if (is_blank(*at)) {  // only the label: each word takes the blanks after it
      *field = std::string_view(at, 0);
      at = skip_blanks(at, end);
    } else {
      const char* const stop = word_end(at, end);
      if (stop == nullptr) return false;
      *field = std::string_view(at, static_cast<size_t>(stop - at));
      at = skip_blanks(stop, end);
    }
  }
  if (at != end && *at != ';' && word_end(at, end) == nullptr) return false;
  line.comment = std::string_view(at, static_cast<size_t>(end - at));
  return true;
}

// The type and fields of a line, but for the directive type: a code line stays kCode, and whether
// its opcode makes it a directive line is left to the caller, which seldom needs to know. False
// for a quote that the line never closes.
bool split_line(std::string_view text, SourceLine& line) {
  line.label = line.opcode = line.operand = line.comment = std::string_view();
  line.line_size = text.size() + 1;
  if (text.empty()) {
    line.line_type = line_type::kEmpty;
    return true;
  }
  if (text[0] == ';' || text[0] == '*') {
    line.line_type = line_type::kComment;
    line.comment = text;
    return true;
  }
  line.line_type = line_type::kCode;
  return split_code_line(text, line);
}

void print_line_error(Output& out, std::string_view text, size_t line_number) {
  // The line goes out as it is, even when it holds a zero byte.
  out.print("  Error processing line %zu (", line_number);
  out.write(text);
  out.print(") : %s\n", "Wrong line format");
}

// Calls each(line, line_end) for the lines of `text`, numbered from 1, split as split_line does;
// line_end is the line feed that ends the line, or nothing. The text after the last line feed is
// a line only when it is not empty. False after the message of the first line that cannot be
// parsed.
template <typename Each>
bool for_each_source_line(Output& out, std::string_view text, Each each) {
  SourceLine line;
  for (size_t at = 0; at < text.size();) {
    size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) feed = text.size();
    const std::string_view raw = text.substr(at, feed - at);
    ++line.line_number;
    if (!split_line(raw, line)) {
      print_line_error(out, raw, line.line_number);
      return false;
    }
    each(line, text.substr(feed, feed < text.size() ? 1 : 0));
    at = feed + 1;
  }
  return true;
}

// The widths of INDENTFILE's columns: the label column fits the longest label, the opcode column
// the longest opcode followed by an operand, and the operand column the longest operand of an
// instruction (directives' strings and tables never widen it).
struct Columns {
  size_t label = 10;
  size_t opcode = 4;
  size_t operand = 10;

  void widen(const SourceLine& line) {
    label = std::max(label, line.label.size());
    if (!line.operand.empty()) opcode = std::max(opcode, line.opcode.size());
    if (line.operand.size() > operand && !is_directive(line.opcode)) {
      operand = line.operand.size();
    }
  }
};

// Where the opcode, the operand and the comment of a code line start, from the line's start.
struct Placement {
  size_t opcode = 0;
  size_t operand = 0;
  size_t comment = 0;
};

// Two spaces after each column, or after a field longer than its column.
Placement place_in_columns(const Columns& columns, const SourceLine& line) {
  Placement at;
  at.opcode = std::max(columns.label, line.label.size()) + 2;
  at.operand = at.opcode + std::max(columns.opcode, line.opcode.size()) + 2;
  size_t operand_width = std::max(columns.operand, line.operand.size());
  if (line.operand.empty() && line.opcode.size() > columns.opcode && !line.comment.empty() &&
      !is_directive(line.opcode)) {
    // An instruction without operand that overflows the opcode column: the overflow is taken
    // back from the operand column, so that its comment still lines up.
    const size_t overflow = line.opcode.size() - columns.opcode;
    operand_width = overflow >= columns.operand ? 0 : columns.operand - overflow;
  }
  at.comment = at.operand + operand_width + 2;
  return at;
}

// A code line with its fields where `at` says. The line ends as soon as nothing but empty fields
// follows, so that no line ends in spaces.
void put_placed_line(std::string& to, const SourceLine& line, const Placement& at) {
  const size_t start = to.size();
  auto put = [&](size_t column, std::string_view field) {
    const size_t used = to.size() - start;
    to.append(column > used ? column - used : 0, ' ');
    to += field;
  };
  to += line.label;
  if (line.opcode.empty() && line.operand.empty() && line.comment.empty()) return;
  put(at.opcode, line.opcode);
  if (line.operand.empty() && line.comment.empty()) return;
  put(at.operand, line.operand);
  if (line.comment.empty()) return;
  put(at.comment, line.comment);
}

// A code line with its fields joined by tabs, without the tabs that would end it (those between
// empty fields at its end, and those that end the comment).
void put_outdented_line(std::string& to, const SourceLine& line) {
  std::string_view comment = line.comment;
  while (!comment.empty() && comment.back() == '\t') comment.remove_suffix(1);
  to += line.label;
  if (line.opcode.empty() && line.operand.empty() && comment.empty()) return;
  to += '\t';
  to += line.opcode;
  if (line.operand.empty() && comment.empty()) return;
  to += '\t';
  to += line.operand;
  if (comment.empty()) return;
  to += '\t';
  to += comment;
}

}  // namespace

bool is_directive(std::string_view opcode) {
  if (opcode.empty() || opcode.size() > kLongestDirective) return false;
  std::array<char, kLongestDirective> folded{};
  for (size_t i = 0; i < opcode.size(); ++i) {
    const char c = opcode[i];
    folded[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return std::binary_search(kPackedDirectives.begin(), kPackedDirectives.end(),
                            pack_name(std::string_view(folded.data(), opcode.size())));
}

std::optional<SourceLine> parse_source_line(Output& out, std::string_view line,
                                            size_t line_number) {
  SourceLine result;
  result.line_number = line_number;
  if (!split_line(line, result)) {
    print_line_error(out, line, line_number);
    return std::nullopt;
  }
  if (result.line_type == line_type::kCode && is_directive(result.opcode)) {
    result.line_type = line_type::kDirective;
  }
  return result;
}

std::optional<std::string> format_indented_lines(Output& out, std::string_view text) {
  Columns columns;
  size_t code_lines = 0;
  const bool parsed = for_each_source_line(out, text, [&](const SourceLine& line, auto) {
    if (line.line_type != line_type::kCode) return;
    columns.widen(line);
    ++code_lines;
  });
  if (!parsed) return std::nullopt;
  // Room for the most a code line can grow by: two spaces and a column's width for each field.
  std::string indented;
  indented.reserve(text.size() +
                   code_lines * (columns.label + columns.opcode + columns.operand + 6));
  for_each_source_line(out, text, [&](const SourceLine& line, std::string_view line_end) {
    if (line.line_type == line_type::kCode) {
      put_placed_line(indented, line, place_in_columns(columns, line));
    } else {
      indented += line.comment;
    }
    indented += line_end;
  });
  return indented;
}

std::optional<std::string> format_outdented_lines(Output& out, std::string_view text) {
  std::string outdented;
  outdented.reserve(text.size());
  const bool parsed =
      for_each_source_line(out, text, [&](const SourceLine& line, std::string_view line_end) {
        if (line.line_type == line_type::kCode) {
          put_outdented_line(outdented, line);
        } else {
          outdented += line.comment;
        }
        outdented += line_end;
      });
  if (!parsed) return std::nullopt;
  return outdented;
}

}  // namespace prodisk
