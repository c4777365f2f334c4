// Starting corpora of the medium fuzz targets, laid out by the test-side media encoder.
#pragma once

#include <filesystem>

namespace prodisk::fuzz {

void write_media_seeds(const std::filesystem::path& root);

}  // namespace prodisk::fuzz
