#include "source/text_tools.h"

#include <new>
#include <string_view>
#include <vector>

#include "host/host_file.h"
#include "host/new_file.h"
#include "source/source_lines.h"

namespace prodisk {

namespace {

void print_open_error(Output& out, const std::string& path) {
  out.print("  Error : Impossible to open file '%s'.\n", path.c_str());
}

void print_update_error(Output& out, const std::string& path, const HostStatus& status) {
  out.print("  Error : Impossible to update file '%s' (%s).\n", path.c_str(),
            status.reason().c_str());
}

constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kSpace = 0x20;

// A source file held with the only lock on it, so that no other command rewrites it while a
// tool works, and its bytes as they were read.
struct LockedSource {
  std::string path;
  HostFaults* faults = nullptr;
  HostFile file;
  std::vector<uint8_t> bytes;
};

// Opens, locks and reads the file whole: as text (host line ends become line feeds) or as bytes.
// False after a message.
bool open_source(Output& out, LockedSource& source, bool text) {
  HostStatus status = open_locked(source.path, HostFile::Access::kRead, HostFile::Lock::kExclusive,
                                  source.faults, source.file);
  if (!status.ok() && status.operation() == HostOp::kLock) {
    out.print("  Error : Impossible to lock file '%s' (%s).\n", source.path.c_str(),
              status.reason().c_str());
    return false;
  }
  try {
    if (status.ok()) status = source.file.read_all(source.bytes);
  } catch (const std::bad_alloc&) {
    status = HostStatus(HostOp::kRead, ENOMEM);
  }
  if (!status.ok()) {
    print_open_error(out, source.path);
    return false;
  }
  if (text) text_from_host_file(source.bytes);
  return true;
}

// Replaces the file by one that holds `length` bytes (as text: line feeds become host line
// ends), with its permission bits. The old file stays whole until the new one is complete. A
// source reached through a symbolic link is replaced where it lies; the link stays.
void rewrite_source(Output& out, LockedSource& source, const uint8_t* data, size_t length,
                    bool text) {
  std::vector<uint8_t> converted;
  const std::span<const uint8_t> bytes = bytes_for_host_file(data, length, text, converted);
  NewHostFile replacement;
  HostStatus status =
      NewHostFile::create(file_behind_links(source.path), source.faults, replacement, &source.file);
  if (status.ok()) status = replacement.file().write_at(0, bytes.data(), bytes.size());
  if (status.ok()) status = replacement.commit();
  if (!status.ok()) print_update_error(out, source.path, status);
}

using Formatter = std::optional<std::string> (*)(Output&, std::string_view);

// Reads the file, rebuilds its lines with `format` and writes them back; the file stays as it
// was unless every line parsed. A zero byte is an ordinary character of its field, so files
// that hold one are rewritten without loss.
void reformat_file(Output& out, LockedSource& source, Formatter format) {
  if (!open_source(out, source, true)) return;
  std::string text;
  try {
    std::optional<std::string> formatted = format(
        out,
        std::string_view(reinterpret_cast<const char*>(source.bytes.data()), source.bytes.size()));
    if (!formatted) return;
    source.bytes = std::vector<uint8_t>();
    text = std::move(*formatted);
  } catch (const std::bad_alloc&) {
    out.print("  Error : Impossible to allocate memory to process the file.\n");
    return;
  }
  rewrite_source(out, source, reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
}

void clear_high_bit(Output& out, LockedSource& source) {
  // Binary read: carriage returns arrive as they are.
  if (!open_source(out, source, false)) return;
  for (uint8_t& byte : source.bytes) {
    byte &= 0x7F;
    if (byte == kCarriageReturn) byte = kLineFeed;  // 0x8D too, its high bit now clear
  }
  rewrite_source(out, source, source.bytes.data(), source.bytes.size(), true);
}

void set_high_bit(Output& out, LockedSource& source) {
  // Text read: host line ends arrive as single line feeds.
  if (!open_source(out, source, true)) return;
  for (uint8_t& byte : source.bytes) {
    if (byte == kLineFeed) byte = kCarriageReturn;
    if (byte == kTab) {
      byte = 0xA0;
    } else if (byte != kSpace) {
      byte |= 0x80;
    }
  }
  rewrite_source(out, source, source.bytes.data(), source.bytes.size(), false);
}

}  // namespace

void apply_text_tool(TextTool tool, Output& out, const std::string& path, HostFaults* faults) {
  LockedSource source;
  source.path = path;
  source.faults = faults;
  switch (tool) {
    case TextTool::kClearHighBit:
      clear_high_bit(out, source);
      break;
    case TextTool::kSetHighBit:
      set_high_bit(out, source);
      break;
    case TextTool::kIndent:
      reformat_file(out, source, format_indented_lines);
      break;
    case TextTool::kOutdent:
      reformat_file(out, source, format_outdented_lines);
      break;
  }
}

void clear_high_bit(Output& out, const std::string& path) {
  apply_text_tool(TextTool::kClearHighBit, out, path, nullptr);
}

void set_high_bit(Output& out, const std::string& path) {
  apply_text_tool(TextTool::kSetHighBit, out, path, nullptr);
}

void indent_file(Output& out, const std::string& path) {
  apply_text_tool(TextTool::kIndent, out, path, nullptr);
}

void outdent_file(Output& out, const std::string& path) {
  apply_text_tool(TextTool::kOutdent, out, path, nullptr);
}

}  // namespace prodisk
