#include "source/source_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "source/line_masks.h"

namespace prodisk {

namespace {

// Data and control directives: their operands (strings, tables) never widen the operand column.
constexpr std::array<std::string_view, 38> tab_directive = {
    "HEX",  "DC",   "DE",    "DP",  "DS",   "DA",  "DDB",   "DFB",   "DB",    "DW",
    "ADR",  "ADRL", "ASC",   "DCI", "INV",  "FLS", "STR",   "STRL",  "PUT",   "USE",
    "ANOP", "ORG",  "START", "END", "MX",   "XC",  "LONGA", "LONGI", "USING", "LST",
    "REL",  "DSK",  "IF",    "DO",  "ELSE", "FIN", "LUP",   "--^"};

// How the field scanner sees a byte: blanks (spaces and tabs) separate fields, and a quote (" or
// ') opens a stretch in which blanks belong to the field.
enum CharClass : uint8_t { kOrdinary, kBlank, kQuote };
constexpr std::array<uint8_t, 256> kCharClass = [] {
  std::array<uint8_t, 256> table{};
  table[' '] = kBlank;
  table['\t'] = kBlank;
  table['"'] = kQuote;
  table['\''] = kQuote;
  return table;
}();

bool is_blank(char c) {
  return kCharClass[static_cast<unsigned char>(c)] == kBlank;
}

const char* skip_blanks(const char* at, const char* end) {
  while (at != end && is_blank(*at)) ++at;
  return at;
}

// End of the word that starts at `at`, in a line that ends at `end`: the first blank outside
// quotes, or the end. A quote runs to the next occurrence of the same character on the line;
// none when it is never closed.
const char* word_end(const char* at, const char* end) {
  while (at != end) {
    uint8_t kind = kCharClass[static_cast<unsigned char>(*at)];
    if (kind == kOrdinary) {
      ++at;
    } else if (kind == kBlank) {
      break;
    } else {
      const void* close = std::memchr(at + 1, *at, static_cast<size_t>(end - at - 1));
      if (close == nullptr) return nullptr;
      at = static_cast<const char*>(close) + 1;
    }
  }
  return at;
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

// The packed names in increasing order, for a binary search.
constexpr std::array<uint64_t, tab_directive.size()> kPackedDirectives = [] {
  std::array<uint64_t, tab_directive.size()> keys{};
  for (size_t i = 0; i < tab_directive.size(); ++i) keys[i] = pack_name(tab_directive[i]);
  std::sort(keys.begin(), keys.end());
  return keys;
}();

// The fields of a line that starts with neither ";" nor "*", taken one after the other, each
// from where the previous one stopped:
// - the label: empty when the line starts with blanks, which are skipped; otherwise one word,
//   quotes kept whole, and the blanks after it;
// - the opcode, then the operand: empty at the end of the line or before ";" (left for the
//   comment); otherwise one word and the blanks after it;
// - the comment: the rest of the line. A comment that does not begin with ";" is text that
//   followed the operand; it is kept whole so that a rewrite loses nothing and a second run reads
//   the same fields, but its first word must still close its quotes, like any other field.
// False for a quote that the line never closes. The line is a code line; whether its opcode makes
// it a directive line is left to the caller, which seldom needs to know.
bool split_code_line(const char* at, const char* end, SourceLine& line) {
  line.line_type = line_type::kCode;
  std::string_view* words[] = {&line.label, &line.opcode, &line.operand};
  for (std::string_view* word : words) {
    if (at == end || *at == ';') {
      *word = std::string_view(at, 0);  // empty, but where the field would be
    } else if (is_blank(*at)) {         // only the label: each word takes the blanks after it
      *word = std::string_view(at, 0);
      at = skip_blanks(at, end);
    } else {
      const char* stop = word_end(at, end);
      if (stop == nullptr) return false;
      *word = std::string_view(at, static_cast<size_t>(stop - at));
      at = skip_blanks(stop, end);
    }
  }
  if (at != end && *at != ';' && word_end(at, end) == nullptr) return false;
  line.comment = std::string_view(at, static_cast<size_t>(end - at));
  return true;
}

// The same rules read off the masks of the line's first 64 bytes (see line_masks.h). The line
// starts at `start` and holds `size` bytes. kLonger when the masks do not settle the fields: a
// field, a run of blanks or a quote reaches past them, and the line is split a byte at a time.
enum class MaskSplit { kDone, kUnclosed, kLonger };

MaskSplit split_code_line_by_masks(const char* start, size_t size, const LineMasks& masks,
                                   SourceLine& line) {
  const size_t seen = std::min(size, kMaskedBytes);  // the bytes the masks tell about
  constexpr size_t kUnclosed = SIZE_MAX;
  const uint64_t quotes = masks.double_quotes | masks.single_quotes;
  const uint64_t stops = masks.blanks | quotes;
  auto from = [](size_t at) { return at >= 64 ? uint64_t{0} : ~uint64_t{0} << at; };
  auto is_set = [](uint64_t mask, size_t at) { return at < 64 && ((mask >> at) & 1) != 0; };
  // The first byte from `at` that is not a blank, or `seen`.
  auto skip_blanks_at = [&](size_t at) {
    const uint64_t others = ~masks.blanks & from(at);
    return others == 0 ? seen : std::min(static_cast<size_t>(std::countr_zero(others)), seen);
  };
  // As word_end: the first blank outside quotes from `at`, `seen` when none is among the bytes
  // seen, kUnclosed for a quote that closes nowhere on a line seen whole.
  auto word_end_at = [&](size_t at) {
    for (;;) {
      const uint64_t next = stops & from(at);
      if (next == 0) return seen;
      const size_t stop = static_cast<size_t>(std::countr_zero(next));
      if (is_set(masks.blanks, stop)) return stop;
      const uint64_t same =
          is_set(masks.double_quotes, stop) ? masks.double_quotes : masks.single_quotes;
      const uint64_t close = same & from(stop + 1);
      if (close == 0) return size <= kMaskedBytes ? kUnclosed : seen;
      at = static_cast<size_t>(std::countr_zero(close)) + 1;
    }
  };
  // A place the masks settle: inside the bytes seen, or the end of a line seen whole.
  auto settled = [&](size_t at) { return at < seen || at == size; };

  line.line_type = line_type::kCode;
  size_t at = 0;
  MaskSplit result = MaskSplit::kDone;
  // One word and the blanks after it, or an empty one (see split_code_line).
  auto take = [&](std::string_view& word) {
    if (at == size || start[at] == ';') {
      word = std::string_view(start + at, 0);
      return true;
    }
    if (is_set(masks.blanks, at)) {
      word = std::string_view(start + at, 0);
      at = skip_blanks_at(at);
    } else {
      const size_t stop = word_end_at(at);
      if (stop == kUnclosed || !settled(stop)) {
        result = stop == kUnclosed ? MaskSplit::kUnclosed : MaskSplit::kLonger;
        return false;
      }
      word = std::string_view(start + at, stop - at);
      at = skip_blanks_at(stop);
    }
    if (settled(at)) return true;
    result = MaskSplit::kLonger;
    return false;
  };
  if (!take(line.label) || !take(line.opcode) || !take(line.operand)) return result;
  if (at != size && start[at] != ';') {
    const size_t stop = word_end_at(at);
    if (stop == kUnclosed) return MaskSplit::kUnclosed;
    if (!settled(stop)) return MaskSplit::kLonger;
  }
  line.comment = std::string_view(start + at, size - at);
  return MaskSplit::kDone;
}

// Where the fields of a line lie, in bytes from its start: what the masks of a short line give
// at little cost. A line longer than a byte can tell has its fields in a SourceLine instead.
struct FieldOffsets {
  uint8_t line_type;  // kSplitAgain for a long line
  uint8_t size;       // without the line feed
  uint8_t label_end;
  uint8_t opcode_at;
  uint8_t opcode_end;
  uint8_t operand_at;
  uint8_t operand_end;
  uint8_t comment_at;
};
constexpr uint8_t kSplitAgain = 0;

// The same rules for the most common line: a code line shorter than the masks, so that they tell
// about all of it, and without quotes, so that every blank ends a word. It cannot fail. The
// fields come as offsets, which fit in a byte.
FieldOffsets plain_code_offsets(const char* start, size_t size, uint64_t blanks) {
  const uint64_t end_bit = uint64_t{1} << size;  // 0 < size < 64
  const uint64_t word_ends = blanks | ~(end_bit - 1);
  const uint64_t blank_ends = (~blanks & (end_bit - 1)) | end_bit;
  auto from = [](size_t at) { return ~uint64_t{0} << at; };  // at <= size < 64
  auto first = [](uint64_t bits) { return static_cast<uint8_t>(std::countr_zero(bits)); };
  FieldOffsets kept;
  kept.line_type = line_type::kCode;
  kept.size = static_cast<uint8_t>(size);
  // The line starts with neither ";" nor "*": the label is empty only when a blank starts it.
  kept.label_end = first(word_ends);
  uint8_t at = first(blank_ends & from(kept.label_end));
  auto take = [&](uint8_t& word_at, uint8_t& word_end) {
    word_at = at;
    word_end = at;
    if (at == size || start[at] == ';') return;
    word_end = first(word_ends & from(at));
    at = first(blank_ends & from(word_end));
  };
  take(kept.opcode_at, kept.opcode_end);
  take(kept.operand_at, kept.operand_end);
  kept.comment_at = at;
  return kept;
}

// Sets the type, size and fields of `line`, which starts at `at`, to what `kept` tells (not
// kSplitAgain).
void set_fields(const FieldOffsets& kept, const char* at, SourceLine& line) {
  line.line_type = kept.line_type;
  line.line_size = kept.size + 1;
  if (kept.line_type == line_type::kComment) {
    line.comment = std::string_view(at, kept.size);
  } else if (kept.line_type == line_type::kCode) {
    line.label = std::string_view(at, kept.label_end);
    line.opcode = std::string_view(at + kept.opcode_at, kept.opcode_end - kept.opcode_at);
    line.operand = std::string_view(at + kept.operand_at, kept.operand_end - kept.operand_at);
    line.comment = std::string_view(at + kept.comment_at, kept.size - kept.comment_at);
  }
}

// The fields and type of the line of `size` bytes at `start`, but for the directive type (see
// split_code_line), with the masks of its first 64 bytes; false when a field fails.
bool split_masked_line(const char* start, size_t size, const LineMasks& masks, SourceLine& line) {
  line.line_size = static_cast<int>(size) + 1;
  if (size == 0) {
    line.line_type = line_type::kEmpty;
    return true;
  }
  if (start[0] == ';' || start[0] == '*') {
    line.line_type = line_type::kComment;
    line.comment = std::string_view(start, size);
    return true;
  }
  if (size < kMaskedBytes && (masks.double_quotes | masks.single_quotes) == 0) {
    set_fields(plain_code_offsets(start, size, masks.blanks), start, line);
    return true;
  }
  switch (split_code_line_by_masks(start, size, masks, line)) {
    case MaskSplit::kDone:
      return true;
    case MaskSplit::kUnclosed:
      return false;
    case MaskSplit::kLonger:
      break;
  }
  return split_code_line(start, start + size, line);
}

// The same for a line whose end is known. The line lies in a text that ends at `text_end`.
bool split_line(std::string_view text, const char* text_end, SourceLine& line) {
  const LineMasks masks = line_masks(text.data(), text.size(), text_end);
  return split_masked_line(text.data(), text.size(), masks, line);
}

void print_line_error(Output& out, std::string_view text, int line_number) {
  // The line goes out as it is, even when it holds a zero byte.
  out.print("  Error processing line %d (", line_number);
  out.write(text);
  out.print(") : %s\n", "Wrong line format");
}

// Where the line that starts at `at` ends, in a text that ends at `end`: its line feed, or the
// end of the text.
const char* line_end_from(const char* at, const char* end) {
  const void* feed = std::memchr(at, '\n', static_cast<size_t>(end - at));
  return feed != nullptr ? static_cast<const char*>(feed) : end;
}

FieldOffsets offsets_of(const SourceLine& line) {
  FieldOffsets kept{};
  size_t size = static_cast<size_t>(line.line_size) - 1;
  if (size > UINT8_MAX) return kept;  // kSplitAgain
  kept.line_type = static_cast<uint8_t>(line.line_type);
  kept.size = static_cast<uint8_t>(size);
  if (line.line_type == line_type::kCode) {
    // The label starts the line; the fields lie within it.
    const char* start = line.label.data();
    auto offset = [start](const char* at) { return static_cast<uint8_t>(at - start); };
    kept.label_end = static_cast<uint8_t>(line.label.size());
    kept.opcode_at = offset(line.opcode.data());
    kept.opcode_end = offset(line.opcode.data() + line.opcode.size());
    kept.operand_at = offset(line.operand.data());
    kept.operand_end = offset(line.operand.data() + line.operand.size());
    kept.comment_at = offset(line.comment.data());
  }
  return kept;
}

// One line read off the text: its length, and where its fields lie; for a line longer than a
// byte can tell (kept.line_type kSplitAgain), the fields themselves.
struct ReadLine {
  size_t size = 0;  // without the line feed
  FieldOffsets kept{};
  SourceLine line;  // only with kSplitAgain
};

// Reads the line at `at`, in a text that ends at `text_end`; false when a field fails. Where the
// line ends is found with the masks of its fields, but for comment lines, which need no fields.
bool read_line(const char* at, const char* text_end, ReadLine& read) {
  if (*at == ';' || *at == '*') {
    read.size = static_cast<size_t>(line_end_from(at, text_end) - at);
    read.line.line_type = line_type::kComment;
    read.line.comment = std::string_view(at, read.size);
    read.line.line_size = static_cast<int>(read.size) + 1;
    read.kept = offsets_of(read.line);
    return true;
  }
  LineMasks masks;
  read.size = mask_line(at, text_end, masks);
  if (read.size < kMaskedBytes && (masks.double_quotes | masks.single_quotes) == 0) {
    if (read.size == 0) {
      read.kept = FieldOffsets{};
      read.kept.line_type = line_type::kEmpty;
    } else {
      read.kept = plain_code_offsets(at, read.size, masks.blanks);
    }
    return true;
  }
  if (read.size == kMaskedBytes) {
    read.size = static_cast<size_t>(line_end_from(at + kMaskedBytes, text_end) - at);
  }
  if (!split_masked_line(at, read.size, masks, read.line)) return false;
  read.kept = offsets_of(read.line);
  return true;
}

// The fields of a line read at `at`.
SourceLine fields_of(const ReadLine& read, const char* at) {
  if (read.kept.line_type == kSplitAgain) return read.line;
  SourceLine line;
  set_fields(read.kept, at, line);
  return line;
}

// Calls each(at, read, line_end) for every line of the text, read; line_end tells whether a line
// feed ends it. The text after the last line feed is a line only when it is not empty. Lines are
// numbered on from `number`. Stops at the first line that cannot be parsed, after its message,
// and gives false.
template <typename Each>
bool for_each_line(Output& out, std::string_view text, int& number, Each&& each) {
  const char* at = text.data();
  const char* const text_end = at + text.size();
  ReadLine read;  // reused: each reading sets what it tells
  while (at != text_end) {
    ++number;
    if (!read_line(at, text_end, read)) {
      print_line_error(out, std::string_view(at, read.size), number);
      return false;
    }
    const bool line_end = read.size != static_cast<size_t>(text_end - at);
    each(at, read, line_end);
    at += line_end ? read.size + 1 : read.size;
  }
  return true;
}

// The new text goes to the sink through one small buffer, reused chunk after chunk, so that it
// never takes fresh memory the size of the text. Each line first makes room for the most it can
// write (reserve), and its pieces then go in without a check each. Pieces of the text and runs
// of spaces are copied as one fixed-size move where they are short: the buffer has room for the
// excess, and a piece is read past its end only inside the text.
class ChunkWriter {
 public:
  explicit ChunkWriter(TextSink& sink)
      : sink_(sink),
        capacity_(kChunk),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity_ + kSlack)),
        at_(buffer_.get()) {}

