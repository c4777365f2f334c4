// Real volumes written by other ProDOS software (the shared images folder), each beside a
// listing that an independent implementation made of it (NAME.listing.txt: path, storage, type,
// aux type, data end-of-file, resource end-of-file, blocks used, access). Every command here runs
// through the real binary:
// - CATALOG shows every listed entry, with its values, and nothing else;
// - CHECKVOLUME finds nothing on the volumes the listing calls sound, and gives each entry the
//   listed number of blocks;
// - EXTRACTVOLUME, plain and AppleSingle, writes every file with its listed sizes and nothing else;
// - the extracted tree added to a new volume extracts again to the same bytes and attributes.
//
// Letter case: the listing writes names with their lower-case flags applied. The catalog applies
// the flags to file names but shows folder and volume lines with the stored, upper-case names, so
// folder parts of paths and the volume line are compared ignoring case; file names, the verbose
// dump's paths, the check's labels and the host names of extracted files carry the flags and are
// compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "support/applesingle_entries.h"
#include "support/shared_listing.h"

namespace prodisk::test {
namespace {

// ---------------------------------------------------------------------------------------------
// The independent listing.

struct RealImage {
  fs::path image;
  Listing listing;
};

bool is_image_name(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".po" || ext == ".2mg" || ext == ".hdv";
}

bool is_archive_name(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".sdk" || ext == ".shk" || ext == ".bxy";
}

// Every image of the shared folder, with its listing, in name order; with `archives`, the
// ShrinkIt disk archives among its media too (their volumes hold empty folders and flag words
// that the round trips through a host folder below do not expect, so those leave them out).
std::vector<RealImage> real_images(bool archives = false) {
  std::vector<RealImage> images;
  fs::path folder = shared_images_folder();
  if (folder.empty()) return images;
  std::vector<fs::path> paths;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.is_regular_file() && is_image_name(item.path())) paths.push_back(item.path());
  }
  if (archives && fs::is_directory(folder / "media")) {
    for (const auto& item : fs::directory_iterator(folder / "media")) {
      if (item.is_regular_file() && is_archive_name(item.path())) paths.push_back(item.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    fs::path listing = p.string() + ".listing.txt";
    if (!fs::exists(listing)) {
      ADD_FAILURE() << p << " has no listing beside it";
      continue;
    }
    images.push_back({p, read_listing(listing)});
    EXPECT_FALSE(images.back().listing.entries.empty()) << listing;
    EXPECT_FALSE(images.back().listing.volume.empty()) << listing;
  }
  return images;
}

// ---------------------------------------------------------------------------------------------
// Small text helpers.

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string last_component(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Error messages are the lines that begin with "  Error".
bool has_error_line(const std::string& out) {
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("  Error", 0) == 0) return true;
  }
  return false;
}

std::string type_suffix(const ListedEntry& e) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "#%02X%04X", e.type, e.aux);
  return suffix;
}

// The lower-case flags word that adding writes for a name: bit 15, and bit 14 - i for each
// lower-case letter at position i.
int flags_word(const std::string& name) {
  int flags = 0x8000;
  for (size_t i = 0; i < name.size() && i < 15; ++i) {
    if (name[i] >= 'a' && name[i] <= 'z') flags |= 0x8000 >> (i + 1);
  }
  return flags;
}

// ---------------------------------------------------------------------------------------------
// The catalog listing, parsed from its columns.

struct CatalogLine {
  std::string path;  // "/NAME/...": folder parts as shown (stored), file name as shown (case)
  bool folder = false;
  std::string type_text;
  bool forked = false;
  int aux = -1;
  int size = -1;
  int data = -1;
  int res = -1;
  int data_blocks = -1;
  int resource_blocks = -1;
  int sparse = -1;
  int index = -1;
  std::string storage;
  std::string access;    // the access letters, single-spaced
  std::string created;   // creation date and time
  std::string modified;  // modification date and time
  std::string text;      // the whole line
};

