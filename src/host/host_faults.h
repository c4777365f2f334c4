// Host failures made on purpose, so that tests can see what every command does when the host
// fails at a given step. The driver builds one object from the PRODISK_FAULT variable and hands
// it to everything that touches host files; without the variable nothing ever fails on purpose.
//
//   PRODISK_FAULT="write:3:ENOSPC"          the third write fails with ENOSPC
//   PRODISK_FAULT="write:2+:EIO,flush:1:EIO" every write from the second on, and the first flush
//
// Operations: open, read, write, reserve, truncate, flush, rename, lock (host_op_name). Errors: a
// name (ENOSPC, EIO, EDQUOT, EFBIG, EACCES, EPERM, EROFS, EXDEV, ENOLCK, ENOENT, EBUSY, ENOTSUP)
// or a positive number; KILL on a write gets the write half-way and then kills the process, as a
// power cut or "kill -9" would; TERM on a write sends the process SIGTERM, as "kill" from outside
// would, and then makes the write whole (the signal ends the process at once unless it is held
// back, see HeldSignals); STOP on a write stops the process (SIGSTOP) until it is continued, and
// then makes the write whole, so that a test can change files while a command is half-way.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "host/host_status.h"

namespace prodisk {

class HostFaults {
 public:
  static constexpr const char* kVariable = "PRODISK_FAULT";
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
  HostStatus fail(HostOp op) {
    int error = next(op);
    return error != 0 ? HostStatus(op, error) : HostStatus();
  }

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
};

// The error of `op` that `faults` asks for; success when there is no fault object. Counts the call.
inline HostStatus injected_fault(HostFaults* faults, HostOp op) {
  return faults != nullptr ? faults->fail(op) : HostStatus();
}

}  // namespace prodisk
