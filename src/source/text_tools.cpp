#include "source/text_tools.h"

#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/host_file.h"
#include "host/new_file.h"
#include "source/source_lines.h"

namespace prodisk {

namespace {

constexpr char kTab = 0x09;
constexpr char kLineFeed = 0x0A;
constexpr char kCarriageReturn = 0x0D;
constexpr char kSpace = 0x20;

void print_open_error(Output& out, const std::string& path) {
  out.print("  Error : Impossible to open file '%s'.\n", path.c_str());
}

void print_update_error(Output& out, const std::string& path, const HostStatus& status) {
  out.print("  Error : Impossible to update file '%s' (%s).\n", path.c_str(),
            status.reason().c_str());
}

// A source file held with the only lock on it, so that no other command rewrites it while a
// tool works, and its bytes as they were read.
struct LockedSource {
  std::string path;
  HostFaults* faults = nullptr;
  HostFile file;
  FileBytes bytes;

  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data.get()), bytes.size};
  }
};

// Opens, locks and reads the file whole: as text (host line ends become line feeds) or as bytes.
// It is read rather than mapped: a mapped file that another program shortens, or that the disk
// fails to give, would end the process with a signal where a read gives an error to report.
// False after a message.
bool read_source(Output& out, LockedSource& source, bool text) {
  HostStatus status = open_locked(source.path, HostFile::Access::kRead, HostFile::Lock::kExclusive,
                                  source.faults, source.file);
  if (status.operation() == HostOp::kLock) {
    out.print("  Error : Impossible to lock file '%s' (%s).\n", source.path.c_str(),
              status.reason().c_str());
    return false;
  }
  if (status.ok()) {
    try {
      status = source.file.read_all(source.bytes);
    } catch (const std::bad_alloc&) {
      status = HostStatus(HostOp::kRead, ENOMEM);
    }
  }
  if (!status.ok()) {
    print_open_error(out, source.path);
    return false;
  }
  if (text) source.bytes.size = text_from_host_file(source.bytes.data.get(), source.bytes.size);
  return true;
}

// Whether the file that the new one would replace is still the source that was read: a program
// that takes no lock (an editor) may have saved it anew, and that file stays.
bool still_the_source(const LockedSource& source) {
  FileIdentity read;
  FileIdentity named;
  return source.file.identity(read).ok() &&
         path_identity(file_behind_links(source.path), named).ok() && read == named;
}

// Puts `text` in place of the source (as text: line feeds become host line ends): a new file
// beside it, with its permission bits, renamed over it once complete. The old file stays whole
// until then, and an interrupt waits until the new file is in place or gone, so that none is
// left behind. A source reached through a symbolic link is replaced where it lies; the link
// stays.
HostStatus replace_source(LockedSource& source, std::string_view text, bool as_text) {
  const HeldSignals held;  // the first: it goes last, after the new file
  std::vector<uint8_t> converted;
  const std::span<const uint8_t> bytes = bytes_for_host_file(
      reinterpret_cast<const uint8_t*>(text.data()), text.size(), as_text, converted);
  NewHostFile file;
  HostStatus status =
      NewHostFile::create(file_behind_links(source.path), source.faults, file, &source.file);
  if (status.ok()) status = file.file().write_at(0, bytes.data(), bytes.size());
  if (status.ok() && !still_the_source(source)) {
    status = HostStatus(HostOp::kRename, HostStatus::kReplaced);
  }
  if (status.ok()) status = file.commit();
  return status;
}

// The new text of the source, none after a message.
std::optional<std::string> rewrite(TextTool tool, Output& out, std::string_view text) {
  std::string changed;
  switch (tool) {
    case TextTool::kClearHighBit:
      changed.resize(text.size());
      for (size_t i = 0; i < text.size(); ++i) {
        const char c = static_cast<char>(text[i] & 0x7F);
        changed[i] = c == kCarriageReturn ? kLineFeed : c;  // 0x8D too, its high bit now clear
      }
      return changed;
    case TextTool::kSetHighBit:
      changed.resize(text.size());
      for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        changed[i] = c == kLineFeed ? static_cast<char>(kCarriageReturn | 0x80)
                     : c == kTab    ? static_cast<char>(0xA0)
                     : c == kSpace  ? kSpace
                                    : static_cast<char>(c | 0x80);
      }
      return changed;
    case TextTool::kIndent:
      return format_indented_lines(out, text);
    case TextTool::kOutdent:
      return format_outdented_lines(out, text);
  }
  return std::nullopt;
}

}  // namespace

void apply_text_tool(TextTool tool, Output& out, const std::string& path, HostFaults* faults) {
  LockedSource source;
  source.path = path;
  source.faults = faults;
  // CLEARHIGHBIT reads the bytes as they are, carriage returns included, and writes host text;
  // SETHIGHBIT reads host text and writes the bytes as they are.
  const bool reads_text = tool != TextTool::kClearHighBit;
  const bool writes_text = tool != TextTool::kSetHighBit;
  if (!read_source(out, source, reads_text)) return;
  HostStatus status;
  try {
    const std::optional<std::string> text = rewrite(tool, out, source.text());
    if (!text) return;  // the file stays as it was
    status = replace_source(source, *text, writes_text);
  } catch (const std::bad_alloc&) {
    out.print("  Error : Impossible to allocate memory to process the file.\n");
    return;
  }
  if (!status.ok()) print_update_error(out, source.path, status);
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
