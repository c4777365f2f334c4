// Any text as assembler source, parsed and rewritten in memory by the INDENTFILE (in its own
// columns and in fixed ones) and OUTDENTFILE formatters (the file tools around them are the
// `source` target's): a text that cannot be parsed gives one error line and nothing else;
// otherwise no character other than a blank is lost or added, no field changes, and formatting
// the result again gives it back unchanged. No host file is touched, so
// inputs run by the thousand a second.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "source/source_lines.h"

namespace {

using namespace prodisk;

void fail(const char* what, std::string_view before, std::string_view after) {
  std::fprintf(stderr, "%s\n--- before (%zu bytes)\n%.*s\n--- after (%zu bytes)\n%.*s\n", what,
               before.size(), static_cast<int>(before.size()), before.data(), after.size(),
               static_cast<int>(after.size()), after.data());
  std::abort();
}

std::string without_blanks(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\t') kept += c;
  }
  return kept;
}

using Format = std::function<std::optional<std::string>(Output&, std::string_view)>;

std::optional<std::string> outdented(std::string_view text) {
  Output out;
  return format_outdented_lines(out, text);
}

// A layout that parses: it loses and adds no character but blanks, keeps every field (OUTDENTFILE
// gives the same text for it as for the input), and a second run gives it back unchanged.
void check_format(const Format& format, const char* name, std::string_view input) {
  Output out;
  std::optional<std::string> first = format(out, input);
  if (!first) {
    if (out.text().rfind("  Error processing line ", 0) != 0 ||
        out.text().find('\n') != out.text().size() - 1) {
      fail(name, input, out.text());
    }
    return;
  }
  if (!out.text().empty()) fail(name, input, out.text());
  if (without_blanks(*first) != without_blanks(input)) {
    fail((std::string(name) + ": text lost or added").c_str(), input, *first);
  }
  if (outdented(*first) != outdented(input)) {
    fail((std::string(name) + ": a field changed").c_str(), input, *first);
  }
  Output again;
  std::optional<std::string> second = format(again, *first);
  if (!second || *second != *first) {
    fail((std::string(name) + ": a second run changed the text").c_str(), *first,
         second.value_or(again.text()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_format([](Output& out, std::string_view text) { return format_indented_lines(out, text); },
               "INDENTFILE", input);
  check_format(format_outdented_lines, "OUTDENTFILE", input);
  // Fixed columns, narrow or wide as the input's length makes them.
  const FixedColumns fixed{1 + size % 9, 2 + size % 9 + size % 7,
                           3 + size % 9 + size % 7 + size % 30};
  check_format(
      [&](Output& out, std::string_view text) { return format_indented_lines(out, text, fixed); },
      "INDENTFILE --columns", input);
  return 0;
}
