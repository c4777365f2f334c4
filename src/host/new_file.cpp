#include "host/new_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "host/host.h"

namespace prodisk {

namespace {

// Longest part of the target's name that goes into the name of its new file, so that the new
// name stays within the host's limit.
constexpr size_t kMaxNameInTemporary = 200;
// Names tried before giving up, when files of earlier runs that were killed are in the way.
constexpr int kMaxTemporaryNames = 100;

bool is_separator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

unsigned long process_number() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// "folder/.name.<process>-<k>.tmp" beside "folder/name": hidden on POSIX hosts, and unique
// among running processes.
std::string temporary_name(const std::string& target, int k) {
  size_t cut = target.size();
  while (cut > 0 && !is_separator(target[cut - 1])) --cut;
  std::string name = target.substr(cut, kMaxNameInTemporary);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%lu-%d.tmp", process_number(), k);
  return target.substr(0, cut) + "." + name + suffix;
}

#ifdef _WIN32
// Replacing a file fails while it is hidden; the attribute goes first, and comes back when the
// replacement fails.
struct VisibleForReplacement {
  explicit VisibleForReplacement(const std::string& path) : path_(path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
      old_ = attributes;
      SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    }
  }
  void restore() {
    if (old_ != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path_.c_str(), old_);
  }
  std::string path_;
  DWORD old_ = INVALID_FILE_ATTRIBUTES;
};
#endif

HostStatus rename_over(const std::string& from, const std::string& to) {
#ifdef _WIN32
  const DWORD target = GetFileAttributesA(to.c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A folder in the way is neither moved aside nor replaced, as on other hosts.
    return HostStatus(HostOp::kRename, EISDIR);
  }
  VisibleForReplacement visible(to);
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return HostStatus();
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    // Windows does not replace a file that other programs hold open (prodisk runs waiting for
    // its lock do), but it renames one they opened allowing it: the old file goes aside first,
    // and is deleted once the new one is in place (it goes when the last of them closes it).
    for (int k = 0; k < kMaxTemporaryNames; ++k) {
      std::string aside = temporary_name(to, k) + ".old";
      if (!MoveFileExA(to.c_str(), aside.c_str(), 0)) {
        if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) continue;
        break;
      }
      if (MoveFileExA(from.c_str(), to.c_str(), 0)) {
        DeleteFileA(aside.c_str());
        return HostStatus();
      }
      error = GetLastError();
      MoveFileExA(aside.c_str(), to.c_str(), 0);
      break;
    }
  }
  visible.restore();
  int code = error == ERROR_NOT_SAME_DEVICE ? EXDEV : error == ERROR_DISK_FULL ? ENOSPC : EACCES;
  return HostStatus(HostOp::kRename, code);
#else
  if (::rename(from.c_str(), to.c_str()) != 0) return HostStatus(HostOp::kRename, errno);
  return HostStatus();
#endif
}

// A file that this process may not write is not replaced either: renaming a new file over it
// would get round the protection its owner gave it, where writing it in place fails. A symbolic
// link is replaced whatever its target allows, and a missing file is no obstacle.
HostStatus writable_or_missing(const std::string& target) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    return HostStatus(HostOp::kOpen, EACCES);
  }
#else
  struct stat info;
  if (::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    return HostStatus(HostOp::kOpen, errno);
  }
#endif
  return HostStatus();
}

}  // namespace

std::string file_behind_links(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(target, error)) return path;
  return target.string();
}

bool remove_host_file(const std::string& path) {
#ifdef _WIN32
  return DeleteFileA(path.c_str()) != 0;
#else
  return ::unlink(path.c_str()) == 0;
#endif
}

HostStatus remove_host_file(const std::string& path, HostFaults* faults) {
  if (HostStatus fault = injected_fault(faults, HostOp::kRemove); !fault.ok()) return fault;
  if (!remove_host_file(path)) {
#ifdef _WIN32
    return HostStatus(HostOp::kRemove, GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES);
#else
    return HostStatus(HostOp::kRemove, errno);
#endif
  }
  record(faults, HostFaults::kRecordRemove, path);
  return HostStatus();
}

NewHostFile::~NewHostFile() {
  discard();
}

NewHostFile::NewHostFile(NewHostFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      unnamed_(std::exchange(other.unnamed_, false)),
      file_(std::move(other.file_)),
      faults_(other.faults_) {}

NewHostFile& NewHostFile::operator=(NewHostFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, std::string());
    unnamed_ = std::exchange(other.unnamed_, false);
    file_ = std::move(other.file_);
    faults_ = other.faults_;
  }
  return *this;
}

void NewHostFile::discard() {
  unnamed_ = false;  // closing it is all it takes
  if (temporary_.empty()) {
    file_ = HostFile();
    return;
  }
  file_ = HostFile();
  remove_host_file(temporary_);
  record(faults_, HostFaults::kRecordRemove, temporary_);
  temporary_.clear();
}

