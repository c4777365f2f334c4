// CREATEVOLUME: a new, empty ProDOS volume in a new image file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "container/container.h"
#include "prodos/boot_block.h"
#include "prodos/names.h"
#include "prodos/volume.h"

namespace prodisk {

// Writes a new volume of `volume_size` kilobytes (140, or 144 to 32768) named `new_volume_name`
// (as typed) into `image_path` (.2MG, .HDV or .PO; an existing file is replaced), or a 140 KB
// volume into a .DO or .DSK image (DOS 3.3 sector order). Blocks 0 and 1 are `boot`.
Status write_new_volume(Context& ctx, const std::string& image_path,
                        const std::string& new_volume_name, int volume_size,
                        const BootBlocks& boot = kBootBlocks);
// Copies blocks 0 and 1 of a loaded volume (any container) into `boot`.
Status read_boot_blocks(const Volume& donor, BootBlocks& boot);

// Writes a new image file at `image_path`: `head`, then zeros up to `file_size` bytes. The file
// appears only complete, in place of any file of that name (a failure leaves the old one as it
// was); an old file is locked first, so that commands still working on it end before it goes.
Status write_image_file(HostFaults* faults, const std::string& image_path,
                        const std::vector<uint8_t>& head, uint64_t file_size);
// The same with `ranges` written at their offsets and a hole of zeros elsewhere (a new
// partitioned medium: its maps and its volumes' first blocks).
Status write_image_file(HostFaults* faults, const std::string& image_path,
                        std::span<const container::FileRange> ranges, uint64_t file_size);

// The start of the file of a new volume (its 2MG header included): up to the end of its last
// block that is not all zeros (the bitmap's last block, or the end of a volume too small to have
// free blocks), wherever the container places the blocks. The name is stored as given (upper
// case) with the flags word `lowercase`.
std::vector<uint8_t> new_image_head(const container::NewImage& made, std::string_view stored_name,
                                    uint16_t lowercase, ProdosDateTime now,
                                    const BootBlocks& boot = kBootBlocks);

}  // namespace prodisk
