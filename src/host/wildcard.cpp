#include "host/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "host/host.h"

namespace prodisk {

namespace {

// Where an argument's folder part may end. On Windows both separators are accepted; on POSIX
// a backslash is an ordinary file name character.
bool is_folder_separator(char c) {
  return c == '/' || is_host_separator(c);
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// First place at or after `from` where `needle` occurs in `text`, ignoring case.
size_t find_nocase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (equals_ignoring_case(text.substr(at, needle.size()), needle)) return at;
  }
  return std::string_view::npos;
}

enum class EntryKind { kFolder, kFile };

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// Joins a listed folder and one of its entries: nothing is put in between when the folder is
// the current folder ("") or already ends with a separator.
std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || is_folder_separator(folder.back())) return folder + name;
  return folder + kHostSeparator + name;
}

#ifdef _WIN32

HostStatus read_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  std::string query = join(folder, "*.*");
  WIN32_FIND_DATAA found{};
  HANDLE handle = FindFirstFileA(query.c_str(), &found);
  if (handle == INVALID_HANDLE_VALUE) {
    return HostStatus(HostOp::kOpen, GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT);
  }
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    bool folder_entry = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link or junction to a folder is not walked: it may lead back up the tree.
    if (folder_entry && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    entries.push_back({std::move(name), folder_entry ? EntryKind::kFolder : EntryKind::kFile});
  } while (FindNextFileA(handle, &found));
  FindClose(handle);
  return HostStatus();
}

#else

// Sorts one entry of a listing: a real folder is walked; an ordinary file, or a symbolic link
// to one, is a candidate; a broken link stays a candidate, so the caller reports it. A link to
// a folder is never followed (a link loop would never end), and devices, FIFOs and sockets are
// left out (reading a FIFO would block).
std::optional<EntryKind> entry_kind(const std::string& path, unsigned char type) {
  struct stat info {};
  if (type == DT_UNKNOWN) {
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
    if (S_ISREG(info.st_mode)) return EntryKind::kFile;
    if (!S_ISLNK(info.st_mode)) return std::nullopt;
    type = DT_LNK;
  }
  switch (type) {
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_REG:
      return EntryKind::kFile;
    case DT_LNK:
      if (::stat(path.c_str(), &info) != 0) return EntryKind::kFile;
      if (S_ISREG(info.st_mode)) return EntryKind::kFile;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

HostStatus read_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return HostStatus(HostOp::kOpen, errno);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto kind = entry_kind(join(folder, name), entry->d_type)) {
      entries.push_back({std::move(name), *kind});
    }
  }
  return errno != 0 ? HostStatus(HostOp::kRead, errno) : HostStatus();
}

#endif

// Whether a pattern walked from its first `folder_size` characters names entries whose names
// begin with "." (hidden on POSIX hosts, and kept there by tools such as git): a "." that starts
// a name of its own, after the folder.
bool names_hidden_entries(std::string_view pattern, size_t folder_size) {
  for (size_t i = folder_size; i < pattern.size(); ++i) {
    if (pattern[i] == '.' && (i == folder_size || is_folder_separator(pattern[i - 1]))) return true;
  }
  return false;
}

// The walk behind list_host_folder; `folder` "" is the current folder, whose paths get no
// prefix at all. Entries whose names begin with "." are left out unless `hidden`. A folder that
// is not listed adds nothing; one that exists goes to `unread`.
int walk_folder(const std::string& folder, std::string_view pattern, bool hidden,
                std::vector<std::string>& paths, std::vector<UnreadFolder>* unread) {
  try {
    std::vector<FolderEntry> entries;
    if (HostStatus status = read_folder(folder, entries); !status.ok()) {
      // Missing or no folder (also one taken away during the walk): nothing to list.
      const bool absent = status.error() == ENOENT || status.error() == ENOTDIR;
      if (!absent && unread != nullptr) unread->push_back({folder.empty() ? "." : folder, status});
      return 0;
    }
    // Listing order differs between file systems; names sorted without regard to letter case
    // (then byte by byte) give every host the same list, the order NTFS lists in.
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
      int order = compare_nocase(a.name, b.name);
      return order != 0 ? order < 0 : a.name < b.name;
    });
    for (const FolderEntry& entry : entries) {
      if (!hidden && entry.name.starts_with('.')) continue;
      std::string full_path = join(folder, entry.name);
      if (entry.kind == EntryKind::kFolder) {
        int result = walk_folder(full_path, pattern, hidden, paths, unread);
        if (result != 0) return result;
      } else if (match_wildcard(full_path, pattern) == 1) {
        paths.push_back(std::move(full_path));
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

}  // namespace

std::optional<std::vector<std::string>> get_host_file_list(const std::string& argument,
                                                           std::vector<UnreadFolder>* unread) {
  try {
    if (argument.find('*') == std::string::npos) return std::vector<std::string>{argument};
    std::string pattern;
    for (char c : argument) {
      if (c != '*' || pattern.empty() || pattern.back() != '*') pattern.push_back(c);
    }
    // Without a separator before the "*" the pattern names files of the current folder, and
    // their paths carry no "./" in front, so "*.s" gives "a.s" and "sub/b.s".
    std::vector<std::string> paths;
    const std::string folder = wildcard_folder(pattern);
    const bool hidden = names_hidden_entries(pattern, folder.size());
    if (walk_folder(folder, pattern, hidden, paths, unread) != 0) return std::nullopt;
    return paths;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string describe(const UnreadFolder& folder) {
  return "the folder '" + folder.path + "' could not be listed (" + folder.status.reason() + ")";
}

std::string wildcard_folder(std::string_view argument) {
  std::string_view before_star = argument.substr(0, argument.find('*'));
  size_t cut = before_star.size();
  while (cut > 0 && !is_folder_separator(before_star[cut - 1])) --cut;
  return std::string(before_star.substr(0, cut));
}

int list_host_folder(const std::string& folder, std::string_view pattern,
                     std::vector<std::string>& paths) {
  if (folder.empty()) return 0;
  const bool hidden = names_hidden_entries(pattern, std::min(folder.size(), pattern.size()));
  return walk_folder(folder, pattern, hidden, paths, nullptr);
}

// A pattern is a literal head, then "*"-separated pieces: literal middles and a tail in which
// "?" stands for any one character. A path matches when it starts with the head, ends with
// the tail, and holds the middles in order, without overlap, between the two. Taking each
// middle at its leftmost place leaves the most room for the rest, so one left-to-right pass
// decides what trying every placement would (linear in the pattern, no backtracking).
int match_wildcard(std::string_view path, std::string_view pattern) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return equals_ignoring_case(path, pattern) ? 1 : 0;
  if (path.size() < star || !equals_ignoring_case(path.substr(0, star), pattern.substr(0, star)))
    return 0;
  size_t at = star;
  size_t piece = star + 1;
  for (size_t next = pattern.find('*', piece); next != std::string_view::npos;
       next = pattern.find('*', piece)) {
    std::string_view middle = pattern.substr(piece, next - piece);
    size_t found = find_nocase(path, middle, at);
    if (found == std::string_view::npos) return 0;
    at = found + middle.size();
    piece = next + 1;
  }
  std::string_view tail = pattern.substr(piece);
  if (path.size() - at < tail.size()) return 0;
  std::string_view end = path.substr(path.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] != '?' && upper(tail[i]) != upper(end[i])) return 0;
  }
  return 1;
}

}  // namespace prodisk