  // The pieces that follow lie in `text`.
  void read_from(std::string_view text) { text_end_ = text.data() + text.size(); }

  // Room for `size` more bytes: what the buffer holds goes to the sink first when they would
  // not fit, and a line longer than a chunk gets a larger buffer.
  void reserve(size_t size) {
    if (size <= static_cast<size_t>(buffer_.get() + capacity_ - at_)) return;
    flush();
    if (size > capacity_) {
      capacity_ = size;
      buffer_ = std::make_unique_for_overwrite<char[]>(capacity_ + kSlack);
      at_ = buffer_.get();
    }
  }
  void put(std::string_view piece) {
    const size_t size = piece.size();
    if (size <= kShort && static_cast<size_t>(text_end_ - piece.data()) >= kShort) {
      std::memcpy(at_, piece.data(), kShort);
    } else {
      std::memcpy(at_, piece.data(), size);
    }
    at_ += size;
  }
  void put(char c) { *at_++ = c; }
  void spaces(size_t count) {
    if (count <= kShort) {
      std::memset(at_, ' ', kShort);
    } else {
      std::memset(at_, ' ', count);
    }
    at_ += count;
  }
  // Hands what the buffer holds to the sink.
  void flush() {
    if (at_ != buffer_.get()) sink_.put(std::string_view(buffer_.get(), at_ - buffer_.get()));
    at_ = buffer_.get();
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kShort = 16;
  static constexpr size_t kSlack = kShort;

  TextSink& sink_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  char* at_;
  const char* text_end_ = nullptr;
};

// The widths of INDENTFILE's columns.
struct Columns {
  size_t label = 10;
  size_t opcode = 4;
  size_t operand = 10;
};

// Writes the fields of one line of type `type` in their columns, without its line feed: a
// comment line is all comment, and a code line ends as soon as nothing but empty fields follows,
// so that no line ends in spaces. Inline in the loop that reads the fields off their offsets.
[[gnu::always_inline]] inline void put_indented_line(ChunkWriter& writer, const Columns& columns,
                                                     int type, std::string_view label,
                                                     std::string_view opcode,
                                                     std::string_view operand,
                                                     std::string_view comment) {
  if (type == line_type::kComment) {
    writer.put(comment);
  } else if (type == line_type::kCode) {
    writer.put(label);
    if (!opcode.empty() || !operand.empty() || !comment.empty()) {
      writer.spaces(columns.label - std::min(columns.label, label.size()) + 2);
      writer.put(opcode);
      if (!operand.empty() || !comment.empty()) {
        writer.spaces(columns.opcode - std::min(columns.opcode, opcode.size()) + 2);
        writer.put(operand);
        if (!comment.empty()) {
          size_t spaces = columns.operand - std::min(columns.operand, operand.size());
          if (operand.empty() && opcode.size() > columns.opcode && !is_directive(opcode)) {
            // An instruction without operand that overflows the opcode column: take the
            // overflow back from the operand column so its comment still lines up.
            size_t overflow = opcode.size() - columns.opcode;
            spaces = overflow >= columns.operand ? 0 : columns.operand - overflow;
          }
          writer.spaces(spaces + 2);
          writer.put(comment);
        }
      }
    }
  }
}

// A text held whole, as one run.
class StringSource final : public TextSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  std::string_view next() override { return std::exchange(next_, std::string_view()); }
  void rewind() override { next_ = text_; }
  bool ok() const override { return true; }