struct Catalog {
  std::string volume;  // the volume line's name
  std::vector<CatalogLine> lines;
  std::string summary;
};

Catalog parse_catalog(const std::string& out) {
  Catalog cat;
  std::vector<std::string> lines = lines_of(out);
  size_t i = 0;
  while (i < lines.size() && lines[i].rfind("  Name", 0) != 0) ++i;
  EXPECT_LT(i, lines.size()) << "no column header in\n" << out;
  if (i >= lines.size()) return cat;
  size_t name_column = lines[i].find("Type");
  ++i;
  if (i < lines.size() && lines[i].size() > 2 && lines[i][0] == '/') {
    cat.volume = lines[i].substr(1, lines[i].size() - 2);
    ++i;
  }
  std::vector<std::string> folders;  // the open folder chain
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find("Block : ") != std::string::npos) {
      cat.summary = line;
      break;
    }
    size_t indent = line.find_first_not_of(' ');
    EXPECT_TRUE(indent != std::string::npos && indent % 2 == 0 && indent >= 2) << line;
    if (indent == std::string::npos || indent < 2) continue;
    size_t depth = indent / 2;
    CatalogLine c;
    c.text = line;
    if (line[indent] == '/') {
      c.folder = true;
      folders.resize(std::min(folders.size(), depth - 1));
      folders.push_back(line.substr(indent + 1, line.size() - indent - 2));
      for (const std::string& f : folders) c.path += "/" + f;
    } else {
      std::string name = words_of(line.substr(indent, name_column - indent)).at(0);
      for (size_t k = 0; k + 1 < depth && k < folders.size(); ++k) c.path += "/" + folders[k];
      c.path += "/" + name;
      // Type, aux, size, data, res, data blocks, res blocks, sparse, index, storage, then the
      // access letters (which may hold spaces) and the two dates with their times.
      std::vector<std::string> w = words_of(line.substr(name_column));
      EXPECT_GE(w.size(), 15u) << line;
      if (w.size() < 15) continue;
      c.type_text = w[0];
      if (!c.type_text.empty() && c.type_text.back() == '+') {
        c.forked = true;
        c.type_text.pop_back();
      }
      c.aux = hex(w[1]);
      c.size = std::stoi(w[2]);
      c.data = std::stoi(w[3]);
      c.res = std::stoi(w[4]);
      c.data_blocks = std::stoi(w[5]);
      c.resource_blocks = std::stoi(w[6]);
      c.sparse = std::stoi(w[7]);
      c.index = std::stoi(w[8]);
      c.storage = w[9];
      for (size_t k = 10; k + 4 < w.size(); ++k) c.access += (k > 10 ? " " : "") + w[k];
      c.created = w[w.size() - 4] + " " + w[w.size() - 3];
      c.modified = w[w.size() - 2] + " " + w[w.size() - 1];
    }
    cat.lines.push_back(c);
  }
  return cat;
}

// The verbose dump: the fields of each entry, by its full path.
std::map<std::string, std::map<std::string, std::string>> parse_dump(const std::string& out) {
  std::map<std::string, std::map<std::string, std::string>> dump;
  std::map<std::string, std::string>* current = nullptr;
  for (const std::string& line : lines_of(out)) {
    size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    std::string value = line.substr(colon + 3);
    if (key == "File Path") {
      EXPECT_EQ(dump.count(value), 0u) << "dumped twice: " << value;
      current = &dump[value];
    }
    if (current != nullptr) (*current)[key] = value;
  }
  return dump;
}

std::string storage_label(const std::string& storage) {
  static const std::map<std::string, std::string> labels = {{"seedling", "Seed"},
                                                            {"sapling", "Sapl"},
                                                            {"tree", "Tree"},
                                                            {"extended", "Fork"},
                                                            {"dir", "Dir"}};
  auto it = labels.find(storage);
  return it == labels.end() ? "?" + storage : it->second;
}

