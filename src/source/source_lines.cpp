#include "source/source_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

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
// the line; one that closes nowhere is a character constant ('A), the quote and the character
// after it, which is no blank (a rewrite may drop or widen a blank that ends a field). None for a
// quote that closes nowhere with a blank or the end of the line after it.
const char* word_end(const char* at, const char* end) {
  for (; at != end; ++at) {
    const CharClass kind = char_class(*at);
    if (kind == kOrdinary) continue;
    if (kind == kBlank) break;
    const void* close = std::memchr(at + 1, *at, static_cast<size_t>(end - at - 1));
    if (close != nullptr) {
      at = static_cast<const char*>(close);
    } else if (end - at >= 2 && !is_blank(at[1])) {
      ++at;  // the quoted character
    } else {
      return nullptr;
    }
  }
  return at;
}

// The opcode in upper case, packed as the names of the tables are; 0 for none, or for one longer
// than every name.
uint64_t opcode_key(std::string_view opcode) {
  if (opcode.empty() || opcode.size() > kLongestDirective) return 0;
  uint64_t key = static_cast<uint64_t>(opcode.size()) << 56;
  for (size_t i = 0; i < opcode.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(opcode[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    key |= static_cast<uint64_t>(c) << (8 * i);
  }
  return key;
}

// Merlin's string directives: their operand starts with a delimiter of the programmer's choice.
constexpr std::array<uint64_t, 7> kStringDirectives = {
    pack_name("ASC"), pack_name("DCI"),  pack_name("INV"), pack_name("FLS"),
    pack_name("STR"), pack_name("STRL"), pack_name("REV")};

bool is_string_directive(std::string_view opcode) {
  if (opcode.size() != 3 && opcode.size() != 4) return false;
  switch (opcode[0] & ~0x20) {  // the first letter in upper case
    case 'A':
    case 'D':
    case 'F':
    case 'I':
    case 'R':
    case 'S':
      break;
    default:
      return false;
  }
  const uint64_t key = opcode_key(opcode);
  return key != 0 && std::find(kStringDirectives.begin(), kStringDirectives.end(), key) !=
                         kStringDirectives.end();
}

// Any character but a letter, a digit, a blank or ";" (which starts the comment instead).
bool is_string_delimiter(char c) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const bool digit = c >= '0' && c <= '9';
  return !letter && !digit && !is_blank(c) && c != ';';
}

// Where the operand that starts at `at` ends: where its word does, but for a string directive's
// operand that starts with a delimiter, which runs to the next occurrence of the same character,
// blanks and ";" included, and on as a word (hex bytes may follow the string). A delimiter that
// never closes leaves an ordinary word.
const char* operand_end(std::string_view opcode, const char* at, const char* end) {
  if (is_string_delimiter(*at) && is_string_directive(opcode)) {
    const void* close = std::memchr(at + 1, *at, static_cast<size_t>(end - at - 1));
    if (close != nullptr) return word_end(static_cast<const char*>(close) + 1, end);
  }
  return word_end(at, end);
}

// The fields of a line that starts with neither ";" nor "*", taken one after the other, each
// from where the previous one stopped:
// - the label: empty when the line starts with blanks, which are skipped; otherwise one word,
//   quotes kept whole, and the blanks after it;
// - the opcode, then the operand: empty at the end of the line or before ";" (left for the
//   comment); otherwise one word (a string directive's operand as operand_end says) and the
//   blanks after it;
// - the comment: the rest of the line. A comment that does not begin with ";" is text that
//   followed the operand; it is kept whole so that a rewrite loses nothing and a second run reads
//   the same fields, but its first word must still close its quotes, like any other field.
// False for a quote that closes nowhere and quotes nothing.
bool split_code_line(std::string_view text, SourceLine& line) {
  const char* at = text.data();
  const char* const end = at + text.size();
  // The word from `at` to `stop` goes to `field`, and the blanks after it are passed.
  auto take = [&](std::string_view& field, const char* stop) {
    if (stop == nullptr) return false;
    field = std::string_view(at, static_cast<size_t>(stop - at));
    at = skip_blanks(stop, end);
    return true;
  };
  auto field_follows = [&] { return at != end && *at != ';'; };
  if (is_blank(*at)) {
    at = skip_blanks(at, end);
  } else if (!take(line.label, word_end(at, end))) {
    return false;
  }
  if (field_follows() && !take(line.opcode, word_end(at, end))) return false;
  if (field_follows() && !take(line.operand, operand_end(line.opcode, at, end))) return false;
  if (field_follows() && word_end(at, end) == nullptr) return false;
  line.comment = std::string_view(at, static_cast<size_t>(end - at));
  return true;
}

// The type and fields of a line, but for the directive type: a code line stays kCode, and whether
// its opcode makes it a directive line is left to the caller, which seldom needs to know. False
// for a quote that closes nowhere and quotes nothing.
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
  // The line goes out whole, its control bytes (a zero byte too) shown escaped.
  out.print("  Error processing line %llu (", static_cast<unsigned long long>(line_number));
  out.write(shown_line(text));
  out.print(") : %s\n", "Wrong line format");
}