 private:
  std::string_view text_;
  std::string_view next_ = text_;
};

// Gathers the pieces in one string.
class StringSink final : public TextSink {
 public:
  void put(std::string_view piece) override { text.append(piece); }
  std::string text;
};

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
  return std::binary_search(kPackedDirectives.begin(), kPackedDirectives.end(), key);
}

std::optional<SourceLine> parse_source_line(Output& out, std::string_view line, int line_number) {
  SourceLine result;
  result.line_number = line_number;
  if (!split_line(line, line.data() + line.size(), result)) {
    print_line_error(out, line, line_number);
    return std::nullopt;
  }
  if (result.line_type == line_type::kCode && is_directive(result.opcode)) {
    result.line_type = line_type::kDirective;
  }
  return result;
}

bool write_indented_lines(Output& out, TextSource& source, TextSink& sink) {
  // First reading: every line parses, and the column widths. Only code and directive lines
  // count: the label column fits the longest label, the opcode column the longest opcode followed
  // by an operand, and the operand column the longest operand of an instruction.
  Columns columns;
  auto widen = [&](size_t label, std::string_view opcode, size_t operand) {
    columns.label = std::max(columns.label, label);
    if (operand != 0) columns.opcode = std::max(columns.opcode, opcode.size());
    if (operand > columns.operand && !is_directive(opcode)) columns.operand = operand;
  };
  int number = 0;
  source.rewind();
  for (std::string_view run = source.next(); !run.empty(); run = source.next()) {
    bool parsed = for_each_line(out, run, number, [&](const char* at, const ReadLine& read, bool) {
      const FieldOffsets& kept = read.kept;
      if (kept.line_type == line_type::kCode) {
        widen(kept.label_end,
              std::string_view(at + kept.opcode_at, kept.opcode_end - kept.opcode_at),
              kept.operand_end - kept.operand_at);
      } else if (kept.line_type == kSplitAgain && read.line.line_type == line_type::kCode) {
        widen(read.line.label.size(), read.line.opcode, read.line.operand.size());
      }
    });
    if (!parsed) return false;
  }
  if (!source.ok()) return false;

  // Second reading writes. Reading the lines again costs less than keeping where the fields of
  // each lie: that table would be fresh memory the size of the text.
  ChunkWriter writer(sink);
  const size_t most_spaces = columns.label + columns.opcode + columns.operand + 6;
  number = 0;
  source.rewind();
  for (std::string_view run = source.next(); !run.empty(); run = source.next()) {
    writer.read_from(run);
    bool parsed =
        for_each_line(out, run, number, [&](const char* at, const ReadLine& read, bool line_end) {
          const FieldOffsets& kept = read.kept;
          if (kept.line_type == kSplitAgain) {
            const SourceLine& line = read.line;
            writer.reserve(static_cast<size_t>(line.line_size) + most_spaces);
            put_indented_line(writer, columns, line.line_type, line.label, line.opcode,
                              line.operand, line.comment);
          } else {
            writer.reserve(kept.size + 1 + most_spaces);
            auto field = [at](uint8_t from, uint8_t to) {
              return std::string_view(at + from, to - from);
            };
            put_indented_line(writer, columns, kept.line_type, field(0, kept.label_end),
                              field(kept.opcode_at, kept.opcode_end),
                              field(kept.operand_at, kept.operand_end),
                              field(kept.comment_at, kept.size));
          }
          if (line_end) writer.put('\n');
        });
    if (!parsed) return false;
  }
  if (!source.ok()) return false;
  writer.flush();
  return true;
}

