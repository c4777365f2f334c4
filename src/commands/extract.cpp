/*
 * Copies single files, folder trees or a whole volume from an image to host folders. For a tree,
 * the host folder is created first, then its files are written, then its subfolders are handled
 * the same way. A file's contents are read into a record before anything is written for it, and
 * the record becomes either an AppleSingle file or a data file with a type suffix and a sidecar
 * entry. Tree extractions count their outcomes in the context's tallies, carry on after a failed
 * file or folder, and share one set of sidecar writers that must be flushed once the walk is over.
 */
#include "commands/extract.h"

#include <cstdio>
#include <utility>

#include "formats/applesingle.h"
#include "formats/sidecar.h"
#include "host/host.h"
#include "host/new_file.h"
#include "prodos/lookup.h"

namespace prodisk {

namespace {

constexpr const char* kReadFailure =
    "  Error : Can't get file from Image : Memory Allocation impossible.\n";

void print_sidecar_failure(Context& ctx, const std::string& path, const HostStatus& status) {
  ctx.out.print("  Error : Can't update file information '%s' (%s).\n", path.c_str(),
                status.reason().c_str());
}

// Writes every sidecar gathered by an extraction; each one that cannot be written is an error.
void flush_sidecars(Context& ctx, SidecarWriters& sidecars) {
  // A sidecar failure is counted on top of the files it describes, which were already counted as
  // extracted.
  for (const SidecarWriters::Failure& failure : sidecars.flush_all()) {
    print_sidecar_failure(ctx, failure.path, failure.status);
    ++ctx.tallies.nb_extract_error;
  }
}

// Both the host separator and '/' count, so a path typed in either style gains no second one. The
// empty test must come first because back() needs at least one character.
bool ends_with_separator(const std::string& path) {
  return !path.empty() && (path.back() == kHostSeparator || path.back() == '/');
}

// `folder` + separator (unless it has one or is empty) + `name` + separator.
std::string child_folder(const std::string& folder, const std::string& name) {
  // With '/' as separator, "out" and "GAMES" give "out/GAMES/". An empty folder adds no leading
  // separator, so the result stays relative to the current directory.
  std::string path = folder;
  if (!path.empty() && !ends_with_separator(path)) path += kHostSeparator;
  path += host_safe_name(name);
  path += kHostSeparator;
  return path;
}

// Fills `record` with the file's contents. False after a message when they cannot be held, or
// when the image file could not give them all.
bool read_contents(Context& ctx, const Volume& image, const FileEntry& entry, FileData& record) {
  // The failure count is noted before the read and compared after it, because read_file_data can
  // return 0 although some blocks could not be read. Comparing the counts, rather than testing for
  // zero, keeps an earlier file's failure from condemning this one.
  size_t failures = image.block_data.nb_read_failure();
  if (read_file_data(image, entry, record) != 0) {
    ctx.out.print("%s", kReadFailure);
    return false;
  }
  if (image.block_data.nb_read_failure() != failures) {
    ctx.out.print("  Error : Impossible to read Prodos image '%s' (%s).\n",
                  image.image_path.c_str(), image.block_data.read_failure().reason().c_str());
    return false;
  }
  return true;
}

// write_file_to_host; `folder_made` when the caller has just created `folder`.
int write_file_into(Context& ctx, const FileData& record, const std::string& folder,
                    int apple_single, SidecarWriters* sidecars, bool folder_made,
                    HostFileTimeSetter* times);

// Extracts each file of `files` into host folder `folder`, which the caller has just created,
// counting the outcome.
void extract_files(Context& ctx, Volume& image, const std::vector<FileEntry*>& files,
                   const std::string& folder, int apple_single, SidecarWriters& sidecars) {
  // One setter serves all files of this folder.
  HostFileTimeSetter times;
  for (const FileEntry* entry : files) {
    ctx.out.print("      o Extract File   : %s\n", entry->file_path.c_str());
    // A new record for each file, so nothing from the previous one carries over.
    FileData record;
    record.entry = entry;
    // A file that cannot be read is counted as an error and the loop goes on with the next.
    if (!read_contents(ctx, image, *entry, record)) {
      ++ctx.tallies.nb_extract_error;
      continue;
    }
    if (write_file_into(ctx, record, folder, apple_single, &sidecars, true, &times) == 0) {
      ++ctx.tallies.nb_extract_file;
    } else {
      ++ctx.tallies.nb_extract_error;
    }
  }
}

void extract_folder_into(Context& ctx, Volume& image, const FileEntry& folder,
                         const std::string& output_directory, int apple_single,
                         SidecarWriters& sidecars);

void extract_subfolders(Context& ctx, Volume& image, const std::vector<FileEntry*>& folders,
                        const std::string& folder, int apple_single, SidecarWriters& sidecars) {
  for (const FileEntry* sub : folders) {
    ctx.out.print("      + Extract Folder : %s\n", sub->file_path.c_str());
    extract_folder_into(ctx, image, *sub, folder, apple_single, sidecars);
  }
}

// Creates the host folder, then fills it; its path becomes the output directory of the next level
// down.
void extract_folder_into(Context& ctx, Volume& image, const FileEntry& folder,
                         const std::string& output_directory, int apple_single,
                         SidecarWriters& sidecars) {
  std::string path = child_folder(output_directory, folder.file_name_case);
  // A folder that cannot be created drops its whole subtree but counts as a single error. The
  // caller's loop continues with the next sibling.
  if (create_host_folder(path) != 0) {
    ctx.out.print("  Error : Can't create folder : '%s'.\n", path.c_str());
    ++ctx.tallies.nb_extract_error;
    return;
  }
  ++ctx.tallies.nb_extract_folder;
  extract_files(ctx, image, folder.tab_child_file, path, apple_single, sidecars);
  extract_subfolders(ctx, image, folder.tab_child_folder, path, apple_single, sidecars);
}

}  // namespace

// Turns a ProDOS name into one path component: separators and control characters become '_', so
// "A/B" gives "A_B" and cannot point into another folder.
std::string host_safe_name(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    // Where char is signed, a byte of 0x80 or more would be negative, pass the test for less than
    // 0x20 and be replaced by mistake.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') c = '_';
  }
  // These names would refer to the folder itself or its parent; they become "_." and "_..", and an
  // empty name becomes "_".
  if (safe.empty() || safe == "." || safe == "..") safe.insert(safe.begin(), '_');
  return host_guard_name(std::move(safe));
}

