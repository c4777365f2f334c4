// The mark a mount of an image leaves beside it, `IMAGE-mount`: the process that holds the
// image and where it is mounted, so that another command on the image says who holds it
// rather than wait for the lock until the unmount.
#pragma once

#include <optional>
#include <string>

#include "host/host_status.h"

namespace prodisk {

struct MountHolder {
  long process = 0;
  std::string mount_point;
};

// The mark of the image file at `path`, beside the file itself where a symbolic link leads.
std::string mount_mark_path(const std::string& path);

// Writes the mark for this process, replaced whole.
HostStatus write_mount_mark(const std::string& path, const std::string& mount_point);
// Removes the mark, when there is one.
void remove_mount_mark(const std::string& path);

// The mount that holds the image at `path` now: a mark names a process that runs, and the lock
// that a command would take (exclusive for a change, shared for reading) cannot be taken. None
// otherwise: no mark, or one that a mount killed outright left behind.
std::optional<MountHolder> mount_holding(const std::string& path, bool change);

}  // namespace prodisk
