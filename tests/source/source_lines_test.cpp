/*
 * Checks how source lines are split into label, opcode, operand and comment, and how whole texts
 * are laid out in space-padded columns or with tabs between fields. Tables of worked examples fix
 * the expected output, and random input is compared with a slow second implementation kept in the
 * test itself. That implementation has two layers: `reference_fields` splits one line with a
 * moving cursor, and `reference_layouts` builds both layouts and the error message from those
 * fields. The random tests use fixed seeds, so a failure comes back on the next run with the same
 * input.
 */
#include "source/source_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace prodisk {
namespace {

// A line with each text starting in the given column (counted from 1).
std::string cols(std::initializer_list<std::pair<size_t, std::string_view>> fields) {
  // The padding is the distance from the current end of the line to the wanted column. For {1,
  // "LABEL6"} and {13, "LDA"}, six bytes are written, 13 - 1 - 6 = 6 spaces follow, and LDA starts
  // at index 12, which is column 13.
  std::string line;
  for (const auto& [column, text] : fields) {
    // Columns must ascend and leave room for the text before them, since the subtraction below is
    // unsigned and would wrap around.
    EXPECT_GE(column, line.size() + 1) << text;
    line.append(column - 1 - line.size(), ' ');
    line += text;
  }
  return line;
}

// Lays out a text that is expected to parse. On failure the test is marked failed with the
// formatter's own message, and the empty string returned lets the caller's comparison go on.
std::string indent(std::string_view text) {
  Output out;
  std::optional<std::string> indented = format_indented_lines(out, text);
  EXPECT_TRUE(indented.has_value()) << out.text();
  return indented.value_or("");
}

// The tab-separated counterpart of `indent`, with the same handling of a text that does not parse.
std::string outdent(std::string_view text) {
  Output out;
  std::optional<std::string> outdented = format_outdented_lines(out, text);
  EXPECT_TRUE(outdented.has_value()) << out.text();
  return outdented.value_or("");
}

// One input with both of its layouts. Two tests share these cases, so a new case must also hold up
// when its layouts are fed back in: indenting `outdented` has to give `indented`, and laying out
// either result again must not change it.
struct LayoutCase {
  const char* name;
  std::string input;
  std::string indented;
  std::string outdented;
};

const std::vector<LayoutCase>& layout_cases() {
  using namespace std::string_literals;
  // The columns follow from minimum widths of 10, 4 and 10 for label, opcode and operand, with two
  // spaces after each: opcodes start at 13, operands at 19, comments at 31. A 14-character label
  // moves opcodes to 14 + 2 + 1 = 17, and a 15-character operand of an instruction moves comments
  // to 19 + 15 + 2 = 36. Widths are taken over the whole input, so one long field shifts the other
  // lines of its case too.
  static const std::vector<LayoutCase> cases = {
      {"smallest widths", "LABEL6 LDA #$01 ;one\n TAX\n",
       cols({{1, "LABEL6"}, {13, "LDA"}, {19, "#$01"}, {31, ";one"}}) + "\n" + cols({{13, "TAX"}}) +
           "\n",
       "LABEL6\tLDA\t#$01\t;one\n\tTAX\n"},
      {"a 14-character label moves every opcode to column 17",
       "LONGLABEL14CHR LDA #1\n BRA LOOP ;back\nLOOP RTS\n",
       cols({{1, "LONGLABEL14CHR"}, {17, "LDA"}, {23, "#1"}}) + "\n" +
           cols({{17, "BRA"}, {23, "LOOP"}, {35, ";back"}}) + "\n" +
           cols({{1, "LOOP"}, {17, "RTS"}}) + "\n",
       "LONGLABEL14CHR\tLDA\t#1\n\tBRA\tLOOP\t;back\nLOOP\tRTS\n"},
      {"long operands of instructions widen the operand column",
       " LDA LONGOPERAND14,X ;a\n STA $00 ;b\n",
       cols({{13, "LDA"}, {19, "LONGOPERAND14,X"}, {36, ";a"}}) + "\n" +
           cols({{13, "STA"}, {19, "$00"}, {36, ";b"}}) + "\n",
       "\tLDA\tLONGOPERAND14,X\t;a\n\tSTA\t$00\t;b\n"},
      {"directive operands do not widen the operand column, in any letter case",
       " LDA #1 ;a\nMSG ASC 'HELLO WORLD, LONG TEXT' ;b\n dfb 1,2,3,4,5,6,7,8,9 ;c\n"
       " Dfb 1,2,3,4,5,6,7,8,9,10\n",
       cols({{13, "LDA"}, {19, "#1"}, {31, ";a"}}) + "\n" +
           cols({{1, "MSG"}, {13, "ASC"}, {19, "'HELLO WORLD, LONG TEXT'"}, {45, ";b"}}) + "\n" +
           cols({{13, "dfb"}, {19, "1,2,3,4,5,6,7,8,9"}, {38, ";c"}}) + "\n" +
           cols({{13, "Dfb"}, {19, "1,2,3,4,5,6,7,8,9,10"}}) + "\n",
       "\tLDA\t#1\t;a\nMSG\tASC\t'HELLO WORLD, LONG TEXT'\t;b\n\tdfb\t1,2,3,4,5,6,7,8,9\t;c\n"
       "\tDfb\t1,2,3,4,5,6,7,8,9,10\n"},
      {"directive opcodes with an operand widen the opcode column", " LONGA ON ;a\n LDA #1 ;b\n",
       cols({{13, "LONGA"}, {20, "ON"}, {32, ";a"}}) + "\n" +
           cols({{13, "LDA"}, {20, "#1"}, {32, ";b"}}) + "\n",
       "\tLONGA\tON\t;a\n\tLDA\t#1\t;b\n"},
      {"an opcode without operand does not widen the opcode column; its comment lines up",
       " LDA #1 ;a\n PUSHALL ;save\n RTS ;done\n LONGA ;directive, no correction\n"
       " AVERYLONGMACRO1 ;too long to line up\n",
       cols({{13, "LDA"}, {19, "#1"}, {31, ";a"}}) + "\n" + cols({{13, "PUSHALL"}, {31, ";save"}}) +
           "\n" + cols({{13, "RTS"}, {31, ";done"}}) + "\n" +
           cols({{13, "LONGA"}, {32, ";directive, no correction"}}) + "\n" +
           cols({{13, "AVERYLONGMACRO1"}, {32, ";too long to line up"}}) + "\n",
       "\tLDA\t#1\t;a\n\tPUSHALL\t\t;save\n\tRTS\t\t;done\n\tLONGA\t\t;directive, no correction\n"
       "\tAVERYLONGMACRO1\t\t;too long to line up\n"},
      {"quoted blanks and semicolons stay in their field",
       " LDA #' ' ;space\n CMP #\" \" ;also\n LDA #';' ;semi\n ASC \"it's\";x\n",
       cols({{13, "LDA"}, {19, "#' '"}, {31, ";space"}}) + "\n" +
           cols({{13, "CMP"}, {19, "#\" \""}, {31, ";also"}}) + "\n" +
           cols({{13, "LDA"}, {19, "#';'"}, {31, ";semi"}}) + "\n" +
           cols({{13, "ASC"}, {19, "\"it's\";x"}}) + "\n",
       "\tLDA\t#' '\t;space\n\tCMP\t#\" \"\t;also\n\tLDA\t#';'\t;semi\n\tASC\t\"it's\";x\n"},
      {"comment lines pass byte for byte; an indented comment goes to the comment column",
       "* banner  \t \n;comment\t\n ;indented\n\t;tabbed\n",
       "* banner  \t \n;comment\t\n" + cols({{31, ";indented"}}) + "\n" + cols({{31, ";tabbed"}}) +
           "\n",
       "* banner  \t \n;comment\t\n\t\t\t;indented\n\t\t\t;tabbed\n"},
      {"lines of blanks become empty lines", "   \t  \n\t\n\nX\n", "\n\n\nX\n", "\n\n\nX\n"},
      {"labels alone and labels with a comment", "LOOP\nDONE ;end\n",
       "LOOP\n" + cols({{1, "DONE"}, {31, ";end"}}) + "\n", "LOOP\nDONE\t\t\t;end\n"},
      {"a last line without a line end keeps none", "X LDA", "X           LDA", "X\tLDA"},
      {"an empty file stays empty", "", "", ""},
      {"text after the operand stays with the comment",
       " LDA #1 load the one\n BNE LOOP  go 'round again ; twice\n",
       cols({{13, "LDA"}, {19, "#1"}, {31, "load the one"}}) + "\n" +
           cols({{13, "BNE"}, {19, "LOOP"}, {31, "go 'round again ; twice"}}) + "\n",
       "\tLDA\t#1\tload the one\n\tBNE\tLOOP\tgo 'round again ; twice\n"},
      {"a carriage return that ends a field keeps a space before a line feed", "$\t\r  \nX\r\n",
       cols({{1, "$"}, {13, "\r "}}) + "\nX\r\n", "$\t\r \nX\r\n"},
      {"zero bytes are ordinary characters", " LDA #\0 ;x\0y\n\0\n"s,
       cols({{13, "LDA"}, {19, "#\0"s}, {31, ";x\0y"s}}) + "\n\0\n"s, "\tLDA\t#\0\t;x\0y\n\0\n"s},
  };
  return cases;
}

TEST(SourceLayout, IndentAndOutdentTables) {
  for (const LayoutCase& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(indent(c.input), c.indented);
    EXPECT_EQ(outdent(c.input), c.outdented);
  }
}

// Every field survives both layouts: a second run reads the fields the first one read and
// writes the same text.
TEST(SourceLayout, RewritesKeepEveryField) {
  // Splits a text at its line feeds and parses every line into a list of strings: type, label,
  // opcode, operand, comment, in that order. The strings are copies, so results from different
  // texts can be compared directly.
  auto fields = [](std::string_view text) {
    std::vector<std::vector<std::string>> result;
    // The loop ends when no text is left, so a final line feed does not produce an extra empty
    // line: "X\n" gives one line, "\n\n" gives two.
    for (int number = 1; !text.empty(); ++number) {
      size_t feed = text.find('\n');
      Output out;
      auto line = parse_source_line(out, text.substr(0, feed), number);
      EXPECT_TRUE(line.has_value()) << out.text();
      if (!line) break;
      result.push_back({std::to_string(line->line_type), std::string(line->label),
                        std::string(line->opcode), std::string(line->operand),
                        std::string(line->comment)});
      text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    }
    return result;
  };
  for (const LayoutCase& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    auto original = fields(c.input);
    // Blank-only lines are code lines the first time and empty lines afterwards.
    for (auto& line : original) {
      // The type was stored as decimal text, hence the comparison with "1". The operand at index 3
      // need not be tested, because a line without an opcode has no operand either.
      if (line[0] == "1" && line[1].empty() && line[2].empty() && line[4].empty()) {
        line = {"3", "", "", "", ""};
      }
    }
    // Types are compared along with the fields, so a layout that turned a comment line into code,
    // or the reverse, would be caught here.
    EXPECT_EQ(fields(c.indented), original);
    EXPECT_EQ(fields(c.outdented), original);
    // Each layout must be a fixed point of its own formatter, and the tabbed form must carry
    // enough to rebuild the columns exactly.
    EXPECT_EQ(indent(c.indented), c.indented);
    EXPECT_EQ(outdent(c.outdented), c.outdented);
    EXPECT_EQ(indent(c.outdented), c.indented);
  }
}

TEST(SourceLayout, OutdentDropsTabsEndingTheLine) {
  // The three lines differ in where the tabs come from: tabs typed after a comment are dropped,
  // tabs for an absent operand and comment are not written, and a line starting with `*` is copied
  // with its tabs.
  EXPECT_EQ(outdent(" LDA #1 ;c\t\t\n"), "\tLDA\t#1\t;c\n");
  EXPECT_EQ(outdent("L RTS\n"), "L\tRTS\n");
  EXPECT_EQ(outdent("* kept\t\t\n"), "* kept\t\t\n");
}

TEST(SourceLines, ParsesFieldsAndTypes) {
  struct Case {
    std::string_view line;
    int type;
    std::string_view label, opcode, operand, comment;
  };
  // The less obvious rows: a line of blanks is code and not empty; a semicolon inside a word, as
  // in "A;B", starts no comment; "hex" is recognised in lower case while "HEXA" is not taken for
  // it; and 'a''b' is two quoted stretches that touch, so they form one operand.
  const Case cases[] = {
      {"", line_type::kEmpty, "", "", "", ""},
      {"* star", line_type::kComment, "", "", "", "* star"},
      {";semi", line_type::kComment, "", "", "", ";semi"},
      {"L LDA #1 ;c", line_type::kCode, "L", "LDA", "#1", ";c"},
      {"L\t\tLDA\t #1 \t;c ; d ", line_type::kCode, "L", "LDA", "#1", ";c ; d "},
      {"   ", line_type::kCode, "", "", "", ""},
      {" ;c", line_type::kCode, "", "", "", ";c"},
      {"L ;c", line_type::kCode, "L", "", "", ";c"},
      {"L LDA ;c", line_type::kCode, "L", "LDA", "", ";c"},
      {"A;B C;D", line_type::kCode, "A;B", "C;D", "", ""},
      {" --^", line_type::kDirective, "", "--^", "", ""},
      {" hex 00FF", line_type::kDirective, "", "hex", "00FF", ""},
      {" HEXA 00FF", line_type::kCode, "", "HEXA", "00FF", ""},
      {" LDA 'a''b' x", line_type::kCode, "", "LDA", "'a''b'", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    Output out;
    auto line = parse_source_line(out, c.line, 7);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->line_type, c.type);
    EXPECT_EQ(line->label, c.label);
    EXPECT_EQ(line->opcode, c.opcode);
    EXPECT_EQ(line->operand, c.operand);
    EXPECT_EQ(line->comment, c.comment);
    EXPECT_EQ(line->line_number, 7u);
    // The size counts one byte more than the text passed in, as though the line feed were still
    // there: 11 bytes of "L LDA #1 ;c" give 12.
    EXPECT_EQ(line->line_size, c.line.size() + 1);
    EXPECT_EQ(out.text(), "");
  }
}

// The fields of a line taken byte by byte, as the rules say, for comparison: none when a quote
// is not closed.
struct Fields {
  // The views point into the line that was split, so that text has to outlive them.
  int type = 0;
  std::string_view label, opcode, operand, comment;
};

// A single cursor, `at`, moves through label, opcode and operand, skipping the blanks after each;
// what remains is the comment. In "L LDA #1 ;c" it stops at 0, 2 and 6 for the fields, then at 9
// for the comment. Directives are not told apart here: they come out as code lines.
std::optional<Fields> reference_fields(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  Fields fields;
  if (line.empty()) {
    fields.type = line_type::kEmpty;
    return fields;
  }
  if (line[0] == ';' || line[0] == '*') {
    fields.type = line_type::kComment;
    fields.comment = line;
    return fields;
  }
  fields.type = line_type::kCode;
  size_t at = 0;
  // Past the word at `at`: false for a quote that closes nowhere and quotes nothing.
  auto pass_word = [&]() {
    // A blank ends the word unless a quoted stretch carries the cursor over it. In "#' '" the
    // quote at 1 closes at 3, so the cursor jumps to 4 and the blank stays in the word.
    while (at < line.size() && !blank(line[at])) {
      if (line[at] == '"' || line[at] == '\'') {
        size_t close = line.find(line[at], at + 1);
        // The end of the line is tested first, which keeps `line[at + 1]` in range. It also means
        // that when this test lets an unclosed quote through, a character follows it, so `at + 2`
        // below never passes the end. In "#'A ;x" the cursor goes from 1 to 3, where the blank
        // ends the word.
        if (close == std::string_view::npos && (at + 1 == line.size() || blank(line[at + 1]))) {
          return false;
        }
        // Closed further on, or a character constant: the quote and one character.
        at = close == std::string_view::npos ? at + 2 : close + 1;
      } else {
        ++at;
      }
    }
    return true;
  };
  // Merlin's string directives, in any letter case, and the delimiters of their strings.
  auto string_directive = [](std::string_view opcode) {
    // For these opcodes the operand may be enclosed in characters other than quotes, so "/a b/"
    // keeps its blank.
    for (std::string_view name : {"ASC", "DCI", "INV", "FLS", "STR", "STRL", "REV"}) {
      if (compare_nocase(opcode, name) == 0) return true;
    }
    return false;
  };
  // Letters, digits and the semicolon cannot enclose a string. The cast matters because
  // `std::isalnum` is undefined for negative values, which bytes from 0x80 up have where `char` is
  // signed.
  auto delimiter = [&](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != ';'; };
  for (std::string_view* field : {&fields.label, &fields.opcode, &fields.operand}) {
    // Skipping without moving the cursor leaves the remaining fields empty as well. In "L ;c" both
    // opcode and operand are passed over at the semicolon, and ";c" becomes the comment.
    if (at == line.size() || line[at] == ';') continue;
    const size_t start = at;
    // Without a second delimiter the operand is read as an ordinary word. With one, the cursor
    // goes past it and the word rules continue from there, so the operand of ASC "it's";x includes
    // the ";x" that touches the string.
    if (field == &fields.operand && string_directive(fields.opcode) && delimiter(line[at]) &&
        line.find(line[at], at + 1) != std::string_view::npos) {
      at = line.find(line[at], at + 1) + 1;  // the string, then on as a word
    }
    // A line that begins with a blank has no word at the cursor, so the label stays empty and the
    // blanks are skipped to reach the opcode.
    if (at < line.size() && !blank(line[at]) && !pass_word()) return std::nullopt;
    *field = line.substr(start, at - start);
    while (at < line.size() && blank(line[at])) ++at;
  }
  fields.comment = line.substr(at);
  // The comment has already been taken; this call just checks the first word of text that follows
  // the operand without a semicolon. "dont'" is refused there, while "go 'round again" passes
  // because the check stops at the blank after "go".
  if (at < line.size() && line[at] != ';' && !pass_word()) return std::nullopt;
  return fields;
}

// Random lines of blanks, quotes, comment marks, letters and bytes that differ from a blank or a
// quote in one bit only, in words long and short: the splitter agrees with the byte-by-byte
// rules.
TEST(SourceLines, RandomLinesSplitAsTheRulesSay) {
  std::mt19937 random(11);
  using namespace std::string_literals;
  // The `s` suffix keeps the zero byte at the end of the literal, which a conversion from a plain
  // literal would cut off. Blanks and tabs appear more than once, which makes short words and
  // empty fields more frequent.
  const std::string alphabet = "AbZ  \t\t\"';*#$\xA0\x89\xA2\xA7\x80\xFF\x22\x20\0"s;
  for (int i = 0; i < 40000; ++i) {
    std::string line(random() % 100, ' ');
    // The value is 0, 1 or 2, so a byte is drawn from the letters with a chance of none, one in
    // four or one in two.
    const size_t letters_from = random() % 3;  // some lines are mostly letters: long words
    for (char& c : line) {
      c = random() % 4 < letters_from ? "ABCDEFGH"[random() % 8]
                                      : alphabet[random() % alphabet.size()];
    }
    SCOPED_TRACE(testing::PrintToString(line));
    Output out;
    std::optional<SourceLine> parsed = parse_source_line(out, line, 1);
    std::optional<Fields> expected = reference_fields(line);
    // Both sides must agree on refusing the line too. This is an ASSERT because the code below
    // reads both results after testing `parsed` alone.
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (!parsed) continue;
    // The reference reports directives as code, so the parser's finer distinction is folded away
    // before comparing.
    const int type =
        parsed->line_type == line_type::kDirective ? line_type::kCode : parsed->line_type;
    EXPECT_EQ(type, expected->type);
    EXPECT_EQ(parsed->label, expected->label);
    EXPECT_EQ(parsed->opcode, expected->opcode);
    EXPECT_EQ(parsed->operand, expected->operand);
    EXPECT_EQ(parsed->comment, expected->comment);
  }
}

// INDENTFILE's and OUTDENTFILE's layouts of a text by the rules, line by line from the
// byte-by-byte fields: for comparison. None after the message of the first line that cannot be
// parsed.
struct ReferenceLayouts {
  // When `message` is set both layouts are empty, because the error returns before any line is
  // written. The random test relies on this when it compares a failed result's `value_or("")` with
  // them.
  std::string indented;
  std::string outdented;
  std::string message;
};

// Works in three passes: split every line, find the column widths, then write. The widths must be
// complete before the first line is written, since a long operand on the last line moves the
// comments of the first.
ReferenceLayouts reference_layouts(std::string_view text) {
  struct Line {
    Fields fields;
    // False just for a last line without a line feed, so that the output can end the same way.
    bool line_end;
  };
  std::vector<Line> lines;
  ReferenceLayouts layouts;
  for (int number = 1; !text.empty(); ++number) {
    const size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    std::optional<Fields> fields = reference_fields(line);
    if (!fields) {
      // The line as the message shows it: its control bytes but tabs escaped (the texts made
      // here hold no character of UTF-8).
      std::string shown;
      for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 other than the tab, 0x7F, and 0x80 to 0x9F are escaped; others are
        // copied. So 0x89 is shown as \x89 while 0xA0 goes through unchanged.
        if ((byte < 0x20 && c != '\t') || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
          // Four characters such as \x1B and the terminating zero.
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
          shown += escaped;
        } else {
          shown += c;
        }
      }
      layouts.message = "  Error processing line " + std::to_string(number) + " (" + shown +
                        ") : Wrong line format\n";
      return layouts;
    }
    lines.push_back({*fields, feed != std::string_view::npos});
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
  }
  // The starting values are the minimum widths; the two spaces between columns are added when a
  // line is written.
  size_t label_column = 10, opcode_column = 4, operand_column = 10;
  for (const Line& line : lines) {
    const Fields& f = line.fields;
    if (f.type != line_type::kCode) continue;
    label_column = std::max(label_column, f.label.size());
    // An opcode without an operand has nothing to align after it but a comment, so it does not
    // widen the column; the writing pass corrects that comment's position instead.
    if (!f.operand.empty()) opcode_column = std::max(opcode_column, f.opcode.size());
    // Operands of directives may be long strings or lists, and counting them would push the
    // comments of all other lines far to the right.
    if (f.operand.size() > operand_column && !is_directive(f.opcode)) {
      operand_column = f.operand.size();
    }
  }
  for (const Line& line : lines) {
    const Fields& f = line.fields;
    std::string indented;
    std::string outdented;
    if (f.type == line_type::kComment) {
      indented = outdented = std::string(f.comment);
    } else if (f.type == line_type::kCode) {
      std::string_view comment = f.comment;
      while (!comment.empty() && comment.back() == '\t') comment.remove_suffix(1);
      // Empty fields at the end are removed so that no tab ends the line, while empty ones before
      // a filled field keep their tab: " RTS" becomes "\tRTS", and " ;c" becomes "\t\t\t;c". The
      // label's slot is kept even when empty.
      std::vector<std::string_view> tabbed = {f.label, f.opcode, f.operand, comment};
      while (tabbed.size() > 1 && tabbed.back().empty()) tabbed.pop_back();
      for (size_t i = 0; i < tabbed.size(); ++i) {
        outdented += (i == 0 ? "" : "\t") + std::string(tabbed[i]);
      }
      indented = f.label;
      // Padding is written once a later field is known to exist, so a label or opcode standing
      // last gets no spaces after it.
      if (!f.opcode.empty() || !f.operand.empty() || !f.comment.empty()) {
        indented.append(std::max(label_column, f.label.size()) + 2 - f.label.size(), ' ');
        indented += f.opcode;
        if (!f.operand.empty() || !f.comment.empty()) {
          indented.append(std::max(opcode_column, f.opcode.size()) + 2 - f.opcode.size(), ' ');
          indented += f.operand;
          if (!f.comment.empty()) {
            // Taking the larger width first keeps the unsigned subtraction from wrapping. A
            // directive operand longer than the column gets no padding beyond the two spaces: 24
            // characters from column 19 put the comment at 45.
            size_t spaces = std::max(operand_column, f.operand.size()) - f.operand.size();
            // An overlong opcode without operand uses up part of the empty operand column, so its
            // comment still lines up. PUSHALL exceeds a width of 4 by 3, leaving 10 - 3 = 7
            // spaces; with both gaps, the comment starts at 12 + 7 + 2 + 7 + 2 + 1 = 31. At an
            // excess of 10 or more nothing is left to give back, and the comment follows after the
            // two gaps.
            if (f.operand.empty() && f.opcode.size() > opcode_column && !is_directive(f.opcode)) {
              const size_t overflow = f.opcode.size() - opcode_column;
              spaces = overflow >= operand_column ? 0 : operand_column - overflow;
            }
            indented.append(spaces + 2, ' ');
            indented += f.comment;
          }
        }
      }
    }
    layouts.indented += indented + (line.line_end ? "\n" : "");
    layouts.outdented += outdented + (line.line_end ? "\n" : "");
  }
  return layouts;
}

