/*
 * Both moves look up their source first, so a source that is not found ends the command before any
 * target folder is made. The two entries then go to the volume's own move, target first, and its
 * result passes through finish_change, whose status the caller gets.
 */
#include "commands/move.h"

#include "commands/change.h"
#include "commands/folders.h"

namespace prodisk {

Status move_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                 const std::string& file_target_folder_path) {
  Outcome<FileEntry*> file = file_named(ctx, image, prodos_file_path);
  if (!file.ok()) return file.failure();
  Outcome<FileEntry*> target = create_folder_path(ctx, image, file_target_folder_path, false);
  if (!target.ok()) return target.failure();
  return finish_change(ctx, image, image.move_file(*target.value(), *file.value()));
}

Status move_folder(Context& ctx, Volume& image, const std::string& prodos_folder_path,
                   const std::string& folder_target_folder_path) {
  Outcome<FileEntry*> folder = folder_named(image, prodos_folder_path);
  if (!folder.ok()) return folder.failure();
  Outcome<FileEntry*> target = create_folder_path(ctx, image, folder_target_folder_path, false);
  if (!target.ok()) return target.failure();
  return finish_change(ctx, image, image.move_folder(*target.value(), *folder.value()));
}

}  // namespace prodisk
