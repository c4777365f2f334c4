#include "source/text_tools.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "host/host_file.h"
#include "host/new_file.h"
#include "host/threads.h"
#include "source/source_lines.h"
#include "source/source_runs.h"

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
  FileBytes bytes;
};

// Opens and locks the file; false after a message.
bool open_source(Output& out, LockedSource& source) {
  HostStatus status = open_locked(source.path, HostFile::Access::kRead, HostFile::Lock::kExclusive,
                                  source.faults, source.file);
  if (status.ok()) return true;
  if (status.operation() == HostOp::kLock) {
    out.print("  Error : Impossible to lock file '%s' (%s).\n", source.path.c_str(),
              status.reason().c_str());
  } else {
    print_open_error(out, source.path);
  }
  return false;
}

// Opens, locks and reads the file whole: as text (host line ends become line feeds) or as bytes.
// It is read rather than mapped: a mapped file that another program shortens, or that the disk
// fails to give, would end the process with a signal where a read gives an error to report.
// False after a message.
bool read_source(Output& out, LockedSource& source, bool text) {
  if (!open_source(out, source)) return false;
  HostStatus status;
  try {
    status = source.file.read_all(source.bytes);
  } catch (const std::bad_alloc&) {
    status = HostStatus(HostOp::kRead, ENOMEM);
  }
  if (!status.ok()) {
    print_open_error(out, source.path);
    return false;
  }
  if (text) source.bytes.size = text_from_host_file(source.bytes.data.get(), source.bytes.size);
  return true;
}

// The new file that replaces a source, written piece after piece (as text: line feeds become
// host line ends), with the permission bits of the old one. It is made at the first piece, or at
// commit() when none came; after a failure it takes no more pieces, and commit() gives the
// failure. The old file stays whole until the new one is complete, and an interrupt waits until
// the new file is in place or gone, so that none is left behind. A source reached through a
// symbolic link is replaced where it lies; the link stays.
class Replacement final : public TextSink, public TextPlaces {
 public:
  Replacement(LockedSource& source, bool text) : source_(source), text_(text) {}

  void put(std::string_view piece) override {
    if (!status_.ok()) return;
    if (!created_ && !create()) return;
    const std::span<const uint8_t> bytes = bytes_for_host_file(
        reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), text_, converted_);
    status_ = file_.file().write_at(offset_, bytes.data(), bytes.size());
    offset_ += bytes.size();
    longest_ = std::max(longest_, offset_);
    wrote_ = true;
  }

  void restart() override { offset_ = 0; }

  // The same for a piece that goes at `offset`, from any thread; the bytes go as they are, for a
  // host whose text files are their bytes.
  bool put_at(uint64_t offset, std::string_view piece) override {
    {
      const std::lock_guard lock(mutex_);
      if (!status_.ok() || (!created_ && !create())) return false;
      wrote_ = true;
    }
    const HostStatus status =
        file_.file().write_at(offset, reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    const std::lock_guard lock(mutex_);
    longest_ = std::max(longest_, offset + piece.size());
    if (status.ok()) return true;
    if (status_.ok()) status_ = status;
    return false;
  }
  void end_at(uint64_t length) override { offset_ = length; }

  HostStatus status() {
    const std::lock_guard lock(mutex_);
    return status_;
  }

  HostStatus commit() {
    if (status_.ok() && !created_) create();
    if (status_.ok() && !wrote_) status_ = file_.file().write_at(0, nullptr, 0);
    // A text made anew shorter than the one it replaced.
    if (status_.ok() && offset_ < longest_) status_ = file_.file().set_length(offset_);
    if (status_.ok() && !still_the_source()) {
      // Saved anew by a program that takes no lock (an editor): that file stays.
      status_ = HostStatus(HostOp::kRename, HostStatus::kReplaced);
    }
    if (status_.ok()) status_ = file_.commit();
    return status_;
  }

 private:
  bool create() {
    created_ = true;
    status_ =
        NewHostFile::create(file_behind_links(source_.path), source_.faults, file_, &source_.file);
    return status_.ok();
  }

  HeldSignals held_;  // the first member: it goes last, after the new file
  // Whether the file that the new one replaces is still the source that was read.
  bool still_the_source() const {
    FileIdentity read;
    FileIdentity named;
    return source_.file.identity(read).ok() &&
           path_identity(file_behind_links(source_.path), named).ok() && read == named;
  }

  LockedSource& source_;
  bool text_;
  NewHostFile file_;
  bool created_ = false;
  bool wrote_ = false;
  uint64_t offset_ = 0;
  uint64_t longest_ = 0;  // the most bytes written
  HostStatus status_;
  std::vector<uint8_t> converted_;
  std::mutex mutex_;  // over the state above when pieces come from several threads
};

// The source's bytes as they were read.
std::span<const uint8_t> source_bytes(const LockedSource& source) {
  return {source.bytes.data.get(), source.bytes.size};
}