bool write_outdented_lines(Output& out, TextSource& source, TextSink& sink) {
  // One reading: fields joined by tabs, without the tabs that would end a line (those between
  // empty fields at the end, and those that end the comment).
  ChunkWriter writer(sink);
  int number = 0;
  source.rewind();
  for (std::string_view run = source.next(); !run.empty(); run = source.next()) {
    writer.read_from(run);
    bool parsed =
        for_each_line(out, run, number, [&](const char* at, const ReadLine& read, bool line_end) {
          const SourceLine line = fields_of(read, at);
          writer.reserve(static_cast<size_t>(line.line_size) + 3);  // three tabs at most
          if (line.line_type == line_type::kComment) {
            writer.put(line.comment);
          } else if (line.line_type == line_type::kCode) {
            // Words hold no blank at their end, and a comment begins with something else than a
            // blank.
            std::string_view comment = line.comment;
            while (!comment.empty() && comment.back() == '\t') comment.remove_suffix(1);
            writer.put(line.label);
            if (!line.opcode.empty() || !line.operand.empty() || !comment.empty()) {
              writer.put('\t');
              writer.put(line.opcode);
              if (!line.operand.empty() || !comment.empty()) {
                writer.put('\t');
                writer.put(line.operand);
                if (!comment.empty()) {
                  writer.put('\t');
                  writer.put(comment);
                }
              }
            }
          }
          if (line_end) writer.put('\n');
        });
    if (!parsed) return false;
  }
  if (!source.ok()) return false;
  writer.flush();
  return true;
}

std::optional<std::string> format_indented_lines(Output& out, std::string_view text) {
  StringSource source(text);
  StringSink sink;
  if (!write_indented_lines(out, source, sink)) return std::nullopt;
  return std::move(sink.text);
}

std::optional<std::string> format_outdented_lines(Output& out, std::string_view text) {
  StringSource source(text);
  StringSink sink;
  if (!write_outdented_lines(out, source, sink)) return std::nullopt;
  return std::move(sink.text);
}

}  // namespace prodisk
