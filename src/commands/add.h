// ADDFILE and ADDFOLDER: laying host files out as seedling, sapling, tree and extended files in
// a folder of the loaded volume.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "prodos/add_entry.h"
#include "prodos/allocation.h"
#include "prodos/context.h"
#include "prodos/file_data.h"
#include "prodos/image.h"

namespace prodisk {

class SidecarReaders;

// ADDFILE: copies one host file into the folder at `prodos_folder_path`, making missing
// folders on the way. With `update` 1 the image file is written when the file was added.
// 0 when added, 1 otherwise (after a message).
int add_file(Context& ctx, Volume& image, const std::string& host_file_path,
             const std::string& prodos_folder_path, int update);
// The same, with the sidecars of a run read once per host folder.
int add_file(Context& ctx, Volume& image, const std::string& host_file_path,
             const std::string& prodos_folder_path, int update, SidecarReaders* sidecars);

// ADDFOLDER: every host file below `host_folder_path` into the mirrored folders below
// `prodos_folder_path`. Writes the image once at the end unless the command stopped early.
void add_folder(Context& ctx, Volume& image, const std::string& host_folder_path,
                const std::string& prodos_folder_path);

}  // namespace prodisk
