/*
 * Writes, removes and reads back a small text mark beside an image, then decides whether a live
 * mount still holds that image. Writer and reader share one path function, so a link and its
 * target lead to the same mark. The reader goes from mark to process to a trial lock on the image,
 * and a failure at any step counts as no holder.
 */
#include "host/mount_mark.h"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/host_file.h"
#include "host/new_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace prodisk {

namespace {

long this_process() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

bool process_runs(long process) {
#ifdef _WIN32
  (void)process;
  return true;
#else
  // Signal 0 delivers nothing and only tests existence; EPERM means the process exists under
  // another user. Zero and negatives are excluded because kill would address process groups.
  return process > 0 && (::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM);
#endif
}

// The mark's two lines: the process in decimal digits, then the mount point. None for a mark
// that holds anything else.
std::optional<MountHolder> parse_mark(const std::vector<uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t first = text.find('\n');
  // At most nine digits, so the sum below fits a 32-bit long. "417\n/mnt\n" gives first = 3,
  // process 417 and mount point "/mnt".
  if (first == 0 || first == std::string_view::npos || first > 9) return std::nullopt;
  MountHolder holder;
  for (char c : text.substr(0, first)) {
    if (c < '0' || c > '9') return std::nullopt;
    holder.process = holder.process * 10 + (c - '0');
  }
  std::string_view rest = text.substr(first + 1);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  holder.mount_point = std::string(rest);
  return holder;
}

}  // namespace

std::string mount_mark_path(const std::string& path) {
  return file_behind_links(path) + "-mount";
}

HostStatus write_mount_mark(const std::string& path, const std::string& mount_point) {
  const std::string text = std::to_string(this_process()) + "\n" + mount_point + "\n";
  // Not written as text: a "\r" before the line feed would make parse_mark reject the number.
  return store_host_file(mount_mark_path(path), reinterpret_cast<const uint8_t*>(text.data()),
                         text.size(), false, nullptr);
}

void remove_mount_mark(const std::string& path) {
  delete_host_file(mount_mark_path(path));
}

std::optional<MountHolder> mount_holding(const std::string& path, bool change) {
  const std::string mark = mount_mark_path(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(mark, error)) return std::nullopt;
  std::vector<uint8_t> bytes;
  if (!read_host_file(mark, bytes).ok() || bytes.size() > 8192) return std::nullopt;
  std::optional<MountHolder> holder = parse_mark(bytes);
  if (!holder || !process_runs(holder->process)) return std::nullopt;
  HostFile file;
  if (!HostFile::open(path, HostFile::Access::kRead, nullptr, file).ok()) return std::nullopt;
  bool taken = false;
  // Getting the lock proves that no mount holds the image, even if the process number now belongs
  // to another program.
  if (!file.try_lock(change ? HostFile::Lock::kExclusive : HostFile::Lock::kShared, taken).ok() ||
      taken) {
    return std::nullopt;
  }
  return holder;
}

}  // namespace prodisk
