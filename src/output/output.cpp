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

size_t utf8_length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the byte after the lead
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

namespace {

std::string shown(std::string_view text, bool keep_tabs) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    // A character of UTF-8 stays whole, but for the control characters U+0080 to U+009F.
    if (c >= 0x80) {
      if (const size_t length = utf8_length(text, at);
          length != 0 && !(c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
        shown.append(text.substr(at, length));
        at += length;
        continue;
      }
    }
    if ((c < 0x20 && !(keep_tabs && c == '\t')) || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kDigits[c >> 4];
      shown += kDigits[c & 0x0F];
    } else {
      shown += static_cast<char>(c);
    }
    ++at;
  }
  return shown;
}

}  // namespace

std::string shown_text(std::string_view text) {
  return shown(text, false);
}

std::string shown_line(std::string_view line) {
  return shown(line, true);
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