// ---------------------------------------------------------------------------------------------
// Host trees.

// Every file and folder below `root`, as paths relative to it.
std::set<std::string> host_tree(const fs::path& root, bool folders) {
  std::set<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_directory() == folders) {
      found.insert(fs::relative(item.path(), root).generic_string());
    }
  }
  return found;
}

std::string volume_summary_line(const Listing& l) {
  return "    => File(s) : " + std::to_string(l.nb_files()) +
         ",  Folder(s) : " + std::to_string(l.nb_folders()) + ",  Error(s) : 0\n";
}

// EXTRACTVOLUME of `image` into `out` (with "-A" when asked); the host folder of the volume.
fs::path extract_volume(const fs::path& image, const fs::path& out, const Listing& listing,
                        bool apple_single) {
  std::vector<std::string> args = {"EXTRACTVOLUME", image.string(), out.string()};
  if (apple_single) args.push_back("-A");
  RunResult r = run_prodisk(args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(has_error_line(r.out)) << r.out;
  EXPECT_TRUE(r.out.size() >= volume_summary_line(listing).size() &&
              r.out.compare(r.out.size() - volume_summary_line(listing).size(), std::string::npos,
                            volume_summary_line(listing)) == 0)
      << r.out;
  return out / listing.volume;
}

std::string sidecar_value(const std::string& line, const std::string& key) {
  size_t at = line.find("," + key + "(");
  if (at == std::string::npos) at = line.find("=" + key + "(");
  if (at == std::string::npos) return "?";
  size_t start = at + key.size() + 2;
  size_t end = line.find(')', start);
  return end == std::string::npos ? "?" : line.substr(start, end - start);
}

// The sidecar line of `name` in `folder`, or an empty text.
std::string sidecar_line_of(const fs::path& folder, const std::string& name) {
  if (!fs::exists(folder / "_FileInformation.txt")) return "";
  for (const std::string& line : lines_of(read_text(folder / "_FileInformation.txt"))) {
    if (line.rfind(name + "=", 0) == 0) return line;
  }
  return "";
}

uint32_t big_endian(const Bytes& b, size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | b.at(at + static_cast<size_t>(i));
  return value;
}

// ---------------------------------------------------------------------------------------------

TEST(RealVolumes, CatalogShowsEveryListedEntryWithItsValuesAndNothingElse) {
  std::vector<RealImage> images = real_images(true);
  if (images.empty()) GTEST_SKIP() << "no shared folder of real volumes";
  for (const RealImage& real : images) {
    SCOPED_TRACE(real.image.filename().string());
    const Listing& listing = real.listing;
    RunResult r = run_prodisk({"CATALOG", real.image.string()});
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.out.rfind(banner() + "  - Catalog volume '" + real.image.string() + "'\n", 0), 0u)
        << r.out;
    Catalog cat = parse_catalog(r.out);
    // The volume line shows the stored name; the listing has the flags applied.
    EXPECT_EQ(cat.volume, upper(listing.volume));

    std::map<std::string, const CatalogLine*> by_path;  // upper-case path
    for (const CatalogLine& c : cat.lines) {
      EXPECT_TRUE(by_path.emplace(upper(c.path), &c).second) << "shown twice: " << c.path;
    }
    EXPECT_EQ(cat.lines.size(), listing.entries.size()) << "the catalog shows other entries";
    for (const ListedEntry& e : listing.entries) {
      SCOPED_TRACE(e.path);
      auto it = by_path.find(upper(e.path));
      ASSERT_NE(it, by_path.end()) << "not in the catalog";
      const CatalogLine& c = *it->second;
      EXPECT_EQ(c.folder, e.is_folder());
      if (e.is_folder()) continue;
      EXPECT_EQ(last_component(c.path), last_component(e.path));  // flags applied: exact
      if (c.type_text.rfind('$', 0) == 0) {
        EXPECT_EQ(hex(c.type_text), e.type);
      }
      EXPECT_EQ(c.forked, e.storage == "extended");
      EXPECT_EQ(c.storage, storage_label(e.storage));
      EXPECT_EQ(c.aux, e.aux);
      EXPECT_EQ(c.data, e.eof);
      EXPECT_EQ(c.res, std::max(e.resource_eof, 0));
      EXPECT_EQ(c.size, e.eof + std::max(e.resource_eof, 0));
    }
    std::vector<std::string> summary = words_of(cat.summary);
    ASSERT_EQ(summary.size(), 12u) << cat.summary;
    EXPECT_EQ(std::stoi(summary[2]), listing.total_blocks);
    EXPECT_EQ(std::stoi(summary[5]), listing.free_blocks);
    EXPECT_EQ(std::stoi(summary[8]), listing.nb_files());
    EXPECT_EQ(std::stoi(summary[11]), listing.nb_folders());

    // The verbose dump gives the numbers the columns do not show (type byte, access, blocks
    // used, a folder's end-of-file), under full paths with every name's flags applied.
    RunResult v = run_prodisk({"CATALOG", real.image.string(), "-V"});
    EXPECT_EQ(v.exit_code, 0);
    auto dump = parse_dump(v.out);
    EXPECT_EQ(dump.size(), listing.entries.size()) << "the dump shows other entries";
    for (const ListedEntry& e : listing.entries) {
      SCOPED_TRACE(e.path);
      auto it = dump.find("/" + listing.volume + e.path);
      ASSERT_NE(it, dump.end()) << "not in the dump";
      std::map<std::string, std::string>& f = it->second;
      EXPECT_EQ(hex(f["File Type"]), e.type);
      EXPECT_EQ(hex(f["File Aux Type"]), e.aux);
      EXPECT_EQ(hex(f["Access"]), e.access);
      EXPECT_EQ(std::stoi(f["Blocks Used"]), e.blocks);
      EXPECT_EQ(words_of(f["Storage Type Ascii Short"]).at(0), storage_label(e.storage));
      if (e.is_folder()) {
        EXPECT_EQ(std::stoi(f["EOF Location"]), e.eof);
      } else {
        EXPECT_EQ(std::stoi(f["Data Size"]), e.eof);
        EXPECT_EQ(std::stoi(f["Resource Size"]), std::max(e.resource_eof, 0));
        EXPECT_EQ(f["File Type Ascii"], by_path.at(upper(e.path))->type_text);
      }
    }
  }
}

