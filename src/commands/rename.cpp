/*
 * Gives files, folders and the volume a new name through the volume's own rename calls, then hands
 * each result to finish_change. Files and folders are first looked up by path, and a failed lookup
 * returns before anything changes; the volume needs no lookup but takes the current time.
 */
#include "commands/rename.h"

#include "commands/change.h"
#include "prodos/names.h"

namespace prodisk {

Status rename_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                   const std::string& new_file_name) {
  Outcome<FileEntry*> file = file_named(ctx, image, prodos_file_path);
  if (!file.ok()) return file.failure();
  return finish_change(ctx, image, image.rename(*file.value(), new_file_name));
}

Status rename_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path,
                     const std::string& new_folder_name) {
  Outcome<FileEntry*> folder = folder_named(image, prodos_folder_path);
  if (!folder.ok()) return folder.failure();
  return finish_change(ctx, image, image.rename(*folder.value(), new_folder_name));
}

Status rename_volume(Context& ctx, Volume& image, const std::string& new_volume_name) {
  return finish_change(ctx, image, image.rename_volume(new_volume_name, get_current_date_time()));
}

}  // namespace prodisk
