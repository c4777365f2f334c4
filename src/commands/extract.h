// Copying files, folders and whole volumes out to the host.
#pragma once

#include <string>

#include "commands/context.h"
#include "prodos/file_data.h"
#include "prodos/status.h"
#include "prodos/volume.h"

namespace prodisk {

class SidecarWriters;

// EXTRACTFILE: one file into `output_directory`; with `apple_single`, as one AppleSingle file.
Status extract_file(Context& ctx, Volume& image, const std::string& prodos_file_path,
                    const std::string& output_directory, int apple_single);
// EXTRACTFOLDER and EXTRACTVOLUME: a folder with everything below it, or the whole volume, each
// file's or folder's failure reported as it comes and every outcome counted in the run's tallies.
Status extract_folder(Context& ctx, Volume& image, const FileEntry& folder,
                      const std::string& output_directory, int apple_single);
Status extract_volume(Context& ctx, Volume& image, const std::string& output_directory,
                      int apple_single);

// Writes one file (data fork, resource fork companion, sidecar line) into `folder`; prints
// nothing. With `sidecars`, the sidecar line is kept there and written when the caller flushes
// them; without, the sidecar file is updated at once.
Status write_file_to_host(Context& ctx, const FileData& record, const std::string& folder,
                          int apple_single, SidecarWriters* sidecars = nullptr);

// A ProDOS name made safe to use as one host path component: separators, NUL and control
// bytes become "_", and "." and ".." get a leading "_". Valid ProDOS names come back unchanged.
std::string host_safe_name(const std::string& name);

}  // namespace prodisk