TEST(RealVolumes, CheckFindsNothingOnSoundVolumesAndGivesEachEntryItsBlocks) {
  std::vector<RealImage> images = real_images(true);
  if (images.empty()) GTEST_SKIP() << "no shared folder of real volumes";
  for (const RealImage& real : images) {
    SCOPED_TRACE(real.image.filename().string());
    const Listing& listing = real.listing;
    RunResult r = run_prodisk({"CHECKVOLUME", real.image.string()});
    EXPECT_EQ(r.exit_code, 0);
    if (listing.sound) {
      EXPECT_EQ(r.out, banner() + "  - Check volume '" + real.image.string() + "'\n");
    }

    // The Block List of the full report: blocks per owner label.
    RunResult v = run_prodisk({"CHECKVOLUME", real.image.string(), "-V"});
    EXPECT_EQ(v.exit_code, 0);
    std::vector<std::string> lines = lines_of(v.out);
    auto list = std::find(lines.begin(), lines.end(),
                          "; ------------------  Block List  -------------------");
    ASSERT_NE(list, lines.end()) << v.out;
    std::map<std::string, int> blocks_of;
    for (auto it = list + 1; it != lines.end() && it->rfind(";", 0) != 0; ++it) {
      ASSERT_GE(it->size(), 10u) << *it;
      int first = hex(it->substr(0, 4));
      int last = (*it)[4] == '-' ? hex(it->substr(5, 4)) : first;
      blocks_of[it->substr(10)] += last - first + 1;
    }
    if (listing.sound) {
      EXPECT_EQ(lines.back(), "; ------------------  Error List  -------------------");
      EXPECT_EQ(blocks_of["Free"], listing.free_blocks);
    }
    for (const ListedEntry& e : listing.entries) {
      std::string label = (e.is_folder() ? "Folder;/" : "File;/") + listing.volume + e.path;
      EXPECT_EQ(blocks_of[label], e.blocks) << label;
    }
  }
}

