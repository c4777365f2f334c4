#include "host/host.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "host/new_file.h"

namespace prodisk {

namespace {

// Longest folder chain create_host_folder builds: the host's longest path.
#ifdef PATH_MAX
constexpr size_t kMaxFolderPath = PATH_MAX;
#else
constexpr size_t kMaxFolderPath = 4096;
#endif

#ifdef _WIN32
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
#endif

// Reads the whole file. With `accept_short` a short count is kept (text mode translates line
// ends); without it a short read fails. What failed, with the host's reason.
HostStatus read_whole(const std::string& path, const char* mode, bool accept_short,
                      std::vector<uint8_t>& buffer) {
  buffer.clear();
#ifdef _WIN32
  // Only ordinary files: opening a FIFO would block and a folder has no contents to read.
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return HostStatus(HostOp::kOpen, ENOENT);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostStatus(HostOp::kOpen, EISDIR);
  FilePtr file(std::fopen(path.c_str(), mode));
  if (!file) return HostStatus(HostOp::kOpen, errno);
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return HostStatus(HostOp::kRead, errno);
  long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return HostStatus(HostOp::kRead, errno);
  try {
    buffer.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return HostStatus(HostOp::kRead, ENOMEM);
  }
  size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get());
  if (count != buffer.size()) {
    if (std::ferror(file.get())) return HostStatus(HostOp::kRead, EIO);
    if (!accept_short) return HostStatus(HostOp::kRead, HostStatus::kEndedEarly);
    buffer.resize(count);
  }
  return HostStatus();
#else
  // Text and binary modes read alike here. Only ordinary files: opening a FIFO without
  // O_NONBLOCK would block, and a folder has no contents to read.
  (void)mode;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return HostStatus(HostOp::kOpen, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return HostStatus(HostOp::kOpen, errno);
  if (S_ISDIR(info.st_mode)) return HostStatus(HostOp::kOpen, EISDIR);
  if (!S_ISREG(info.st_mode) || info.st_size < 0) {
    return HostStatus(HostOp::kOpen, HostStatus::kNotOrdinary);
  }
  try {
    buffer.resize(static_cast<size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return HostStatus(HostOp::kRead, ENOMEM);
  }
  size_t count = 0;
  while (count < buffer.size()) {
    ssize_t got = ::read(fd, buffer.data() + count, buffer.size() - count);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return HostStatus(HostOp::kRead, errno);
    if (got == 0) break;
    count += static_cast<size_t>(got);
  }
  if (count != buffer.size()) {
    if (!accept_short) return HostStatus(HostOp::kRead, HostStatus::kEndedEarly);
    buffer.resize(count);
  }
  return HostStatus();
#endif
}

std::optional<std::vector<uint8_t>> read_whole(const std::string& path, const char* mode,
                                               bool accept_short) {
  std::vector<uint8_t> buffer;
  if (!read_whole(path, mode, accept_short, buffer).ok()) return std::nullopt;
  return buffer;
}

// The old status codes of the whole-file writers: 1 when the file could not be made or put in
// place, 2 when its bytes did not all reach it.
int write_status_code(const HostStatus& status) {
  if (status.ok()) return 0;
  switch (status.operation()) {
    case HostOp::kOpen:
    case HostOp::kRename:
    case HostOp::kLock:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

std::string host_guard_name(std::string name) {
#ifdef _WIN32
  for (char& c : name) {
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  }
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = false;
  for (std::string_view d : kDevices) device = device || stem == d;
  if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
      stem[3] >= '1' && stem[3] <= '9') {
    device = true;
  }
  if (device) name.insert(name.begin(), '_');
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) name += '_';
#endif
  return name;
}

std::optional<std::vector<uint8_t>> read_host_file(const std::string& path) {
  return read_whole(path, "rb", false);
}

HostStatus read_host_file(const std::string& path, std::vector<uint8_t>& bytes) {
  return read_whole(path, "rb", false, bytes);
}

std::optional<std::vector<uint8_t>> read_host_text_file(const std::string& path) {
  return read_whole(path, "r", true);
}

int write_host_file(const std::string& path, const uint8_t* data, size_t length) {
  return write_status_code(store_host_file(path, data, length, false, nullptr));
}

int write_host_text_file(const std::string& path, const uint8_t* data, size_t length) {
  return write_status_code(store_host_file(path, data, length, true, nullptr));
}

void delete_host_file(const std::string& path) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
    SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  }
  DeleteFileA(path.c_str());
#else
  // unlink, not remove: an empty folder of the same name must survive.
  ::unlink(path.c_str());
#endif
}

bool host_folder_exists(const std::string& path) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

bool open_closed_standard_streams() {
#ifndef _WIN32
  // In order: the host gives the lowest free number, which is then the stream's own.
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // Kept open for the rest of the run: it is the stream.
    int opened = ::open("/dev/null", O_RDONLY);
    if (opened == stream) continue;
    if (opened != -1) ::close(opened);
    return false;
  }
#endif
  return true;
}

