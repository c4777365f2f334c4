#include "source/source_runs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

}  // namespace
}  // namespace prodisk
