#include "source/source_lines.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/threads.h"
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

// Where the fields of a line lie, in bytes from its start. An empty line or a comment line is
// all label, as far as the offsets go (INDENTFILE writes it as it is), and its other fields are
// empty at its end.
struct LineFields {
  int line_type = line_type::kEmpty;
  size_t size = 0;  // without the line feed
  size_t label_end = 0;
  size_t opcode_at = 0;
  size_t opcode_end = 0;
  size_t operand_at = 0;
  size_t operand_end = 0;
  size_t comment_at = 0;
};

LineFields comment_line_fields(size_t size) {
  LineFields fields;
  fields.line_type = line_type::kComment;
  fields.size = size;
  fields.label_end = size;
  fields.opcode_at = fields.opcode_end = fields.operand_at = fields.operand_end = size;
  fields.comment_at = size;
  return fields;
}

// The same rules for a line shorter than the masks, so that they tell about all of it, once its
// words are known: they are the runs of bits of `chars` (none from `size` on; 0 <= size < 64), the
// bytes that are not blanks, and the blanks inside quotes. A line that starts with a word has it
// as its label, the
// next two words are the opcode and the operand, and the comment starts at the word after them;
// a word that starts with ";" where the opcode or the operand would be starts the comment instead.
// It cannot fail. Each field is found from the words' starts and ends on its own, with a few bit
// operations and no branch, so that the fields of a line do not wait on each other, nor on a
// guess of how many there are.
template <bool kReadPast = false>
[[gnu::always_inline]] inline LineFields fields_of_words(const char* start, size_t size,
                                                         uint64_t chars, int line_type) {
  const uint64_t end = uint64_t{1} << size;
  const uint64_t starts = chars & ~(chars << 1);
  const uint64_t ends = (chars << 1) & ~chars;  // the byte after each word
  const uint64_t labelled = chars & 1;
  // Positions fit in 32 bits, which spares the processor widening each.
  auto first = [end](uint64_t bits) { return static_cast<unsigned>(std::countr_zero(bits | end)); };
  auto rest = [](uint64_t bits) { return bits & (bits - 1); };  // without the first
  const uint64_t word_starts = starts & (starts - labelled);    // but the label's
  const uint64_t word_ends = ends & (ends - labelled);
  // The comment starts at the third word after the label, or sooner at the opcode or the operand
  // when a ";" starts it; the fields it would overlap end there, empty. With kReadPast the byte
  // after the line (its line feed) may be read.
  auto semicolon = [start, size](unsigned at) -> bool {
    if constexpr (kReadPast) {
      return start[at] == ';';
    } else {
      return (at < size) & (start[std::min<size_t>(at, size - 1)] == ';');
    }
  };
  const unsigned opcode_at = first(word_starts);
  const bool no_opcode = semicolon(opcode_at);
  const unsigned operand_at = no_opcode ? opcode_at : first(rest(word_starts));
  const bool no_operand = no_opcode || semicolon(operand_at);
  LineFields fields;
  fields.line_type = line_type;
  fields.size = size;
  fields.label_end = first(ends) & (0u - static_cast<unsigned>(labelled));
  fields.opcode_at = opcode_at;
  fields.opcode_end = no_opcode ? opcode_at : first(word_ends);
  fields.operand_at = operand_at;
  fields.operand_end = no_operand ? operand_at : first(rest(word_ends));
  fields.comment_at = no_operand ? operand_at : first(rest(rest(word_starts)));
  return fields;
}

// The quoted stretches of the first 64 bytes of a line, with the quotes of `masks`, as the bits
// from each opening quote to its closing one: a quote is closed by the next quote of its kind on
// the line, and the quotes between them are text. Gives where the first quote that does not close
// there lies, or kMaskedBytes. Quotes are paired over the line as if every one stood in a field:
// when all of them close, the fields are those the rules give, since a comment's quotes come
// after its start; a quote left open counts only before a ";" comment starts.
unsigned quoted_stretches(const LineMasks& masks, uint64_t& inside) {
  uint64_t quotes = masks.double_quotes | masks.single_quotes;
  inside = 0;
  while (quotes != 0) {
    const uint64_t open = quotes & (0 - quotes);
    const uint64_t same =
        (masks.double_quotes & open) != 0 ? masks.double_quotes : masks.single_quotes;
    const uint64_t close = same & ~((open << 1) - 1);
    if (close == 0) return static_cast<unsigned>(std::countr_zero(open));
    const uint64_t closing = close & (0 - close);
    inside |= (closing - open) | closing;
    quotes &= ~((closing << 1) - 1);
  }
  return kMaskedBytes;
}

// A code line of the kind above, 0 < size < 64, whose blanks are the bits of `blanks`.
LineFields plain_code_fields(const char* start, size_t size, uint64_t blanks) {
  return fields_of_words(start, size, ~blanks & ((uint64_t{1} << size) - 1), line_type::kCode);
}

// Sets the type, size and fields of `line`, which starts at `at`, to what `fields` tells.
void set_fields(const LineFields& fields, const char* at, SourceLine& line) {
  line.line_type = fields.line_type;
  line.line_size = static_cast<int>(fields.size) + 1;
  if (fields.line_type == line_type::kComment) {
    line.comment = std::string_view(at, fields.size);
  } else if (fields.line_type == line_type::kCode) {
    auto field = [at](size_t from, size_t to) { return std::string_view(at + from, to - from); };
    line.label = field(0, fields.label_end);
    line.opcode = field(fields.opcode_at, fields.opcode_end);
    line.operand = field(fields.operand_at, fields.operand_end);
    line.comment = field(fields.comment_at, fields.size);
  }
}

