// The output sink: which lines report a failure, and where each line goes in each mode.
#include "output/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace prodisk {
namespace {

// Each case gets its own Output, so the count can only be 1 or 0 and no case inherits a line from
// the one before.
TEST(Output, ErrorLinesAndProblemLinesAreCounted) {
  struct Case {
    std::vector<std::string> pieces;  // written one after the other
    bool problem;
  };
  // The accepted lines share two leading blanks and a capital "Error", while the punctuation after
  // it varies. The rejected ones each break one part of that: the word stands later in the line,
  // only one blank leads, or the case is wrong.
  const Case cases[] = {
      {{"  Error : Invalid Prodos name 'X'.\n"}, true},
      {{"  Error, Unknown image file format : 'a.dsk'.\n"}, true},
      {{"  Error: Argument too long!\n"}, true},
      // A line written in pieces is judged whole.
      {{"  Err", "or processing line 3 (", " lda", ") : wrong format\n"}, true},
      {{"  - Add file 'x' :\n"}, false},
      {{"      o Extract File   : /V/Error\n"}, false},
      {{"    => File(s) : 1,  Folder(s) : 0,  Error(s) : 0\n"}, false},
      {{" Error : one blank is not the convention\n"}, false},
      {{"  error : lower case is no error line\n"}, false},
  };
  for (const Case& c : cases) {
    Output out;
    std::string whole;
    for (const std::string& piece : c.pieces) {
      out.write(piece);
      whole += piece;
    }
    // The count is read after the last piece. "  Err" alone matches nothing, yet the joined line
    // has to count exactly once, not once for each piece.
    EXPECT_EQ(out.problem_count(), c.problem ? 1 : 0) << whole;
    EXPECT_EQ(out.text(), whole);
  }

  Output out;
  // A line passed to problem() counts by the call itself, since its text has no error prefix.
  out.problem("    => Block %04X is declared IN USE\n", 7u);
  // One write may hold several lines, and each is judged separately: "two" and "lines" add
  // nothing, "  Error : x" adds one, which with the announced problem gives 2.
  out.write("two\nlines\n  Error : x\n");
  EXPECT_EQ(out.problem_count(), 2);
}

// The count of 2 comes from the announced problem inside the listing and the error line after it.
// The file named Error is shown but adds nothing.
TEST(Output, ListingLinesAreDataButProblemLinesStillCount) {
  Output out;
  out.show(Output::Show::kProblemsOnly);
  // Dropped from the text, because in this mode an ordinary line outside a listing is not shown.
  out.write("  - Catalog volume 'a.po'\n");
  out.listing(true);
  // A file named "Error" in the volume directory lists as "  Error".
  out.write("  Error             TXT   $0000\n");
  out.problem("    => Block 0007 is claimed twice\n");
  // The listing has to be closed before the next write, or the error line would pass as data and
  // the count would stay at 1.
  out.listing(false);
  out.write("  Error : after the listing\n");
  EXPECT_EQ(out.problem_count(), 2);
  EXPECT_EQ(out.text(),
            "  Error             TXT   $0000\n"
            "    => Block 0007 is claimed twice\n"
            "  Error : after the listing\n");
}

// Many lines of a listing written at once go wherever the same lines written piece by piece go,
// in every mode, after a problem line announced or an unfinished line.
TEST(Output, ListingWrittenAtOnceGoesWhereItsLinesGo) {
  // The first line starts like an error line on purpose: if either way of writing judged it as
  // one, the counts or the side text would differ.
  const std::vector<std::string> lines = {"  Error             TXT   $0000\n", "  /SUB/\n",
                                          "    F2                BIN   $2000\n"};
  std::string block;
  for (const std::string& line : lines) block += line;
  // The two unfinished states leave no line end behind, so the first listing line is joined to
  // them: "  Err" becomes "  Err  Error             TXT   $0000". Only the lines after it start
  // afresh.
  enum class Before { kNothing, kProblemLine, kUnfinishedLine, kUnfinishedProblem };
  for (Output::Show show :
       {Output::Show::kAll, Output::Show::kProblemsOnly, Output::Show::kNothing}) {
    for (bool mirror : {false, true}) {
      for (Before before : {Before::kNothing, Before::kProblemLine, Before::kUnfinishedLine,
                            Before::kUnfinishedProblem}) {
        // Builds a fresh Output for each way of writing, so the two results differ only through
        // at_once.
        auto run = [&](bool at_once) {
          Output out;
          out.show(show);
          out.mirror_problems(mirror);
          out.listing(true);
          if (before == Before::kProblemLine) out.problem("    => Block 0007 is claimed twice\n");
          if (before == Before::kUnfinishedLine) out.write("  Err");
          if (before == Before::kUnfinishedProblem) out.problem("    => Block ");
          if (at_once) {
            out.write(block);
          } else {
            // Each line in two pieces, so that each is judged as a line written in pieces.
            for (const std::string& line : lines) {
              // Everything but the line end goes first, so the sink holds an unfinished line until
              // the second write.
              out.write(line.substr(0, line.size() - 1));
              out.write("\n");
            }
          }
          out.listing(false);
          // An ordinary error line after the listing shows whether both ways leave the sink in the
          // same state.
          out.write("  Error : after the listing\n");
          out.flush();
          return std::vector<std::string>{out.text(), out.side_text(),
                                          std::to_string(out.problem_count())};
        };
        // Compared for 3 modes, 2 mirror settings and 4 starting states, 24 combinations in all.
        // The streamed values identify the one that fails.
        EXPECT_EQ(run(true), run(false))
            << static_cast<int>(show) << " " << mirror << " " << static_cast<int>(before);
      }
    }
  }
}

TEST(Output, ModesDecideWhereLinesGo) {
  const std::string lines =
      "banner\n  - Delete file '/V/F' :\n  Error : Can't get file from Image.\n";
  struct Case {
    Output::Show show;
    bool mirror;
    std::string main;
    std::string side;
  };
  // Mirroring copies the error line to the side text without removing it from the main text, and
  // it still works when the main text shows nothing.
  const Case cases[] = {
      {Output::Show::kAll, false, lines, ""},
      {Output::Show::kAll, true, lines, "  Error : Can't get file from Image.\n"},
      {Output::Show::kProblemsOnly, false, "  Error : Can't get file from Image.\n", ""},
      {Output::Show::kNothing, true, "{}\n", "  Error : Can't get file from Image.\n"},
  };
  for (const Case& c : cases) {
    Output out;
    out.show(c.show);
    out.mirror_problems(c.mirror);
    out.write(lines);
    // A document gets through even in kNothing, where the three ordinary lines leave no trace in
    // the main text.
    if (c.show == Output::Show::kNothing) out.write_document("{}\n");
    EXPECT_EQ(out.text(), c.main);
    EXPECT_EQ(out.side_text(), c.side);
  }
}

TEST(Output, ExplanationsAndProblemsWithoutALine) {
  Output out;
  out.explain("unknown command \"FOO\"");
  out.problem_aside("no file matches 'x/*.s'");
  // The explanation is not counted. The problem is, although at this point it has been shown
  // nowhere.
  EXPECT_EQ(out.problem_count(), 1);
  EXPECT_EQ(out.text(), "");
  // Explanations always reach the side stream; a problem without a line only when mirrored.
  EXPECT_EQ(out.side_text(), "prodisk: unknown command \"FOO\"\n");
  out.mirror_problems(true);
  out.problem_aside("no file matches 'y'");
  EXPECT_EQ(out.side_text(), "prodisk: unknown command \"FOO\"\nprodisk: no file matches 'y'\n");
}

TEST(Output, AnUnfinishedLineIsJudgedWhenFlushed) {
  Output out;
  out.show(Output::Show::kProblemsOnly);
  out.mirror_problems(true);
  out.write("  Error : no line end");
  // Nothing appears yet, since a line without its end cannot be judged and this mode must not show
  // it before it is known to be a problem.
  EXPECT_EQ(out.text(), "");
  out.flush();
  EXPECT_EQ(out.text(), "  Error : no line end");
  // The side copy is completed with a line end, while the main text keeps exactly what was
  // written.
  EXPECT_EQ(out.side_text(), "  Error : no line end\n");
  EXPECT_EQ(out.problem_count(), 1);
}

}  // namespace
}  // namespace prodisk
