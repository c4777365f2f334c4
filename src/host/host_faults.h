// How the run treats host files: the failures that tests make on purpose, whether changes are
// flushed to stable storage, and (for tests) a log of every change. The driver builds one object
// from the PRODISK_FAULT variable and its options and hands it to everything that touches host
// files; without the variable nothing ever fails on purpose.
//
//   PRODISK_FAULT="write:3:ENOSPC"          the third write fails with ENOSPC
//   PRODISK_FAULT="write:2+:EIO,flush:1:EIO" every write from the second on, and the first flush
//   PRODISK_FAULT="sync:2:KILL"             the process is killed instead of its second sync
//
// Operations: open, read, write, reserve, truncate, flush (closing a written file), rename, lock,
// sync (asking for stable storage), remove (host_op_name). Errors: a name (ENOSPC, EIO, EDQUOT,
// EFBIG, EACCES, EPERM, EROFS, EXDEV, ENOLCK, ENOENT, EBUSY, ENOTSUP) or a positive number; KILL
// on a write gets the write half-way and then kills the process, as a power cut or "kill -9"
// would, and on any other operation kills it before the operation; TERM on a write sends the
// process SIGTERM, as "kill" from outside would, and then makes the write whole (the signal ends
// the process at once unless it is held back, see HeldSignals); STOP on a write stops the
// process (SIGSTOP) until it is continued, and then makes the write whole, so that a test can
// change files while a command is half-way.
//
// PRODISK_RECORD=LOG (tests only) appends to the file LOG one entry for every write, length
// change, hole punched, file made, removed or renamed, and sync of a file or a folder, in the
// order the host was asked, so that a test can replay what a machine that lost power kept.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_status.h"

namespace prodisk {

class HostFaults {
 public:
  static constexpr const char* kVariable = "PRODISK_FAULT";
  static constexpr const char* kRecordVariable = "PRODISK_RECORD";
  // The "error" of a write that ends the process half-way.
  static constexpr int kKill = -9;
  // The "error" of a write that first sends the process the signal to terminate.
  static constexpr int kTerminate = -15;
  // The "error" of a write that first stops the process until it is continued.
  static constexpr int kStop = -19;

  // Nothing fails.
  HostFaults() = default;
  // The rules of `text`; none when the text is not understood. An empty text has no rules.
  static std::optional<HostFaults> parse(std::string_view text);

  // Counts one call of `op`: the error number it is to fail with, or 0 when it goes ahead.
  int next(HostOp op);
  // A failed status for the call when a rule says so, else success. Counts the call.
  // A KILL on any operation but a write ends the process here.
  HostStatus fail(HostOp op);

  // Whether written files are flushed to stable storage at the points that make a change
  // survive a power cut (on unless the run asked for speed over that promise).
  bool syncs() const { return syncs_; }
  void set_syncs(bool syncs) { syncs_ = syncs; }

  // True the first time the run asks about `folder` (where it looks for files a killed run left).
  bool first_visit(const std::string& folder) { return visited_.insert(folder).second; }

  // The log of changes (tests only); none when `path` is empty.
  void record_to(std::string path) { record_path_ = std::move(path); }
  bool recording() const { return !record_path_.empty(); }
  // Appends one entry: what was done (kRecord*), to which file, two numbers, the bytes written
  // and, for a rename, the new name.
  void record(char what, const std::string& path, uint64_t first = 0, uint64_t second = 0,
              const uint8_t* data = nullptr, size_t length = 0,
              const std::string& other = {}) const;
  static constexpr char kRecordWrite = 'W';   // offset, length, bytes
  static constexpr char kRecordLength = 'T';  // new length
  static constexpr char kRecordHole = 'P';    // offset, length
  static constexpr char kRecordCreate = 'C';
  static constexpr char kRecordRemove = 'R';
  static constexpr char kRecordRename = 'M';  // to `other`
  static constexpr char kRecordSync = 'S';
  static constexpr char kRecordSyncFolder = 'D';

 private:
  struct Rule {
    HostOp op;
    int first;       // the call that fails, counted from 1
    bool and_later;  // every later call fails too
    int error;
  };
  // A count that threads reading and writing files at once add to (in the order the host runs
  // them); copied with the rules.
  struct Count {
    std::atomic<int> calls = 0;
    Count() = default;
    Count(const Count& other) : calls(other.calls.load()) {}
    Count& operator=(const Count& other) {
      calls = other.calls.load();
      return *this;
    }
  };
  std::vector<Rule> rules_;
  std::array<Count, kHostOpCount> counts_{};
  bool syncs_ = true;
  std::string record_path_;
  std::set<std::string> visited_;
};

// Ends the process at once, as SIGKILL does.
[[noreturn]] void end_process_now();

// The error of `op` that `faults` asks for; success when there is no fault object. Counts the call.
inline HostStatus injected_fault(HostFaults* faults, HostOp op) {
  return faults != nullptr ? faults->fail(op) : HostStatus();
}

inline bool syncs(const HostFaults* faults) {
  return faults == nullptr || faults->syncs();
}

inline void record(const HostFaults* faults, char what, const std::string& path, uint64_t first = 0,
                   uint64_t second = 0, const uint8_t* data = nullptr, size_t length = 0,
                   const std::string& other = {}) {
  if (faults != nullptr && faults->recording()) {
    faults->record(what, path, first, second, data, length, other);
  }
}

}  // namespace prodisk
