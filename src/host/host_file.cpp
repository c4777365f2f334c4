#include "host/host_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace prodisk {

namespace {

// Files are never waited on for more than this many identity checks: a path replaced again
// and again while every lock is taken ends in an error rather than a loop.
constexpr int kMaxLockAttempts = 1000;

}  // namespace

HostFile::HostFile(HostFile&& other) noexcept
#ifdef _WIN32
    : handle_(std::exchange(other.handle_, nullptr)),
#else
    : fd_(std::exchange(other.fd_, -1)),
#endif
      writable_(std::exchange(other.writable_, false)),
      faults_(std::exchange(other.faults_, nullptr)),
      size_at_open_(std::exchange(other.size_at_open_, 0)) {
  path_ = std::move(other.path_);
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    HostFile old(std::move(*this));
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
    writable_ = std::exchange(other.writable_, false);
    faults_ = std::exchange(other.faults_, nullptr);
    size_at_open_ = std::exchange(other.size_at_open_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

HostStatus HostFile::write_at(uint64_t offset, const uint8_t* data, size_t length) {
  HostStatus fault = injected_fault(faults_, HostOp::kWrite);
  if (fault.error() == HostFaults::kTerminate || fault.error() == HostFaults::kStop) {
    // Told to end, or stopped, from outside; the write then goes ahead whole (an end that is
    // held back comes after it).
    pause_from_outside(fault.error() == HostFaults::kStop);
    fault = HostStatus();
  }
  // A failing write gets half-way first.
  const size_t written = fault.ok() ? length : length / 2;
  if (HostStatus status = put(offset, data, written); !status.ok()) return status;
  record(faults_, HostFaults::kRecordWrite, path_, offset, written, data, written);
  if (fault.error() == HostFaults::kKill) end_process_now();
  return fault;
}

HostStatus HostFile::read_all(FileBytes& bytes) const {
  uint64_t size = 0;
  if (HostStatus status = length(size); !status.ok()) return status;
  if (size > std::numeric_limits<size_t>::max() / 2) return HostStatus(HostOp::kRead, EFBIG);
  // The read fills every byte: the buffer is not zeroed first.
  bytes.size = static_cast<size_t>(size);
  bytes.data = std::make_unique_for_overwrite<uint8_t[]>(bytes.size);
  return read_at(0, bytes.data.get(), bytes.size);
}

HostStatus HostFile::read_all(std::vector<uint8_t>& bytes) const {
  FileBytes read;
  if (HostStatus status = read_all(read); !status.ok()) return status;
  bytes.assign(read.data.get(), read.data.get() + read.size);
  return HostStatus();
}

HostStatus write_zeros(HostFile& file, uint64_t offset, uint64_t length) {
  static constexpr uint8_t kZeros[65536] = {};
  while (length > 0) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(length, sizeof kZeros));
    if (HostStatus status = file.write_at(offset, kZeros, count); !status.ok()) return status;
    offset += count;
    length -= count;
  }
  return HostStatus();
}

HostStatus open_locked(const std::string& path, HostFile::Access access, HostFile::Lock kind,
                       HostFaults* faults, HostFile& file) {
  for (int attempt = 0; attempt < kMaxLockAttempts; ++attempt) {
    HostFile candidate;
    if (HostStatus status = HostFile::open(path, access, faults, candidate); !status.ok()) {
      return status;
    }
    if (HostStatus status = candidate.lock(kind); !status.ok()) return status;
    FileIdentity held;
    FileIdentity named;
    if (HostStatus status = candidate.identity(held); !status.ok()) return status;
    if (path_identity(path, named).ok() && named == held) {
      file = std::move(candidate);
      return HostStatus();
    }
    // Replaced while we waited for the lock: the next round opens what the path names now.
  }
  return HostStatus(HostOp::kLock, EBUSY);
}

#ifdef _WIN32

namespace {

HANDLE as_handle(void* handle) {
  return static_cast<HANDLE>(handle);
}

// The C library's error number nearest to a Windows error, so that every reason reads alike.
int error_from_windows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_LOCKED:
    case ERROR_NOT_SUPPORTED:
      return ENOLCK;
    default:
      return EIO;
  }
}

HostStatus last_error(HostOp op) {
  return HostStatus(op, error_from_windows(GetLastError()));
}

OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

constexpr size_t kMaxTransfer = 1u << 30;

}  // namespace

HostFile::~HostFile() {
  if (handle_ != nullptr) CloseHandle(as_handle(handle_));
}

