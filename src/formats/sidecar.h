// The "_FileInformation.txt" sidecar: one text line per extracted file holding the ProDOS
// attributes that a host file system cannot keep (file type, auxiliary type, version bytes,
// access, finder-info blocks).
//
//   Hello=Type(04),AuxType(0000),VersionCreate(00),MinVersion(00),Access(E3),
//         FolderInfo1(<36 hex digits>),FolderInfo2(<36 hex digits>)      (one line)
//
// The parsing and formatting are pure functions over text; the file functions are thin
// wrappers around them. SidecarWriter and SidecarReader serve many files of one folder with a
// single read and a single write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host_faults.h"
#include "host/host_status.h"
#include "prodos/file_data.h"
#include "prodos/records.h"

namespace prodisk {

inline constexpr std::string_view kFileInformationName = "_FileInformation.txt";

// A sidecar line is cut into pieces of at most this many characters (line end included) when
// it is read.
inline constexpr size_t kTextPieceLength = 1022;

// ---- Pure text functions ----

// The line list of a text: pieces of at most kTextPieceLength characters, each ending at a line
// feed or at that length; a piece ends at its first NUL; pieces of fewer than 2 characters are
// left out, a trailing line feed is removed, and a line equal (ignoring case) to one already
// kept is left out. Lines come in text order.
std::vector<std::string> split_text_lines(std::string_view text);
// Each line followed by a line feed.
std::string join_text_lines(const std::vector<std::string>& lines);

// The text before the first "=", or none when the line has no "=".
std::optional<std::string_view> information_key(std::string_view line);

// The line that describes a file: its name with its letter case, its attributes and its
// finder-info blocks. No line end.
std::string format_file_information(const FileData& record);

// Replaces the line list of a sidecar as an update for the file `name` does: lines without "="
// and lines whose key equals `name` (ignoring case) go, the others keep their order, and
// `new_line` comes last.
void update_information_lines(std::vector<std::string>& lines, std::string_view name,
                              std::string new_line);

// The first line that has an "=" and whose key equals `name` ignoring case; nullptr if none.
const std::string* find_information_line(const std::vector<std::string>& lines,
                                         std::string_view name);

// Sets file_type, file_aux_type, version_created, min_version, access, folder_info1 and
// folder_info2 from the values of `line`, each only when the line gives it; the fields it does
// not give are left unchanged. False when a value it gives is not whole: not the right number
// of hexadecimal digits (either case), or without its ")"; that field is left unchanged too.
bool apply_information_line(std::string_view line, FileData& record);

// The text between "key(" and the next ")", where the key (ignoring case) follows "=" or ",";
// empty when there is no such key or no ")".
std::string get_information_value(std::string_view line, std::string_view key);

// ---- One-shot file functions ----

// The line list of a host text file (split_text_lines); none when it cannot be read.
std::optional<std::vector<std::string>> read_text_lines(const std::string& path);

// Adds or replaces the line of `record` in the sidecar at `path`, writing the file (whole, or
// not at all). The host's status of the write.
HostStatus update_file_information(const std::string& path, const FileData& record,
                                   HostFaults* faults = nullptr);

// When the sidecar at `path` has a line for `name`, applies it to `record` and returns 1, or 2
// when a value of the line is not whole (apply_information_line), the line then copied into
// `invalid_line` when given; otherwise returns 0 and leaves the record unchanged.
int read_file_information(const std::string& path, std::string_view name, FileData& record,
                          std::string* invalid_line = nullptr);

// ---- Batched access ----

// The sidecar of one folder kept in memory across many updates. Each update has exactly the
// effect of update_file_information on the file (the existing file is read at the first
// update); the file is written once, by flush() or on destruction.
class SidecarWriter {
 public:
  explicit SidecarWriter(std::string path, HostFaults* faults = nullptr);
  ~SidecarWriter();
  SidecarWriter(SidecarWriter&& other);
  SidecarWriter& operator=(SidecarWriter&&) = delete;
  SidecarWriter(const SidecarWriter&) = delete;
  SidecarWriter& operator=(const SidecarWriter&) = delete;

  // update_file_information semantics.
  void update(const FileData& record);
  // The same with the file name and its formatted line given directly.
  void update_line(std::string_view name, std::string new_line);
  // Writes the file when updates are waiting. 0 when written or nothing was waiting, else the
  // host writer's status code (the updates stay waiting, and failure() says why).
  int flush();
  const HostStatus& failure() const { return failure_; }
  // Drops the updates waiting, so that nothing is written when the writer goes (after a failure
  // that was reported).
  void give_up() { pending_ = false; }

  // The lines that the file holds after the updates so far, as written (each is followed by a
  // line end in the file).
  std::vector<std::string> lines() const;
  const std::string& path() const { return path_; }

 private:
  void load();
  void rebuild(std::vector<std::string> lines);
  void compact();

  std::string path_;
  HostFaults* faults_ = nullptr;
  HostStatus failure_;
  bool loaded_ = false;
  bool pending_ = false;
  bool raw_tail_ = false;  // the last line is kept as written, not as it would read back
  // Lines in file order; an empty slot is a line that an update removed.
  std::vector<std::optional<std::string>> slots_;
  size_t nb_removed_ = 0;
  // Key folded to lower case -> positions in slots_ of the live lines with that key.
  std::unordered_map<std::string, std::vector<size_t>> by_key_;
};

// Sidecar writers of many folders, one per sidecar path, flushed together.
class SidecarWriters {
 public:
  struct Failure {
    std::string path;
    HostStatus status;
  };

  explicit SidecarWriters(HostFaults* faults = nullptr) : faults_(faults) {}

  void update(const std::string& path, const FileData& record);
  // Flushes every writer; 0 when all were written.
  int flush() { return flush_all().empty() ? 0 : 1; }
  // Flushes every writer; the sidecars that could not be written, by path. Their updates are
  // dropped: they are not tried again.
  std::vector<Failure> flush_all();

 private:
  HostFaults* faults_ = nullptr;
  std::unordered_map<std::string, SidecarWriter> writers_;
};

// The sidecar of one folder read once; answers read_file_information for any number of names.
class SidecarReader {
 public:
  // Reads the file at `path`; a missing or unreadable file has no lines.
  explicit SidecarReader(const std::string& path);
  explicit SidecarReader(const std::vector<std::string>& lines);

  // read_file_information semantics.
  int read_file_information(std::string_view name, FileData& record,
                            std::string* invalid_line = nullptr) const;
  // The line for `name` (find_information_line semantics); nullptr if none.
  const std::string* find(std::string_view name) const;

 private:
  void index(const std::vector<std::string>& lines);
  // Key folded to lower case -> the first line with that key.
  std::unordered_map<std::string, std::string> first_line_by_key_;
};

// Sidecar readers of many folders, each file read at its first lookup.
class SidecarReaders {
 public:
  int read_file_information(const std::string& path, std::string_view name, FileData& record,
                            std::string* invalid_line = nullptr);

 private:
  std::unordered_map<std::string, SidecarReader> readers_;
};

}  // namespace prodisk
