#include "host/journal.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "host/new_file.h"

namespace prodisk {

namespace {

constexpr char kMagic[16] = "prodisk journal";
constexpr size_t kHeaderSize = 48;
constexpr size_t kRecordHeaderSize = 24;
constexpr uint32_t kData = 1;
constexpr uint32_t kHole = 2;

void put64(uint8_t* at, uint64_t value) {
  for (int k = 0; k < 8; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}
void put32(uint8_t* at, uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}
uint64_t get64(const uint8_t* at) {
  uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = value << 8 | at[k];
  return value;
}
uint32_t get32(const uint8_t* at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | at[k];
  return value;
}

uint32_t checksum(const uint8_t* data, size_t length, uint32_t crc = 0) {
  // zlib takes lengths as uInt: a long record is summed in parts.
  while (length > 0) {
    const uInt part = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = static_cast<uint32_t>(::crc32(crc, data, part));
    data += part;
    length -= part;
  }
  return crc;
}

// A record as read back from a journal.
struct Entry {
  uint64_t offset;
  uint64_t length;
  bool hole;
  const uint8_t* old;  // data: the old bytes, inside the journal's bytes
};

// What a journal holds: its records that are whole, in order, up to the first that is not.
struct Parsed {
  bool header = false;  // the header is whole
  bool whole = false;   // and every record it counts is whole too
  uint64_t file_length = 0;
  std::vector<Entry> entries;
};

// Whether the bytes may be a journal of ours or what is left of one: they start with the magic,
// or with as much of it as there is, or with the zeros of a file whose first bytes never
// reached the disk before the power went.
bool may_be_journal(const uint8_t* bytes, size_t size) {
  const size_t start = std::min(size, sizeof kMagic);
  return std::memcmp(bytes, kMagic, start) == 0 ||
         std::all_of(bytes, bytes + start, [](uint8_t b) { return b == 0; });
}

Parsed parse_journal(const uint8_t* bytes, size_t size) {
  Parsed parsed;
  uint64_t count = UINT64_MAX;
  uint64_t body = UINT64_MAX;
  if (size >= kHeaderSize && std::memcmp(bytes, kMagic, sizeof kMagic) == 0 &&
      checksum(bytes, 40) == get32(bytes + 40)) {
    parsed.header = true;
    parsed.file_length = get64(bytes + 16);
    count = get64(bytes + 24);
    body = get64(bytes + 32);
  }
  // Records are read on even when the header is not whole: those that are get checked against
  // the file, to tell whether it changed.
  size_t at = kHeaderSize;
  while (parsed.entries.size() < count && size >= kRecordHeaderSize &&
         at <= size - kRecordHeaderSize) {
    const uint8_t* record = bytes + at;
    const uint64_t offset = get64(record);
    const uint64_t length = get64(record + 8);
    const uint32_t kind = get32(record + 16);
    if (kind != kData && kind != kHole) break;
    const uint64_t stored = kind == kData ? length : 0;
    if (stored > size - at - kRecordHeaderSize || offset > UINT64_MAX - length) break;
    uint32_t crc = checksum(record, 20);
    crc = checksum(record + kRecordHeaderSize, static_cast<size_t>(stored), crc);
    if (crc != get32(record + 20)) break;
    parsed.entries.push_back(Entry{offset, length, kind == kHole, record + kRecordHeaderSize});
    at += kRecordHeaderSize + static_cast<size_t>(stored);
  }
  parsed.whole = parsed.header && parsed.entries.size() == count && at - kHeaderSize == body;
  return parsed;
}

// Whether the file holds the old bytes of every record (zeros for a hole).
HostStatus holds_old_bytes(const HostFile& file, const Parsed& parsed, bool& holds) {
  holds = true;
  uint64_t length = 0;
  if (HostStatus status = file.length(length); !status.ok()) return status;
  if (parsed.header && length != parsed.file_length) {
    holds = false;
    return HostStatus();
  }
  std::vector<uint8_t> now;
  for (const Entry& entry : parsed.entries) {
    // Past the end, the file holds nothing: it changed only if it has grown there.
    if (entry.offset >= length) continue;
    const uint64_t inside = std::min(entry.length, length - entry.offset);
    try {
      now.resize(static_cast<size_t>(inside));
    } catch (const std::bad_alloc&) {
      return HostStatus(HostOp::kRead, ENOMEM);
    }
    if (HostStatus status = file.read_at(entry.offset, now.data(), now.size()); !status.ok()) {
      return status;
    }
    const bool same = entry.hole
                          ? std::all_of(now.begin(), now.end(), [](uint8_t b) { return b == 0; })
                          : std::equal(now.begin(), now.end(), entry.old);
    if (!same) {
      holds = false;
      return HostStatus();
    }
  }
  return HostStatus();
}

// Takes the journal away once the file no longer needs it; the folder's names are flushed so
// that it stays away after a power cut (a failure there leaves a journal that holds what the
// file holds, which rolls back to the same bytes).
HostStatus remove_journal(const std::string& journal, HostFaults* faults) {
  if (HostStatus status = remove_host_file(journal, faults); !status.ok()) return status;
  sync_folder_of(journal, faults);
  return HostStatus();
}

}  // namespace

std::string journal_path(const std::string& path) {
  return file_behind_links(path) + "-journal";
}

JournalBytes::JournalBytes() : size_(kHeaderSize) {}

size_t JournalBytes::add_data(uint64_t offset, uint64_t length) {
  records_.push_back(Record{offset, length, false, size_});
  size_ += kRecordHeaderSize + static_cast<size_t>(length);
  return size_ - static_cast<size_t>(length);
}

void JournalBytes::add_hole(uint64_t offset, uint64_t length) {
  records_.push_back(Record{offset, length, true, size_});
  size_ += kRecordHeaderSize;
}

bool JournalBytes::allocate() {
  try {
    bytes_.resize(size_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void JournalBytes::seal(uint64_t file_length) {
  for (const Record& record : records_) {
    uint8_t* at = bytes_.data() + record.at;
    put64(at, record.offset);
    put64(at + 8, record.length);
    put32(at + 16, record.hole ? kHole : kData);
    uint32_t crc = checksum(at, 20);
    if (!record.hole)
      crc = checksum(at + kRecordHeaderSize, static_cast<size_t>(record.length), crc);
    put32(at + 20, crc);
  }
  uint8_t* header = bytes_.data();
  std::memcpy(header, kMagic, sizeof kMagic);
  put64(header + 16, file_length);
  put64(header + 24, records_.size());
  put64(header + 32, size_ - kHeaderSize);
  put32(header + 40, checksum(header, 40));
  put32(header + 44, 0);
}

HostStatus roll_back_journal(const std::string& journal, HostFile& file, HostFaults* faults,
                             JournalFound& found) {
  HostFile opened;
  if (HostStatus status = HostFile::open(journal, HostFile::Access::kRead, faults, opened);
      !status.ok()) {
    if (status.error() == ENOENT) return HostStatus();  // gone meanwhile: nothing to do
    return status;
  }
  FileBytes bytes;
  if (HostStatus status = opened.read_all(bytes); !status.ok()) return status;
  opened = HostFile();
  if (!may_be_journal(bytes.data.get(), bytes.size)) {
    return HostStatus(HostOp::kOpen, HostStatus::kNotAJournal);
  }
  const Parsed parsed = parse_journal(bytes.data.get(), bytes.size);

  if (!parsed.whole) {
    // Cut while it was written, so before the file changed: the file must still hold what the
    // journal kept of it, else it was changed by a run whose journal is now damaged.
    bool holds = false;
    if (HostStatus status = holds_old_bytes(file, parsed, holds); !status.ok()) return status;
    if (!holds) return HostStatus(HostOp::kOpen, HostStatus::kJournalDamaged);
    if (HostStatus status = remove_journal(journal, faults); !status.ok()) return status;
    found = JournalFound::kDiscarded;
    return HostStatus();
  }

  // The old bytes go back in the order they were kept; a kill meanwhile leaves the journal,
  // and the next run does it all again.
  HeldSignals held;
  for (const Entry& entry : parsed.entries) {
    if (entry.offset >= parsed.file_length) continue;  // cut off below
    HostStatus status;
    if (!entry.hole) {
      status = file.write_at(entry.offset, entry.old, static_cast<size_t>(entry.length));
    } else if (!file.release(entry.offset, entry.length)) {
      status = write_zeros(file, entry.offset, entry.length);
    }
    if (!status.ok()) return status;
  }
  uint64_t length = 0;
  if (HostStatus status = file.length(length); !status.ok()) return status;
  if (length != parsed.file_length) {
    if (HostStatus status = file.set_length(parsed.file_length); !status.ok()) return status;
  }
  if (HostStatus status = file.sync(); !status.ok()) return status;
  if (HostStatus status = remove_journal(journal, faults); !status.ok()) return status;
  found = JournalFound::kRolledBack;
  return HostStatus();
}

HostStatus remove_orphan_journal(const std::string& path, HostFaults* faults) {
  const std::string journal = journal_path(path);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(journal, error)))
    return HostStatus();
  HostFile opened;
  if (HostStatus status = HostFile::open(journal, HostFile::Access::kRead, faults, opened);
      !status.ok()) {
    return status.error() == ENOENT ? HostStatus() : status;
  }
  uint8_t start[sizeof kMagic] = {};
  uint64_t length = 0;
  if (HostStatus status = opened.length(length); !status.ok()) return status;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(length, sizeof start));
  if (HostStatus status = opened.read_at(0, start, count); !status.ok()) return status;
  opened = HostFile();
  if (!may_be_journal(start, count)) return HostStatus(HostOp::kOpen, HostStatus::kNotAJournal);
  HostStatus status = remove_host_file(journal, faults);
  return status.error() == ENOENT ? HostStatus() : status;
}

HostStatus open_journalled(const std::string& path, HostFile::Access access, HostFile::Lock kind,
                           HostFaults* faults, HostFile& file, JournalFound& found) {
  found = JournalFound::kNone;
  const std::string journal = journal_path(path);
  // At most two rounds: a journal that a rollback under a lock of its own has dealt with is
  // not looked for again.
  for (int round = 0;; ++round) {
    if (HostStatus status = open_locked(path, access, kind, faults, file); !status.ok()) {
      return status;
    }
    std::error_code error;
    if (round > 0 || !std::filesystem::exists(std::filesystem::symlink_status(journal, error))) {
      return HostStatus();
    }
    if (kind == HostFile::Lock::kExclusive && file.writable()) {
      return roll_back_journal(journal, file, faults, found);
    }
    // Put back under the only lock, by a file opened for writing, then opened as asked.
    file = HostFile();
    HostFile writer;
    if (HostStatus status = open_locked(path, HostFile::Access::kReadWrite,
                                        HostFile::Lock::kExclusive, faults, writer);
        !status.ok()) {
      const int reason = status.error();
      if (status.operation() == HostOp::kOpen &&
          (reason == EACCES || reason == EPERM || reason == EROFS)) {
        return HostStatus(HostOp::kOpen, HostStatus::kJournalNotWritable);
      }
      return status;
    }
    if (HostStatus status = roll_back_journal(journal, writer, faults, found); !status.ok()) {
      return status;
    }
  }
}

}  // namespace prodisk
