#include "source/text_tools.h"

#include <cerrno>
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

// Opens, locks and reads the file whole, as the bytes it holds on every host: the text tools make
// their own line ends, and a Ctrl-Z is an ordinary byte. It is read rather than mapped: a mapped
// file that another program shortens, or that the disk fails to give, would end the process with
// a signal where a read gives an error to report. False after a message.
bool read_source(Output& out, LockedSource& source) {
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
  return true;
}

// The new file that takes the source's place, written piece after piece: a new file beside it,
// with its permission bits, renamed over it once complete. It is made at the first piece (or at
// commit() when none came); after a failure it takes no more pieces, and commit() gives the
// failure. The old file stays whole until the new one is in place, and an interrupt waits until
// the new file is in place or gone, so that none is left behind. A source reached through a
// symbolic link is replaced where it lies; the link stays.
class Replacement final : public TextSink {
 public:
  explicit Replacement(LockedSource& source) : source_(source) {}

  void put(std::string_view piece) override {
    if (!status_.ok() || (!made_ && !make())) return;
    status_ = file_.file().write_at(offset_, reinterpret_cast<const uint8_t*>(piece.data()),
                                    piece.size());
    offset_ += piece.size();
  }

  HostStatus commit() {
    if (status_.ok() && !made_) make();
    if (status_.ok() && !still_the_source()) {
      // Saved anew by a program that takes no lock (an editor): that file stays.
      status_ = HostStatus(HostOp::kRename, HostStatus::kReplaced);
    }
    if (status_.ok()) status_ = file_.commit();
    return status_;
  }

 private:
  bool make() {
    made_ = true;
    status_ =
        NewHostFile::create(file_behind_links(source_.path), source_.faults, file_, &source_.file);
    return status_.ok();
  }

  // Whether the file that the new one replaces is still the source that was read.
  bool still_the_source() const {
    FileIdentity read;
    FileIdentity named;
    return source_.file.identity(read).ok() &&
           path_identity(file_behind_links(source_.path), named).ok() && read == named;
  }

  const HeldSignals held_;  // the first member: it goes last, after the new file
  LockedSource& source_;
  NewHostFile file_;
  bool made_ = false;
  uint64_t offset_ = 0;
  HostStatus status_;
};

// Apple II text: carriage returns end its lines (0x0D, or 0x8D with bit 7 set), and no line feed
// does.
bool is_apple_text(std::string_view text) {
  return text.find(kLineFeed) == std::string_view::npos &&
         text.find_first_of("\r\x8D") != std::string_view::npos;
}

// Host text in UTF-8: line feeds end its lines (after a carriage return or not) and no carriage
// return ends one alone, and its bytes with bit 7 set, of which there is one at least, all make
// UTF-8 characters.
bool is_utf8_host_text(std::string_view text) {
  bool characters = false;
  bool line_feeds = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if ((static_cast<unsigned char>(c) & 0x80) != 0) {
      const size_t length = utf8_length(text, i);
      if (length == 0) return false;
      characters = true;
      i += length;
      continue;
    }
    if (c == kCarriageReturn && (i + 1 == text.size() || text[i + 1] != kLineFeed)) return false;
    line_feeds = line_feeds || c == kLineFeed;
    ++i;
  }
  return characters && line_feeds;
}

// Whether the file is not the text that `tool` works on, which it then leaves alone, after an
// error line that says what the file is.
bool refused(TextTool tool, Output& out, const LockedSource& source) {
  if (source.text().find('\0') != std::string_view::npos) {
    out.print("  Error : File '%s' is not a text file (it holds a zero byte).\n",
              source.path.c_str());
    return true;
  }
  const bool lays_out = tool == TextTool::kIndent || tool == TextTool::kOutdent;
  if (lays_out && is_apple_text(source.text())) {
    out.print(
        "  Error : File '%s' is Apple II text (carriage returns end its lines): CLEARHIGHBIT "
        "makes it host text.\n",
        source.path.c_str());
    return true;
  }
  if (tool == TextTool::kClearHighBit && is_utf8_host_text(source.text())) {
    out.print(
        "  Error : File '%s' is host text already (UTF-8 characters, line feeds end its lines): "
        "CLEARHIGHBIT would change its characters.\n",
        source.path.c_str());
    return true;
  }
  return false;
}

// The source's bytes with bit 7 changed, in one piece.
std::string changed_high_bits(TextTool tool, std::string_view text) {
  std::string changed;
  changed.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (tool == TextTool::kClearHighBit) {
      const char low = static_cast<char>(c & 0x7F);
      changed += low == kCarriageReturn ? kLineFeed : low;  // 0x8D too, its high bit now clear
    } else if (c == kCarriageReturn && i + 1 < text.size() && text[i + 1] == kLineFeed) {
      // A carriage return and a line feed are one line end, as a line feed alone is.
    } else {
      changed += c == kLineFeed ? static_cast<char>(kCarriageReturn | 0x80)
                 : c == kTab    ? static_cast<char>(0xA0)
                 : c == kSpace  ? kSpace
                                : static_cast<char>(c | 0x80);
    }
  }
  return changed;
}

// Writes the new text of the source into `replacement`; false after the message of a line that
// cannot be parsed, when it was given nothing.
bool rewrite(TextTool tool, Output& out, std::string_view text,
             const std::optional<FixedColumns>& columns, Replacement& replacement) {
  switch (tool) {
    case TextTool::kClearHighBit: {
      // Host text: each line feed the host's line end.
      const std::string changed = changed_high_bits(tool, text);
      std::vector<uint8_t> converted;
      const std::span<const uint8_t> bytes = bytes_for_host_file(
          reinterpret_cast<const uint8_t*>(changed.data()), changed.size(), true, converted);
      replacement.put({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      return true;
    }
    case TextTool::kSetHighBit:
      replacement.put(changed_high_bits(tool, text));
      return true;
    case TextTool::kIndent:
      return write_indented_lines(out, text, columns, replacement);
    case TextTool::kOutdent:
      return write_outdented_lines(out, text, replacement);
  }
  return false;
}

}  // namespace

void apply_text_tool(TextTool tool, Output& out, const std::string& path, HostFaults* faults,
                     const std::optional<FixedColumns>& columns) {
  LockedSource source;
  source.path = path;
  source.faults = faults;
  if (!read_source(out, source) || refused(tool, out, source)) return;
  HostStatus status;
  try {
    Replacement replacement(source);
    if (!rewrite(tool, out, source.text(), columns, replacement)) return;  // nothing was made
    status = replacement.commit();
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