bool HostFile::is_open() const {
  return handle_ != nullptr;
}

HostStatus HostFile::open(const std::string& path, Access access, HostFaults* faults,
                          HostFile& file) {
  if (HostStatus fault = injected_fault(faults, HostOp::kOpen); !fault.ok()) return fault;
  DWORD desired = access == Access::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = access == Access::kCreate ? CREATE_NEW : OPEN_EXISTING;
  HANDLE handle =
      CreateFileA(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error(HostOp::kOpen);
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return HostStatus(HostOp::kOpen, EINVAL);
  }
  file = HostFile(handle, access != Access::kRead, faults);
  file.path_ = path;
  if (access == Access::kCreate) record(faults, HostFaults::kRecordCreate, path);
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) {
    file.size_at_open_ = static_cast<uint64_t>(size.QuadPart);
  }
  return HostStatus();
}

HostStatus HostFile::open_unnamed(const std::string&, HostFaults*, HostFile&) {
  return HostStatus(HostOp::kOpen, ENOTSUP);
}

HostStatus HostFile::link_as(const std::string&) {
  return HostStatus(HostOp::kOpen, ENOTSUP);
}

HostStatus HostFile::read_at(uint64_t offset, uint8_t* data, size_t length) const {
  if (HostStatus fault = injected_fault(faults_, HostOp::kRead); !fault.ok()) return fault;
  while (length > 0) {
    DWORD count = static_cast<DWORD>(std::min(length, kMaxTransfer));
    DWORD got = 0;
    OVERLAPPED position = at_offset(offset);
    if (!ReadFile(as_handle(handle_), data, count, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        return HostStatus(HostOp::kRead, HostStatus::kEndedEarly);
      return last_error(HostOp::kRead);
    }
    if (got == 0) return HostStatus(HostOp::kRead, HostStatus::kEndedEarly);
    data += got;
    offset += got;
    length -= got;
  }
  return HostStatus();
}

HostStatus HostFile::put(uint64_t offset, const uint8_t* data, size_t length) {
  while (length > 0) {
    DWORD count = static_cast<DWORD>(std::min(length, kMaxTransfer));
    DWORD put = 0;
    OVERLAPPED position = at_offset(offset);
    if (!WriteFile(as_handle(handle_), data, count, &put, &position)) {
      return last_error(HostOp::kWrite);
    }
    if (put == 0) return HostStatus(HostOp::kWrite, EIO);
    data += put;
    offset += put;
    length -= put;
  }
  return HostStatus();
}

void HostFile::pause_from_outside(bool stop) {
  if (!stop) std::raise(SIGTERM);
}

HostStatus HostFile::reserve(uint64_t, uint64_t, bool& supported) {
  supported = false;
  return injected_fault(faults_, HostOp::kReserve);
}

bool HostFile::release(uint64_t, uint64_t) {
  return false;
}

void HostFile::expect_scattered_reads() const {}

std::vector<FileExtent> HostFile::holes(uint64_t, uint64_t) const {
  return {};
}

uint64_t HostFile::next_data(uint64_t offset) const {
  return offset;
}

HostStatus HostFile::set_length(uint64_t length) {
  if (HostStatus fault = injected_fault(faults_, HostOp::kTruncate); !fault.ok()) return fault;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(as_handle(handle_), FileEndOfFileInfo, &end, sizeof end)) {
    return last_error(HostOp::kTruncate);
  }
  record(faults_, HostFaults::kRecordLength, path_, length);
  return HostStatus();
}

HostStatus HostFile::sync() {
  if (!syncs(faults_)) return HostStatus();
  if (HostStatus fault = injected_fault(faults_, HostOp::kSync); !fault.ok()) return fault;
  if (!FlushFileBuffers(as_handle(handle_))) return last_error(HostOp::kSync);
  record(faults_, HostFaults::kRecordSync, path_);
  return HostStatus();
}

HostStatus HostFile::length(uint64_t& length) const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(as_handle(handle_), &size)) return last_error(HostOp::kRead);
  length = static_cast<uint64_t>(size.QuadPart);
  return HostStatus();
}

HostStatus HostFile::identity(FileIdentity& identity) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(as_handle(handle_), &info)) return last_error(HostOp::kLock);
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return HostStatus();
}

void HostFile::copy_permissions(const HostFile&) {}
void HostFile::copy_permissions(const std::string&) {}

