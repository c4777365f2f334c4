#include "host/block_device.h"

#ifdef __linux__
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#endif

namespace prodisk {

#ifdef __linux__

namespace {

// The device a partition device belongs to ("8:16" for the 8:17 of sdb1); empty for a whole one.
std::string parent_device(const std::string& device) {
  std::ifstream partition("/sys/dev/block/" + device + "/partition");
  if (!partition) return "";
  std::ifstream parent("/sys/dev/block/" + device + "/../dev");
  std::string number;
  parent >> number;
  return number;
}

}  // namespace

bool device_mounted(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return false;
  const std::string device =
      std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
  // Each line of mountinfo: mount id, parent id, then the device's major:minor.
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, mounted;
    fields >> id >> parent >> mounted;
    if (mounted == device || (!mounted.empty() && parent_device(mounted) == device)) return true;
  }
  return false;
}

#else

bool device_mounted(const std::string&) {
  return false;
}

#endif

}  // namespace prodisk