HostStatus NewHostFile::create(const std::string& target, HostFaults* faults, NewHostFile& file,
                               const HostFile* model) {
  if (HostStatus status = writable_or_missing(target); !status.ok()) return status;
  size_t cut = target.size();
  while (cut > 0 && !is_separator(target[cut - 1])) --cut;
  const std::string folder = cut == 0 ? "." : target.substr(0, cut);
  if (faults != nullptr && faults->first_visit(folder)) remove_stale_new_files(folder);
  auto make = [&](HostFile&& opened, std::string temporary) {
    if (model != nullptr) {
      opened.copy_permissions(*model);
    } else {
      opened.copy_permissions(target);
    }
    NewHostFile made;
    made.target_ = target;
    made.unnamed_ = temporary.empty();
    made.temporary_ = std::move(temporary);
    made.file_ = std::move(opened);
    made.faults_ = faults;
    file = std::move(made);
  };
  // A file with no name until it is complete, where the host has them: a run killed meanwhile
  // leaves nothing beside the target.
  HostFile unnamed;
  const HostStatus opened = HostFile::open_unnamed(folder, faults, unnamed);
  if (!opened.ok() && opened.error() != ENOTSUP) return opened;
  if (opened.ok()) {
    make(std::move(unnamed), {});
    return HostStatus();
  }
  for (int k = 0;; ++k) {
    std::string temporary = temporary_name(target, k);
    HostFile named;
    HostStatus status = HostFile::open(temporary, HostFile::Access::kCreate, faults, named);
    if (!status.ok()) {
      // Left over by a run that was killed, under the number this process has now.
      if (status.error() == EEXIST && k + 1 < kMaxTemporaryNames) continue;
      return status;
    }
    make(std::move(named), std::move(temporary));
    return HostStatus();
  }
}

void remove_stale_new_files(const std::string& folder) {
#ifndef _WIN32
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // ".NAME.PROCESS-K.tmp", as temporary_name makes them, of a process that is gone.
    const std::string name = entry.path().filename().string();
    if (name.size() < 9 || name[0] != '.' || !name.ends_with(".tmp")) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    const size_t dash = stem.rfind('-');
    const size_t dot = stem.rfind('.', dash);
    if (dash == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 == dash ||
        dash + 1 == stem.size()) {
      continue;
    }
    auto digits = [](std::string_view text) {
      return !text.empty() && text.size() < 10 &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view process = std::string_view(stem).substr(dot + 1, dash - dot - 1);
    if (!digits(process) || !digits(std::string_view(stem).substr(dash + 1))) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(process)));
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (entry.is_regular_file(error) && !entry.is_symlink(error)) {
      ::unlink(entry.path().c_str());
    }
  }
#else
  (void)folder;
#endif
}

HostStatus NewHostFile::commit(bool flush) {
  // On stable storage before its name does: a power cut then leaves the old file or the whole
  // new one, never a new name over bytes the disk has not got.
  HostStatus status = flush ? file_.sync() : HostStatus();
  if (status.ok() && unnamed_) {
    // Named now, beside the target; renamed over it below.
    for (int k = 0;; ++k) {
      std::string temporary = temporary_name(target_, k);
      status = file_.link_as(temporary);
      if (status.error() == EEXIST && k + 1 < kMaxTemporaryNames) continue;
      if (status.ok()) temporary_ = std::move(temporary);
      break;
    }
    unnamed_ = false;
  }
  if (status.ok()) status = file_.close();
  if (status.ok()) status = injected_fault(faults_, HostOp::kRename);
  if (status.ok()) status = rename_over(temporary_, target_);
  if (!status.ok()) {
    discard();
    return status;
  }
  record(faults_, HostFaults::kRecordRename, temporary_, 0, 0, nullptr, 0, target_);
  temporary_.clear();
  // The new name itself, so that the new file is there after a power cut too. The rename is
  // done and cannot be taken back: a folder that fails to flush leaves it as it stands.
  if (flush) sync_folder_of(target_, faults_);
  return HostStatus();
}

HostStatus store_host_file(const std::string& path, const uint8_t* data, size_t length, bool text,
                           HostFaults* faults) {
  std::vector<uint8_t> converted;
  const std::span<const uint8_t> bytes = bytes_for_host_file(data, length, text, converted);
  data = bytes.data();
  length = bytes.size();
  // An interrupt cannot leave half a file behind.
  HeldSignals held;
  HostFile file;
  HostStatus status = HostFile::open(path, HostFile::Access::kCreate, faults, file);
  if (status.ok()) {
    // Nothing was there: the file is written in place, and removed again when that fails.
    status = file.write_at(0, data, length);
    HostStatus closed = file.close();
    if (status.ok()) status = closed;
    if (!status.ok()) remove_host_file(path);
    return status;
  }
  if (status.error() != EEXIST) return status;
  NewHostFile replacement;
  if (status = NewHostFile::create(path, faults, replacement); !status.ok()) return status;
  if (status = replacement.file().write_at(0, data, length); !status.ok()) return status;
  // As a new file written in place, and as cp does: no flush.
  return replacement.commit(false);
}

std::span<const uint8_t> bytes_for_host_file(const uint8_t* data, size_t length, bool text,
                                             std::vector<uint8_t>& storage) {
#ifdef _WIN32
  if (text) {
    storage.clear();
    storage.reserve(length + length / 16);
    for (size_t i = 0; i < length; ++i) {
      if (data[i] == '\n') storage.push_back('\r');
      storage.push_back(data[i]);
    }
    return storage;
  }
#else
  (void)text;
  (void)storage;
#endif
  return {data, length};
}

}  // namespace prodisk
