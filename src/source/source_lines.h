// Assembler source lines: splitting a text into label, opcode, operand and comment fields, and
// writing the fields back in aligned columns (INDENTFILE) or separated by tabs (OUTDENTFILE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "prodos/output.h"

namespace prodisk {

namespace line_type {
inline constexpr int kCode = 1;
inline constexpr int kComment = 2;
inline constexpr int kEmpty = 3;
inline constexpr int kDirective = 4;  // a code line whose opcode is in tab_directive
}  // namespace line_type

// One parsed line. The fields are views into the line's text, which must outlive them.
struct SourceLine {
  int line_type = line_type::kEmpty;
  std::string_view label;
  std::string_view opcode;
  std::string_view operand;
  // The rest of a code line from its first character after the operand (its ";" comment, or
  // any other text there); for a comment line, the whole line.
  std::string_view comment;
  int line_number = 0;
  int line_size = 0;  // length of the raw line plus one
};

// True when `opcode` names an assembler directive (data or control line), in any letter case.
bool is_directive(std::string_view opcode);

// Parses one line (without its line feed); none after printing the error line.
std::optional<SourceLine> parse_source_line(Output& out, std::string_view line, int line_number);

// Where a text comes from: runs of whole lines, in order. Each run ends with a line feed, but for
// the last, whose last line may have none. A source can be read again from its start.
class TextSource {
 public:
  // The next run, which stays valid until the next call; empty at the end of the text, and when
  // the source failed (it then tells why itself).
  virtual std::string_view next() = 0;
  // Reading starts again from the first run.
  virtual void rewind() = 0;
  // False when reading failed or the text was not the same the second time.
  virtual bool ok() const = 0;

 protected:
  ~TextSource() = default;
};

// Where a rewritten text goes, piece after piece, in order.
class TextSink {
 public:
  virtual void put(std::string_view piece) = 0;
  // The pieces that follow make the text anew, from its first byte: those given so far go.
  virtual void restart() = 0;

 protected:
  ~TextSink() = default;
};

// The text rewritten by INDENTFILE or OUTDENTFILE, handed to `sink` in pieces of a few tens of
// kilobytes; false after the message of the first line that cannot be parsed, or (without a
// message) when the source fails; the sink may then have been given the new text of lines before
// that one. The lines are those of the text: the
// text after the last line feed is a line only when it is not empty, and it then gets no line
// feed either, so a second run gives the same text.
bool write_indented_lines(Output& out, TextSource& source, TextSink& sink);
bool write_outdented_lines(Output& out, TextSource& source, TextSink& sink);

// The same in one buffer; none after the message of the first line that cannot be parsed.
std::optional<std::string> format_indented_lines(Output& out, std::string_view text);
std::optional<std::string> format_outdented_lines(Output& out, std::string_view text);
// The same, the text given in runs of whole lines of about `run_size` bytes, as a file is read.
std::optional<std::string> format_indented_runs(Output& out, std::string_view text,
                                                size_t run_size);

// A text in parts that several threads read at once: part i holds the whole lines that start in
// it, in order, so that the parts one after the other give the text (a part may hold none, when
// a line runs through all of it). A reading reads every part once.
class TextParts {
 public:
  // Reads parts for one thread, into a buffer of its own.
  class Reader {
   public:
    virtual ~Reader() = default;
    // The lines of part `index`, valid until the next call; none when reading failed (the parts
    // then tell why themselves).
    virtual std::optional<std::string_view> read(size_t index) = 0;
  };

  virtual size_t count() const = 0;
  virtual std::unique_ptr<Reader> reader() = 0;
  // Called on one thread once every part of a reading was read: false when the parts did not
  // make one text, or not the text of the first reading (they then tell why themselves).
  virtual bool end_reading() = 0;

 protected:
  ~TextParts() = default;
};

// Where a new text goes when threads write its parts at once: each piece at its offset.
class TextPlaces {
 public:
  // False when the piece did not go in (the places then tell why themselves); from any thread.
  virtual bool put_at(uint64_t offset, std::string_view piece) = 0;
  // The new text is `length` bytes long: what was put past them goes.
  virtual void end_at(uint64_t length) = 0;

 protected:
  ~TextPlaces() = default;
};

enum class PartsOutcome {
  kWritten,  // the places hold the new text, the bytes that write_indented_lines gives a sink
  kFailed,   // a reading, or a piece, failed
  // Nothing went to the places: a line cannot be parsed, or the columns are so wide that a
  // part's new text would be far larger than the part. Read the text whole instead, which tells
  // the line that cannot be parsed.
  kReadWhole,
};

// INDENTFILE on a text in parts, read by `threads` threads (this one and threads - 1 more): each
// thread measures the parts it takes and, while no line widens a column past those of the first
// part, lays each out into a buffer of its own and puts it at its place, known once the parts
// before it are laid out; a column that widens has every part laid out in a second reading.
PartsOutcome write_indented_parts(TextParts& parts, TextPlaces& places, unsigned threads);

// The same on a text held whole, cut into parts of `part_size` bytes; read whole when that is
// asked for, as above.
std::optional<std::string> format_indented_parts(Output& out, std::string_view text,
                                                 size_t part_size, unsigned threads);

}  // namespace prodisk
