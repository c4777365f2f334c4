// The rollback journal of a file changed in place. Before the first byte of the file changes,
// the old bytes of every range about to be written (holes only noted) and the file's length go
// into a file of their own beside it, `<file>-journal`, flushed to stable storage with the name
// of the folder that holds it; then the file is written and flushed, and the journal removed:
// the removal is the moment the change is made. A run killed, or a machine that lost power,
// before that moment leaves the journal beside the file (a hot journal: nobody holds the file's
// lock), and the next run that locks the file puts the old bytes back before it reads a byte.
//
// The journal: a header (a magic, the file's length, how many records follow, their length,
// a checksum), then the records (an offset, a length, data or hole, a checksum over all of it,
// the old bytes of data). It is written in one write; one that is incomplete or damaged was cut
// before the file changed, which the records it has are checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_faults.h"
#include "host/host_file.h"
#include "host/host_status.h"

namespace prodisk {

// The journal of the file that `path` names, beside the file itself where a symbolic link leads.
std::string journal_path(const std::string& path);

// The bytes of a journal, made ready before the file changes: the old bytes of each data
// record are read straight into their place.
class JournalBytes {
 public:
  JournalBytes();
  // A record of `length` old bytes at `offset`: where they go in bytes().
  size_t add_data(uint64_t offset, uint64_t length);
  // A record of a hole (zeros that take no room) at `offset`.
  void add_hole(uint64_t offset, uint64_t length);
  // Makes room for every record added; false when memory runs out.
  bool allocate();
  uint8_t* data() { return bytes_.data(); }
  // Fills in the header and the checksums, for a file of `file_length` bytes.
  void seal(uint64_t file_length);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  struct Record {
    uint64_t offset;
    uint64_t length;
    bool hole;
    size_t at;  // where the record starts in bytes_
  };
  std::vector<Record> records_;
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// What an open found beside the file.
enum class JournalFound {
  kNone,        // no journal
  kRolledBack,  // a whole journal: the file has its old bytes and length again
  kDiscarded,   // a journal cut before the file changed: removed, the file left as it was
};

// Puts back what the journal at `journal` holds into `file`, opened for writing and held under
// the exclusive lock; a journal that is incomplete or damaged is removed when the file holds
// the old bytes of every record it has whole, else refused (HostStatus::kJournalDamaged) and
// nothing changes. A file there that is not a journal at all (not our magic, nor a start of
// it, nor the zeros a power cut leaves) is left alone and refused (HostStatus::kNotAJournal). The
// file is flushed before the journal goes.
HostStatus roll_back_journal(const std::string& journal, HostFile& file, HostFaults* faults,
                             JournalFound& found);

// Removes the journal of `path` when it is one (or what a cut left of one): for a file that is
// gone, whose journal must not be rolled back over a new file of its name. A file of that name
// that is not a journal stays, and is said (HostStatus::kNotAJournal).
HostStatus remove_orphan_journal(const std::string& path, HostFaults* faults);

// Opens the file at `path` as open_locked does, having first rolled back a journal beside it
// (for a shared lock, under an exclusive one taken for that moment, which needs the file
// writable: else the open fails with HostStatus::kJournalNotWritable).
HostStatus open_journalled(const std::string& path, HostFile::Access access, HostFile::Lock kind,
                           HostFaults* faults, HostFile& file, JournalFound& found);

}  // namespace prodisk
