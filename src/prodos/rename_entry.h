// New names for entries and for the volume: the model and the blocks change together; nothing
// is printed and the image file is not written (the caller reports a failure, or writes back).
#pragma once

#include <string>

#include "prodos/image.h"
#include "prodos/names.h"
#include "prodos/status.h"

namespace prodisk {

// Renames a file or folder. Refused: a name ProDOS does not accept, one that another entry of
// the same directory has (letter case ignored), an entry whose slot or (for a folder) whose own
// header may not be written on a damaged volume. The same name, letter case included, changes
// nothing. Only the name, its length and the lower-case flags are written: in the entry's slot,
// and for a folder in its subdirectory header too.
Outcome<Change> rename_entry(Volume& image, FileEntry& entry, const std::string& new_name);

// Renames the volume and stamps the header with `now` as its modification date and time; every
// path held in memory follows.
Outcome<Change> rename_volume_to(Volume& image, const std::string& new_name,
                                 const ProdosDateTime& now);

}  // namespace prodisk
