// CATALOG: the listing of a whole volume, with a dump of every entry in verbose mode.
#pragma once

#include <string>

#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// Prints the column header, the volume line, the tree, the summary and, when `verbose` is 1,
// the dump of every entry.
void catalog_volume(Context& ctx, const Volume& image, int verbose);

// One listing line of a file; `deepest` is the deepest folder level of the volume.
void print_catalog_line(Context& ctx, const FileEntry& entry, int deepest);
void print_volume_summary(Context& ctx, const Volume& image, int deepest);
void dump_entry(Context& ctx, const Volume& image, const FileEntry& entry);
// The loader in the volume's boot blocks, as the dump names it; nullptr when it is not known.
const char* boot_blocks_name(const Volume& image);

}  // namespace prodisk
