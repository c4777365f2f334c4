#include "commands/delete.h"

#include "commands/change.h"
#include "prodos/lookup.h"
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

Status remove_named_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                         bool absent_is_error) {
  const std::string path = cut_type_suffix(prodos_file_path);
  if (!absent_is_error && !lookup_file(image, path.c_str()).ok()) return Status();
  Outcome<FileEntry*> file = file_named(ctx, image, path);
  if (!file.ok()) return file.failure();
  return image.remove_file(*file.value());
}

Status delete_file(Context& ctx, Volume& image, const std::string& prodos_file_path) {
  return finish_change(ctx, image, remove_named_file(ctx, image, prodos_file_path));
}

Status delete_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path) {
  Outcome<FileEntry*> folder = folder_named(image, prodos_folder_path);
  if (!folder.ok()) return folder.failure();
  return finish_change(ctx, image, image.remove_folder_tree(*folder.value()));
}

Status delete_volume(Context& ctx, Volume& image) {
  return finish_change(ctx, image, image.empty(get_current_date_time()));
}

}  // namespace prodisk