// Where the fields of `line`, which starts at `at`, lie.
LineFields fields_of(const SourceLine& line, const char* at) {
  LineFields fields;
  fields.line_type = line.line_type;
  fields.size = static_cast<size_t>(line.line_size) - 1;
  if (line.line_type == line_type::kComment) {
    fields = comment_line_fields(fields.size);
  } else if (line.line_type == line_type::kCode) {
    auto offset = [at](const char* in) { return static_cast<size_t>(in - at); };
    fields.label_end = line.label.size();  // the label starts the line
    fields.opcode_at = offset(line.opcode.data());
    fields.opcode_end = fields.opcode_at + line.opcode.size();
    fields.operand_at = offset(line.operand.data());
    fields.operand_end = fields.operand_at + line.operand.size();
    fields.comment_at = offset(line.comment.data());
  }
  return fields;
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
    set_fields(plain_code_fields(start, size, masks.blanks), start, line);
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

// Reads the line at `at`, in a text that ends at `text_end`, into `fields`; false when a field
// fails, with the line's size still set. Where the line ends is found with the masks of its fields,
// but for comment lines, which need no fields.
bool read_line(const char* at, const char* text_end, LineFields& fields) {
  if (*at == ';' || *at == '*') {
    fields = comment_line_fields(static_cast<size_t>(line_end_from(at, text_end) - at));
    return true;
  }
  LineMasks masks;
  fields.size = mask_line(at, text_end, masks);
  if (fields.size < kMaskedBytes && (masks.double_quotes | masks.single_quotes) == 0) {
    fields = fields.size == 0 ? LineFields{} : plain_code_fields(at, fields.size, masks.blanks);
    return true;
  }
  if (fields.size == kMaskedBytes) {
    fields.size = static_cast<size_t>(line_end_from(at + kMaskedBytes, text_end) - at);
  }
  SourceLine line;
  if (!split_masked_line(at, fields.size, masks, line)) return false;
  fields = fields_of(line, at);
  return true;
}

// How far past the start of a line the quick reading of its fields, and the writers of its
// fields, read ahead in the text: its first 64 bytes, and 64 past any field that starts in them.
constexpr size_t kReadAhead = 2 * kMaskedBytes;

// The line at byte `pos` of a text that ends at `text_end`, at least kReadAhead bytes past it,
// read off the text's masks: true, with its fields and whether a line feed ends it (`line_end`,
// left as it is when one does), for a line shorter than 64 bytes whose quotes all close, for a
// comment line, and for a longer code line whose ";" comment starts in its first TextMasks::kSeen
// bytes with no quote before it; false for any other line, left to read_line. Most lines need
// nothing but the text's masks; a line with quotes reads its own, and the end of a longer one is
// looked for past them.
[[gnu::always_inline]] inline bool read_masked_line(const char* at, size_t pos,
                                                    const char* text_end,
                                                    const TextMasks& text_masks, LineFields& fields,
                                                    bool& line_end) {
  constexpr unsigned kSeen = TextMasks::kSeen;
  const uint64_t stops = text_masks.stops_from(pos);
  unsigned size = static_cast<unsigned>(std::countr_zero(stops));
  uint64_t words;  // the bytes of words
  if (size < kSeen && at[size] == '\n') {
    if (size == 0) {  // an empty line: nothing to split
      fields = LineFields{};
      return true;
    }
    words = ~text_masks.blanks_from(pos);
  } else if (at[0] == ';' || at[0] == '*') {
    const char* const end = line_end_from(at, text_end);
    fields = comment_line_fields(static_cast<size_t>(end - at));
    line_end = end != text_end;
    return true;
  } else if (size >= kSeen) {
    // A line longer than the masks seen, without quotes in them: its fields lie there when its
    // comment, which starts with ";", does.
    const uint64_t seen = (uint64_t{1} << kSeen) - 1;
    fields =
        fields_of_words<true>(at, kSeen, ~text_masks.blanks_from(pos) & seen, line_type::kCode);
    if (fields.comment_at == kSeen || at[fields.comment_at] != ';') return false;
    const char* const end = line_end_from(at + fields.comment_at, text_end);
    fields.size = static_cast<size_t>(end - at);
    line_end = end != text_end;
    return true;
  } else {
    // A quote comes first: the line's own masks tell where it ends and where its quoted stretches
    // lie. A quote left open, or a line longer than the masks, leaves the fields in the bytes
    // before, when a ";" comment starts there.
    LineMasks masks;
    const unsigned seen = static_cast<unsigned>(mask_line(at, at + kReadAhead, masks));
    uint64_t inside = 0;
    const unsigned open = quoted_stretches(masks, inside);
    words = ~masks.blanks | inside;
    if (seen == kMaskedBytes || open != kMaskedBytes) {
      const unsigned known = std::min(open, static_cast<unsigned>(kMaskedBytes) - 1);
      fields =
          fields_of_words<true>(at, known, words & ((uint64_t{1} << known) - 1), line_type::kCode);
      if (fields.comment_at == known || at[fields.comment_at] != ';') return false;
      const char* const end =
          seen < kMaskedBytes ? at + seen : line_end_from(at + fields.comment_at, text_end);
      fields.size = static_cast<size_t>(end - at);
      line_end = end != text_end;
      return true;
    }
    size = seen;
  }
  // A comment line is one word, and so all label; an empty line has none.
  const uint64_t line_bits = (uint64_t{1} << size) - 1;
  const uint64_t comment = uint64_t{0} - ((at[0] == ';') | (at[0] == '*'));
  const int type = comment != 0 ? line_type::kComment
                   : size == 0  ? line_type::kEmpty
                                : line_type::kCode;
  fields = fields_of_words<true>(at, size, (words | comment) & line_bits, type);
  return true;
}

// Calls each(at, fields, line_end, read_ahead) for every line of the text, read; line_end tells
// whether a line feed ends it, and read_ahead (std::true_type or std::false_type) whether the
// text goes on for kReadAhead bytes past the line's start. The text after the last line feed is a
// line only when it is not empty. Lines are numbered on from `number`. Stops at the first line
// that cannot be parsed and gives false, with that line in `bad` and its number in `number`.
// `masks` are kept from text to text.
template <typename Each>
bool for_each_line(std::string_view text, int& number, TextMasks& masks, Each& reading,
                   std::string_view& bad) {
  const char* const start = text.data();
  const char* const text_end = start + text.size();
  // The lines that start before `quick_end` are read off the text's masks where they can be.
  const size_t quick_end = text.size() > kReadAhead ? text.size() - kReadAhead : 0;
  if (quick_end != 0) masks.read(start, text.size());
  // Locals, which the writers' stores of bytes cannot reach, hold what each line needs; the
  // reading's own state goes back at the end.
  Each each = reading;
  int line_number = number;
  size_t pos = 0;
  // Any other line, a byte at a time where it must; false when it cannot be parsed.
  auto read_other = [&](auto read_ahead) {
    const char* const at = start + pos;
    LineFields fields;
    if (!read_line(at, text_end, fields)) {
      bad = std::string_view(at, fields.size);
      return false;
    }
    const bool line_end = fields.size != static_cast<size_t>(text_end - at);
    each(at, fields, line_end, read_ahead);
    pos += line_end ? fields.size + 1 : fields.size;
    return true;
  };
  bool parsed = true;
  while (parsed && pos < quick_end) {
    ++line_number;
    const char* const at = start + pos;
    LineFields quick;
    bool line_end = true;
    if (read_masked_line(at, pos, text_end, masks, quick, line_end)) {
      each(at, quick, line_end, std::true_type{});
      pos += quick.size + (line_end ? 1 : 0);
    } else {
      parsed = read_other(std::true_type{});
    }
  }
  while (parsed && pos < text.size()) {
    ++line_number;
    parsed = read_other(std::false_type{});
  }
  number = line_number;
  reading = each;
  return parsed;
}

// The new text goes to the sink through one small buffer, reused chunk after chunk, so that it
// never takes fresh memory the size of the text. Each line first makes room for the most it can
// write (reserve), and its pieces then go in without a check each. Pieces of the text and runs
// of spaces are copied as one fixed-size move where they are short: the buffer has room for the
// excess, and a piece is read past its end only inside the text.
class ChunkWriter {
 public:
  static constexpr size_t kShort = 16;
  // The host writes whole pages of a new file faster than parts of them (by half here): what
  // goes to the sink ends on a page of the new text where it can.
  static constexpr size_t kPage = 4096;

  explicit ChunkWriter(TextSink& sink) : sink_(sink) { make_buffer(kChunk); }

  // The pieces that follow lie in `text`.
  void read_from(std::string_view text) { text_end_ = text.data() + text.size(); }

  // Room for `size` more bytes: what the buffer holds goes to the sink first when they would
  // not fit (all but what follows its last page boundary), and a line longer than a chunk gets
  // a larger buffer.
  void reserve(size_t size) {
    if (size > static_cast<size_t>(limit_ - at_)) make_room(size);
  }
  [[gnu::noinline]] void make_room(size_t size) {
    const size_t held = static_cast<size_t>(at_ - start_);
    const size_t cut = held - (given_ + held) % kPage;
    if (cut != 0) {
      sink_.put(std::string_view(start_, cut));
      given_ += cut;
    }
    const size_t rest = held - cut;
    if (rest + size > capacity_) {
      std::unique_ptr<char[]> old = std::move(buffer_);
      const char* const from = start_ + cut;
      make_buffer(rest + size);
      std::memcpy(start_, from, rest);
    } else {
      std::memmove(start_, start_ + cut, rest);
    }
    at_ = start_ + rest;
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
  // Where the next byte goes, for a caller that puts its bytes itself (a local pointer, which
  // its stores cannot change), and then where the bytes it put end.
  char* cursor() const { return at_; }
  void advance_to(char* at) { at_ = at; }
  // Hands what the buffer holds to the sink.
  void flush() {
    if (at_ != start_) sink_.put(held());
    given_ += held().size();
    at_ = start_;
  }
  // The new text begins again: what the buffer holds, and what the sink was given, go.
  void restart() {
    at_ = start_;
    given_ = 0;
    sink_.restart();
  }

  // For a caller that takes what the buffer holds itself: what it holds, and the same after
  // `front` (at most a page), put in the room before it; then nothing.
  std::string_view held() const { return std::string_view(start_, at_ - start_); }
  std::string_view held_after(std::string_view front) {
    char* const from = start_ - front.size();
    std::memcpy(from, front.data(), front.size());
    return std::string_view(from, at_ - from);
  }
  void clear() { at_ = start_; }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kSlack = kMaskedBytes;

  void make_buffer(size_t capacity) {
    capacity_ = capacity;
    buffer_ = std::make_unique_for_overwrite<char[]>(kPage + capacity_ + kSlack);
    start_ = buffer_.get() + kPage;
    at_ = start_;
    limit_ = start_ + capacity_;
  }

  TextSink& sink_;
  size_t capacity_ = 0;
  std::unique_ptr<char[]> buffer_;
  char* start_ = nullptr;  // a page into the buffer
  char* at_ = nullptr;
  char* limit_ = nullptr;  // the end of the chunk
  const char* text_end_ = nullptr;
  uint64_t given_ = 0;  // bytes the sink was given
};

// The widths of INDENTFILE's columns.
struct Columns {
  size_t label = 10;
  size_t opcode = 4;
  size_t operand = 10;
  bool operator==(const Columns&) const = default;
};

// Where INDENTFILE puts the fields of a code line, from the line's start: the opcode, operand and
// comment columns, and the line's end. A line ends as soon as nothing but empty fields follows,
// so that no line ends in spaces.
struct IndentedLine {
  size_t opcode_at;
  size_t operand_at;
  size_t comment_at;
  size_t end;
};

[[gnu::always_inline]] inline IndentedLine place_code_line(const Columns& columns, size_t label,
                                                           std::string_view opcode, size_t operand,
                                                           size_t comment) {
  IndentedLine placed;
  placed.opcode_at = std::max(columns.label, label) + 2;
  placed.operand_at = placed.opcode_at + std::max(columns.opcode, opcode.size()) + 2;
  placed.comment_at = placed.operand_at + std::max(columns.operand, operand) + 2;
  if (comment != 0 && operand == 0 && opcode.size() > columns.opcode && !is_directive(opcode)) {
    // An instruction without operand that overflows the opcode column: take the overflow back
    // from the operand column so its comment still lines up.
    const size_t overflow = opcode.size() - columns.opcode;
    placed.comment_at =
        placed.operand_at + (overflow >= columns.operand ? 0 : columns.operand - overflow) + 2;
  }
  if (comment != 0) {
    placed.end = placed.comment_at + comment;
  } else if (operand != 0) {
    placed.end = placed.operand_at + operand;
  } else if (!opcode.empty()) {
    placed.end = placed.opcode_at + opcode.size();
  } else {
    placed.end = label;
  }
  return placed;
}

// How INDENTFILE's fixed moves fit the columns: every run of spaces is at most 64 bytes long
// (fitting), and some may be longer than 16 (wide).
struct ColumnFit {
  explicit ColumnFit(const Columns& columns) {
    const size_t widest = std::max({columns.label, columns.opcode, columns.operand}) + 2;
    fitting = widest <= kMaskedBytes;
    wide = widest > ChunkWriter::kShort;
  }
  bool fitting;
  bool wide;
};

// Writes the line at `at` with its fields in their columns, and its line feed when `line_end`; an
// empty line or a comment line, all label, goes as it is.
[[gnu::noinline]] void put_indented_line_piecewise(ChunkWriter& writer, const Columns& columns,
                                                   const char* at, const LineFields fields,
                                                   bool line_end) {
  const size_t label = fields.label_end;
  const std::string_view opcode(at + fields.opcode_at, fields.opcode_end - fields.opcode_at);
  const size_t operand = fields.operand_end - fields.operand_at;
  const size_t comment = fields.size - fields.comment_at;
  const IndentedLine placed = place_code_line(columns, label, opcode, operand, comment);
  writer.put(std::string_view(at, label));
  if (placed.end != label) {
    writer.spaces(placed.opcode_at - label);
    writer.put(opcode);
    if (placed.end != placed.opcode_at + opcode.size()) {
      writer.spaces(placed.operand_at - placed.opcode_at - opcode.size());
      writer.put(std::string_view(at + fields.operand_at, operand));
      if (placed.end != placed.operand_at + operand) {
        writer.spaces(placed.comment_at - placed.operand_at - operand);
        writer.put(std::string_view(at + fields.comment_at, comment));
      }
    }
  }
  if (line_end) writer.put('\n');
}

// The same, inline where it is called, for the most common line: with `read_ahead` (the text
// goes on for kReadAhead bytes past the line's start) and `fitting` columns (no run of spaces
// longer than 64 bytes), a line shorter than 64 bytes goes in with one fixed move for each field
// and run of spaces, empty or not, and no branch but on the moves' sizes (16 bytes, or 64 for a
// longer field, and for runs of spaces where a column is wider than 14); the line is then cut
// where it ends. Any other line goes piece by piece, out of line, so that the common one keeps its
// values in registers.
template <typename ReadAhead>
[[gnu::always_inline]] inline void put_indented_line(ChunkWriter& writer, const Columns& columns,
                                                     const ColumnFit& fit, const char* at,
                                                     const LineFields fields, bool line_end,
                                                     ReadAhead read_ahead) {
  if (fields.size == 0) {  // an empty line
    if (line_end) writer.put('\n');
    return;
  }
  if (!(read_ahead && fit.fitting && fields.comment_at < kMaskedBytes)) {
    put_indented_line_piecewise(writer, columns, at, fields, line_end);
    return;
  }
  constexpr size_t kShort = ChunkWriter::kShort;
  const size_t label = fields.label_end;
  const size_t opcode = fields.opcode_end - fields.opcode_at;
  const size_t operand = fields.operand_end - fields.operand_at;
  const size_t comment = fields.size - fields.comment_at;
  const IndentedLine placed = place_code_line(
      columns, label, std::string_view(at + fields.opcode_at, opcode), operand, comment);
  char* const to = writer.cursor();
  auto copy = [](char* to, const char* from, size_t size) {
    std::memcpy(to, from, kShort);
    if (size > kShort) std::memcpy(to, from, kMaskedBytes);
  };
  auto fill = [wide = fit.wide](char* to) {
    std::memset(to, ' ', kShort);
    if (wide) std::memset(to, ' ', kMaskedBytes);
  };
  copy(to, at, label);
  fill(to + label);
  copy(to + placed.opcode_at, at + fields.opcode_at, opcode);
  fill(to + placed.opcode_at + opcode);
  copy(to + placed.operand_at, at + fields.operand_at, operand);
  fill(to + placed.operand_at + operand);
  if (fields.size < kMaskedBytes) {
    copy(to + placed.comment_at, at + fields.comment_at, comment);
  } else {
    std::memcpy(to + placed.comment_at, at + fields.comment_at, comment);  // a long comment
  }
  to[placed.end] = '\n';
  writer.advance_to(to + placed.end + (line_end ? 1 : 0));
}

// INDENTFILE's first reading of a line: the widths of the columns. Only code and directive lines
// count: the label column fits the longest label, the opcode column the longest opcode followed
// by an operand, and the operand column the longest operand of an instruction. Called for every
// line, and inline where it is called (as are the readings below), so that the fields of a line
// stay in registers.
struct ColumnWidths {
  Columns columns;

  template <typename ReadAhead>
  [[gnu::always_inline]] void operator()(const char* at, const LineFields& fields, bool,
                                         ReadAhead) {
    // Other lines are all label, and have no opcode nor operand.
    const size_t label = fields.label_end & (size_t{0} - (fields.line_type == line_type::kCode));
    const size_t operand = fields.operand_end - fields.operand_at;
    const size_t opcode = fields.opcode_end - fields.opcode_at;
    columns.label = std::max(columns.label, label);
    columns.opcode = std::max(columns.opcode, opcode & (size_t{0} - (operand != 0)));
    if (operand > columns.operand &&
        !is_directive(std::string_view(at + fields.opcode_at, opcode))) {
      columns.operand = operand;
    }
  }
};

// INDENTFILE's second reading of a line: its fields in their columns.
struct IndentedLines {
  IndentedLines(ChunkWriter& writer, const Columns& columns)
      : writer(&writer),
        columns(columns),
        most_spaces(columns.label + columns.opcode + columns.operand + 6),
        fit(columns) {}

  ChunkWriter* writer;
  Columns columns;
  size_t most_spaces;  // that a line can get
  ColumnFit fit;

  template <typename ReadAhead>
  [[gnu::always_inline]] void operator()(const char* at, const LineFields& fields, bool line_end,
                                         ReadAhead read_ahead) const {
    writer->reserve(fields.size + 1 + most_spaces);
    put_indented_line(*writer, columns, fit, at, fields, line_end, read_ahead);
  }
};

// OUTDENTFILE's one reading of a line: its fields joined by tabs, without the tabs that would end
// the line (those between empty fields at the end, and those that end the comment).
struct OutdentedLines {
  ChunkWriter* writer;

  template <typename ReadAhead>
  [[gnu::always_inline]] void operator()(const char* at, const LineFields& fields, bool line_end,
                                         ReadAhead) const {
    SourceLine line;
    set_fields(fields, at, line);
    writer->reserve(fields.size + 1 + 3);  // three tabs at most
    if (line.line_type == line_type::kComment) {
      writer->put(line.comment);
    } else if (line.line_type == line_type::kCode) {
      // Words hold no blank at their end, and a comment begins with something else than a
      // blank.
      std::string_view comment = line.comment;
      while (!comment.empty() && comment.back() == '\t') comment.remove_suffix(1);
      writer->put(line.label);
      if (!line.opcode.empty() || !line.operand.empty() || !comment.empty()) {
        writer->put('\t');
        writer->put(line.opcode);
        if (!line.operand.empty() || !comment.empty()) {
          writer->put('\t');
          writer->put(line.operand);
          if (!comment.empty()) {
            writer->put('\t');
            writer->put(comment);
          }
        }
      }
    }
    if (line_end) writer->put('\n');
  }
};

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

// A text held whole, given in runs of whole lines of about a given size: the lines that end in
// its next `run_size` bytes, or the one line that starts there.
class RunsOf final : public TextSource {
 public:
  RunsOf(std::string_view text, size_t run_size) : text_(text), run_size_(run_size) {}
  std::string_view next() override {
    size_t size = rest_.size();
    if (size > run_size_) {
      size_t feed = rest_.rfind('\n', run_size_ - 1);
      if (feed == std::string_view::npos) feed = rest_.find('\n', run_size_);
      if (feed != std::string_view::npos) size = feed + 1;
    }
    const std::string_view run = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return run;
  }
  void rewind() override { rest_ = text_; }
  bool ok() const override { return true; }

 private:
  std::string_view text_;
  size_t run_size_;
  std::string_view rest_ = text_;
};

// Gathers the pieces in one string.
class StringSink final : public TextSink {
 public:
  void put(std::string_view piece) override { text.append(piece); }
  void restart() override { text.clear(); }
  std::string text;
};

// INDENTFILE's reading of a line past the first run: its columns are measured, and while they are
// those of the lines laid out so far it is laid out too, as the columns of the whole text will
// most often be by then. A line that widens a column ends the laying out: the lines before it have
// columns too narrow, and every line is laid out again in a second reading.
struct MeasuredAndIndentedLines {
  ColumnWidths widths;
  IndentedLines indented;
  bool laying_out = true;

  template <typename ReadAhead>
  [[gnu::always_inline]] void operator()(const char* at, const LineFields& fields, bool line_end,
                                         ReadAhead read_ahead) {
    widths(at, fields, line_end, read_ahead);
    if (!laying_out) return;
    if (widths.columns == indented.columns) {
      indented(at, fields, line_end, read_ahead);
    } else {
      laying_out = false;
    }
  }
};

// What the threads of write_indented_parts share: the next part to take in each reading, how far
// each reading got, where the next part's new text goes, and whether they stop. A thread that
// waits for another spins, yielding the processor, rather than sleeping: the waits last a part's
// work at most, and waking a thread that sleeps can take longer than the whole text's work.
//
// The first reading measures every part and, while no line widens a column past those of the
// first part, lays it out too and writes it: the columns of a text are most often those of its
// first lines, and the host writes the new text while the parts after it are read. A column that
// widens has every part laid out again in a second reading, with the columns of the whole text.
class PartsRun {
 public:
  PartsRun(TextParts& parts, TextPlaces& places) : parts_(parts), places_(places) {}

  PartsOutcome run(unsigned threads) {
    // Each thread's readers and buffers are made here, so that a helper starts on its work at
    // once and takes no memory of its own.
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned thread = 0; thread < threads; ++thread) {
      workers.push_back(std::make_unique<Worker>(parts_.reader()));
    }
    {
      std::vector<std::jthread> helpers;
      for (unsigned thread = 1; thread < threads; ++thread) {
        // A thread that cannot be made leaves its share to the others.
        try {
          helpers.push_back(
              thread_beside([this, &worker = *workers[thread]] { work(worker, false); }));
        } catch (const std::system_error&) {
          break;
        }
      }
      work(*workers[0], true);
    }
    if (failure_) std::rethrow_exception(failure_);
    if (read_whole_) return PartsOutcome::kReadWhole;
    if (failed_ || !parts_.end_reading()) return PartsOutcome::kFailed;
    places_.end_at(next_offset_);
    return PartsOutcome::kWritten;
  }

 private:
  // What one thread reads and writes through.
  struct Worker {
    explicit Worker(std::unique_ptr<TextParts::Reader> part_reader)
        : reader(std::move(part_reader)) {
      masks.reserve(kPartBytes);
    }
    // The parts are about this long: their masks and most new texts fit what is made here.
    static constexpr size_t kPartBytes = 64 * 1024;
    std::unique_ptr<TextParts::Reader> reader;
    TextMasks masks;
    StringSink overflow;  // a part's new text past the writer's chunk
    ChunkWriter writer{overflow};
  };

  // One thread's work: the parts it takes in the first reading, then (once every part is
  // measured, when a column widened) in the second. This thread (`first`) measures the first
  // part before any is taken, and decides whether there is a second reading. A thread that
  // starts late may find nothing left to take.
  void work(Worker& worker, bool first) {
    if (first) {
      guarded([&] { measure_first_part(worker); });
      first_measured_ = true;
    }
    wait_until([&] { return first_measured_.load(); });
    if (!stop_) guarded([&] { read_first(worker); });
    wait_until([&] { return measured_ == parts_.count(); });
    if (first) {
      if (!stop_ && !laying_out_) {
        if (!ColumnFit(columns_).fitting) {
          give_up(true);
        } else if (!parts_.end_reading()) {
          give_up(false);
        }
        // The second reading writes the new text from its start.
        placed_ = 0;
        next_offset_ = 0;
        carried_size_ = 0;
      }
      second_reading_ = true;
    }
    wait_until([&] { return second_reading_.load(); });
    if (!stop_ && !laying_out_) guarded([&] { read_second(worker); });
  }

  void measure_first_part(Worker& worker) {
    ColumnWidths widths;
    int number = 0;
    std::string_view bad;
    const std::optional<std::string_view> text = worker.reader->read(0);
    if (!text) {
      give_up(false);
    } else if (!for_each_line(*text, number, worker.masks, widths, bad)) {
      give_up(true);
    } else if (!ColumnFit(widths.columns).fitting) {
      give_up(true);
    }
    first_columns_ = widths.columns;
    columns_ = widths.columns;
  }

  // The first reading of the parts that this thread takes: their columns, added to the
  // others', and while the columns are those of the first part, their new text.
  void read_first(Worker& worker) {
    MeasuredAndIndentedLines lines{ColumnWidths{first_columns_},
                                   IndentedLines(worker.writer, first_columns_)};
    int number = 0;
    std::string_view bad;
    size_t measured = 0;
    for (size_t index = next_measured_++; index < parts_.count() && !stop_;
         index = next_measured_++) {
      ++measured;
      const std::optional<std::string_view> text = worker.reader->read(index);
      if (!text) {
        give_up(false);
        break;
      }
      if (!laying_out_) {
        if (!for_each_line(*text, number, worker.masks, lines.widths, bad)) give_up(true);
        continue;
      }
      start_part(worker, *text);
      if (!for_each_line(*text, number, worker.masks, lines, bad)) {
        give_up(true);
      } else if (!lines.laying_out) {
        laying_out_ = false;  // the parts after this one are only measured
      } else {
        place(index, worker, true);
      }
    }
    // A thread that took no part (it started late) leaves the columns alone: the others may be
    // reading them already.
    if (measured == 0) return;
    const std::lock_guard lock(mutex_);
    columns_.label = std::max(columns_.label, lines.widths.columns.label);
    columns_.opcode = std::max(columns_.opcode, lines.widths.columns.opcode);
    columns_.operand = std::max(columns_.operand, lines.widths.columns.operand);
    measured_ += measured;
  }

  // The second reading of the parts that this thread takes: each laid out with the columns of
  // the whole text.
  void read_second(Worker& worker) {
    IndentedLines indented(worker.writer, columns_);
    int number = 0;
    std::string_view bad;
    for (size_t index = next_laid_out_++; index < parts_.count() && !stop_;
         index = next_laid_out_++) {
      const std::optional<std::string_view> text = worker.reader->read(index);
      // The parts read the text of the first reading, in which every line parsed.
      if (!text) {
        give_up(false);
        return;
      }
      start_part(worker, *text);
      if (!for_each_line(*text, number, worker.masks, indented, bad)) {
        give_up(false);
        return;
      }
      place(index, worker, false);
    }
  }

  void start_part(Worker& worker, std::string_view text) {
    worker.writer.clear();
    worker.overflow.text.clear();
    worker.writer.read_from(text);
  }

  // Writes the new text of part `index`, which `worker` holds, at its turn: once the parts
  // before it are placed, it goes after them. What the part before left of its last page goes
  // in front, and what follows this part's last page boundary is left to the next. In the first
  // reading a turn may never come (the laying out stopped at an earlier part): nothing is
  // written then.
  void place(size_t index, Worker& worker, bool first_reading) {
    wait_until([&] { return placed_ == index || (first_reading && !laying_out_); });
    if (stop_ || placed_ != index) return;
    const std::string_view front(carried_.data(), carried_size_);
    std::string_view piece;
    std::string& overflow = worker.overflow.text;
    if (overflow.empty()) {
      piece = worker.writer.held_after(front);
    } else {
      overflow.insert(0, front);
      piece = overflow.append(worker.writer.held());
    }
    const uint64_t offset = next_offset_ - front.size();  // on a page boundary
    size_t length = piece.size();
    if (index + 1 < parts_.count()) length -= (offset + length) % ChunkWriter::kPage;
    carried_size_ = piece.size() - length;
    std::memcpy(carried_.data(), piece.data() + length, carried_size_);
    next_offset_ = offset + piece.size();
    // The turn goes on once the piece is written: the host writes a file for one writer at a
    // time, and a second one that waited there would sleep.
    if (length != 0 && !places_.put_at(offset, piece.substr(0, length))) give_up(false);
    placed_ = index + 1;
  }

  // Spins until `done` or the threads stop.
  template <typename Done>
  void wait_until(Done done) const {
    while (!done() && !stop_) std::this_thread::yield();
  }

  void give_up(bool read_whole) {
    const std::lock_guard lock(mutex_);
    if (read_whole) {
      read_whole_ = true;
    } else {
      failed_ = true;
    }
    stop_ = true;
  }

  // Runs a step of a thread; what it throws stops every thread and is thrown again by run().
  template <typename Step>
  void guarded(Step step) {
    try {
      step();
    } catch (...) {
      {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      give_up(false);
    }
  }

  TextParts& parts_;
  TextPlaces& places_;
  std::atomic<bool> first_measured_ = false;
  Columns first_columns_;  // those of the first part, once it is measured
  std::atomic<size_t> next_measured_ = 0;
  std::atomic<size_t> measured_ = 0;          // parts whose columns are added
  std::atomic<bool> laying_out_ = true;       // the first reading writes the new text
  std::atomic<bool> second_reading_ = false;  // its columns are known
  std::atomic<size_t> next_laid_out_ = 0;
  // The parts whose place is known, and (changed only by the thread whose turn it is) where the
  // next part's new text goes and what of the new text before it is still to be written.
  std::atomic<size_t> placed_ = 0;
  uint64_t next_offset_ = 0;
  std::array<char, ChunkWriter::kPage> carried_{};
  size_t carried_size_ = 0;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;  // over what follows, and the columns while they are measured
  Columns columns_;
  bool read_whole_ = false;
  bool failed_ = false;
  std::exception_ptr failure_;
};

// A text held whole, in parts of a given size.
class StringParts final : public TextParts {
 public:
  StringParts(std::string_view text, size_t part_size) : text_(text), part_size_(part_size) {}

  size_t count() const override { return (text_.size() + part_size_ - 1) / part_size_; }
  std::unique_ptr<Reader> reader() override { return std::make_unique<PartReader>(*this); }
  bool end_reading() override { return true; }

 private:
  class PartReader final : public Reader {
   public:
    explicit PartReader(const StringParts& parts) : parts_(parts) {}
    std::optional<std::string_view> read(size_t index) override {
      const std::string_view text = parts_.text_;
      const size_t from = index * parts_.part_size_;
      const size_t to = std::min(text.size(), from + parts_.part_size_);
      // The first line that starts at `from` or after, and the first that starts at `to` or
      // after: each follows a line feed.
      auto line_from = [text](size_t at) {
        if (at == 0) return size_t{0};
        const size_t feed = text.find('\n', at - 1);
        return feed == std::string_view::npos ? text.size() : feed + 1;
      };
      const size_t start = line_from(from);
      if (start >= to) return std::string_view();
      return text.substr(start, line_from(to) - start);
    }

   private:
    const StringParts& parts_;
  };

  std::string_view text_;
  size_t part_size_;
};

// Gathers the pieces in one string, each at its place.
class StringPlaces final : public TextPlaces {
 public:
  bool put_at(uint64_t offset, std::string_view piece) override {
    const std::lock_guard lock(mutex_);
    const size_t end = static_cast<size_t>(offset) + piece.size();
    if (text.size() < end) text.resize(end);
    text.replace(static_cast<size_t>(offset), piece.size(), piece);
    return true;
  }
  void end_at(uint64_t length) override { text.resize(static_cast<size_t>(length)); }
  std::string text;

 private:
  std::mutex mutex_;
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
  // Each line is measured and laid out in one reading, with the columns of the lines before it,
  // as long as no line widens a column: the columns of a text are most often those of its first
  // lines. Reading a line once costs a third less than measuring every line first and laying
  // them out in a second reading, which is left for a text whose columns widen past its first
  // run. A column that widens in the first run has that run laid out again, with the columns of
  // all its lines.
  ChunkWriter writer(sink);
  MeasuredAndIndentedLines lines{ColumnWidths{}, IndentedLines(writer, Columns{})};
  TextMasks masks;
  int number = 0;
  std::string_view bad;
  source.rewind();
  bool first = true;
  for (std::string_view run = source.next(); !run.empty(); run = source.next(), first = false) {
    writer.read_from(run);
    if (!lines.laying_out) {
      if (!for_each_line(run, number, masks, lines.widths, bad)) {
        print_line_error(out, bad, number);
        return false;
      }
      continue;
    }
    if (!for_each_line(run, number, masks, lines, bad)) {
      print_line_error(out, bad, number);
      return false;
    }
    if (first && !lines.laying_out) {
      writer.restart();
      lines.indented = IndentedLines(writer, lines.widths.columns);
      lines.laying_out = true;
      int again = 0;
      for_each_line(run, again, masks, lines.indented, bad);  // it parsed above
    }
  }
  if (!source.ok()) return false;
  if (lines.laying_out) {
    writer.flush();
    return true;
  }

  // A column widened: the second reading lays every line out again. Reading the lines again
  // costs no more than keeping where the fields of each lie: laying a line out, not splitting
  // it, is most of this reading's work, and that table would be fresh memory of nearly half the
  // text.
  writer.restart();
  IndentedLines indented(writer, lines.widths.columns);
  number = 0;
  source.rewind();
  for (std::string_view run = source.next(); !run.empty(); run = source.next()) {
    writer.read_from(run);
    if (!for_each_line(run, number, masks, indented, bad)) {
      print_line_error(out, bad, number);
      return false;
    }
  }
  if (!source.ok()) return false;
  writer.flush();
  return true;
}

bool write_outdented_lines(Output& out, TextSource& source, TextSink& sink) {
  ChunkWriter writer(sink);
  OutdentedLines outdented{&writer};
  TextMasks masks;
  int number = 0;
  std::string_view bad;
  source.rewind();
  for (std::string_view run = source.next(); !run.empty(); run = source.next()) {
    writer.read_from(run);
    if (!for_each_line(run, number, masks, outdented, bad)) {
      print_line_error(out, bad, number);
      return false;
    }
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

PartsOutcome write_indented_parts(TextParts& parts, TextPlaces& places, unsigned threads) {
  PartsRun run(parts, places);
  return run.run(std::max(threads, 1u));
}

std::optional<std::string> format_indented_parts(Output& out, std::string_view text,
                                                 size_t part_size, unsigned threads) {
  StringParts parts(text, std::max<size_t>(part_size, 1));
  StringPlaces places;
  if (write_indented_parts(parts, places, threads) == PartsOutcome::kWritten) {
    return std::move(places.text);
  }
  return format_indented_lines(out, text);
}

std::optional<std::string> format_indented_runs(Output& out, std::string_view text,
                                                size_t run_size) {
  RunsOf source(text, std::max<size_t>(run_size, 1));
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
