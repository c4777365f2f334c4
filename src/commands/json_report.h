// CATALOG and CHECKVOLUME as one JSON document each (the schema is docs/json.md).
//
// Everything here reads the loaded volume through a few fields of Volume, VolumeHeader and
// FileEntry and the walk in listing order; nothing else of the volume model is used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/check.h"
#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk {

// The volume, then every folder and file in listing order, each with every field of the
// verbose dump. `verbose` changes nothing: the document always holds everything.
void print_catalog_json(Context& ctx, const Volume& image, int verbose);
// The volume and every problem of the check as a record; with `verbose`, the owner of every
// block as runs of blocks.
void print_check_json(Context& ctx, const Volume& image, const VolumeReport& report, int verbose);

// Bytes from the image as JSON text: each byte stands for the character of the same number
// (ISO 8859-1), written in UTF-8, so that any byte gives valid JSON and can be got back.
std::string image_text(std::string_view bytes);
// "YYYY-MM-DDTHH:MM", or nothing when the date is empty or not a day of the calendar, or the
// time is not a time of day.
std::optional<std::string> iso_date_time(const ProdosDate& date, const ProdosTime& time);

}  // namespace prodisk