using Formatter = bool (*)(Output&, TextSource&, TextSink&);

// Reads the file's lines, rebuilds them with `format` and writes them into its replacement, which
// takes its place only when every line parsed. A zero byte is an ordinary character of its field,
// so files that hold one are rewritten without loss.
void reformat_file(Output& out, LockedSource& source, Formatter format) {
  if (!source.file.is_open() && !open_source(out, source)) return;
  uint64_t size = 0;
  if (!source.file.length(size).ok()) {
    print_open_error(out, source.path);
    return;
  }
  HostStatus status;
  try {
    SourceRuns runs(source.file, size);
    Replacement replacement(source, true);
    const bool parsed = format(out, runs, replacement);
    if (!runs.ok()) {
      // Unreadable from the start, or no longer the text that the first reading parsed.
      if (runs.readings() == 0) {
        print_open_error(out, source.path);
      } else {
        print_update_error(out, source.path, runs.status());
      }
      return;
    }
    if (!parsed) return;  // the replacement goes
    status = replacement.commit();
  } catch (const std::bad_alloc&) {
    out.print("  Error : Impossible to allocate memory to process the file.\n");
    return;
  }
  if (!status.ok()) print_update_error(out, source.path, status);
}

// The threads that INDENTFILE reads a large source on, and from what size: a thread costs about
// as much as reading 100 KB. A third thread still shortens W9 (1 MB) by a tenth on the machine
// measured; past it the host's writing of the new text, one writer at a time, is the limit.
constexpr unsigned kMostThreads = 3;
constexpr uint64_t kPartsFrom = 4 * SourceParts::kPartSize;

// INDENTFILE on a large source, read in parts on several threads where the host has the
// processors; false when it is to be read whole instead, one line after the other (a line that
// cannot be parsed, very wide columns, a small source or a single processor, a host whose text
// files are not their bytes).
bool indent_in_parts(Output& out, LockedSource& source) {
  const unsigned threads = std::min(usable_processors(), kMostThreads);
  uint64_t size = 0;
  if (!kHostTextIsBytes || threads < 2 || !source.file.length(size).ok() || size < kPartsFrom) {
    return false;
  }
  HostStatus status;
  try {
    SourceParts parts(source.file, size);
    Replacement replacement(source, true);
    switch (write_indented_parts(parts, replacement, threads)) {
      case PartsOutcome::kReadWhole:
        return false;
      case PartsOutcome::kFailed:
        status = parts.status();
        if (!status.ok() && parts.readings() == 0) {
          print_open_error(out, source.path);
          return true;
        }
        // A piece that did not go in, else a text that the second reading did not parse as
        // the first did.
        if (status.ok()) status = replacement.status();
        if (status.ok()) status = HostStatus(HostOp::kRead, HostStatus::kChanged);
        break;
      case PartsOutcome::kWritten:
        status = replacement.commit();
        break;
    }
  } catch (const std::bad_alloc&) {
    out.print("  Error : Impossible to allocate memory to process the file.\n");
    return true;
  }
  if (!status.ok()) print_update_error(out, source.path, status);
  return true;
}

void indent_file(Output& out, LockedSource& source) {
  if (!open_source(out, source)) return;
  if (indent_in_parts(out, source)) return;
  reformat_file(out, source, write_indented_lines);
}

// Writes the source's bytes, each changed by `change`, into its replacement through one small
// buffer (as text with `text`).
template <typename Change>
void rewrite_changed(Output& out, LockedSource& source, bool text, Change change) {
  constexpr size_t kChunk = 64 * 1024;
  const std::span<const uint8_t> bytes = source_bytes(source);
  Replacement replacement(source, text);
  std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t size = std::min(kChunk, bytes.size() - at);
    for (size_t i = 0; i < size; ++i) buffer[i] = change(bytes[at + i]);
    replacement.put(std::string_view(reinterpret_cast<const char*>(buffer.get()), size));
  }
  HostStatus status = replacement.commit();
  if (!status.ok()) print_update_error(out, source.path, status);
}

void clear_high_bit(Output& out, LockedSource& source) {
  // Binary read: carriage returns arrive as they are.
  if (!read_source(out, source, false)) return;
  rewrite_changed(out, source, true, [](uint8_t byte) {
    byte &= 0x7F;
    return byte == kCarriageReturn ? kLineFeed : byte;  // 0x8D too, its high bit now clear
  });
}

void set_high_bit(Output& out, LockedSource& source) {
  // Text read: host line ends arrive as single line feeds.
  if (!read_source(out, source, true)) return;
  rewrite_changed(out, source, false, [](uint8_t byte) -> uint8_t {
    if (byte == kLineFeed) return kCarriageReturn | 0x80;
    if (byte == kTab) return 0xA0;
    return byte == kSpace ? kSpace : static_cast<uint8_t>(byte | 0x80);
  });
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
      indent_file(out, source);
      break;
    case TextTool::kOutdent:
      reformat_file(out, source, write_outdented_lines);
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
