#include "commands/delete.h"

#include <utility>

#include "prodos/image.h"
#include "prodos/lookup.h"
#include "prodos/messages.h"
#include "prodos/names.h"

namespace prodisk {

namespace {

inline constexpr int kTypeSuffixLength = 6;

// The ProDOS path named by a host file name with a "#" type suffix: the text before the first
// "#" when exactly six characters follow it; otherwise the path unchanged.
std::string cut_type_suffix(const std::string& path) {
  size_t hash = path.find('#');
  if (hash != std::string::npos && path.size() - hash - 1 == kTypeSuffixLength) {
    return path.substr(0, hash);
  }
  return path;
}

}  // namespace

int delete_file_in_memory(Context& ctx, Volume& image, const std::string& prodos_file_path,
                          bool absent_is_error) {
  std::string path = cut_type_suffix(prodos_file_path);
  Outcome<FileEntry*> found = lookup_file(image, path.c_str());
  if (!found.ok() && !absent_is_error) return 1;
  FileEntry* file = reported(ctx.out, std::move(found)).value_or(nullptr);
  if (file == nullptr) {
    report(ctx.out, Status(Problem::kInvalidPath, path));
    return 1;
  }
  const Status status = image.remove_file(*file);
  report(ctx.out, status);
  return status.ok() ? 0 : 1;
}

void delete_file(Context& ctx, Volume& image, const std::string& prodos_file_path) {
  if (delete_file_in_memory(ctx, image, prodos_file_path) == 0) update_image(ctx, image);
}

void delete_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path) {
  FileEntry* folder = find_folder_by_path(ctx, image, prodos_folder_path.c_str(), 0);
  if (folder == nullptr) {
    report(ctx.out, Status(Problem::kInvalidFolderPath, prodos_folder_path));
    return;
  }
  finish_change(ctx, image, image.remove_folder_tree(*folder));
}

void delete_volume(Context& ctx, Volume& image) {
  finish_change(ctx, image, image.empty(get_current_date_time()));
}

}  // namespace prodisk