HostStatus create_host_folders(const std::string& path) {
  // A rooted path keeps its root: the leading separators (and on Windows a drive such as "C:"
  // simply becomes the first piece, which always exists).
  size_t start = 0;
  while (start < path.size() && is_host_separator(path[start])) ++start;
  std::string prefix = path.substr(0, start);
  HostStatus result;
  size_t position = start;
  while (position < path.size()) {
    size_t end = position;
    while (end < path.size() && !is_host_separator(path[end])) ++end;
    if (end > position) {
      if (prefix.size() + (end - position) > kMaxFolderPath) {
        return HostStatus(HostOp::kOpen, ENAMETOOLONG);
      }
      prefix.append(path, position, end - position);
      if (!host_folder_exists(prefix)) {
#ifdef _WIN32
        int made = _mkdir(prefix.c_str());
#else
        int made = ::mkdir(prefix.c_str(), 0777);
#endif
        const int reason = errno;
        // Someone else creating it at the same moment is as good as our own creation.
        result = made == 0 || host_folder_exists(prefix) ? HostStatus()
                                                         : HostStatus(HostOp::kOpen, reason);
      }
      prefix.push_back(kHostSeparator);
    }
    position = end + 1;
  }
  return result;
}

int create_host_folder(const std::string& path) {
  return create_host_folders(path).ok() ? 0 : -1;
}

#ifdef _WIN32

namespace {

// Host seconds since 1970 and the 100-nanosecond ticks since 1601 that Windows counts in.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

std::time_t seconds_of(const FILETIME& file_time) {
  const int64_t ticks =
      (static_cast<int64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
  return static_cast<std::time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
}

FILETIME file_time_of(std::time_t seconds) {
  const uint64_t ticks =
      static_cast<uint64_t>(static_cast<int64_t>(seconds) + kSecondsFrom1601To1970) *
      kTicksPerSecond;
  FILETIME file_time{};
  file_time.dwLowDateTime = static_cast<DWORD>(ticks);
  file_time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return file_time;
}

HANDLE open_for_times(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool get_host_file_times(const std::string& path, std::time_t& birth, std::time_t& modification) {
  HANDLE handle = open_for_times(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME creation{};
  FILETIME access{};
  FILETIME write{};
  BOOL got = GetFileTime(handle, &creation, &access, &write);
  CloseHandle(handle);
  if (!got) return false;
  birth = seconds_of(creation);
  modification = seconds_of(write);
  return true;
}

void set_host_file_times(const std::string& path, std::optional<std::time_t> birth,
                         std::optional<std::time_t> modification) {
  HANDLE handle = open_for_times(path);
  if (handle == INVALID_HANDLE_VALUE) return;
  FILETIME creation = birth ? file_time_of(*birth) : FILETIME{};
  FILETIME write = modification ? file_time_of(*modification) : FILETIME{};
  SetFileTime(handle, birth ? &creation : nullptr, nullptr, modification ? &write : nullptr);
  CloseHandle(handle);
}

#else

bool get_host_file_times(const std::string& path, std::time_t& birth, std::time_t& modification) {
#ifdef STATX_BTIME
  struct statx extended {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &extended) == 0) {
    modification = static_cast<time_t>(extended.stx_mtime.tv_sec);
    birth = (extended.stx_mask & STATX_BTIME) != 0 ? static_cast<time_t>(extended.stx_btime.tv_sec)
                                                   : modification;
    return true;
  }
#endif
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  modification = info.st_mtime;
#ifdef __APPLE__
  // APFS and HFS+ keep the birth time in every stat; a file system without one reports 0.
  birth = info.st_birthtimespec.tv_sec > 0 ? info.st_birthtimespec.tv_sec : modification;
#else
  birth = modification;
#endif
  return true;
}

void set_host_file_times(const std::string& path, std::optional<std::time_t>,
                         std::optional<std::time_t> modification) {
  // POSIX has no way to set a birth time: only the modification time is set, and the access
  // time stays as it is.
  if (!modification) return;
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = *modification;
  times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

#endif

namespace {

int fold(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

}  // namespace

int compare_nocase_n(std::string_view a, std::string_view b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    bool a_end = i >= a.size();
    bool b_end = i >= b.size();
    if (a_end || b_end) return a_end && b_end ? 0 : (a_end ? -1 : 1);
    int difference = fold(a[i]) - fold(b[i]);
    if (difference != 0) return difference;
  }
  return 0;
}

int compare_nocase(std::string_view a, std::string_view b) {
  return compare_nocase_n(a, b, a.size() > b.size() ? a.size() : b.size());
}

}  // namespace prodisk