// Long texts of random lines, most of them short, as sources are, with words short and long, runs
// of blanks, quoted stretches (a few left open), delimited strings, and comments short and long,
// after code or on lines of their own: both layouts are those the rules give, and a text that
// cannot be parsed names its first bad line.
TEST(SourceLayout, RandomTextsAreLaidOutAsTheRulesSay) {
  std::mt19937 random(13);
  using namespace std::string_literals;
  const std::vector<std::string> words = {"L1",
                                          "LOOP",
                                          "LDA",
                                          "ASC",
                                          "hex",
                                          "DFB",
                                          "LONGA",
                                          "PUSHALL",
                                          "#$01",
                                          "$00,X",
                                          "(DP),Y",
                                          "A;B",
                                          ";",
                                          ";c",
                                          "*",
                                          "x\0y"s,
                                          "\xA0\x89",
                                          "'a b'",
                                          "\"x ' y\"",
                                          "'it''s'",
                                          "#' '",
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                          "VERYLONGOPERAND,X",
                                          "'text with blanks'",
                                          "\"\"",
                                          "dci",
                                          "/a b/",
                                          "!x; y!"};
  const std::vector<std::string> blanks = {" ", "  ", "\t", " \t ", "          ", "\t\t\t"};
  // One line in ten is empty and one in ten starts with a comment mark; about a third of the
  // others begin with a blank, which leaves them without a label.
  auto random_line = [&]() {
    std::string line;
    switch (random() % 10) {
      case 0:
        return line;
      case 1:
        line = random() % 2 ? ";" : "*";
        break;
      default:
        if (random() % 3 == 0) line = blanks[random() % blanks.size()];
        break;
    }
    const size_t count = random() % 6;
    for (size_t i = 0; i < count; ++i) {
      // A separator is added when the line does not already end in a blank, so an indented line
      // does not get a second run of blanks before its first word.
      if (!line.empty() && line.back() != ' ' && line.back() != '\t') {
        line += blanks[random() % blanks.size()];
      }
      line += words[random() % words.size()];
    }
    if (random() % 8 == 0) line += blanks[random() % blanks.size()];
    if (random() % 5 == 0) {
      // A comment, long as often as not, whose quotes need not close.
      line += random() % 2 ? " ;" : "\t; ";
      const size_t comment_words = random() % 16;
      for (size_t i = 0; i < comment_words; ++i) {
        line += words[random() % words.size()] + (random() % 7 == 0 ? "'" : " ");
      }
    }
    // Kept rare because one bad line makes the whole text fail: with fewer than 400 full lines a
    // text, both parsed and refused texts can be expected.
    if (random() % 400 == 0) line += " '";  // a quote that never closes
    return line;
  };
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const int count = static_cast<int>(random() % 400);
    for (int line = 0; line < count; ++line) text += random_line() + "\n";
    // Half of the texts end in a line without a line feed, or in an empty string that adds
    // nothing.
    if (random() % 2 == 0) text += random_line();
    SCOPED_TRACE(testing::PrintToString(text));
    const ReferenceLayouts expected = reference_layouts(text);
    Output indent_out;
    Output outdent_out;
    const std::optional<std::string> indented = format_indented_lines(indent_out, text);
    const std::optional<std::string> outdented = format_outdented_lines(outdent_out, text);
    // Both formatters must give the same message, since they refuse the same lines; on success
    // both outputs stay empty.
    EXPECT_EQ(indent_out.text(), expected.message);
    EXPECT_EQ(indented.value_or(""), expected.indented);
    EXPECT_EQ(indented.has_value(), expected.message.empty());
    EXPECT_EQ(outdent_out.text(), expected.message);
    if (outdented) {
      EXPECT_EQ(*outdented, expected.outdented);
      // In fixed columns every line keeps its fields, and a second run changes nothing.
      const FixedColumns fixed{9, 15, 26};
      // `indent_out` can be used again because its text has already been compared above.
      const std::optional<std::string> in_columns = format_indented_lines(indent_out, text, fixed);
      ASSERT_TRUE(in_columns.has_value());
      // Turning the fixed columns back into tabs must give the text obtained directly, which shows
      // that no field was merged, split or lost even where it is wider than its column.
      EXPECT_EQ(outdent(*in_columns), *outdented);
      EXPECT_EQ(format_indented_lines(indent_out, *in_columns, fixed), in_columns);
    }
    // Stops at the first text that fails, since the trace prints the entire text and later
    // failures would bury it.
    if (testing::Test::HasFailure()) break;
  }
}

