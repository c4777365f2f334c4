/*
 * Resolves a ProDOS folder path against a loaded volume and makes the folders it lacks. The path
 * is first brought to the form "/VOLUME/A/B/", then followed as far as it exists, and the
 * remainder is added one level at a time. Of the three functions only create_folder calls
 * write_back; callers of the other two must do that themselves.
 */
#include "commands/folders.h"

#include <algorithm>

#include "host/host.h"
#include "prodos/lookup.h"

namespace prodisk {

Outcome<FileEntry*> make_folder(Context& ctx, Volume& image, FileEntry& parent,
                                std::string_view name, bool verbose) {
  Outcome<FileEntry*> folder = image.add_folder(parent, name);
  if (!folder.ok()) return folder;
  if (verbose) ctx.out.print("      + Add Folder : %s\n", folder.value()->path().c_str());
  ctx.tallies.nb_add_folder++;
  return folder;
}

Outcome<FileEntry*> create_folder_path(Context& ctx, Volume& image, std::string_view path,
                                       bool verbose) {
  std::string normalised;
  if (path.empty() || path.front() != '/') normalised.push_back('/');
  normalised.append(path);
  if (normalised.back() != '/') normalised.push_back('/');

  // For "/VOL/A/B/", volume_end is 4 and the volume is "VOL". An empty path has become "/", which
  // has no second slash, so it is refused below with an empty volume name.
  size_t volume_end = normalised.find('/', 1);
  std::string volume =
      normalised.substr(1, volume_end == std::string::npos ? std::string::npos : volume_end - 1);
  if (volume_end == std::string::npos || compare_nocase(volume, image.header().volume_name) != 0) {
    return Status(Problem::kFolderPathWrongVolume, volume);
  }
  if (normalised.size() == volume_end + 1) return &image.volume_directory();
  // One "/" at either end is optional; any other "//" leaves a folder name empty, and such a
  // path is refused whole rather than cut short at the empty name.
  if (normalised.find("//", volume_end) != std::string::npos) {
    return Status(Problem::kEmptyFolderName, std::string(path));
  }

  // The deepest folder of the path that exists already.
  FileEntry* parent = &image.volume_directory();
  // Prefixes are tried from the shortest, "/VOL/A/" before "/VOL/A/B/", and the first one not
  // found ends the search.
  for (size_t slash = normalised.find('/', volume_end + 1); slash != std::string::npos;
       slash = normalised.find('/', slash + 1)) {
    std::string prefix = normalised.substr(0, slash + 1);
    Outcome<FileEntry*> found = lookup_folder(image, prefix.c_str());
    if (!found.ok()) break;
    parent = found.value();
  }

  // What follows the parent's own path is made one folder at a time.
  size_t rest_start = parent->is_volume_directory() ? volume_end + 1 : parent->path().size() + 1;
  // With "/VOL/A" as parent, rest_start is 7 and the rest of "/VOL/A/B/" is "B/". When the whole
  // path exists the rest is empty and nothing is made.
  std::string_view rest =
      std::string_view(normalised).substr(std::min(rest_start, normalised.size()));
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    Outcome<FileEntry*> made = make_folder(ctx, image, *parent, component, verbose);
    // Folders made before the failure stay in the loaded volume; create_folder then returns
    // without writing back.
    if (!made.ok()) return made;
    parent = made.value();
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return parent;
}

Status create_folder(Context& ctx, Volume& image, const std::string& path) {
  Outcome<FileEntry*> folder = create_folder_path(ctx, image, path, false);
  if (!folder.ok()) return folder.failure();
  // The volume's own path makes no folder, so there is nothing to write.
  if (folder.value()->is_volume_directory()) return Status();
  return image.write_back(ctx.faults);
}

}  // namespace prodisk
