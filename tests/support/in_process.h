// Running the model and the commands in-process: a run's context, loading an image file or
// bytes, and the lookups and changes of the command line with their messages in the run's
// output. Only tests use these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "commands/add.h"
#include "commands/context.h"
#include "commands/delete.h"
#include "commands/volume.h"
#include "prodos/lookup.h"
#include "prodos/volume.h"

namespace prodisk::test {

inline std::unique_ptr<Volume> load_image(Context& ctx, const std::string& path,
                                          LoadPurpose purpose = LoadPurpose::kRead) {
  return reported_load(ctx.out, path, load_volume(path, purpose, ctx.faults));
}

inline std::unique_ptr<Volume> load_image_from_bytes(Context& ctx, const std::string& path,
                                                     container::Kind kind,
                                                     const std::vector<uint8_t>& file) {
  return reported_load(ctx.out, path, load_volume_from_bytes(path, kind, file));
}

// The file or folder a path names, or nullptr after the lookup's words (for a folder, only
// with `messages` 1).
inline FileEntry* find_file_by_path(Context& ctx, const Volume& image, const char* path) {
  return reported(ctx.out, lookup_file(image, path)).value_or(nullptr);
}
inline FileEntry* find_folder_by_path(Context& ctx, const Volume& image, const char* path,
                                      int messages) {
  Outcome<FileEntry*> folder = lookup_folder(image, path);
  if (messages != 1) return std::move(folder).take().value_or(nullptr);
  return reported(ctx.out, std::move(folder)).value_or(nullptr);
}

// A change in memory, its failure said: 0 when made, 1 otherwise.
inline int said(Context& ctx, const Status& status) {
  report(ctx.out, status);
  return status.ok() ? 0 : 1;
}
inline int move_file_entry(Context& ctx, Volume& image, FileEntry& target, FileEntry& file) {
  return said(ctx, image.move_file(target, file));
}
inline int move_folder_entry(Context& ctx, Volume& image, FileEntry& target, FileEntry& folder) {
  return said(ctx, image.move_folder(target, folder));
}
inline int delete_file_in_memory(Context& ctx, Volume& image, const std::string& path) {
  return said(ctx, remove_named_file(ctx, image, path));
}

// A host file added in memory (with `update` 1, then written back): 0 when added, 1 after the
// message of a failure.
inline int add_file(Context& ctx, Volume& image, const std::string& host_file_path,
                    const std::string& prodos_folder_path, int update) {
  Status added = prodisk::add_file(ctx, image, host_file_path, prodos_folder_path);
  if (added.ok() && update == 1) added = image.write_back(ctx.faults);
  return said(ctx, added);
}

// CREATEVOLUME, then the new volume loaded; nullptr after a message.
inline std::unique_ptr<Volume> create_volume(Context& ctx, const std::string& image_path,
                                             const std::string& name, int size) {
  if (said(ctx, write_new_volume(ctx, image_path, name, size)) != 0) return nullptr;
  return load_image(ctx, image_path, LoadPurpose::kRead);
}

}  // namespace prodisk::test
