// The outcome of one host file operation: success, or the step that failed and the host's error
// number, so that a message can name the host's own reason ("No space left on device").
#pragma once

#include <string>

namespace prodisk {

// The host operations a file goes through. Each can be made to fail on purpose (HostFaults).
enum class HostOp {
  kOpen,      // opening or creating a file
  kRead,      // reading bytes
  kWrite,     // writing bytes
  kReserve,   // reserving disk space ahead of writes
  kTruncate,  // setting a file's length
  kFlush,     // closing a written file (its last chance to report a lost write)
  kRename,    // putting a new file in place of an old one
  kLock,      // taking a lock on a file
  kSync,      // asking the host to put a file or a folder on stable storage
  kRemove,    // removing a file
};
inline constexpr int kHostOpCount = 10;

// The name of an operation as HostFaults reads it ("write", "flush").
const char* host_op_name(HostOp op);

class HostStatus {
 public:
  // An error number of our own: the file ended before the bytes asked for.
  static constexpr int kEndedEarly = -1;
  // Another one: a file read twice did not give the same bytes the second time.
  static constexpr int kChanged = -2;
  // Another one: a file rewritten under a new name was replaced by another meanwhile.
  static constexpr int kReplaced = -3;
  // Another one: the file is not what was loaded (cut short, or another file under its name).
  static constexpr int kNotLoaded = -4;
  // Another one: the journal beside a file is damaged and the file changed since it was made.
  static constexpr int kJournalDamaged = -5;
  // Another one: a journal beside a file must be rolled back, and the file cannot be written.
  static constexpr int kJournalNotWritable = -6;
  // Another one: an image file larger than any volume this program reads.
  static constexpr int kImageTooLarge = -7;
  // Another one: a path that names a pipe, a device or a socket, where a file was to be read.
  static constexpr int kNotOrdinary = -8;
  // Another one: beside a file, a file of its journal's name that is none of ours.
  static constexpr int kNotAJournal = -9;

  // Success.
  HostStatus() = default;
  HostStatus(HostOp op, int error) : op_(op), error_(error) {}

  bool ok() const { return error_ == 0; }
  HostOp operation() const { return op_; }
  int error() const { return error_; }
  // The host's text for the error ("No space left on device"); empty on success.
  std::string reason() const;

 private:
  HostOp op_ = HostOp::kOpen;
  int error_ = 0;
};

}  // namespace prodisk
