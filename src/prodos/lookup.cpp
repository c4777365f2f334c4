#include "prodos/lookup.h"

#include <algorithm>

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

FileEntry* find_child(const std::vector<FileEntry*>& table, std::string_view name) {
  if (name.size() >= kMaxComponent) return nullptr;
  // The table is sorted by stored name with letters folded, so the first match in table order
  // is the lower bound.
  auto place = std::lower_bound(
      table.begin(), table.end(), name,
      [](const FileEntry* e, std::string_view n) { return compare_name(e->file_name, n) < 0; });
  if (place != table.end() && compare_name((*place)->file_name, name) == 0) return *place;
  return nullptr;
}

FileEntry* find_file_by_path(Context& ctx, const ProdosImage& image, const char* path) {
  if (path == nullptr) {
    ctx.out.print("  Error : Can't get file from Image.\n");
    return nullptr;
  }
  std::vector<Component> parts = split_path(path);
  FileEntry* current = nullptr;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Component& part = parts[i];
    if (i == 0) {
      if (part.name.size() >= kMaxComponent ||
          compare_name(image.volume_header.volume_name, part.name) != 0) {
        ctx.out.print("  Error : Can't get file from Image, Wrong volume name.\n");
        return nullptr;
      }
      continue;
    }
    const std::vector<FileEntry*>& table =
        current == nullptr
            ? (part.followed_by_slash ? image.volume_directory.tab_child_folder
                                      : image.volume_directory.tab_child_file)
            : (part.followed_by_slash ? current->tab_child_folder : current->tab_child_file);
    FileEntry* found = find_child(table, part.name);
    if (found == nullptr) {
      ctx.out.print(current == nullptr ? "  Error : Can't get file from Image, File not found.\n"
                                       : "  Error : Can't get file from Image.\n");
      return nullptr;
    }
    current = found;
  }
  if (current == nullptr) {
    ctx.out.print("  Error : Can't get file from Image.\n");
    return nullptr;
  }
  if (current->is_folder()) {
    ctx.out.print("  Error : Can't get file from Image : Directory name.\n");
    return nullptr;
  }
  return current;
}

FileEntry* find_folder_by_path(Context& ctx, const ProdosImage& image, const char* path,
                               int messages) {
  auto fail = [&](const char* message) -> FileEntry* {
    if (messages == 1) ctx.out.print("%s", message);
    return nullptr;
  };
  if (path == nullptr) return fail("  Error : Can't get folder from Image.\n");
  std::vector<Component> parts = split_path(path);
  FileEntry* current = nullptr;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Component& part = parts[i];
    if (i == 0) {
      if (part.name.size() >= kMaxComponent ||
          compare_name(image.volume_header.volume_name, part.name) != 0) {
        return fail("  Error : Can't get folder from Image, Wrong volume name.\n");
      }
      continue;
    }
    const std::vector<FileEntry*>& table =
        current == nullptr ? image.volume_directory.tab_child_folder : current->tab_child_folder;
    FileEntry* found = find_child(table, part.name);
    if (found == nullptr) {
      return fail(current == nullptr ? "  Error : Can't get folder from Image, Folder not found.\n"
                                     : "  Error : Can't get folder from Image.\n");
    }
    current = found;
  }
  if (current == nullptr) return fail("  Error : Can't get folder from Image.\n");
  if (!current->is_folder()) return fail("  Error : Can't get folder from Image : File name.\n");
  return current;
}

}  // namespace prodisk