TEST(RealVolumes, ExtractedFilesHaveTheListedSizesAndNothingElseIsWritten) {
  std::vector<RealImage> images = real_images(true);
  if (images.empty()) GTEST_SKIP() << "no shared folder of real volumes";
  for (const RealImage& real : images) {
    SCOPED_TRACE(real.image.filename().string());
    const Listing& listing = real.listing;
    TempDir dir;
    fs::path plain = extract_volume(real.image, dir / "plain", listing, false);
    fs::path single = extract_volume(real.image, dir / "single", listing, true);

    std::set<std::string> plain_files, single_files, folders;
    for (const ListedEntry& e : listing.entries) {
      SCOPED_TRACE(e.path);
      std::string relative = e.path.substr(1);
      if (e.is_folder()) {
        folders.insert(relative);
        continue;
      }
      std::string folder = fs::path(relative).parent_path().string();
      std::string name = last_component(e.path);
      std::string data_name = relative + type_suffix(e);
      plain_files.insert(data_name);
      single_files.insert(relative);
      fs::path data = plain / data_name;
      ASSERT_TRUE(fs::is_regular_file(data)) << data;
      EXPECT_EQ(fs::file_size(data), static_cast<uintmax_t>(e.eof));
      // AppleSingle: the data fork, the resource fork of a forked file, the name as listed,
      // the dates and the ProDOS file info, all in one file.
      const std::vector<AppleSingleEntry> as = applesingle_entries(read_file(single / relative));
      const bool forked = e.resource_eof >= 0;
      const std::vector<uint32_t> ids =
          forked ? std::vector<uint32_t>{1, 2, 3, 8, 11} : std::vector<uint32_t>{1, 3, 8, 11};
      EXPECT_EQ(applesingle_ids(as), ids);
      EXPECT_EQ(applesingle_entry(as, 1), read_file(data));
      EXPECT_EQ(applesingle_entry(as, 3), bytes_of(name));
      EXPECT_EQ(applesingle_entry(as, 8).size(), 16u);
      const Bytes info = applesingle_entry(as, 11);
      ASSERT_EQ(info.size(), 8u);
      EXPECT_EQ(big_endian(info, 0, 2), static_cast<uint32_t>(e.access));
      EXPECT_EQ(big_endian(info, 2, 2), static_cast<uint32_t>(e.type));
      EXPECT_EQ(big_endian(info, 4, 4), static_cast<uint32_t>(e.aux));
      if (forked) {
        plain_files.insert(data_name + "_ResourceFork.bin");
        EXPECT_EQ(fs::file_size(plain / (data_name + "_ResourceFork.bin")),
                  static_cast<uintmax_t>(e.resource_eof));
        EXPECT_EQ(applesingle_entry(as, 2), read_file(plain / (data_name + "_ResourceFork.bin")));
      }
      std::string line = sidecar_line_of(plain / folder, name);
      ASSERT_NE(line, "") << "no sidecar line";
      char expected[8];
      std::snprintf(expected, sizeof expected, "%02X", e.type);
      EXPECT_EQ(sidecar_value(line, "Type"), expected);
      std::snprintf(expected, sizeof expected, "%04X", e.aux);
      EXPECT_EQ(sidecar_value(line, "AuxType"), expected);
      std::snprintf(expected, sizeof expected, "%02X", e.access);
      EXPECT_EQ(sidecar_value(line, "Access"), expected);
      plain_files.insert((fs::path(folder) / "_FileInformation.txt").generic_string());
    }
    EXPECT_EQ(host_tree(plain, false), plain_files);
    EXPECT_EQ(host_tree(plain, true), folders);
    EXPECT_EQ(host_tree(single, false), single_files);  // no sidecars
    EXPECT_EQ(host_tree(single, true), folders);
  }
}

