#include "prodos/lookup.h"

#include <algorithm>
#include <utility>

namespace prodisk {

namespace {

int fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Negative, 0 or positive, comparing a stored name with a path component, letters folded.
int compare_name(std::string_view stored, std::string_view name) {
  size_t n = std::min(stored.size(), name.size());
  for (size_t i = 0; i < n; ++i) {
    int a = fold(static_cast<unsigned char>(stored[i]));
    int b = fold(static_cast<unsigned char>(name[i]));
    if (a != b) return a - b;
  }
  if (stored.size() == name.size()) return 0;
  return stored.size() < name.size() ? -1 : 1;
}

struct Component {
  std::string_view name;
  bool followed_by_slash;
};

std::vector<Component> split_path(std::string_view path) {
  std::vector<Component> parts;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) {
      parts.push_back({path.substr(i), false});
      break;
    }
    parts.push_back({path.substr(i, end - i), true});
    i = end;
  }
  return parts;
}

// Components of this length or more never name anything.
constexpr size_t kMaxComponent = 1024;

}  // namespace

FileEntry* find_child(const std::vector<FileEntry*>& table, std::string_view name,
                      const FileEntry* except) {
  if (name.size() >= kMaxComponent) return nullptr;
  // The table is sorted by stored name with letters folded, so the matches follow one another
  // from the lower bound on.
  auto place = std::lower_bound(
      table.begin(), table.end(), name,
      [](const FileEntry* e, std::string_view n) { return compare_name(e->file_name, n) < 0; });
  for (; place != table.end() && compare_name((*place)->file_name, name) == 0; ++place) {
    if (*place != except) return *place;
  }
  return nullptr;
}

Status name_clash(const FileEntry& directory, std::string_view name, const FileEntry* except) {
  if (const FileEntry* same = find_child(directory.tab_child_file, name, except)) {
    return Status(Problem::kFileNameTaken, same->file_name);
  }
  if (const FileEntry* same = find_child(directory.tab_child_folder, name, except)) {
    return Status(Problem::kFolderNameTaken, same->file_name);
  }
  return Status();
}

namespace {

// Where a walk along a path ended: at an entry, at the volume directory itself (or no name at
// all), or at a name that is not there (in the volume directory, or deeper).
enum class PathEnd { kEntry, kVolume, kWrongVolume, kMissingAtTop, kMissingBelow };

struct PathWalk {
  PathEnd end = PathEnd::kVolume;
  FileEntry* entry = nullptr;
};

// Follows `path` from the volume directory. Components followed by "/" name folders; with
// `file_last`, the last component names a file unless a "/" follows it.
PathWalk walk_path(const Volume& image, const char* path, bool file_last) {
  std::vector<Component> parts = split_path(path);
  if (parts.empty()) return {};
  if (parts[0].name.size() >= kMaxComponent ||
      compare_name(image.header().volume_name, parts[0].name) != 0) {
    return {PathEnd::kWrongVolume};
  }
  const FileEntry* current = &image.volume_directory();
  FileEntry* found = nullptr;
  for (size_t i = 1; i < parts.size(); ++i) {
    const Component& part = parts[i];
    const bool in_files = file_last && !part.followed_by_slash;
    found = find_child(in_files ? current->tab_child_file : current->tab_child_folder, part.name);
    if (found == nullptr) return {i == 1 ? PathEnd::kMissingAtTop : PathEnd::kMissingBelow};
    current = found;
  }
  if (found == nullptr) return {};
  return {PathEnd::kEntry, found};
}

}  // namespace

Outcome<FileEntry*> lookup_file(const Volume& image, const char* path) {
  const PathWalk walk =
      path != nullptr ? walk_path(image, path, true) : PathWalk{PathEnd::kMissingBelow};
  switch (walk.end) {
    case PathEnd::kWrongVolume:
      return Status(Problem::kFileWrongVolume);
    case PathEnd::kMissingAtTop:
      return Status(Problem::kFileNotFound);
    case PathEnd::kVolume:
    case PathEnd::kMissingBelow:
      return Status(Problem::kFileNotReached);
    case PathEnd::kEntry:
      break;
  }
  if (walk.entry->is_folder()) return Status(Problem::kFileIsFolder);
  return walk.entry;
}

Outcome<FileEntry*> lookup_folder(const Volume& image, const char* path) {
  const PathWalk walk =
      path != nullptr ? walk_path(image, path, false) : PathWalk{PathEnd::kMissingBelow};
  switch (walk.end) {
    case PathEnd::kWrongVolume:
      return Status(Problem::kFolderWrongVolume);
    case PathEnd::kMissingAtTop:
      return Status(Problem::kFolderNotFound);
    case PathEnd::kVolume:
    case PathEnd::kMissingBelow:
      return Status(Problem::kFolderNotReached);
    case PathEnd::kEntry:
      break;
  }
  if (!walk.entry->is_folder()) return Status(Problem::kFolderIsFile);
  return walk.entry;
}

}  // namespace prodisk
