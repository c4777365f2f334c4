// Block devices (/dev/sdX, loop devices) used as images: whether the host has mounted one.
#pragma once

#include <string>

namespace prodisk {

// Whether `path` is a block device that the host has mounted, itself or one of its partitions
// (Linux; false elsewhere, where the exclusive open of a change is the only guard).
bool device_mounted(const std::string& path);

}  // namespace prodisk