HostStatus HostFile::lock(Lock kind) {
  if (HostStatus fault = injected_fault(faults_, HostOp::kLock); !fault.ok()) return fault;
  OVERLAPPED whole{};
  DWORD flags = kind == Lock::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!LockFileEx(as_handle(handle_), flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    return last_error(HostOp::kLock);
  }
  return HostStatus();
}

HostStatus HostFile::try_lock(Lock kind, bool& taken) {
  taken = false;
  if (HostStatus fault = injected_fault(faults_, HostOp::kLock); !fault.ok()) return fault;
  OVERLAPPED whole{};
  DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (kind == Lock::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!LockFileEx(as_handle(handle_), flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    if (GetLastError() == ERROR_LOCK_VIOLATION) return HostStatus();
    return last_error(HostOp::kLock);
  }
  taken = true;
  return HostStatus();
}

void HostFile::unlock() {
  OVERLAPPED whole{};
  if (handle_ != nullptr) UnlockFileEx(as_handle(handle_), 0, MAXDWORD, MAXDWORD, &whole);
}

HostStatus HostFile::close() {
  if (handle_ == nullptr) return HostStatus();
  HostStatus fault = injected_fault(faults_, HostOp::kFlush);
  bool closed = CloseHandle(as_handle(handle_)) != 0;
  handle_ = nullptr;
  if (!fault.ok()) return fault;
  return closed ? HostStatus() : last_error(HostOp::kFlush);
}

HostStatus path_identity(const std::string& path, FileIdentity& identity) {
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error(HostOp::kOpen);
  BY_HANDLE_FILE_INFORMATION info{};
  bool got = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!got) return last_error(HostOp::kOpen);
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return HostStatus();
}

HostStatus sync_folder_of(const std::string&, HostFaults*) {
  // NTFS keeps its names in its own journal; a folder cannot be flushed as a file is.
  return HostStatus();
}

HeldSignals::HeldSignals() = default;
HeldSignals::~HeldSignals() = default;

#else  // POSIX

namespace {

HostStatus last_error(HostOp op) {
  return HostStatus(op, errno);
}

}  // namespace

HostFile::~HostFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool HostFile::is_open() const {
  return fd_ >= 0;
}

HostStatus HostFile::open(const std::string& path, Access access, HostFaults* faults,
                          HostFile& file) {
  if (HostStatus fault = injected_fault(faults, HostOp::kOpen); !fault.ok()) return fault;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (access) {
    case Access::kRead:
      flags |= O_RDONLY;
      break;
    case Access::kReadWrite:
      flags |= O_RDWR;
      // A block device changed by us alone: the host refuses (EBUSY) while anyone else holds it
      // open this way, a mounted file system included.
      if (struct stat named{}; ::stat(path.c_str(), &named) == 0 && S_ISBLK(named.st_mode)) {
        flags |= O_EXCL;
      }
      break;
    case Access::kCreate:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return last_error(HostOp::kOpen);
  struct stat info {};
  // A file just made is an ordinary one; an existing one must be checked.
  if (access != Access::kCreate &&
      (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)))) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return HostStatus(HostOp::kOpen, error);
  }
  file = HostFile(fd, access != Access::kRead, faults);
  file.path_ = path;
  if (access == Access::kCreate) record(faults, HostFaults::kRecordCreate, path);
  if (access != Access::kCreate && S_ISREG(info.st_mode) && info.st_size > 0) {
    file.size_at_open_ = static_cast<uint64_t>(info.st_size);
  }
  return HostStatus();
}

HostStatus HostFile::open_unnamed(const std::string& folder, HostFaults* faults, HostFile& file) {
#if defined(__linux__) && defined(O_TMPFILE)
  // The file is named through /proc/self/fd: without it, no unnamed file is made.
  if (::access("/proc/self/fd", X_OK) != 0) return HostStatus(HostOp::kOpen, ENOTSUP);
  if (HostStatus fault = injected_fault(faults, HostOp::kOpen); !fault.ok()) return fault;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A file system (or a kernel) without such files says so in one of these ways.
    const int error = errno;
    const bool unsupported = error == EOPNOTSUPP || error == EISDIR || error == EINVAL ||
                             error == ENOSYS || error == ENOTSUP;
    return HostStatus(HostOp::kOpen, unsupported ? ENOTSUP : error);
  }
  file = HostFile(fd, true, faults);
  file.path_ = folder + "/(unnamed)";
  return HostStatus();
#else
  (void)folder;
  (void)faults;
  (void)file;
  return HostStatus(HostOp::kOpen, ENOTSUP);
#endif
}

