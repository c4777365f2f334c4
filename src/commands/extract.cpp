/*
 * Copies files and folder trees from a volume to the host. For a tree, extract_folder_into makes a
 * host folder, extracts its files, then goes down through extract_subfolders; each file is read
 * into a FileData and passed to write_file_into, which also serves single files. Failures inside a
 * tree are reported and counted while the walk goes on. Its sidecar lines gather in one
 * SidecarWriters, which has to be flushed after the last file.
 */
#include "commands/extract.h"

#include <cstdio>
#include <utility>

#include "formats/applesingle.h"
#include "formats/sidecar.h"
#include "host/host.h"
#include "host/new_file.h"
#include "prodos/lookup.h"
#include "prodos/names.h"

namespace prodisk {

namespace {

// One wording for both ways a sidecar is written: the flush after a tree and the direct update for
// a single file.
Status sidecar_not_written(const std::string& path, const HostStatus& status) {
  return Status(Problem::kSidecarNotWritten, path).because(status.reason());
}

// Writes every sidecar gathered by an extraction; each one that cannot be written is an error.
void flush_sidecars(Context& ctx, SidecarWriters& sidecars) {
  for (const SidecarWriters::Failure& failure : sidecars.flush_all()) {
    ctx.report(sidecar_not_written(failure.path, failure.status));
    // A file already counted as extracted can still lead to an error here, because its sidecar is
    // written only now.
    ++ctx.tallies.nb_extract_error;
  }
}

// Makes the host folder of a ProDOS folder (or of the volume) being extracted.
Status make_host_folder(const std::string& path) {
  const HostStatus made = create_host_folders(path);
  return made.ok() ? Status() : Status(Problem::kHostFolderNotCreated, path).because(made.reason());
}

// Accepts "/" beside the host's own separator, so that a path ending in either does not get a
// second one.
bool ends_with_separator(const std::string& path) {
  return !path.empty() && (path.back() == kHostSeparator || path.back() == '/');
}

// `folder` + separator (unless it has one or is empty) + `name` + separator.
std::string child_folder(const std::string& folder, const std::string& name) {
  std::string path = folder;
  // An empty folder gets no separator, which in front of the name could turn a relative path into
  // one from the root. With "/" as separator, "out" and "DOCS" give "out/DOCS/".
  if (!path.empty() && !ends_with_separator(path)) path += kHostSeparator;
  path += host_safe_name(name);
  path += kHostSeparator;
  return path;
}

// Fills `record` with the file's contents. Fails when they cannot be held, or when the image
// file could not give them all.
Status read_contents(const Volume& image, const FileEntry& entry, FileData& record) {
  // The image keeps a running count of read failures, so comparing it before and after shows
  // whether one happened during this file; a failure met earlier on another file does not fail
  // this one.
  size_t failures = image.nb_read_failure();
  if (Status read = read_file_data(image, entry, record); !read.ok()) return read;
  if (image.nb_read_failure() != failures) {
    return Status(Problem::kReadFailed, image.path()).because(image.read_failure().reason());
  }
  return Status();
}

// write_file_to_host; `folder_made` when the caller has just created `folder`.
Status write_file_into(Context& ctx, const FileData& record, const std::string& folder,
                       int apple_single, SidecarWriters* sidecars, bool folder_made);

// Extracts each file of `files` into host folder `folder`, which the caller has just created,
// counting the outcome.
void extract_files(Context& ctx, Volume& image, const std::vector<FileEntry*>& files,
                   const std::string& folder, int apple_single, SidecarWriters& sidecars) {
  for (const FileEntry* entry : files) {
    ctx.out.print("      o Extract File   : %s\n", shown_text(entry->path()).c_str());
    FileData record;
    Status extracted = read_contents(image, *entry, record);
    // Contents that could not be read whole are not written, so a failed read puts no new file on
    // the host.
    if (extracted.ok()) {
      extracted = write_file_into(ctx, record, folder, apple_single, &sidecars, true);
    }
    // report() ignores an ok status, so success needs no test here.
    ctx.report(extracted);
    if (extracted.ok()) {
      ++ctx.tallies.nb_extract_file;
    } else {
      ++ctx.tallies.nb_extract_error;
    }
  }
}

// Declared ahead because this function and extract_subfolders call each other.
void extract_folder_into(Context& ctx, Volume& image, const FileEntry& folder,
                         const std::string& output_directory, int apple_single,
                         SidecarWriters& sidecars);

void extract_subfolders(Context& ctx, Volume& image, const std::vector<FileEntry*>& folders,
                        const std::string& folder, int apple_single, SidecarWriters& sidecars) {
  for (const FileEntry* sub : folders) {
    ctx.out.print("      + Extract Folder : %s\n", shown_text(sub->path()).c_str());
    extract_folder_into(ctx, image, *sub, folder, apple_single, sidecars);
  }
}

void extract_folder_into(Context& ctx, Volume& image, const FileEntry& folder,
                         const std::string& output_directory, int apple_single,
                         SidecarWriters& sidecars) {
  std::string path = child_folder(output_directory, folder.file_name_case);
  // Without its host folder nothing below can be placed, so the whole subtree is skipped and
  // counts as one error; the caller goes on with the next folder.
  if (Status made = make_host_folder(path); !made.ok()) {
    ctx.report(made);
    ++ctx.tallies.nb_extract_error;
    return;
  }
  ++ctx.tallies.nb_extract_folder;
  extract_files(ctx, image, folder.tab_child_file, path, apple_single, sidecars);
  extract_subfolders(ctx, image, folder.tab_child_folder, path, apple_single, sidecars);
}

}  // namespace

// Keeps a name to a single path component by turning control characters and both kinds of slash
// into "_": "A/B" becomes "A_B". Different names can therefore give the same result.
// host_guard_name has the last word on it.
std::string host_safe_name(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass the test for
    // control characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') c = '_';
  }
  // These names would mean the folder itself or its parent; with the prefix, ".." becomes "_..".
  if (safe.empty() || safe == "." || safe == "..") safe.insert(safe.begin(), '_');
  return host_guard_name(std::move(safe));
}

