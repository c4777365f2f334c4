#include "source/text_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "source/source_lines.h"
#include "support/run.h"

namespace prodisk {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::read_file;
using test::TempDir;
using test::write_file;
using Bytes = std::vector<uint8_t>;

// What a text-mode write of `text` leaves in the file: CR LF line ends on Windows.
Bytes host_lines(const Bytes& text) {
  std::string written = test::host_text(std::string(text.begin(), text.end()));
  return Bytes(written.begin(), written.end());
}

// Writes `before`, runs `tool` on it, and returns what it printed; `after` is then checked.
std::string run_tool(void (*tool)(Output&, const std::string&), const Bytes& before,
                     const Bytes& after) {
  TempDir dir;
  fs::path path = dir / "file.s";
  write_file(path, before);
  Output out;
  tool(out, path.string());
  EXPECT_EQ(read_file(path), after);
  return out.text();
}

TEST(HighBit, ByteCases) {
  struct Case {
    const char* name;
    Bytes host;   // SETHIGHBIT turns this into `apple`
    Bytes apple;  // CLEARHIGHBIT turns this into `cleared`
    Bytes cleared;
  };
  const Case cases[] = {
      {"letters, space, tab, line end",
       bytes_of("A B\tC\n"),
       {0xC1, 0x20, 0xC2, 0xA0, 0xC3, 0x8D},
       bytes_of("A B C\n")},
      {"empty file", {}, {}, {}},
      {"no final line end", bytes_of("X"), {0xD8}, bytes_of("X")},
      {"bytes with bit 7 already set",
       {0x01, 0x80, 0xFF, 0x0A},
       {0x81, 0x80, 0xFF, 0x8D},
       {0x01, 0x00, 0x7F, 0x0A}},
      // On every host a CR LF is one line end, as a line feed is.
      {"CR LF lines", bytes_of("A\r\nB\r\n"), {0xC1, 0x8D, 0xC2, 0x8D}, bytes_of("A\nB\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_tool(set_high_bit, c.host, c.apple), "");
    EXPECT_EQ(run_tool(set_high_bit, c.apple, c.apple), "");  // a second run changes nothing
    EXPECT_EQ(run_tool(clear_high_bit, c.apple, host_lines(c.cleared)), "");
  }
  // Carriage returns of any kind become line feeds; every other byte loses bit 7.
  EXPECT_EQ(run_tool(clear_high_bit, {0x0D, 0x8D, 0x0A, 0x8A, 0xA0, 0x09},
                     host_lines(bytes_of("\n\n\n\n \t"))),
            "");
}

// Every byte but zero, which no text holds.
TEST(HighBit, EveryByteValue) {
  Bytes all(255);
  for (int b = 1; b < 256; ++b) all[b - 1] = static_cast<uint8_t>(b);
  Bytes set(255);
  Bytes cleared(255);
  for (int b = 1; b < 256; ++b) {
    set[b - 1] = b == 0x0A   ? 0x8D
                 : b == 0x09 ? 0xA0
                 : b == 0x20 ? 0x20
                             : static_cast<uint8_t>(b | 0x80);
    int low = b & 0x7F;
    cleared[b - 1] = low == 0x0D ? 0x0A : static_cast<uint8_t>(low);
  }
  EXPECT_EQ(run_tool(set_high_bit, all, set), "");  // a Ctrl-Z too, on every host
  EXPECT_EQ(run_tool(clear_high_bit, all, host_lines(cleared)), "");
}

TEST(TextTools, MissingFileIsReportedAndNotCreated) {
  TempDir dir;
  std::string path = (dir / "none.s").string();
  for (auto tool : {clear_high_bit, set_high_bit, indent_file, outdent_file}) {
    Output out;
    tool(out, path);
    EXPECT_EQ(out.text(), "  Error : Impossible to open file '" + path + "'.\n");
    EXPECT_FALSE(fs::exists(path));
  }
  // A folder has no text to convert either.
  Output out;
  indent_file(out, dir.path().string());
  EXPECT_EQ(out.text(), "  Error : Impossible to open file '" + dir.path().string() + "'.\n");
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(TextTools, IndentAndOutdentRewriteTheFile) {
  Bytes source = bytes_of("LOOP LDA #1 ;c\n");
  EXPECT_EQ(run_tool(indent_file, source, bytes_of("LOOP        LDA   #1          ;c\n")), "");
  EXPECT_EQ(run_tool(outdent_file, source, bytes_of("LOOP\tLDA\t#1\t;c\n")), "");
}

TEST(TextTools, UnparsableFileIsLeftUntouched) {
  Bytes source = bytes_of(" LDA #1\n LDA #'\n");
  std::string message = "  Error processing line 2 ( LDA #') : Wrong line format\n";
  EXPECT_EQ(run_tool(indent_file, source, source), message);
  EXPECT_EQ(run_tool(outdent_file, source, source), message);
}

}  // namespace
}  // namespace prodisk
