// CREATEVOLUME: a new, empty ProDOS volume in a new image file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prodos/image.h"

namespace prodisk {

// Writes a new volume of `volume_size` kilobytes (144 to 32768) named `new_volume_name` (as
// typed) into `image_path` (.2MG, .HDV or .PO; an existing file is replaced), then loads it.
// nullptr after a message.
std::unique_ptr<ProdosImage> create_volume(Context& ctx, const std::string& image_path,
                                           const std::string& new_volume_name, int volume_size);

// The whole file of a new volume, header included; the name is stored as given (upper case)
// with the flags word `lowercase`. `header_size` is 64 for 2MG and 0 otherwise.
std::vector<uint8_t> build_volume_file(int header_size, std::string_view stored_name,
                                       uint16_t lowercase, int volume_size, uint16_t date,
                                       uint16_t time);
// The same file up to the end of its last block that is not all zeros (the bitmap's last
// block, or the end of a volume too small to have free blocks).
std::vector<uint8_t> build_volume_head(int header_size, std::string_view stored_name,
                                       uint16_t lowercase, int volume_size, uint16_t date,
                                       uint16_t time);

}  // namespace prodisk
