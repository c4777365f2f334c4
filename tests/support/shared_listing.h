// The listing that an independent implementation made of each real volume in the shared images
// folder (NAME.listing.txt beside NAME): a "# volume=… total_blocks=… free_blocks=…" line, a
// check line, then one tab-separated line per entry: path, storage, type, aux type, data
// end-of-file, resource end-of-file, blocks used, access.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace prodisk::test {

struct ListedEntry {
  std::string path;  // from the volume directory: "/NAME/..."
  std::string storage;
  int type = 0;
  int aux = 0;
  int eof = 0;
  int resource_eof = -1;  // -1: no resource fork
  int blocks = 0;
  int access = 0;
  bool is_folder() const { return storage == "dir"; }
};

struct Listing {
  std::string volume;  // with lower-case flags applied
  int total_blocks = -1;
  int free_blocks = -1;
  bool sound = false;  // the same implementation's check said OK
  std::vector<ListedEntry> entries;
  int nb_files() const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                          [](const ListedEntry& e) { return !e.is_folder(); }));
  }
  int nb_folders() const { return static_cast<int>(entries.size()) - nb_files(); }
};

// A hexadecimal number, with or without a leading "$".
int hex(const std::string& text);

Listing read_listing(const std::filesystem::path& path);

}  // namespace prodisk::test