HostStatus HostFile::link_as(const std::string& path) {
#if defined(__linux__) && defined(O_TMPFILE)
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return last_error(HostOp::kOpen);
  }
  // The log of changes knows the file from here on, bytes and all.
  if (faults_ != nullptr && faults_->recording()) {
    record(faults_, HostFaults::kRecordCreate, path);
    FileBytes bytes;
    if (read_all(bytes).ok() && bytes.size > 0) {
      record(faults_, HostFaults::kRecordWrite, path, 0, bytes.size, bytes.data.get(), bytes.size);
      record(faults_, HostFaults::kRecordSync, path);
    }
  }
  path_ = path;
  return HostStatus();
#else
  (void)path;
  return HostStatus(HostOp::kOpen, ENOTSUP);
#endif
}

HostStatus HostFile::read_at(uint64_t offset, uint8_t* data, size_t length) const {
  if (HostStatus fault = injected_fault(faults_, HostOp::kRead); !fault.ok()) return fault;
  while (length > 0) {
    ssize_t got = ::pread(fd_, data, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error(HostOp::kRead);
    if (got == 0) return HostStatus(HostOp::kRead, HostStatus::kEndedEarly);
    data += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return HostStatus();
}

HostStatus HostFile::put(uint64_t offset, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t put = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return last_error(HostOp::kWrite);
    if (put == 0) return HostStatus(HostOp::kWrite, EIO);
    data += put;
    offset += static_cast<uint64_t>(put);
    length -= static_cast<size_t>(put);
  }
  return HostStatus();
}

void HostFile::pause_from_outside(bool stop) {
  // To the process, as from outside: a thread that holds the signal back would keep one raised
  // for itself.
  ::kill(::getpid(), stop ? SIGSTOP : SIGTERM);
}

HostStatus HostFile::reserve(uint64_t offset, uint64_t length, bool& supported) {
  supported = true;
  if (HostStatus fault = injected_fault(faults_, HostOp::kReserve); !fault.ok()) return fault;
#ifdef __linux__
  // fallocate, not posix_fallocate: where the file system cannot reserve, the C library would
  // write zeros instead, which takes the room without telling whether it was there.
  while (::fallocate(fd_, 0, static_cast<off_t>(offset), static_cast<off_t>(length)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
      supported = false;
      return HostStatus();
    }
    return last_error(HostOp::kReserve);
  }
  return HostStatus();
#else
  (void)offset;
  (void)length;
  supported = false;
  return HostStatus();
#endif
}

bool HostFile::release(uint64_t offset, uint64_t length) {
#if defined(__linux__) && defined(FALLOC_FL_PUNCH_HOLE)
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) != 0) {
    return false;
  }
  record(faults_, HostFaults::kRecordHole, path_, offset, length);
  return true;
#else
  (void)offset;
  (void)length;
  return false;
#endif
}

void HostFile::expect_scattered_reads() const {
#ifdef POSIX_FADV_RANDOM
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
#endif
}

std::vector<FileExtent> HostFile::holes(uint64_t offset, uint64_t length) const {
  std::vector<FileExtent> found;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  const uint64_t end = offset + length;
  uint64_t position = offset;
  while (position < end) {
    off_t data = ::lseek(fd_, static_cast<off_t>(position), SEEK_DATA);
    if (data < 0) {
      // ENXIO: no data from here to the end of the file. Anything else: the host cannot tell,
      // and what was found so far stands.
      if (errno == ENXIO) found.push_back({position, end - position});
      break;
    }
    uint64_t data_start = static_cast<uint64_t>(data);
    if (data_start > position) {
      found.push_back({position, std::min(data_start, end) - position});
    }
    if (data_start >= end) break;
    off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    if (hole < 0 || static_cast<uint64_t>(hole) <= data_start) break;
    position = static_cast<uint64_t>(hole);
  }
#else
  (void)offset;
  (void)length;
#endif
  return found;
}

uint64_t HostFile::next_data(uint64_t offset) const {
#ifdef SEEK_DATA
  off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return static_cast<uint64_t>(data);
  if (errno == ENXIO) return UINT64_MAX;
#endif
  return offset;
}

HostStatus HostFile::set_length(uint64_t length) {
  if (HostStatus fault = injected_fault(faults_, HostOp::kTruncate); !fault.ok()) return fault;
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return last_error(HostOp::kTruncate);
  }
  record(faults_, HostFaults::kRecordLength, path_, length);
  return HostStatus();
}

