// The four text tools through the real binary: progress lines, wildcard expansion, the bytes
// written back, and files left alone when they cannot be processed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "output/output.h"
#include "source/source_lines.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TEST(TextToolsEndToEnd, HighBitRoundTripOverAWildcardInTheCurrentFolder) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  write_text(dir / "a.s", "A B\tC\n");
  write_text(dir / "sub" / "B.S", "LDA\n");
  write_text(dir / "notes.txt", "keep\n");
#ifndef _WIN32
  fs::create_directory_symlink(dir.path(), dir / "sub" / "loop");  // must not be walked
#endif

  RunResult r = run_prodisk({"SETHIGHBIT", "*.s"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() +
                       "  - Set High bit for file 'a.s'\n"
                       "  - Set High bit for file '" +
                       host_path("sub/B.S") + "'\n");
  EXPECT_EQ(read_file(dir / "a.s"), (Bytes{0xC1, 0x20, 0xC2, 0xA0, 0xC3, 0x8D}));
  EXPECT_EQ(read_file(dir / "sub" / "B.S"), (Bytes{0xCC, 0xC4, 0xC1, 0x8D}));
  EXPECT_EQ(read_text(dir / "notes.txt"), "keep\n");

  std::string base = dir.path().string();
  r = run_prodisk({"CLEARHIGHBIT", base + host_path("/**.S")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + "  - Clear High bit for file '" + base + host_path("/a.s") +
                       "'\n"
                       "  - Clear High bit for file '" +
                       base + host_path("/sub/B.S") + "'\n");
  EXPECT_EQ(read_text(dir / "a.s"), host_text("A B C\n"));  // the tab came back as a space
  EXPECT_EQ(read_text(dir / "sub" / "B.S"), host_text("LDA\n"));
}

// A source of about `size` bytes: labels, instructions with operands and comments, directives,
// comment lines and empty lines, the widest fields in its first lines.
std::string large_source(size_t size) {
  std::string text = "START LDA #$01 ;first\n";
  for (int n = 0; text.size() < size; ++n) {
    switch (n % 6) {
      case 0:
        text +=
            "L" + std::to_string(n % 10000) + " LDA $" + std::to_string(n % 9999) + ",X ;step\n";
        break;
      case 1:
        text += " BNE L" + std::to_string(n % 1000) + "\n";
        break;
      case 2:
        text += "; routine " + std::to_string(n) + "\n";
        break;
      case 3:
        text += "\tASC\t'text with blanks " + std::to_string(n) + "'\t; quoted\n";
        break;
      case 4:
        text += "\n";
        break;
      default:
        text += " RTS\n";
        break;
    }
  }
  return text;
}

// Sources large enough to be read in parts, on threads where the host has the processors, or in
// runs on one thread: the new text is the one the whole text gives, whether the columns are known
// from the first lines, widen near the end (every line is laid out again), or are too wide to be
// laid out in parts; and a line that cannot be parsed near the end leaves the file alone and is
// named.
TEST(TextToolsEndToEnd, LargeSourcesAreIndentedAsTheWholeTextIs) {
  const std::string source = large_source(600'000);
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"columns known from the start", source, true},
      {"a last line without a line feed", source + " LDA #1", true},
      {"an operand column that widens near the end", source + " LDA VERYLONGOPERAND,X ;c\n", true},
      {"a label column too wide to lay out in parts",
       source.substr(0, 300'000) + std::string(80, 'W') + " RTS\n" + source.substr(300'000), true},
      {"a line that cannot be parsed near the end", source + " LDA #'\n RTS\n", false},
      // Under the size read in parts: read in runs on one thread, and a second time.
      {"a 100 KB source whose operand column widens at the end",
       source.substr(0, source.find('\n', 100'000) + 1) + " LDA VERYLONGOPERAND,X ;c\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "big.s", host_text(c.text));
    Output reference;
    const std::optional<std::string> expected = format_indented_lines(reference, c.text);
    ASSERT_EQ(expected.has_value(), c.parses);
    RunResult r = run_prodisk({"INDENTFILE", "big.s"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + "  - Indent file 'big.s'\n" + reference.text());
    EXPECT_TRUE(read_text(dir / "big.s") == host_text(expected.value_or(c.text)));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(TextToolsEndToEnd, IndentGoesOnAfterAFileThatCannotBeParsed) {
  TempDir dir;
  write_text(dir / "1.s", "LOOP LDA #1 ;one\n BNE LOOP go on\n");
  std::string bad = "* header\n LDA #'\n";
  write_text(dir / "2.s", bad);
  write_text(dir / "3.s", "MSG ASC 'A LONG STRING HERE' ;m\n RTS ;r\n");

  RunResult r = run_prodisk({"INDENTFILE", "?*.s"}, dir.path());  // "?" before a "*" is itself
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner());

  r = run_prodisk({"INDENTFILE", "*.s"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() +
                       "  - Indent file '1.s'\n"
                       "  - Indent file '2.s'\n"
                       "  Error processing line 2 ( LDA #') : Wrong line format\n"
                       "  - Indent file '3.s'\n");
  EXPECT_EQ(read_text(dir / "1.s"), std::string("LOOP        LDA   #1          ;one\n"
                                                "            BNE   LOOP        go on\n"));
  EXPECT_EQ(read_text(dir / "2.s"), bad);
  EXPECT_EQ(read_text(dir / "3.s"), std::string("MSG         ASC   'A LONG STRING HERE'  ;m\n"
                                                "            RTS               ;r\n"));
}

// INDENTFILE and OUTDENTFILE of a file of `source` give `indented` and `outdented`, say no error,
// and a second run changes nothing.
void expect_layouts(const std::string& source, const std::string& indented,
                    const std::string& outdented) {
  TempDir dir;
  const std::string path = (dir / "src.s").string();
  for (const auto& [command, expected] :
       {std::pair{"INDENTFILE", indented}, std::pair{"OUTDENTFILE", outdented}}) {
    SCOPED_TRACE(command);
    write_text(path, source);
    for (int run = 1; run <= 2; ++run) {
      RunResult r = run_prodisk({command, path});
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
      EXPECT_EQ(read_text(path), expected) << "run " << run;
    }
  }
}

// Merlin takes any character but a letter or a digit as the delimiter of a string operand: the
// text between the delimiters is one operand, blanks and ";" included, so that a rewrite never
// changes what a line assembles to. Hex bytes may follow the closing delimiter; a delimiter that
// never closes leaves an ordinary word.
TEST(TextToolsEndToEnd, StringDelimitersKeepTheStringWhole) {
  const std::string source =
      "MSG ASC /HELLO WORLD/\n"
      " DCI !Bang; delim! ;c\n"
      " str \"TWO  WORDS\",8D\n"
      " INV 'it''s' ;q\n"
      " FLS #A B#\n"
      " REV |X Y|\n"
      " STRL /a;b/\n"
      " ASC $41 no closing delimiter\n";
  const std::string indented =
      "MSG         ASC   /HELLO WORLD/\n"
      "            DCI   !Bang; delim!  ;c\n"
      "            str   \"TWO  WORDS\",8D\n"
      "            INV   'it''s'     ;q\n"
      "            FLS   #A B#\n"
      "            REV   |X Y|\n"
      "            STRL  /a;b/\n"
      "            ASC   $41         no closing delimiter\n";
  const std::string outdented =
      "MSG\tASC\t/HELLO WORLD/\n"
      "\tDCI\t!Bang; delim!\t;c\n"
      "\tstr\t\"TWO  WORDS\",8D\n"
      "\tINV\t'it''s'\t;q\n"
      "\tFLS\t#A B#\n"
      "\tREV\t|X Y|\n"
      "\tSTRL\t/a;b/\n"
      "\tASC\t$41\tno closing delimiter\n";
  expect_layouts(source, indented, outdented);
}

// A quote that closes nowhere on its line is a character constant, the quote and the one character
// after it, as Merlin reads an immediate character without its closing quote (LDA #'A). A quote
// with nothing to quote, a blank or the end of the line after it, still makes a line that cannot
// be parsed: a blank that ends a field is no part of it once the line is laid out again.
TEST(TextToolsEndToEnd, CharacterConstantsNeedNoClosingQuote) {
  const std::string source =
      " LDA #'A ;letter\n"
      " CMP #\"z\n"
      "L1 LDA #'A'+1 ;closed\n"
      " BNE L1 don't stop\n";
  const std::string indented =
      "            LDA   #'A         ;letter\n"
      "            CMP   #\"z\n"
      "L1          LDA   #'A'+1      ;closed\n"
      "            BNE   L1          don't stop\n";
  const std::string outdented =
      "\tLDA\t#'A\t;letter\n"
      "\tCMP\t#\"z\n"
      "L1\tLDA\t#'A'+1\t;closed\n"
      "\tBNE\tL1\tdon't stop\n";
  expect_layouts(source, indented, outdented);

  TempDir dir;
  const std::string blank_after = " LDA #1\n CMP #'\t;tab\n";
  for (const auto& [command, progress] : {std::pair{"INDENTFILE", "  - Indent file 'a.s'\n"},
                                          std::pair{"OUTDENTFILE", "  - Outdent file 'a.s'\n"}}) {
    write_text(dir / "a.s", blank_after);
    RunResult r = run_prodisk({command, "a.s"}, dir.path());
    EXPECT_EQ(r.out, banner() + progress +
                         "  Error processing line 2 ( CMP #'\t;tab) : Wrong line format\n");
    EXPECT_EQ(read_text(dir / "a.s"), blank_after);
  }
}

// A source saved by a Windows editor gets the same result on every host: a line that ends with
// CR LF keeps its CR LF, and the CR is no part of its last field, so that the line is laid out as
// the same line ending with a line feed is. SETHIGHBIT makes each CR LF one Apple II line end. A
// Ctrl-Z is a byte like any other: no host reads the file as C library text.
TEST(TextToolsEndToEnd, WindowsLineEndsGiveTheSameResultOnEveryHost) {
  auto with_crlf = [](std::string_view text) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
  };
  TempDir dir;
  const std::string path = (dir / "win.s").string();
  const std::string lf = "A LDA LONGOPERAND,X\n B ;c\n* see \x1a here\n LDA #1 ;after\n RTS";
  for (const char* command : {"INDENTFILE", "OUTDENTFILE"}) {
    SCOPED_TRACE(command);
    write_text(path, lf);
    ASSERT_EQ(run_prodisk({command, path}).exit_code, 0);
    const std::string from_lf = read_text(path);
    EXPECT_NE(from_lf.find("\x1a here\n"), std::string::npos) << from_lf;
    write_text(path, with_crlf(lf));
    for (int run = 1; run <= 2; ++run) {
      RunResult r = run_prodisk({command, path});
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
      EXPECT_EQ(read_text(path), with_crlf(from_lf)) << "run " << run;
    }
  }
  // Each line keeps its own line end.
  write_text(path, "A LDA #1\r\n B\n");
  EXPECT_EQ(run_prodisk({"INDENTFILE", path}).exit_code, 0);
  EXPECT_EQ(read_text(path), "A           LDA   #1\r\n            B\n");

  write_text(path, "A\r\nB\x1a\nC\r");
  EXPECT_EQ(run_prodisk({"SETHIGHBIT", path}).exit_code, 0);
  EXPECT_EQ(read_file(path), (Bytes{0xC1, 0x8D, 0xC2, 0x9A, 0x8D, 0xC3, 0x8D}));
}

// INDENTFILE and OUTDENTFILE refuse Apple II text, whose lines end with carriage returns (with
// bit 7 set or not): the error line says what the file is and which tool makes it host text, the
// file stays as it was, and once converted it is laid out as host text is.
TEST(TextToolsEndToEnd, AppleIITextIsRefusedWithTheToolThatConvertsIt) {
  const std::string host = "L LDA #1 ;c\n RTS\n";
  const std::string refusal =
      "  Error : File 'a.s' is Apple II text (carriage returns end its lines): CLEARHIGHBIT "
      "makes it host text.\n";
  struct Case {
    const char* name;
    Bytes apple;
  };
  const Case cases[] = {
      {"carriage returns", bytes_of("L LDA #1 ;c\r RTS\r")},
      {"high-bit characters",
       {0xCC, 0x20, 0xCC, 0xC4, 0xC1, 0x20, 0xA3, 0xB1, 0x20, 0xBB, 0xE3, 0x8D, 0x20, 0xD2, 0xD4,
        0xD3, 0x8D}},
  };
  TempDir dir;
  write_text(dir / "host.s", host);
  ASSERT_EQ(run_prodisk({"INDENTFILE", "host.s"}, dir.path()).exit_code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [command, progress] : {std::pair{"INDENTFILE", "  - Indent file 'a.s'\n"},
                                            std::pair{"OUTDENTFILE", "  - Outdent file 'a.s'\n"}}) {
      SCOPED_TRACE(command);
      write_file(dir / "a.s", c.apple);
      RunResult r = run_prodisk({"--strict", command, "a.s"}, dir.path());
      EXPECT_EQ(r.exit_code, 5);
      EXPECT_EQ(r.out, banner() + progress + refusal);
      EXPECT_EQ(read_file(dir / "a.s"), c.apple);
    }
    ASSERT_EQ(run_prodisk({"CLEARHIGHBIT", "a.s"}, dir.path()).exit_code, 0);
    ASSERT_EQ(run_prodisk({"INDENTFILE", "a.s"}, dir.path()).exit_code, 0);
    EXPECT_EQ(read_text(dir / "a.s"), host_text(read_text(dir / "host.s")));
  }
}

// A file that holds a zero byte (a disk image, an object file) is no source: each tool refuses it
// with an error line and leaves it byte for byte as it was, and goes on with the next file.
TEST(TextToolsEndToEnd, FilesWithAZeroByteAreNotText) {
  TempDir dir;
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", "disk.po", "Disk", "800KB"}, dir.path()).exit_code, 0);
  const Bytes disk = read_file(dir / "disk.po");
  const Bytes object = {0xA9, 0x01, 0x8D, 0x00, 0xC0, 0x60};
  write_file(dir / "main.o", object);
  const std::pair<const char*, const char*> tools[] = {
      {"CLEARHIGHBIT", "  - Clear High bit for file '%s'\n"},
      {"SETHIGHBIT", "  - Set High bit for file '%s'\n"},
      {"INDENTFILE", "  - Indent file '%s'\n"},
      {"OUTDENTFILE", "  - Outdent file '%s'\n"},
  };
  for (const auto& [command, progress] : tools) {
    SCOPED_TRACE(command);
    write_text(dir / "main.s", "L \xC1\xC4\xC3 #1\n");
    RunResult r = run_prodisk({command, "*"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    std::string expected = banner();
    for (const char* name : {"disk.po", "main.o", "main.s"}) {
      char line[80];
      std::snprintf(line, sizeof line, progress, name);
      expected += line;
      if (std::string_view(name) != "main.s") {
        expected += std::string("  Error : File '") + name +
                    "' is not a text file (it holds a zero byte).\n";
      }
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(read_file(dir / "disk.po"), disk);
    EXPECT_EQ(read_file(dir / "main.o"), object);
    EXPECT_NE(read_text(dir / "main.s"), "L \xC1\xC4\xC3 #1\n");  // the source was converted
  }
}

// Run in a checkout, "*" takes the sources and leaves the repository alone: files and folders
// whose names begin with "." are not walked unless the pattern names such a name itself.
TEST(TextToolsEndToEnd, PatternsLeaveHiddenFilesAndFoldersAlone) {
  TempDir dir;
  fs::create_directories(dir / ".git" / "refs");
  fs::create_directories(dir / "src" / ".cache");
  write_text(dir / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_text(dir / ".git" / "refs" / "main.s", "x\n");
  write_text(dir / ".gitignore", "build\n");
  write_text(dir / "src" / ".cache" / "old.s", "x\n");
  write_text(dir / "src" / "a.s", "A\n");
  const auto before = files_below(dir.path());

  RunResult r = run_prodisk({"SETHIGHBIT", "*"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + "  - Set High bit for file '" + host_path("src/a.s") + "'\n");
  auto after = files_below(dir.path());
  EXPECT_EQ(after["src/a.s"], (Bytes{0xC1, 0x8D}));
  after["src/a.s"] = before.at("src/a.s");
  EXPECT_EQ(after, before);

  // Named by the pattern: after its folder, or by a name of its own that begins with ".".
  r = run_prodisk({"CLEARHIGHBIT", host_path("src/.cache/*")}, dir.path());
  EXPECT_EQ(r.out,
            banner() + "  - Clear High bit for file '" + host_path("src/.cache/old.s") + "'\n");
  r = run_prodisk({"CLEARHIGHBIT", host_path(".git/*.s")}, dir.path());
  EXPECT_EQ(r.out,
            banner() + "  - Clear High bit for file '" + host_path(".git/refs/main.s") + "'\n");
  r = run_prodisk({"CLEARHIGHBIT", host_path("*/.*.s")}, dir.path());
  EXPECT_EQ(r.out,
            banner() + "  - Clear High bit for file '" + host_path("src/.cache/old.s") + "'\n");
}

// CLEARHIGHBIT refuses host text in UTF-8 (line feeds end its lines, after a carriage return or
// not, and its bytes with bit 7 set all make UTF-8 characters): clearing bit 7 would turn
// "; François" into "; FranC'ois". Text whose high bytes make no UTF-8 is converted as before.
TEST(TextToolsEndToEnd, ClearHighBitLeavesUtf8TextAlone) {
  TempDir dir;
  const std::string refusal =
      "  Error : File 'a.s' is host text already (UTF-8 characters, line feeds end its lines): "
      "CLEARHIGHBIT would change its characters.\n";
  for (const std::string& text : {std::string("; Fran\xC3\xA7ois\n LDA #1\n"),
                                  std::string("; Fran\xC3\xA7ois\r\n LDA #1\r\n"),
                                  std::string("L ASC '\xE2\x82\xAC \xF0\x9F\x98\x80'\n"),
                                  std::string("; \xED\x9F\xBF \xF4\x8F\xBF\xBF\n")}) {
    SCOPED_TRACE(text);
    write_text(dir / "a.s", text);
    RunResult r = run_prodisk({"CLEARHIGHBIT", "a.s"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + "  - Clear High bit for file 'a.s'\n" + refusal);
    EXPECT_EQ(read_text(dir / "a.s"), text);
  }
  struct Converted {
    std::string text;
    std::string cleared;
  };
  const Converted converted[] = {
      {"; Fran\xE7ois\n", "; Frangois\n"},  // Latin-1: no UTF-8
      {"; \xC3\xA7\xC3\n", "; C'C\n"},      // a sequence cut short
      {"\xC1\xC2\x8D\xC3\x8D", "AB\nC\n"},  // Apple II text
      {"; \xC3\xA7\r", "; C'\n"},           // a carriage return ends a line
      {"\xC1\xBF\n", "A?\n"},               // an overlong form
      {"\xE0\x9F\xB0\n",
       "`\x1F"
       "0\n"},                                    // an overlong form
      {"\xED\xB0\xB0\n", "m00\n"},                // a surrogate
      {"\xF4\x90\xB0\xB0\n", "t\x10\x30\x30\n"},  // past U+10FFFF
  };
  for (const Converted& c : converted) {
    SCOPED_TRACE(c.text);
    write_text(dir / "a.s", c.text);
    RunResult r = run_prodisk({"CLEARHIGHBIT", "a.s"}, dir.path());
    EXPECT_EQ(r.out, banner() + "  - Clear High bit for file 'a.s'\n");
    EXPECT_EQ(read_text(dir / "a.s"), host_text(c.cleared));
  }
}

// --columns O,P,C before INDENTFILE puts the opcode, the operand and the comment of every line in
// fixed columns, counted from 0, whatever the other lines hold: a field that overflows its column
// pushes only the rest of its own line, one space on, and a second run changes nothing. Every
// file of a pattern gets the same columns.
TEST(TextToolsEndToEnd, FixedColumnsHoldForEveryLine) {
  TempDir dir;
  const std::string source =
      "START LDA #$01 ;first\n"
      " STA TABLE,X\n"
      "AVERYLONGLABEL RTS ;label pushed\n"
      " LDA VERYLONGOPERANDOFTHISLINE ;comment pushed\n"
      " PUSHALL ;macro\n"
      "MSG ASC /HELLO WORLD/ ;string\n"
      "* whole-line comment\n"
      "\n"
      "DONE ;end\n"
      " ;indented comment\n";
  const std::string indented =
      "START    LDA   #$01       ;first\n"
      "         STA   TABLE,X\n"
      "AVERYLONGLABEL RTS        ;label pushed\n"
      "         LDA   VERYLONGOPERANDOFTHISLINE ;comment pushed\n"
      "         PUSHALL          ;macro\n"
      "MSG      ASC   /HELLO WORLD/ ;string\n"
      "* whole-line comment\n"
      "\n"
      "DONE                      ;end\n"
      "                          ;indented comment\n";
  write_text(dir / "a.s", source);
  write_text(dir / "b.s", "X LDA #1 ;c\n");
  for (int run = 1; run <= 2; ++run) {
    RunResult r = run_prodisk({"--columns", "9,15,26", "INDENTFILE", "*.s"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + "  - Indent file 'a.s'\n  - Indent file 'b.s'\n");
    EXPECT_EQ(read_text(dir / "a.s"), indented) << "run " << run;
    EXPECT_EQ(read_text(dir / "b.s"), "X        LDA   #1         ;c\n") << "run " << run;
  }

  // Columns that are not three increasing numbers from 1 to 255, or another command: the command
  // line is not understood, and no file is touched.
  const std::vector<std::vector<std::string>> refused = {
      {"--columns", "9,15", "INDENTFILE", "a.s"},
      {"--columns", "15,9,26", "INDENTFILE", "a.s"},
      {"--columns", "0,15,26", "INDENTFILE", "a.s"},
      {"--columns", "9,15,256", "INDENTFILE", "a.s"},
      {"--columns", "9,15,26x", "INDENTFILE", "a.s"},
      {"--columns", "9, 15,26", "INDENTFILE", "a.s"},
      {"--columns", "9,15,26", "OUTDENTFILE", "a.s"},
      {"INDENTFILE", "a.s", "--columns", "9,15,26"},
      {"--columns"},
  };
  const auto files = files_below(dir.path());
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = run_prodisk(args, dir.path());
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out.find("Indent file"), std::string::npos) << r.out;
    EXPECT_EQ(files_below(dir.path()), files);
  }
  RunResult r = run_prodisk({"--columns", "9,15,26", "OUTDENTFILE", "a.s"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("prodisk: --columns works with INDENTFILE, not with OUTDENTFILE\n"),
            std::string::npos)
      << r.err;
  r = run_prodisk({"--columns", "15,9,26", "INDENTFILE", "a.s"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("prodisk: --columns takes the columns where the opcode, the operand and "
                       "the comment start, increasing from 1 to 255: --columns 9,15,26\n"),
            std::string::npos)
      << r.err;
}

TEST(TextToolsEndToEnd, OutdentSeparatesFieldsWithTabs) {
  TempDir dir;
  std::string path = (dir / "src.s").string();
  write_text(path,
             "* title\n"
             "START1      LDA   #' '        ;blank\n"
             "            RTS\n"
             "   \n"
             "DONE");
  RunResult r = run_prodisk({"OUTDENTFILE", path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + "  - Outdent file '" + path + "'\n");
  EXPECT_EQ(read_text(path), "* title\nSTART1\tLDA\t#' '\t;blank\n\tRTS\n\nDONE");
}

// A build that formats its sources on every run must not make them grow: the text after the
// last line end is not a line, so a second run leaves the file as the first one wrote it.
TEST(TextToolsEndToEnd, ReformattingTwiceChangesNothing) {
  struct Case {
    const char* name;
    std::string source;
    std::string indented;
    std::string outdented;
  };
  const Case cases[] = {
      {"final line end", " lda #1\n rts\n", "            lda   #1\n            rts\n",
       "\tlda\t#1\n\trts\n"},
      {"no final line end", "L lda #1 ;c\n rts",
       "L           lda   #1          ;c\n            rts", "L\tlda\t#1\t;c\n\trts"},
      {"empty lines at the end are lines", " rts\n\n\n", "            rts\n\n\n", "\trts\n\n\n"},
      {"a lone line end", "\n", "\n", "\n"},
      {"empty file", "", "", ""},
  };
  TempDir dir;
  std::string path = (dir / "t.s").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [command, expected] :
         {std::pair{"INDENTFILE", c.indented}, std::pair{"OUTDENTFILE", c.outdented}}) {
      SCOPED_TRACE(command);
      write_text(path, c.source);
      for (int run = 1; run <= 3; ++run) {
        RunResult r = run_prodisk({command, path});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(read_text(path), expected) << "run " << run;
      }
    }
  }
}

#ifndef _WIN32
// A source reached through a symbolic link (here from another folder) is rewritten where it
// lies, as a plain file would be: the link stays a link, and nothing is left beside either.
TEST(TextToolsEndToEnd, SourceBehindASymbolicLinkIsRewrittenWhereItLies) {
  const std::string source = "L LDA #1 ;c\n\xC1\xC2 RTS\n";
  for (const char* command : {"INDENTFILE", "OUTDENTFILE", "SETHIGHBIT", "CLEARHIGHBIT"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "links");
    write_text(dir / "src" / "t.s", source);
    write_text(dir / "plain.s", source);
    fs::create_symlink("../src/t.s", dir / "links" / "t.s");
    ASSERT_EQ(run_prodisk({command, (dir / "plain.s").string()}).exit_code, 0);
    RunResult r = run_prodisk({command, (dir / "links" / "t.s").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "t.s"));
    EXPECT_EQ(read_file(dir / "src" / "t.s"), read_file(dir / "plain.s"));
    EXPECT_NE(read_text(dir / "plain.s"), host_text(source));  // the tool changed something
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "src"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "links"), fs::directory_iterator()), 1);
  }
}
#endif

TEST(TextToolsEndToEnd, MissingFilesAndEmptyMatches) {
  TempDir dir;
  const std::pair<const char*, const char*> tools[] = {
      {"CLEARHIGHBIT", "  - Clear High bit for file 'nope?.s'\n"},
      {"SETHIGHBIT", "  - Set High bit for file 'nope?.s'\n"},
      {"INDENTFILE", "  - Indent file 'nope?.s'\n"},
      {"OUTDENTFILE", "  - Outdent file 'nope?.s'\n"},
  };
  for (const auto& [command, line] : tools) {
    SCOPED_TRACE(command);
    // Without "*" the argument is the file, whether it exists or not.
    RunResult r = run_prodisk({command, "nope?.s"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + line + "  Error : Impossible to open file 'nope?.s'.\n");
    EXPECT_FALSE(fs::exists(dir / "nope?.s"));

    r = run_prodisk({command, "*.nothing"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner());
    r = run_prodisk({command, (dir / "missing" / "*.s").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner());
  }
}

// The line an error quotes is shown with its control bytes escaped (its tabs stay): a binary file
// taken for a source cannot clear the screen of whoever indents it.
TEST(TextToolsEndToEnd, QuotedLineShowsItsControlBytesEscaped) {
  TempDir dir;
  const std::string source = " LDA #1\n LDA \x1B[2J\x07\t\x9B\"\n";
  write_file(dir / "bin.s", bytes_of(source));
  RunResult r = run_prodisk({"INDENTFILE", "bin.s"}, dir.path());
  EXPECT_EQ(r.out, banner() + "  - Indent file 'bin.s'\n" +
                       "  Error processing line 2 ( LDA \\x1B[2J\\x07\t\\x9B\") : Wrong line "
                       "format\n");
  EXPECT_EQ(read_file(dir / "bin.s"), bytes_of(source));
}

}  // namespace
}  // namespace prodisk::test
