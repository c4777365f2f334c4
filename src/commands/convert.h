// CONVERTIMAGE: the blocks of one image file written into a new image file of another container
// or sector order.
#pragma once

#include <string>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// Writes every block of `source` (a whole volume) into a new image file at `target_path`, whose
// extension chooses the container, as CREATEVOLUME would lay a volume of that size out there: a
// new 2MG header, or the header of a 2MG source with its comment and creator data. An existing
// file is replaced.
Status convert_image(Context& ctx, Volume& source, const std::string& target_path);

}  // namespace prodisk
