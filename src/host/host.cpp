#include "host/host.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cctype>
#include <climits>
#include <cerrno>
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
#include "prodos/file_data.h"
#include "prodos/records.h"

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

// The calendar year of a stored 7-bit year value: 0 to 69 are 2000 to 2069.
int prodos_calendar_year(int year_value) {
  return year_value < 70 ? 2000 + year_value : 1900 + year_value;
}

bool valid_calendar_time(const ProdosDate& date, const ProdosTime& time) {
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > kDays[date.month - 1]) {
    return false;
  }
  if (date.month == 2 && date.day == 29) {
    int year = prodos_calendar_year(date.year);
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (!leap) return false;
  }
  return time.hour >= 0 && time.hour < 24 && time.minute >= 0 && time.minute < 60;
}

#ifndef _WIN32

// Host seconds (UTC) to the ProDOS date and time words of the local calendar time.
void encode_host_time(time_t seconds, uint16_t& date, uint16_t& time) {
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return;
  date = encode_date(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
  time = encode_time(local.tm_min, local.tm_hour);
}

// The local calendar time of a ProDOS date and time as host seconds; false when invalid.
bool decode_host_time(const ProdosDate& date, const ProdosTime& time, time_t& seconds) {
  if (!valid_calendar_time(date, time)) return false;
  struct tm local {};
  local.tm_year = prodos_calendar_year(date.year) - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_isdst = -1;  // let the zone rules decide
  seconds = std::mktime(&local);
  return seconds != static_cast<time_t>(-1);
}

#endif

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

bool file_time_to_words(const FILETIME& file_time, uint16_t& date, uint16_t& time) {
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&file_time, &utc)) return false;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
  date = encode_date(local.wDay, local.wMonth, local.wYear);
  time = encode_time(local.wMinute, local.wHour);
  return true;
}

bool words_to_file_time(const ProdosDate& date, const ProdosTime& time, FILETIME& file_time) {
  if (!valid_calendar_time(date, time)) return false;
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(prodos_calendar_year(date.year));
  local.wMonth = static_cast<WORD>(date.month);
  local.wDay = static_cast<WORD>(date.day);
  local.wHour = static_cast<WORD>(time.hour);
  local.wMinute = static_cast<WORD>(time.minute);
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return false;
  return SystemTimeToFileTime(&utc, &file_time) != 0;
}

HANDLE open_for_times(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void get_host_file_times(const std::string& path, FileData& record) {
  HANDLE handle = open_for_times(path);
  if (handle == INVALID_HANDLE_VALUE) return;
  FILETIME creation{};
  FILETIME access{};
  FILETIME write{};
  BOOL got = GetFileTime(handle, &creation, &access, &write);
  CloseHandle(handle);
  if (!got) return;
  file_time_to_words(creation, record.creation_date, record.creation_time);
  file_time_to_words(write, record.modification_date, record.modification_time);
}

void HostFileTimeSetter::set(const std::string& path, const FileEntry& entry) {
  set_host_file_times(path, entry);
}

void set_host_file_times(const std::string& path, const FileEntry& entry) {
  HANDLE handle = open_for_times(path);
  if (handle == INVALID_HANDLE_VALUE) return;
  FILETIME creation{};
  FILETIME write{};
  bool has_creation =
      words_to_file_time(entry.file_creation_date, entry.file_creation_time, creation);
  bool has_write =
      words_to_file_time(entry.file_modification_date, entry.file_modification_time, write);
  SetFileTime(handle, has_creation ? &creation : nullptr, nullptr, has_write ? &write : nullptr);
  CloseHandle(handle);
}

#else

namespace {

// The file's birth time where the file system keeps one, else its modification time, and its
// modification time. False when the file cannot be examined.
bool host_file_times(const std::string& path, time_t& birth, time_t& modification) {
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

}  // namespace

void get_host_file_times(const std::string& path, FileData& record) {
  time_t birth = 0;
  time_t modification = 0;
  if (!host_file_times(path, birth, modification)) return;
  encode_host_time(birth, record.creation_date, record.creation_time);
  encode_host_time(modification, record.modification_date, record.modification_time);
}

void HostFileTimeSetter::set(const std::string& path, const FileEntry& entry) {
  const ProdosDate& date = entry.file_modification_date;
  const ProdosTime& time = entry.file_modification_time;
  std::array<int, 5> key = {date.year, date.month, date.day, time.hour, time.minute};
  if (!has_last_ || key != last_key_) {
    // mktime looks at the zone file again on every call: convert each date and time once.
    time_t seconds = 0;
    last_valid_ = decode_host_time(date, time, seconds);
    last_seconds_ = static_cast<int64_t>(seconds);
    last_key_ = key;
    has_last_ = true;
  }
  if (!last_valid_) return;
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(last_seconds_);
  times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void set_host_file_times(const std::string& path, const FileEntry& entry) {
  // POSIX has no way to set a birth time: only the modification time follows the entry, and
  // the access time stays as it is.
  time_t modification = 0;
  if (!decode_host_time(entry.file_modification_date, entry.file_modification_time, modification)) {
    return;
  }
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = modification;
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
