/*
 * Reads a listing in one pass, picking out the volume header, the check verdict and the entry
 * rows, and dropping other lines. Numbers that do not parse throw from std::stoi or hex. A file
 * that cannot be opened gives a default Listing: counts of -1, no entries.
 */
#include "support/shared_listing.h"

#include <fstream>
#include <sstream>

namespace prodisk::test {

int hex(const std::string& text) {
  // "$0F" and "0F" both give 15; empty text makes std::stol throw.
  return static_cast<int>(std::stol(text[0] == '$' ? text.substr(1) : text, nullptr, 16));
}

Listing read_listing(const std::filesystem::path& path) {
  Listing listing;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# volume=", 0) == 0) {
      // Dropping "# " leaves "volume=" as the start of the first word.
      std::istringstream words(line.substr(2));
      std::string word;
      while (words >> word) {
        size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        std::string key = word.substr(0, eq);
        std::string value = word.substr(eq + 1);
        if (key == "volume") listing.volume = value;
        if (key == "total_blocks") listing.total_blocks = std::stoi(value);
        if (key == "free_blocks") listing.free_blocks = std::stoi(value);
      }
      continue;
    }
    if (line.find("fs_damaged=0 -> OK") != std::string::npos) listing.sound = true;
    if (line.empty() || line[0] != '/') continue;
    std::vector<std::string> cells;
    std::istringstream row(line);
    std::string cell;
    while (std::getline(row, cell, '\t')) cells.push_back(cell);
    // Cells up to index 7 are read below, so shorter rows are skipped.
    if (cells.size() < 8) continue;
    ListedEntry e;
    e.path = cells[0];
    e.storage = cells[1];
    e.type = hex(cells[2]);
    e.aux = hex(cells[3]);
    e.eof = std::stoi(cells[4]);
    e.resource_eof = std::stoi(cells[5]);
    e.blocks = std::stoi(cells[6]);
    e.access = hex(cells[7]);
    listing.entries.push_back(e);
  }
  return listing;
}

}  // namespace prodisk::test