// For callers that have not created the folder: it is created here if needed. Null sidecars means
// the sidecar is updated at once instead of being gathered.
int write_file_to_host(Context& ctx, const FileData& record, const std::string& folder,
                       int apple_single, SidecarWriters* sidecars) {
  return write_file_into(ctx, record, folder, apple_single, sidecars, false, nullptr);
}

namespace {

// Returns 0 on success and 1 after printing a message. The record's entry must be set, as it
// supplies the name, type and times.
int write_file_into(Context& ctx, const FileData& record, const std::string& folder,
                    int apple_single, SidecarWriters* sidecars, bool folder_made,
                    HostFileTimeSetter* times) {
  auto set_times = [&](const std::string& path) {
    if (times != nullptr) {
      times->set(path, *record.entry);
    } else {
      set_host_file_times(path, *record.entry);
    }
  };
  const FileEntry& entry = *record.entry;
  if (!folder_made && create_host_folder(folder) != 0) {
    ctx.out.print("  Error : Can't create output folder '%s'.\n", folder.c_str());
    return 1;
  }
  std::string base = folder;
  if (!base.empty() && !ends_with_separator(base)) base += kHostSeparator;
  std::string name = host_safe_name(entry.file_name_case);
  std::string data_path = base + name;
  if (!apple_single) {
    char suffix[16];
    // Type 0x04 with aux type 0x2000 gives "#042000". The six digits after "#" are the form that
    // cut_type_suffix removes when a path is given for deletion.
    std::snprintf(suffix, sizeof suffix, "#%02X%04X", entry.file_type, entry.file_aux_type);
    data_path += suffix;
  }
  std::string resource_path = data_path + "_ResourceFork.bin";

  HostStatus written;
  if (apple_single) {
    std::vector<uint8_t> single = build_applesingle(record);
    written = store_host_file(data_path, single.data(), single.size(), false, ctx.faults);
  } else {
    // A record may have no data buffer; it is then stored with length 0 instead of dereferencing
    // null.
    const uint8_t* bytes = record.data ? record.data->data() : nullptr;
    size_t length = record.data ? record.data->size() : 0;
    written = store_host_file(data_path, bytes, length, false, ctx.faults);
  }
  // Stopping here keeps the sidecar from describing a file that was not written.
  if (!written.ok()) {
    ctx.out.print("  Error : Can't create file '%s' on disk at location '%s' (%s).\n",
                  entry.file_name_case.c_str(), data_path.c_str(), written.reason().c_str());
    return 1;
  }
  // Set after the contents are stored, since writing would change the modification time again.
  set_times(data_path);
  if (!apple_single) {
    std::string sidecar = base + std::string(kFileInformationName);
    // Gathered updates report their failures at the flush, not in this return value. A direct
    // update that fails returns 1 before the resource fork is written.
    if (sidecars != nullptr) {
      sidecars->update(sidecar, record);
    } else if (HostStatus status = update_file_information(sidecar, record, ctx.faults);
               !status.ok()) {
      print_sidecar_failure(ctx, sidecar, status);
      return 1;
    }
  }

  if (record.resource_length > 0 && record.resource) {
    HostStatus status = store_host_file(resource_path, record.resource->data(),
                                        record.resource->size(), false, ctx.faults);
    // The data file and its sidecar entry stay in place when the resource fork fails.
    if (!status.ok()) {
      ctx.out.print("  Error : Can't create resource file '%s' on disk at location '%s' (%s).\n",
                    entry.file_name_case.c_str(), resource_path.c_str(), status.reason().c_str());
      return 1;
    }
    set_times(resource_path);
  }
  return 0;
}

}  // namespace