namespace {

// Waits until the bytes of `fd` (and its length) are on stable storage. On macOS fsync only
// hands them to the drive, F_FULLFSYNC has the drive write them.
int sync_descriptor(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
#if defined(__linux__)
  while (::fdatasync(fd) != 0) {
#else
  while (::fsync(fd) != 0) {
#endif
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

HostStatus HostFile::sync() {
  if (!syncs(faults_)) return HostStatus();
  if (HostStatus fault = injected_fault(faults_, HostOp::kSync); !fault.ok()) return fault;
  if (int error = sync_descriptor(fd_); error != 0) return HostStatus(HostOp::kSync, error);
  record(faults_, HostFaults::kRecordSync, path_);
  return HostStatus();
}

HostStatus sync_folder_of(const std::string& path, HostFaults* faults) {
  if (!syncs(faults)) return HostStatus();
  if (HostStatus fault = injected_fault(faults, HostOp::kSync); !fault.ok()) return fault;
  size_t cut = path.rfind('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error(HostOp::kSync);
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that keeps no folders of its own to flush says so.
    if (errno != EINVAL && errno != EROFS) error = errno;
    break;
  }
  ::close(fd);
  if (error != 0) return HostStatus(HostOp::kSync, error);
  record(faults, HostFaults::kRecordSyncFolder, folder);
  return HostStatus();
}

HostStatus HostFile::length(uint64_t& length) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return last_error(HostOp::kRead);
  if (S_ISBLK(info.st_mode)) {
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return last_error(HostOp::kRead);
    length = static_cast<uint64_t>(end);
  } else {
    length = static_cast<uint64_t>(info.st_size);
  }
  return HostStatus();
}

HostStatus HostFile::identity(FileIdentity& identity) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return last_error(HostOp::kLock);
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.file = static_cast<uint64_t>(info.st_ino);
  return HostStatus();
}

namespace {

void take_permissions(int fd, const struct stat& model) {
  // The owner first: changing it clears the set-user and set-group bits. A file that cannot
  // have the old owner gets the plain permission bits only.
  mode_t bits = model.st_mode & 07777;
  if (model.st_uid != ::geteuid() || model.st_gid != ::getegid()) {
    if (::fchown(fd, model.st_uid, model.st_gid) != 0) bits &= 0777;
  }
  ::fchmod(fd, bits);
}

}  // namespace

void HostFile::copy_permissions(const HostFile& model) {
  struct stat info {};
  if (fd_ >= 0 && model.fd_ >= 0 && ::fstat(model.fd_, &info) == 0) take_permissions(fd_, info);
}

void HostFile::copy_permissions(const std::string& path) {
  struct stat info {};
  if (fd_ >= 0 && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    take_permissions(fd_, info);
  }
}

HostStatus HostFile::lock(Lock kind) {
  if (HostStatus fault = injected_fault(faults_, HostOp::kLock); !fault.ok()) return fault;
  // flock, not fcntl: an fcntl lock goes as soon as any file of the process that names the same
  // file is closed, a flock lock only with this open file.
  while (::flock(fd_, kind == Lock::kExclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) return last_error(HostOp::kLock);
  }
  return HostStatus();
}

HostStatus HostFile::try_lock(Lock kind, bool& taken) {
  taken = false;
  if (HostStatus fault = injected_fault(faults_, HostOp::kLock); !fault.ok()) return fault;
  while (::flock(fd_, (kind == Lock::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return HostStatus();
    if (errno != EINTR) return last_error(HostOp::kLock);
  }
  taken = true;
  return HostStatus();
}

void HostFile::unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

HostStatus HostFile::close() {
  if (fd_ < 0) return HostStatus();
  HostStatus fault = injected_fault(faults_, HostOp::kFlush);
  // Some file systems (network ones) report a write that never reached the disk only here.
  // After EINTR the descriptor is gone all the same on the hosts this runs on.
  int closed = ::close(fd_);
  int error = errno;
  fd_ = -1;
  if (!fault.ok()) return fault;
  return closed == 0 || error == EINTR ? HostStatus() : HostStatus(HostOp::kFlush, error);
}

HostStatus path_identity(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return last_error(HostOp::kOpen);
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.file = static_cast<uint64_t>(info.st_ino);
  return HostStatus();
}

HeldSignals::HeldSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGQUIT);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGTERM);
  held_ = ::sigprocmask(SIG_BLOCK, &ending, &previous_) == 0;
}

HeldSignals::~HeldSignals() {
  if (held_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

#endif

}  // namespace prodisk
