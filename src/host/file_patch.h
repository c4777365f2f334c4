// Byte ranges written into an existing file all or nothing: the file ends up either with every
// range written or byte for byte as it was.
//
// Before the first byte changes, the old bytes of every range are kept (holes, which read as
// zeros and take no room, are only noted) and the disk space of the holes is reserved where the
// host can, so that a full disk shows before anything is written; the old bytes go into the
// file's journal (host/journal.h), which is on stable storage before the file changes. The
// ranges are then written in the order they were given, with the signals that end a process
// held back, the file is flushed and the journal removed. When a write fails, every range
// touched so far gets its old bytes back (a hole becomes a hole again); when that fails too,
// the journal stays for the next run to roll back. A run killed at any point, or a machine that
// loses power, leaves the file old or new once the journal is rolled back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "host/host_status.h"

namespace prodisk {

class FilePatch {
 public:
  struct Outcome {
    HostStatus status;   // the first failure; success when every range was written
    HostStatus restore;  // the first failure to put old bytes back; success when the file is
                         // as it was (or every range was written)
  };

  // `length` bytes from `data`, to be written at `offset`. The bytes must stay unchanged until
  // apply() returns. A range may cover bytes of an earlier one: it is written after it. `old`,
  // when given, holds the `length` bytes the file holds there now (as known_old() does).
  void add(uint64_t offset, const uint8_t* data, size_t length, const uint8_t* old = nullptr);
  // The `length` bytes at `offset` of the file as it holds them now (a copy kept when they were
  // read), so that they need not be read again; a part of a range, or several ranges. They must
  // stay unchanged until apply() returns. A range stays one write however many copies lie in it.
  void known_old(uint64_t offset, const uint8_t* old, size_t length);
  bool empty() const { return ranges_.empty(); }

  // Writes the ranges into `file`, with its journal at `journal` (none when empty: tests of
  // the patch alone).
  Outcome apply(HostFile& file, const std::string& journal) const;

 private:
  struct Range {
    uint64_t offset;
    const uint8_t* data;  // the new bytes, or the old ones in known_
    size_t length;
  };
  std::vector<Range> ranges_;
  std::vector<Range> known_;
};

}  // namespace prodisk