// Both catalogs agree entry by entry on names, types, sizes, storage, index blocks, access and
// the modification date (and with `creation_kept` the creation date, where the original holds a
// day of the calendar). Blocks legitimately differ: adding gives no block to a 512-byte piece of
// zeros (it becomes a sparse entry), while other software may have written such pieces out; the
// number of pieces, allocated plus sparse, stays the same.
void expect_same_catalog(const fs::path& original, const fs::path& copy, bool creation_kept) {
  Catalog before = parse_catalog(run_prodisk({"CATALOG", original.string()}).out);
  Catalog after = parse_catalog(run_prodisk({"CATALOG", copy.string()}).out);
  EXPECT_EQ(after.volume, before.volume);
  ASSERT_EQ(after.lines.size(), before.lines.size());
  for (size_t i = 0; i < before.lines.size(); ++i) {
    const CatalogLine& was = before.lines[i];
    const CatalogLine& now = after.lines[i];
    SCOPED_TRACE(was.text);
    EXPECT_EQ(now.path, was.path);
    if (was.folder) {
      EXPECT_EQ(now.text, was.text);
      continue;
    }
    EXPECT_EQ(now.type_text, was.type_text);
    EXPECT_EQ(now.forked, was.forked);
    EXPECT_EQ(now.aux, was.aux);
    EXPECT_EQ(now.size, was.size);
    EXPECT_EQ(now.data, was.data);
    EXPECT_EQ(now.res, was.res);
    EXPECT_EQ(now.storage, was.storage);
    EXPECT_EQ(now.index, was.index);
    EXPECT_EQ(now.access, was.access);
    EXPECT_EQ(now.data_blocks + now.resource_blocks + now.sparse,
              was.data_blocks + was.resource_blocks + was.sparse);
    EXPECT_LE(now.data_blocks + now.resource_blocks, was.data_blocks + was.resource_blocks);
    if (was.modified.find("???") == std::string::npos) {
      EXPECT_EQ(now.modified, was.modified);
    }
    if (creation_kept && was.created.find("???") == std::string::npos) {
      EXPECT_EQ(now.created, was.created);
    }
  }
}

