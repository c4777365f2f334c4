// Host files opened, read, written, locked and closed with every result checked: each operation
// gives a HostStatus that names the step and the host's reason when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_faults.h"
#include "host/host_status.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace prodisk {

// A run of bytes of a file.
struct FileExtent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// What tells two names of one file apart from names of two files.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Bytes read from a host file, in memory that nothing zeroed before the read filled it.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

class HostFile {
 public:
  enum class Access {
    kRead,       // an existing file, for reading
    kReadWrite,  // an existing file, for reading and writing
    kCreate,     // a new file; fails when the path names anything already
  };
  enum class Lock { kShared, kExclusive };

  HostFile() = default;
  ~HostFile();
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Opens `path`. An existing file must be an ordinary file or a block device (a folder gives
  // EISDIR, a FIFO is never waited on); a new file gets the permissions the host gives new files.
  static HostStatus open(const std::string& path, Access access, HostFaults* faults,
                         HostFile& file);

  // A new file with no name yet in `folder` (O_TMPFILE), which link_as() names once it is
  // complete: a run killed before that leaves nothing behind. ENOTSUP where the host or the
  // file system has no such files; the host's reason when it refuses to make one.
  static HostStatus open_unnamed(const std::string& folder, HostFaults* faults, HostFile& file);
  // Gives a file made by open_unnamed the name `path`; EEXIST when the name is taken.
  HostStatus link_as(const std::string& path);

  bool is_open() const;
  bool writable() const { return writable_; }
  HostFaults* faults() const { return faults_; }

  // Exactly `length` bytes from `offset`; a file that ends first gives HostStatus::kEndedEarly.
  HostStatus read_at(uint64_t offset, uint8_t* data, size_t length) const;
  // The whole file as it is now.
  HostStatus read_all(FileBytes& bytes) const;
  HostStatus read_all(std::vector<uint8_t>& bytes) const;
  // Every byte, whatever number of host writes it takes.
  HostStatus write_at(uint64_t offset, const uint8_t* data, size_t length);
  // Has the host set aside the disk space of the range, so that writing it cannot run out of
  // room. `supported` is false (with success) where the host has no such request.
  HostStatus reserve(uint64_t offset, uint64_t length, bool& supported);
  // Gives the disk space of the range back: it reads as zeros and takes no room. False where
  // the host cannot.
  bool release(uint64_t offset, uint64_t length);
  // Tells the host that the file is read here and there, not from start to end: it then reads
  // only what is asked for, not ahead of it (reading ahead into a sparse image's holes fills
  // the host's cache with pages of zeros nobody reads). Only a hint.
  void expect_scattered_reads() const;
  // The parts of the range that the host keeps as holes (they read as zeros and take no room),
  // in order. Where the host cannot tell, none.
  std::vector<FileExtent> holes(uint64_t offset, uint64_t length) const;
  // Where the first byte of data at or after `offset` lies: the end of a hole that starts
  // there. `offset` itself where the host cannot tell; UINT64_MAX when only a hole follows.
  uint64_t next_data(uint64_t offset) const;
  HostStatus set_length(uint64_t length);
  // Asks the host to put the bytes and the length of the file on stable storage, and waits
  // until it has; nothing is asked when the run does not sync (HostFaults::syncs).
  HostStatus sync();
  // The length of an ordinary file when it was opened (0 for a new one, or where the host did
  // not say), known without asking the host again; length() gives it as it is now.
  uint64_t size_at_open() const { return size_at_open_; }
  HostStatus length(uint64_t& length) const;
  HostStatus identity(FileIdentity& identity) const;
  // Gives this file the permission bits and, where the host allows, the owner of `model`, or of
  // the ordinary file at `path` (links are not followed; anything else gives nothing). Where
  // that cannot be done the file keeps what the host gave it.
  void copy_permissions(const HostFile& model);
  void copy_permissions(const std::string& path);
  // Waits until the lock is held. An exclusive lock keeps every other lock off the file, a
  // shared one keeps exclusive locks off. Released when the file is closed.
  HostStatus lock(Lock kind);
  // Takes the lock when no other holder keeps it from being taken, without waiting: `taken`
  // says whether it was.
  HostStatus try_lock(Lock kind, bool& taken);
  // Lets the lock go before the file is closed.
  void unlock();
  // Closes the file; success means the host took every byte written.
  HostStatus close();

 private:
#ifdef _WIN32
  HostFile(void* handle, bool writable, HostFaults* faults)
      : handle_(handle), writable_(writable), faults_(faults) {}
#else
  HostFile(int fd, bool writable, HostFaults* faults)
      : fd_(fd), writable_(writable), faults_(faults) {}
#endif
  // The path it was opened by, for the log of changes that tests ask for.
  std::string path_;
  // Writes every byte; no fault is made here.
  HostStatus put(uint64_t offset, const uint8_t* data, size_t length);
  // Sends the process SIGTERM, or with `stop` stops it until it is continued (not on Windows).
  static void pause_from_outside(bool stop);

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool writable_ = false;
  HostFaults* faults_ = nullptr;
  uint64_t size_at_open_ = 0;
};

// Opens `path` and takes a lock on it, waiting for other holders. When the path names another
// file once the lock is held (it was replaced meanwhile), starts again with that one, so that
// the file held is the one the path names.
HostStatus open_locked(const std::string& path, HostFile::Access access, HostFile::Lock kind,
                       HostFaults* faults, HostFile& file);

// The identity of the file that `path` names now (links followed).
HostStatus path_identity(const std::string& path, FileIdentity& identity);

// Writes `length` zeros at `offset`.
HostStatus write_zeros(HostFile& file, uint64_t offset, uint64_t length);

// Asks the host to put the names in the folder that holds `path` (files made, removed or
// renamed there) on stable storage; nothing is asked when the run does not sync.
HostStatus sync_folder_of(const std::string& path, HostFaults* faults);

// Keeps the signals that end a process from outside (interrupt, quit, hang-up, terminate) from
// arriving while it lives: one sent meanwhile arrives, and takes effect, once it goes. Used
// around writes that must not stop half-way.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
#ifndef _WIN32
  sigset_t previous_{};
  bool held_ = false;
#endif
};

}  // namespace prodisk
