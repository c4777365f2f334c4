// Loading a host file for adding: its bytes, its "#TTAAAA" type suffix, its "_ResourceFork.bin"
// companion, its line in the folder's "_FileInformation.txt" sidecar, AppleSingle input and the
// host file's times, gathered into one FileData.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/context.h"
#include "prodos/file_data.h"

namespace prodisk {

class SidecarReaders;

inline constexpr std::string_view kResourceForkSuffix = "_ResourceFork.bin";

// The pieces of a host path that adding looks at.
struct HostFileName {
  std::string folder_part;       // up to and including the last separator; empty without one
  std::string name_part;         // after the last separator, type suffix removed
  bool has_suffix = false;       // exactly 6 characters followed the first "#" of the name
  std::string suffix;            // those 6 characters
  bool suffix_converts = false;  // they are 6 hexadecimal digits
  uint8_t file_type = 0;
  uint16_t file_aux_type = 0;
};

HostFileName split_host_file_name(std::string_view host_file_path);

// Gathers the host file into a new FileData, or gives nullptr after a message. The sidecar is
// read through `sidecars` when given (one read per host folder across many files), else read
// once for this file.
Outcome<FileData> load_host_file(Context& ctx, const std::string& host_file_path,
                                 SidecarReaders* sidecars = nullptr);

}  // namespace prodisk
