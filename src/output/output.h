// Where every message of a run goes: standard output in the binary, a string in tests.
//
// The sink also knows which lines report a failure: every line that starts with "  Error" and
// every line written with problem() (volume check findings, an error count above 0). It counts
// them, can copy them to a second stream (standard error) and can hold back every other line,
// so that --strict, --quiet and --json are decided here and nowhere else. The lines of a
// listing are data: shown under Show::kProblemsOnly too, and never taken for error lines (a
// file named "Error" lists as "  Error").
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace prodisk {

class Output {
 public:
  // What reaches the main stream.
  enum class Show {
    kAll,           // every line
    kProblemsOnly,  // only lines that report an error or a problem
    kNothing,       // no line (the main stream carries a document of its own)
  };

  // Captures everything into text() and side_text().
  Output() = default;
  // Writes lines to `file` (buffered by stdio) and the side stream to `side` (none when null).
  explicit Output(std::FILE* file, std::FILE* side = nullptr) : file_(file), side_(side) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(std::string_view text);
  // Prints a line that reports a problem although it does not start with "  Error".
  void problem(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Lines so far that reported an error or a problem, problem_aside() included.
  int problem_count() const { return problem_count_; }

  void show(Show show) { show_ = show; }
  // The lines that follow are a listing (CATALOG, CHECKVOLUME), or no longer are.
  void listing(bool on) { listing_ = on; }
  // Also writes every problem line to the side stream.
  void mirror_problems(bool on) { mirror_ = on; }
  // Text for the main stream that is not made of report lines (the JSON document): written
  // whatever show() says.
  void write_document(std::string_view text);
  // One line to the side stream, "prodisk: " and `text`, whatever the mode: why a command line
  // was not understood.
  void explain(std::string_view text);
  // A problem that has no line of its own on the main stream (a pattern that matched no file):
  // counted, and written to the side stream as explain() does when problems are mirrored.
  void problem_aside(std::string_view text);

  // Ends an unfinished line and flushes both streams.
  void flush();
  // The host's reason (an errno value) for the first write to the main stream that failed; 0
  // while none has.
  int main_failure() const { return main_failure_; }

  const std::string& text() const { return captured_; }
  const std::string& side_text() const { return side_captured_; }
  void clear() { captured_.clear(); }

 private:
  void print_args(const char* format, va_list args);
  // Decides what a whole line is and where it goes; its first `emitted` bytes are out already.
  void finish_line(std::string_view line, size_t emitted);
  void emit(std::string_view text);
  void emit_side(std::string_view text);
  // Flushes the main stream, keeping the reason when that fails.
  void flush_main();
  void note_main_failure();

  std::FILE* file_ = nullptr;
  std::FILE* side_ = nullptr;
  std::string captured_;
  std::string side_captured_;
  Show show_ = Show::kAll;
  bool mirror_ = false;
  bool listing_ = false;
  // The unfinished line; under Show::kAll its first line_emitted_ bytes are out already.
  std::string line_;
  size_t line_emitted_ = 0;
  bool line_is_problem_ = false;
  int problem_count_ = 0;
  int main_failure_ = 0;
};

// The length of the UTF-8 character that starts with the byte at `at`, which has bit 7 set: 0 when
// the bytes there make none (a stray continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF, a sequence cut short).
size_t utf8_length(std::string_view text, size_t at);

// A name or a line as it may go to a terminal: every control byte (below $20, $7F, and $80 to
// $9F) is written \xNN, so that a damaged volume or source cannot clear the screen of whoever
// lists it; other bytes, and the characters of valid UTF-8 (a host's names), stay as they are.
std::string shown_text(std::string_view text);
// The same for a line of a source, whose tabs are its own and stay.
std::string shown_line(std::string_view line);

}  // namespace prodisk
