/*
 * Puts the outcome of a host operation into words for messages. Zero is success and gives an empty
 * reason, the negative codes of HostStatus have fixed texts here, and other numbers are left to
 * the C library.
 */
#include "host/host_status.h"

#include <cstring>

namespace prodisk {

const char* host_op_name(HostOp op) {
  switch (op) {
    case HostOp::kOpen:
      return "open";
    case HostOp::kRead:
      return "read";
    case HostOp::kWrite:
      return "write";
    case HostOp::kReserve:
      return "reserve";
    case HostOp::kTruncate:
      return "truncate";
    case HostOp::kFlush:
      return "flush";
    case HostOp::kRename:
      return "rename";
    case HostOp::kLock:
      return "lock";
    case HostOp::kSync:
      return "sync";
    case HostOp::kRemove:
      return "remove";
  }
  // Reached only by a value outside the enumerators; callers get an empty string, not null.
  return "";
}

std::string HostStatus::reason() const {
  // Caught first because strerror(0) returns a text of its own, not an empty one.
  if (error_ == 0) return {};
  if (error_ == kEndedEarly) return "the file is shorter than expected";
  if (error_ == kChanged) return "the file changed while it was read";
  if (error_ == kReplaced) return "the file was replaced while it was rewritten";
  if (error_ == kNotLoaded) return "the file was cut short or replaced since it was loaded";
  if (error_ == kJournalDamaged) {
    return "a change did not finish, and its journal beside the file is damaged";
  }
  if (error_ == kImageTooLarge)
    return "it is larger than 1 GiB, far more than a ProDOS volume holds";
  if (error_ == kJournalNotWritable) {
    return "a change did not finish, and the file cannot be written to undo it";
  }
  if (error_ == kNotOrdinary) return "not an ordinary file";
  if (error_ == kNotAJournal) {
    return "the file beside it named as its journal is not a journal of this program";
  }
  // A new negative code needs its own test above, or it ends up here, where strerror knows no such
  // number. The text is copied into the returned string, so a later strerror call cannot alter it.
  return std::strerror(error_);
}

}  // namespace prodisk