// Adds the host tree `tree` (a volume extracted to the host) to a new volume named like the
// original, twice its size, and gives the new image.
fs::path add_to_new_volume(const TempDir& dir, const std::string& file, const fs::path& tree,
                           const Listing& listing) {
  fs::path image = fresh_volume(dir, file, listing.volume,
                                std::to_string(std::max(144, listing.total_blocks)) + "KB");
  RunResult r = run_prodisk({"ADDFOLDER", image.string(), "/" + listing.volume, tree.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(has_error_line(r.out)) << r.out;
  EXPECT_TRUE(r.out.size() >= volume_summary_line(listing).size() &&
              r.out.compare(r.out.size() - volume_summary_line(listing).size(), std::string::npos,
                            volume_summary_line(listing)) == 0)
      << r.out;
  expect_sound(image);
  return image;
}

TEST(RealVolumes, ExtractedTreeAddedToANewVolumeExtractsToTheSameBytesAndAttributes) {
  std::vector<RealImage> images = real_images();
  if (images.empty()) GTEST_SKIP() << "no shared folder of real volumes";
  for (const RealImage& real : images) {
    SCOPED_TRACE(real.image.filename().string());
    const Listing& listing = real.listing;
    TempDir dir;
    fs::path first = extract_volume(real.image, dir / "first", listing, false);
    fs::path image = add_to_new_volume(dir, "copy.po", first, listing);
    fs::path again = extract_volume(image, dir / "again", listing, false);

    ASSERT_EQ(host_tree(again, true), host_tree(first, true));
    ASSERT_EQ(host_tree(again, false), host_tree(first, false));
    for (const std::string& relative : host_tree(first, false)) {
      SCOPED_TRACE(relative);
      if (fs::path(relative).filename() != "_FileInformation.txt") {
        EXPECT_EQ(read_file(again / relative), read_file(first / relative));
        continue;
      }
      // Sidecar lines: same files in the same order, same type, aux type, access and folder
      // information. The two version bytes hold the lower-case flags word, which adding writes
      // from the name: a name without lower-case letters comes back as 00 80 whatever the
      // original held there (a ProDOS 8 version pair or a zero word).
      std::vector<std::string> was = lines_of(read_text(first / relative));
      std::vector<std::string> now = lines_of(read_text(again / relative));
      ASSERT_EQ(now.size(), was.size());
      for (size_t i = 0; i < was.size(); ++i) {
        std::string name = was[i].substr(0, was[i].find('='));
        EXPECT_EQ(now[i].substr(0, now[i].find('=')), name);
        for (const char* key : {"Type", "AuxType", "Access", "FolderInfo1", "FolderInfo2"}) {
          EXPECT_EQ(sidecar_value(now[i], key), sidecar_value(was[i], key)) << name << " " << key;
        }
        int word = hex(sidecar_value(now[i], "MinVersion")) << 8 |
                   hex(sidecar_value(now[i], "VersionCreate"));
        EXPECT_EQ(word, flags_word(name)) << now[i];
        int original = hex(sidecar_value(was[i], "MinVersion")) << 8 |
                       hex(sidecar_value(was[i], "VersionCreate"));
        if ((original & 0x8000) != 0) {
          EXPECT_EQ(word, original) << "a flags word written by other software: " << was[i];
        }
      }
    }

    // The creation date comes from the host file's birth time, which the host cannot set, and
    // a modification date of 0 (none) comes back as the extraction time.
    expect_same_catalog(real.image, image, false);
  }
}

TEST(RealVolumes, AppleSingleTreeAddedToANewVolumeKeepsForksNamesTypesAccessAndDates) {
  std::vector<RealImage> images = real_images();
  if (images.empty()) GTEST_SKIP() << "no shared folder of real volumes";
  for (const RealImage& real : images) {
    SCOPED_TRACE(real.image.filename().string());
    const Listing& listing = real.listing;
    TempDir dir;
    fs::path plain = extract_volume(real.image, dir / "plain", listing, false);
    fs::path single = extract_volume(real.image, dir / "single", listing, true);
    fs::path image = add_to_new_volume(dir, "copy.po", single, listing);
    fs::path again = extract_volume(image, dir / "again", listing, false);

    // Same host names (type suffixes included), same data and resource bytes.
    ASSERT_EQ(host_tree(again, false), host_tree(plain, false));
    for (const std::string& relative : host_tree(plain, false)) {
      SCOPED_TRACE(relative);
      if (fs::path(relative).filename() != "_FileInformation.txt") {
        EXPECT_EQ(read_file(again / relative), read_file(plain / relative));
        continue;
      }
      // AppleSingle carries type, aux type and access but no folder information: those come
      // back as zeros.
      std::vector<std::string> was = lines_of(read_text(plain / relative));
      std::vector<std::string> now = lines_of(read_text(again / relative));
      ASSERT_EQ(now.size(), was.size());
      for (size_t i = 0; i < was.size(); ++i) {
        for (const char* key : {"Type", "AuxType", "Access"}) {
          EXPECT_EQ(sidecar_value(now[i], key), sidecar_value(was[i], key)) << was[i];
        }
        EXPECT_EQ(sidecar_value(now[i], "FolderInfo1"), std::string(36, '0'));
        EXPECT_EQ(sidecar_value(now[i], "FolderInfo2"), std::string(36, '0'));
      }
    }

    // Names with their letter case, both forks and both dates come back from the AppleSingle
    // files alone.
    expect_same_catalog(real.image, image, true);
  }
}

// The blocks of an image file as a test-side volume (a 2MG file loses its 64-byte header).
raw::Volume blocks_of_image(const fs::path& image) {
  Bytes bytes = read_file(image);
  if (image.extension() == ".2mg") bytes.erase(bytes.begin(), bytes.begin() + 64);
  return raw::Volume(bytes);
}

TEST(RealVolumes, ChangesOnACopyLeaveItSoundAndTheContainerBytesAlone) {
  std::vector<RealImage> images = real_images();
  if (images.empty()) GTEST_SKIP() << "no shared folder of real volumes";
  for (const RealImage& real : images) {
    SCOPED_TRACE(real.image.filename().string());
    const Listing& listing = real.listing;
    TempDir dir;
    fs::path image = dir / real.image.filename();
    // A 2MG copy with its write-protect flag (bit 31 of the flags) cleared, so it may change.
    Bytes copy = read_file(real.image);
    const bool is_2mg = image.extension() == ".2mg";
    if (is_2mg) copy[0x13] &= 0x7F;
    write_file(image, copy);
    expect_sound(image);
    write_text(dir / "Note.txt", "a note\r");

    // The deepest listed folder (the volume directory when there is none) and a listed file.
    std::string deepest;
    const ListedEntry* file = nullptr;
    for (const ListedEntry& e : listing.entries) {
      if (e.is_folder() && std::count(e.path.begin(), e.path.end(), '/') >
                               std::count(deepest.begin(), deepest.end(), '/')) {
        deepest = e.path;
      }
      if (!e.is_folder() && file == nullptr) file = &e;
    }
    ASSERT_NE(file, nullptr);
    std::string volume = "/" + listing.volume;
    std::string parent = file->path.substr(0, file->path.rfind('/'));
    std::string added = volume + deepest + "/Added";
    const std::vector<std::vector<std::string>> steps = {
        {"ADDFILE", image.string(), added, (dir / "Note.txt").string()},
        {"RENAMEFILE", image.string(), volume + file->path, "Renamed"},
        {"MOVEFILE", image.string(), volume + parent + "/Renamed", added},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step[0]);
      RunResult r = run_prodisk(step);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_FALSE(has_error_line(r.out)) << r.out;
      expect_sound(image);
    }
    raw::Volume before = blocks_of_image(real.image);
    raw::Volume after = blocks_of_image(image);
    std::optional<raw::Entry> was = before.find(volume + file->path);
    std::optional<raw::Entry> now = after.find(added + "/Renamed");
    ASSERT_TRUE(was && now);
    EXPECT_EQ(after.data_fork(*now).bytes, before.data_fork(*was).bytes);
    EXPECT_EQ(now->file_type, was->file_type);
    EXPECT_EQ(now->aux_type, was->aux_type);
    EXPECT_EQ(now->access, was->access);
    EXPECT_TRUE(after.find(added + "/NOTE.TXT").has_value());

    // Then everything goes: the volume keeps only its fixed blocks.
    RunResult r = run_prodisk({"DELETEVOLUME", image.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has_error_line(r.out)) << r.out;
    expect_sound(image);
    EXPECT_EQ(blocks_of_image(image).free_count(),
              listing.total_blocks - 6 - (listing.total_blocks + 4095) / 4096);

    // A 2MG header and whatever follows the last block (a comment chunk) are never written.
    const Bytes& original = copy;
    Bytes changed = read_file(image);
    ASSERT_EQ(changed.size(), original.size());
    size_t header = is_2mg ? 64 : 0;
    size_t end = header + static_cast<size_t>(listing.total_blocks) * 512;
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + static_cast<long>(header),
                           changed.begin()));
    EXPECT_TRUE(std::equal(original.begin() + static_cast<long>(end), original.end(),
                           changed.begin() + static_cast<long>(end)));
  }
}

}  // namespace
}  // namespace prodisk::test
