#include "commands/move.h"

#include "commands/folders.h"
#include "prodos/lookup.h"
#include "prodos/messages.h"

namespace prodisk {

int move_file_entry(Context& ctx, Volume& image, FileEntry& target, FileEntry& file) {
  const Status status = image.move_file(target, file);
  report(ctx.out, status);
  return status.ok() ? 0 : 1;
}

int move_folder_entry(Context& ctx, Volume& image, FileEntry& target, FileEntry& folder) {
  const Status status = image.move_folder(target, folder);
  report(ctx.out, status);
  return status.ok() ? 0 : 1;
}

void move_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
               const std::string& file_target_folder_path) {
  FileEntry* file = find_file_by_path(ctx, image, prodos_file_path.c_str());
  if (file == nullptr) {
    report(ctx.out, Status(Problem::kInvalidPath, prodos_file_path));
    return;
  }
  FileEntry* target = create_folder_path(ctx, image, file_target_folder_path, false);
  if (target == nullptr) return;
  finish_change(ctx, image, image.move_file(*target, *file));
}

void move_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path,
                 const std::string& folder_target_folder_path) {
  FileEntry* folder = find_folder_by_path(ctx, image, prodos_folder_path.c_str(), 0);
  if (folder == nullptr) {
    report(ctx.out, Status(Problem::kInvalidFolderPath, prodos_folder_path));
    return;
  }
  FileEntry* target = create_folder_path(ctx, image, folder_target_folder_path, false);
  if (target == nullptr) return;
  finish_change(ctx, image, image.move_folder(*target, *folder));
}

}  // namespace prodisk