void extract_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                  const std::string& output_directory, int apple_single) {
  const FileEntry* entry = find_file_by_path(ctx, image, prodos_file_path.c_str());
  if (entry == nullptr) return;
  FileData record;
  record.entry = entry;
  if (!read_contents(ctx, image, *entry, record)) return;
  // The result is not counted in the tallies; a failure has already printed its message.
  write_file_to_host(ctx, record, output_directory, apple_single);
}

void extract_folder(Context& ctx, Volume& image, const FileEntry& folder,
                    const std::string& output_directory, int apple_single) {
  // Sidecar lines are gathered per host folder and each sidecar is written once at the end.
  SidecarWriters sidecars(ctx.faults);
  extract_folder_into(ctx, image, folder, output_directory, apple_single, sidecars);
  // Must come after the whole walk, because lines for the sidecars are added at every level of the
  // tree.
  flush_sidecars(ctx, sidecars);
}

void extract_volume(Context& ctx, Volume& image, const std::string& output_directory,
                    int apple_single) {
  // The volume's name becomes the top folder, below which the tree is rebuilt.
  std::string path = child_folder(output_directory, image.volume_header.volume_name_case);
  if (create_host_folder(path) != 0) {
    ctx.out.print("  Error : Can't create folder : '%s'.\n", path.c_str());
    ++ctx.tallies.nb_extract_error;
    return;
  }
  SidecarWriters sidecars(ctx.faults);
  // The volume's own folder is not added to the folder tally, unlike the folders created by
  // extract_folder_into.
  extract_files(ctx, image, image.volume_directory.tab_child_file, path, apple_single, sidecars);
  extract_subfolders(ctx, image, image.volume_directory.tab_child_folder, path, apple_single,
                     sidecars);
  flush_sidecars(ctx, sidecars);
}

}  // namespace prodisk
