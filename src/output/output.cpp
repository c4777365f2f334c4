#include "output/output.h"

#include <cerrno>

namespace prodisk {

namespace {

constexpr std::string_view kErrorStart = "  Error";
constexpr std::string_view kExplainStart = "prodisk: ";

}  // namespace

Output::~Output() {
  if (!line_.empty()) finish_line(line_, line_emitted_);
}

void Output::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_args(format, args);
  va_end(args);
}

void Output::problem(const char* format, ...) {
  line_is_problem_ = true;
  va_list args;
  va_start(args, format);
  print_args(format, args);
  va_end(args);
}

void Output::print_args(const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    write(std::string_view(small, static_cast<size_t>(length)));
  } else {
    std::string large(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    large.resize(static_cast<size_t>(length));
    write(large);
  }
  va_end(again);
}

void Output::write(std::string_view text) {
  if (listing_ && !line_is_problem_ && show_ != Show::kNothing && line_.empty() && !text.empty() &&
      text.back() == '\n') {
    // Whole lines of a listing: data, never problems, shown as they are under both modes that
    // show lines.
    emit(text);
    return;
  }
  if (show_ == Show::kAll && !mirror_ && line_.empty() && !text.empty() && text.back() == '\n' &&
      text.find('\n') == text.size() - 1) {
    // The usual case, one whole line shown as it is: only whether it reports a failure is left
    // to know.
    if (line_is_problem_ || (!listing_ && text.starts_with(kErrorStart))) ++problem_count_;
    line_is_problem_ = false;
    emit(text);
    return;
  }
  while (!text.empty()) {
    size_t end = text.find('\n');
    size_t take = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view piece = text.substr(0, take);
    text.remove_prefix(take);
    bool complete = piece.back() == '\n';
    bool at_once = show_ == Show::kAll;
    if (at_once) emit(piece);
    if (complete && line_.empty()) {
      // The usual case: print() gave a whole line.
      finish_line(piece, at_once ? piece.size() : 0);
      continue;
    }
    line_.append(piece);
    if (at_once) line_emitted_ = line_.size();
    if (complete) {
      finish_line(line_, line_emitted_);
      line_.clear();
      line_emitted_ = 0;
    }
  }
}

void Output::finish_line(std::string_view line, size_t emitted) {
  bool is_problem =
      line_is_problem_ || (!listing_ && line.substr(0, kErrorStart.size()) == kErrorStart);
  line_is_problem_ = false;
  if (is_problem) ++problem_count_;
  bool shown = show_ == Show::kAll || (show_ == Show::kProblemsOnly && (is_problem || listing_));
  if (shown && emitted < line.size()) emit(line.substr(emitted));
  if (is_problem && mirror_) {
    // The main stream first, so that where both streams go to one log the order holds.
    flush_main();
    emit_side(line);
    if (line.empty() || line.back() != '\n') emit_side("\n");
  }
}

void Output::write_document(std::string_view text) {
  emit(text);
}

void Output::explain(std::string_view text) {
  flush_main();
  std::string line(kExplainStart);
  line.append(text);
  line += '\n';
  emit_side(line);
}

void Output::problem_aside(std::string_view text) {
  ++problem_count_;
  if (mirror_) explain(text);
}

void Output::flush() {
  if (!line_.empty()) {
    finish_line(line_, line_emitted_);
    line_.clear();
    line_emitted_ = 0;
  }
  flush_main();
  if (side_ != nullptr) static_cast<void>(std::fflush(side_));  // as in emit_side
}

void Output::flush_main() {
  if (file_ != nullptr && std::fflush(file_) != 0) note_main_failure();
}

void Output::note_main_failure() {
  if (main_failure_ == 0) main_failure_ = errno != 0 ? errno : EIO;
}

void Output::emit(std::string_view text) {
  if (file_ != nullptr) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) note_main_failure();
  } else {
    captured_.append(text);
  }
}

void Output::emit_side(std::string_view text) {
  if (side_ != nullptr) {
    // Standard error is the last place a run can say anything: a line that cannot go there has
    // nowhere else to go, and the exit code already tells what it would have said.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), side_));
  } else if (file_ == nullptr) {
    side_captured_.append(text);
  }
}

}  // namespace prodisk
