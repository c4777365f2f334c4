// Any bytes as assembler source for INDENTFILE and OUTDENTFILE. A file that cannot be parsed, or
// that they do not take, is left byte for byte as it was; otherwise no character other than a
// blank is lost or added, and a second run writes the same text again. The high-bit tools round
// out the file tools: SETHIGHBIT twice is SETHIGHBIT once, and a file that CLEARHIGHBIT refuses
// stays as it was.
#include <cstdlib>

#include "fuzz_support.h"
#include "source/text_tools.h"

namespace {

using namespace prodisk;

void fail(const char* what, const std::string& before, const std::string& after) {
  std::fprintf(stderr, "%s\n--- before (%zu bytes)\n%s\n--- after (%zu bytes)\n%s\n", what,
               before.size(), before.c_str(), after.size(), after.c_str());
  std::abort();
}

std::string without_blanks(const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\t') kept += c;
  }
  return kept;
}

void check_tool(void (*tool)(Output&, const std::string&), const char* name,
                const std::string& path, const std::string& input) {
  fuzz::write_text(path, input);
  Output out;
  tool(out, path);
  std::string first = fuzz::read_text(path);
  // A line that cannot be parsed, a file that is not text or is Apple II text.
  bool refused = out.text().find("  Error") != std::string::npos;
  if (refused) {
    if (first != input) fail(name, input, first);
    return;
  }
  if (without_blanks(first) != without_blanks(input)) {
    fail((std::string(name) + ": text lost or added").c_str(), input, first);
  }
  Output again;
  tool(again, path);
  std::string second = fuzz::read_text(path);
  if (second != first) {
    fail((std::string(name) + ": a second run changed the text").c_str(), first, second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::ScratchDir scratch;
  std::string path = scratch / "source.s";
  check_tool(indent_file, "INDENTFILE", path, input);
  check_tool(outdent_file, "OUTDENTFILE", path, input);

  fuzz::write_text(path, input);
  Output out;
  set_high_bit(out, path);
  std::string once = fuzz::read_text(path);
  set_high_bit(out, path);
  if (fuzz::read_text(path) != once) fail("SETHIGHBIT twice", once, fuzz::read_text(path));
  // CLEARHIGHBIT of what SETHIGHBIT made, and of the input: a file it refuses stays as it was.
  for (const std::string& text : {once, input}) {
    fuzz::write_text(path, text);
    Output cleared;
    clear_high_bit(cleared, path);
    if (cleared.text().find("  Error") != std::string::npos && fuzz::read_text(path) != text) {
      fail("CLEARHIGHBIT refused the file but changed it", text, fuzz::read_text(path));
    }
  }
  return 0;
}
