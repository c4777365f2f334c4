// Adding a file to the loaded volume (Volume::add_file, defined in add_entry.cpp): what the
// command checks before it lays the file out.
#pragma once

#include "prodos/allocation.h"
#include "prodos/file_data.h"
#include "prodos/status.h"
#include "prodos/volume.h"

namespace prodisk {

// Whether the volume has the free blocks the file needs.
Status room_for(const Volume& image, const FileData& record);

}  // namespace prodisk