// A quote that closes nowhere with no character to quote (a blank or the end of the line after
// it): the first such line is named, also after good ones, in any field, far along a long line
// too.
TEST(SourceLines, UnmatchedQuoteNamesTheFirstBadLine) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string message;
  };
  // The quote lands at index 68 after " LDA #1 " and at index 66 after "L LDA ", past the first 64
  // bytes of the line.
  const std::string long_word = std::string(60, 'A') + "'";
  const Case cases[] = {
      {"* fine\n LDA #'A ;x\n LDA #'\n",
       "  Error processing line 3 ( LDA #') : Wrong line format\n"},
      // A blank is never quoted: OUTDENTFILE would drop the tab of "#'\t" at the end of a line.
      {" LDA #' ;x\n", "  Error processing line 1 ( LDA #' ;x) : Wrong line format\n"},
      {" CMP A ;x\n L4D* U A4\"\t\n",
       "  Error processing line 2 ( L4D* U A4\"\t) : Wrong line format\n"},
      {"LABEL'\n", "  Error processing line 1 (LABEL') : Wrong line format\n"},
      {" LDA #1 dont'\n", "  Error processing line 1 ( LDA #1 dont') : Wrong line format\n"},
      // A control byte of the line is shown escaped; its tabs are its own.
      {"\n\n LDA \0\"\n"s, "  Error processing line 3 ( LDA \\x00\") : Wrong line format\n"s},
      {" LDA \x1B[2J\"\n", "  Error processing line 1 ( LDA \\x1B[2J\") : Wrong line format\n"},
      {" LDA #1 " + long_word + "\n",
       "  Error processing line 1 ( LDA #1 " + long_word + ") : Wrong line format\n"},
      {"L LDA " + long_word + "\n",
       "  Error processing line 1 (L LDA " + long_word + ") : Wrong line format\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Output indented;
    EXPECT_FALSE(format_indented_lines(indented, c.text).has_value());
    EXPECT_EQ(indented.text(), c.message);
    Output outdented;
    EXPECT_FALSE(format_outdented_lines(outdented, c.text).has_value());
    EXPECT_EQ(outdented.text(), c.message);
  }
}