// Passes false because the folder may not exist yet. With null sidecars, the sidecar on the host
// is updated at once instead of being gathered.
Status write_file_to_host(Context& ctx, const FileData& record, const std::string& folder,
                          int apple_single, SidecarWriters* sidecars) {
  return write_file_into(ctx, record, folder, apple_single, sidecars, false);
}

namespace {

Status write_file_into(Context& ctx, const FileData& record, const std::string& folder,
                       int apple_single, SidecarWriters* sidecars, bool folder_made) {
  auto set_times = [&](const std::string& path) {
    set_host_file_times(
        path, host_time(decode_date(record.creation_date), decode_time(record.creation_time)),
        host_time(decode_date(record.modification_date), decode_time(record.modification_time)));
  };
  if (!folder_made) {
    if (HostStatus made = create_host_folders(folder); !made.ok()) {
      return Status(Problem::kOutputFolderNotCreated, folder).because(made.reason());
    }
  }
  std::string base = folder;
  if (!base.empty() && !ends_with_separator(base)) base += kHostSeparator;
  std::string name = host_safe_name(record.file_name_case);
  std::string data_path = base + name;
  if (!apple_single) {
    char suffix[16];
    // Two hex digits of type and four of auxiliary type: 0x04 and 0x2000 give "#042000". These are
    // the six characters after "#" that DELETEFILE cuts off again.
    std::snprintf(suffix, sizeof suffix, "#%02X%04X", record.file_type, record.file_aux_type);
    data_path += suffix;
  }
  // Built after the suffix is added, so the resource file's name carries the type too, as in
  // "NAME#042000_ResourceFork.bin".
  std::string resource_path = data_path + "_ResourceFork.bin";

  HostStatus written;
  if (apple_single) {
    std::vector<uint8_t> single = build_applesingle(record);
    written = store_host_file(data_path, single.data(), single.size(), false, ctx.faults);
  } else {
    written = store_host_file(data_path, record.data.data(), record.data.size(), false, ctx.faults);
  }
  // Returning here keeps the sidecar from getting a line for a file that was not stored.
  if (!written.ok()) {
    return Status(Problem::kFileNotExtracted, record.file_name_case)
        .at(data_path)
        .because(written.reason());
  }
  // Has to follow the store, since writing the file would set a new modification time.
  set_times(data_path);
  if (!apple_single) {
    std::string sidecar = base + std::string(kFileInformationName);
    // A gathered line can fail only at the flush, after this call has returned; a direct update
    // fails this call.
    if (sidecars != nullptr) {
      sidecars->update(sidecar, record);
    } else if (HostStatus status = update_file_information(sidecar, record, ctx.faults);
               !status.ok()) {
      return sidecar_not_written(sidecar, status);
    }
  }

  // An empty resource fork is written too, so that adding the files back makes a forked file;
  // an AppleSingle file holds it already.
  if (record.has_resource && !apple_single) {
    HostStatus status = store_host_file(resource_path, record.resource.data(),
                                        record.resource.size(), false, ctx.faults);
    // The data file is already on the host at this point and stays there, though the file as a
    // whole counts as failed.
    if (!status.ok()) {
      return Status(Problem::kResourceNotExtracted, record.file_name_case)
          .at(resource_path)
          .because(status.reason());
    }
    set_times(resource_path);
  }
  return Status();
}

}  // namespace

// Stops at the first failure and returns it, neither reporting it nor touching the tallies, unlike
// the walk over a tree.
Status extract_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                    const std::string& output_directory, int apple_single) {
  Outcome<FileEntry*> entry = lookup_file(image, prodos_file_path.c_str());
  if (!entry.ok()) return entry.failure();
  FileData record;
  Status extracted = read_contents(image, *entry.value(), record);
  if (!extracted.ok()) return extracted;
  return write_file_to_host(ctx, record, output_directory, apple_single);
}

Status extract_folder(Context& ctx, Volume& image, const FileEntry& folder,
                      const std::string& output_directory, int apple_single) {
  // Sidecar lines are gathered per host folder and each sidecar is written once at the end.
  SidecarWriters sidecars(ctx.faults);
  extract_folder_into(ctx, image, folder, output_directory, apple_single, sidecars);
  flush_sidecars(ctx, sidecars);
  // Ok even when files failed: those failures have been reported and are found in
  // nb_extract_error.
  return Status();
}

Status extract_volume(Context& ctx, Volume& image, const std::string& output_directory,
                      int apple_single) {
  std::string path = child_folder(output_directory, image.header().volume_name_case);
  if (Status made = make_host_folder(path); !made.ok()) {
    // Counted but not reported, because this failure ends the extraction and goes back to the
    // caller.
    ++ctx.tallies.nb_extract_error;
    return made;
  }
  SidecarWriters sidecars(ctx.faults);
  // The volume directory is the root of the walk: its files land directly in the volume's host
  // folder, which is not itself counted in nb_extract_folder.
  extract_files(ctx, image, image.volume_directory().tab_child_file, path, apple_single, sidecars);
  extract_subfolders(ctx, image, image.volume_directory().tab_child_folder, path, apple_single,
                     sidecars);
  flush_sidecars(ctx, sidecars);
  return Status();
}

}  // namespace prodisk