// Calls each(line, line_end) for the lines of `text`, numbered from 1, split as split_line does;
// line_end is what ends the line: a line feed, a carriage return and a line feed (whose
// carriage return is no part of the line's text), or nothing. The text after the last line feed
// is a line only when it is not empty. False after the message of the first line that cannot be
// parsed.
template <typename Each>
bool for_each_source_line(Output& out, std::string_view text, Each each) {
  SourceLine line;
  for (size_t at = 0; at < text.size();) {
    size_t feed = text.find('\n', at);
    size_t text_end = feed;
    if (feed == std::string_view::npos) {
      feed = text_end = text.size();
    } else if (feed > at && text[feed - 1] == '\r') {
      --text_end;
    }
    const std::string_view raw = text.substr(at, text_end - at);
    ++line.line_number;
    if (!split_line(raw, line)) {
      print_line_error(out, raw, line.line_number);
      return false;
    }
    const size_t next = feed < text.size() ? feed + 1 : feed;
    each(line, text.substr(text_end, next - text_end));
    at = next;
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

// Each field at its fixed column, or one space after the field before it when that one reaches
// or passes the column.
Placement place_in_fixed_columns(const FixedColumns& columns, const SourceLine& line) {
  Placement at;
  size_t end = line.label.size();  // where the text of the line so far ends
  at.opcode = std::max(columns.opcode, end + 1);
  if (!line.opcode.empty()) end = at.opcode + line.opcode.size();
  at.operand = std::max(columns.operand, end + 1);
  if (!line.operand.empty()) end = at.operand + line.operand.size();
  at.comment = std::max(columns.comment, end + 1);
  return at;
}

// A code line with its fields where `at` says. The line ends with its last field that is not
// empty, so that no line ends in spaces.
void put_placed_line(std::string& to, const SourceLine& line, const Placement& at) {
  const std::pair<size_t, std::string_view> fields[] = {{0, line.label},
                                                        {at.opcode, line.opcode},
                                                        {at.operand, line.operand},
                                                        {at.comment, line.comment}};
  size_t end = 0;
  for (const auto& [column, field] : fields) {
    if (!field.empty()) end = std::max(end, column + field.size());
  }
  // Spaces for the whole line, then each field over them at its place.
  const size_t start = to.size();
  to.resize(start + end, ' ');
  for (const auto& [column, field] : fields) {
    if (!field.empty()) std::memcpy(to.data() + start + column, field.data(), field.size());
  }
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

// The new text, gathered line after line in a chunk that goes to the sink once it holds
// kChunk bytes, so that the text never takes fresh memory of its own size (a page touched for
// the first time costs more than writing it).
class Chunks {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  explicit Chunks(TextSink& sink) : sink_(sink) { text.reserve(kChunk + 1024); }

  // Ends the line that `text` ends with. A carriage return that ends its text (a blank after it
  // dropped) keeps a space before a line feed, so that a second run reads the same text, not a
  // CR LF line end.
  void end_line(std::string_view line_end) {
    if (line_end.size() == 1 && !text.empty() && text.back() == '\r') text += ' ';
    text += line_end;
    if (text.size() >= kChunk) flush();
  }

  void flush() {
    if (!text.empty()) sink_.put(text);
    text.clear();
  }

  std::string text;  // the lines not given to the sink yet

 private:
  TextSink& sink_;
};

// Gathers the pieces in one string.
class StringSink final : public TextSink {
 public:
  void put(std::string_view piece) override { text += piece; }
  std::string text;
};

}  // namespace

bool is_directive(std::string_view opcode) {
  const uint64_t key = opcode_key(opcode);
  return key != 0 && std::binary_search(kPackedDirectives.begin(), kPackedDirectives.end(), key);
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

std::optional<FixedColumns> parse_fixed_columns(std::string_view text) {
  std::array<size_t, 3> numbers{};
  for (size_t& number : numbers) {
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (digits == 0 || digits > 3) return std::nullopt;
    number = 0;
    for (char c : text.substr(0, digits)) number = number * 10 + static_cast<size_t>(c - '0');
    text.remove_prefix(digits);
    if (&number != &numbers.back()) {
      if (!text.starts_with(',')) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty() || numbers[0] == 0 || numbers[0] >= numbers[1] || numbers[1] >= numbers[2] ||
      numbers[2] > kLastFixedColumn) {
    return std::nullopt;
  }
  return FixedColumns{numbers[0], numbers[1], numbers[2]};
}

bool write_indented_lines(Output& out, std::string_view text,
                          const std::optional<FixedColumns>& fixed, TextSink& sink) {
  Columns columns;
  const bool parsed = for_each_source_line(out, text, [&](const SourceLine& line, auto) {
    if (line.line_type == line_type::kCode) columns.widen(line);
  });
  if (!parsed) return false;
  Chunks chunks(sink);
  for_each_source_line(out, text, [&](const SourceLine& line, std::string_view line_end) {
    if (line.line_type == line_type::kCode) {
      put_placed_line(
          chunks.text, line,
          fixed ? place_in_fixed_columns(*fixed, line) : place_in_columns(columns, line));
    } else {
      chunks.text += line.comment;
    }
    chunks.end_line(line_end);
  });
  chunks.flush();
  return true;
}

bool write_outdented_lines(Output& out, std::string_view text, TextSink& sink) {
  if (!for_each_source_line(out, text, [](const SourceLine&, auto) {})) return false;
  Chunks chunks(sink);
  for_each_source_line(out, text, [&](const SourceLine& line, std::string_view line_end) {
    if (line.line_type == line_type::kCode) {
      put_outdented_line(chunks.text, line);
    } else {
      chunks.text += line.comment;
    }
    chunks.end_line(line_end);
  });
  chunks.flush();
  return true;
}

std::optional<std::string> format_indented_lines(Output& out, std::string_view text,
                                                 const std::optional<FixedColumns>& fixed) {
  StringSink sink;
  if (!write_indented_lines(out, text, fixed, sink)) return std::nullopt;
  return std::move(sink.text);
}

std::optional<std::string> format_outdented_lines(Output& out, std::string_view text) {
  StringSink sink;
  if (!write_outdented_lines(out, text, sink)) return std::nullopt;
  return std::move(sink.text);
}

}  // namespace prodisk