// Fields, runs of spaces and lines of tens of kilobytes come out as short ones do.
TEST(SourceLines, LongFieldsAndLongLinesAreWrittenWhole) {
  const std::string label(70'000, 'A');
  const std::string operand(300, '#');
  std::string text = label + "\n LDA #1 ;c\n" + " STA " + operand + "\n";
  // The label sets the opcode column at 70,000 + 2 + 1 = 70,003 and operands start 6 further on,
  // at 70,009. The 300-byte operand of STA then puts the comment on the LDA line at 70,009 + 300 +
  // 2 = 70,311.
  std::string expected = label + "\n" + cols({{70'003, "LDA"}, {70'009, "#1"}, {70'311, ";c"}}) +
                         "\n" + cols({{70'003, "STA"}, {70'009, operand}}) + "\n";
  EXPECT_EQ(indent(text), expected);
  EXPECT_EQ(outdent(text), label + "\n\tLDA\t#1\t;c\n\tSTA\t" + operand + "\n");
}

// Text after the operand that ends in tabs loses them with the tabs between empty fields.
TEST(SourceLines, OutdentDropsTheTabsThatEndALine) {
  EXPECT_EQ(outdent("L LDA #1 go on\t\t\n"), "L\tLDA\t#1\tgo on\n");
  EXPECT_EQ(outdent("L\t\t\n"), "L\n");
  EXPECT_EQ(outdent(" RTS\t\n"), "\tRTS\n");
}

}  // namespace
}  // namespace prodisk
