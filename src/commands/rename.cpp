#include "commands/rename.h"

#include "prodos/lookup.h"
#include "prodos/messages.h"
#include "prodos/names.h"

namespace prodisk {

void rename_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                 const std::string& new_file_name) {
  FileEntry* file = find_file_by_path(ctx, image, prodos_file_path.c_str());
  if (file == nullptr) {
    report(ctx.out, Status(Problem::kInvalidPath, prodos_file_path));
    return;
  }
  finish_change(ctx, image, image.rename(*file, new_file_name));
}

void rename_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path,
                   const std::string& new_folder_name) {
  FileEntry* folder = find_folder_by_path(ctx, image, prodos_folder_path.c_str(), 0);
  if (folder == nullptr) {
    report(ctx.out, Status(Problem::kInvalidFolderPath, prodos_folder_path));
    return;
  }
  finish_change(ctx, image, image.rename(*folder, new_folder_name));
}

void rename_volume(Context& ctx, Volume& image, const std::string& new_volume_name) {
  finish_change(ctx, image, image.rename_volume(new_volume_name, get_current_date_time()));
}

}  // namespace prodisk
