#include "source/text_tools.h"

#include <new>
#include <string_view>

#include "host/host.h"
#include "source/source_lines.h"

namespace prodisk {

namespace {

void print_open_error(Output& out, const std::string& path) {
  out.print("  Error : Impossible to open file '%s'.\n", path.c_str());
}

void print_update_error(Output& out, const std::string& path) {
  out.print("  Error : Impossible to update file '%s'.\n", path.c_str());
}

constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kSpace = 0x20;

using Formatter = std::optional<std::string> (*)(Output&, std::string_view);

// Reads the file, rebuilds its lines with `format` and writes them back; the file stays as it
// was unless every line parsed. A zero byte is an ordinary character of its field, so files
// that hold one are rewritten without loss.
void reformat_file(Output& out, const std::string& path, Formatter format) {
  std::optional<std::vector<uint8_t>> bytes = read_host_text_file(path);
  if (!bytes) {
    print_open_error(out, path);
    return;
  }
  std::string text;
  try {
    std::optional<std::string> formatted =
        format(out, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!formatted) return;
    bytes.reset();
    text = std::move(*formatted);
  } catch (const std::bad_alloc&) {
    out.print("  Error : Impossible to allocate memory to process the file.\n");
    return;
  }
  if (write_host_text_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size()) != 0) {
    print_update_error(out, path);
  }
}

}  // namespace

void clear_high_bit(Output& out, const std::string& path) {
  // Binary read: carriage returns arrive as they are.
  std::optional<std::vector<uint8_t>> bytes = read_host_file(path);
  if (!bytes) {
    print_open_error(out, path);
    return;
  }
  for (uint8_t& byte : *bytes) {
    byte &= 0x7F;
    if (byte == kCarriageReturn) byte = kLineFeed;  // 0x8D too, its high bit now clear
  }
  if (write_host_text_file(path, bytes->data(), bytes->size()) != 0) print_update_error(out, path);
}

void set_high_bit(Output& out, const std::string& path) {
  // Text read: host line ends arrive as single line feeds.
  std::optional<std::vector<uint8_t>> bytes = read_host_text_file(path);
  if (!bytes) {
    print_open_error(out, path);
    return;
  }
  for (uint8_t& byte : *bytes) {
    if (byte == kLineFeed) byte = kCarriageReturn;
    if (byte == kTab) {
      byte = 0xA0;
    } else if (byte != kSpace) {
      byte |= 0x80;
    }
  }
  if (write_host_file(path, bytes->data(), bytes->size()) != 0) print_update_error(out, path);
}

void indent_file(Output& out, const std::string& path) {
  reformat_file(out, path, format_indented_lines);
}

void outdent_file(Output& out, const std::string& path) {
  reformat_file(out, path, format_outdented_lines);
}

}  // namespace prodisk
