#include "source/source_runs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "source/source_lines.h"
#include "support/run.h"

namespace prodisk {
namespace {

using test::TempDir;

// Every run of one reading, joined; each must end with a line feed but the last.
std::string read_all_runs(SourceRuns& runs) {
  std::string text;
  runs.rewind();
  for (std::string_view run = runs.next(); !run.empty(); run = runs.next()) {
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "a run began inside a line";
    text.append(run);
  }
  return text;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lines that fall across the 64 KB reads, a line longer than the buffer (which must grow), and a
// last line without a line feed: the runs give the text back whole, twice.
TEST(SourceRuns, GiveWholeLinesAcrossReadsTwice) {
  std::string text;
  for (int i = 0; text.size() < 150'000; ++i)
    text += "L" + std::to_string(i) + " LDA #" + std::to_string(i % 997) + "\n";
  text += std::string(200'000, 'x') + "\n";
  text += "\n\n; the end";
  TempDir dir;
  const std::string path = (dir / "big.s").string();
  write_bytes(path, text);
  HostFile file;
  ASSERT_TRUE(HostFile::open(path, HostFile::Access::kRead, nullptr, file).ok());
  SourceRuns runs(file, text.size());
  EXPECT_EQ(read_all_runs(runs), text);
  EXPECT_EQ(read_all_runs(runs), text);
  EXPECT_TRUE(runs.ok());
  EXPECT_EQ(runs.readings(), 2);
}

// Another program that ignores the lock rewrites the file between the two readings: the second
// reading says so instead of giving a text that the first did not parse.
TEST(SourceRuns, TellATextChangedBetweenReadings) {
  const std::string text = "A LDA #1\nB STA $2\n";
  const std::string changes[] = {"A LDA #1\nB STA $3\n",          // same length
                                 "A LDA #1\nB STA $2\nC RTS\n"};  // longer
  for (const std::string& changed : changes) {
    SCOPED_TRACE(changed);
    TempDir dir;
    const std::string path = (dir / "main.s").string();
    write_bytes(path, text);
    HostFile file;
    ASSERT_TRUE(HostFile::open(path, HostFile::Access::kRead, nullptr, file).ok());
    SourceRuns runs(file, text.size());
    EXPECT_EQ(read_all_runs(runs), text);
    ASSERT_TRUE(runs.ok());
    write_bytes(path, changed);
    read_all_runs(runs);
    EXPECT_FALSE(runs.ok());
    EXPECT_EQ(runs.status().error(), HostStatus::kChanged);
    EXPECT_EQ(runs.status().reason(), "the file changed while it was read");
  }
}

// The pieces of a text written in parts, each at its place.
class StringPlaces final : public TextPlaces {
 public:
  bool put_at(uint64_t offset, std::string_view piece) override {
    const std::lock_guard lock(mutex_);
    if (text.size() < offset + piece.size()) text.resize(offset + piece.size());
    text.replace(offset, piece.size(), piece);
    return true;
  }
  void end_at(uint64_t length) override { text.resize(length); }
  std::string text;

 private:
  std::mutex mutex_;
};

// Every part of one reading, joined; each part holds whole lines.
std::string read_all_parts(SourceParts& parts) {
  std::string text;
  std::unique_ptr<TextParts::Reader> reader = parts.reader();
  for (size_t index = 0; index < parts.count(); ++index) {
    const std::optional<std::string_view> part = reader->read(index);
    if (!part) return text + "<failed>";
    EXPECT_TRUE(part->empty() || text.empty() || text.back() == '\n')
        << "part " << index << " began inside a line";
    text.append(*part);
  }
  return text;
}

// Parts that begin on a line feed, after one, and inside a line that runs through several of
// them, and a last line without a line feed: the parts give the text back whole, twice, and a
// source laid out from them (its operand column widened near the end) is the one laid out from
// the whole text.
TEST(SourceParts, GiveEveryLineOnceInOrderTwice) {
  std::string text;
  for (int i = 0; text.size() < 20'000; ++i)
    text += (i % 7 == 0 ? "L" + std::to_string(i) : "") + " LDA #" + std::to_string(i % 97) + "\n";
  text += "*" + std::string(3'000, 'x') + "\n\n\n LDA LONGOPERANDLATER,X ;far on\n; the end";
  TempDir dir;
  const std::string path = (dir / "big.s").string();
  write_bytes(path, text);
  HostFile file;
  ASSERT_TRUE(HostFile::open(path, HostFile::Access::kRead, nullptr, file).ok());
  for (size_t part_size : {1, 2, 9, 100, 1024, 4096, 1 << 20}) {
    SCOPED_TRACE(part_size);
    SourceParts parts(file, text.size(), part_size);
    EXPECT_EQ(read_all_parts(parts), text);
    EXPECT_TRUE(parts.end_reading());
    EXPECT_EQ(read_all_parts(parts), text);
    EXPECT_TRUE(parts.end_reading());
    EXPECT_TRUE(parts.status().ok());
  }
  SourceParts parts(file, text.size(), 512);
  StringPlaces places;
  ASSERT_EQ(write_indented_parts(parts, places, 2), PartsOutcome::kWritten);
  Output out;
  EXPECT_EQ(places.text, format_indented_lines(out, text).value_or(""));
}

// Another program that ignores the lock rewrites the file while it is read: between two parts of
// the first reading, so that they no longer follow each other, and between the readings.
TEST(SourceParts, TellATextChangedWhileItWasRead) {
  const std::string text = "A LDA #1\nB STA $2\nC RTS\n";
  TempDir dir;
  const std::string path = (dir / "main.s").string();
  struct Case {
    const char* name;
    std::string changed;
    bool between_readings;
  };
  const Case cases[] = {
      {"a line moved between two parts", "AB LDA #1\nB STA $2\nC RTS\n", false},
      {"the same length, between readings", "A LDA #1\nB STA $3\nC RTS\n", true},
      {"longer, between readings", text + "D RTS\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path, text);
    HostFile file;
    ASSERT_TRUE(HostFile::open(path, HostFile::Access::kRead, nullptr, file).ok());
    SourceParts parts(file, text.size(), 10);
    std::unique_ptr<TextParts::Reader> reader = parts.reader();
    bool read = true;
    for (size_t index = 0; index < parts.count(); ++index) {
      if (index == 1 && !c.between_readings) write_bytes(path, c.changed);
      read = read && reader->read(index).has_value();
    }
    if (c.between_readings) {
      ASSERT_TRUE(read && parts.end_reading());
      write_bytes(path, c.changed);
      for (size_t index = 0; index < parts.count(); ++index) read = read && reader->read(index);
    }
    EXPECT_FALSE(read && parts.end_reading());
    EXPECT_EQ(parts.status().error(), HostStatus::kChanged);
  }
}

}  // namespace
}  // namespace prodisk
