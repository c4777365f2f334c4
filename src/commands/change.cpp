/*
 * Turns a failed lookup into the one path failure its command ends with, and closes a command that
 * changed something with a single write-back, skipped when the change failed or reports that it
 * did nothing.
 */
#include "commands/change.h"

#include "prodos/lookup.h"

namespace prodisk {

Outcome<FileEntry*> file_named(Context& ctx, const Volume& image, const std::string& path) {
  Outcome<FileEntry*> file = lookup_file(image, path.c_str());
  if (file.ok()) return file;
  // The status returned below carries only the path, so the lookup's own reason is reported here
  // or lost.
  ctx.report(file.failure());
  return Status(Problem::kInvalidPath, path);
}

Outcome<FileEntry*> folder_named(const Volume& image, const std::string& path) {
  Outcome<FileEntry*> folder = lookup_folder(image, path.c_str());
  if (folder.ok()) return folder;
  return Status(Problem::kInvalidFolderPath, path);
}

Status finish_change(Context& ctx, Volume& image, const Outcome<Change>& change) {
  if (!change.ok()) return change.failure();
  if (change.value() == Change::kNothing) return Status();
  return image.write_back(ctx.faults);
}

// A bare Status cannot say that nothing changed, so success is followed by a write-back.
Status finish_change(Context& ctx, Volume& image, const Status& change) {
  if (!change.ok()) return change;
  return image.write_back(ctx.faults);
}

}  // namespace prodisk
