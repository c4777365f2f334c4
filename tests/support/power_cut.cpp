/*
 * Turns a recorded run into the sets of files that a power cut could leave behind. read_change_log
 * parses the log into records, a PowerCut sorts the changes before the cut into settled and
 * undecided ones, and left() replays the settled ones plus a chosen subset of the others over a
 * snapshot of the folder. Snapshots are maps keyed by bare file name: files_in takes one from a
 * folder and lay_out writes one out.
 */
#include "support/power_cut.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/run.h"

namespace prodisk::test {

namespace fs = std::filesystem;

namespace {

// "<length>:<text>" at `at` of `line`.
std::string counted_text(const std::string& line, size_t& at) {
  // For "5:a.txt 0:" and a newline, the first call returns "a.txt" and moves `at` from 0 to 8; the
  // second returns an empty text and leaves `at` at 11, just past the newline. Counting lets a
  // path hold spaces or colons.
  const size_t colon = line.find(':', at);
  const size_t length = std::stoul(line.substr(at, colon - at));
  std::string text = line.substr(colon + 1, length);
  at = colon + 1 + length + 1;
  return text;
}

std::string name_of(const std::string& path) {
  return fs::path(path).filename().string();
}

// The result is compared as text with the path of a folder sync, so both must be spelled alike:
// "/tmp/run/a.po" gives "/tmp/run", with no trailing slash.
std::string folder_of(const std::string& path) {
  return fs::path(path).parent_path().string();
}

}  // namespace

std::vector<LoggedChange> read_change_log(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<LoggedChange> changes;
  size_t at = 0;
  while (at < all.size()) {
    // "<what> <first> <second> <data length> <path> <other>\n", then the data. The paths are
    // counted, so the line ends after the second one.
    LoggedChange change;
    change.what = all[at];
    size_t field = at + 2;
    auto number = [&] {
      const size_t space = all.find(' ', field);
      const uint64_t value = std::stoull(all.substr(field, space - field));
      field = space + 1;
      return value;
    };
    change.first = number();
    change.second = number();
    const uint64_t length = number();
    change.path = counted_text(all, field);
    change.other = counted_text(all, field);
    // counted_text stepped over the space after each text; the last one is the line's end.
    if (field > all.size() || all[field - 1] != '\n') throw std::runtime_error("bad change log");
    change.data.assign(all.begin() + static_cast<long>(field),
                       all.begin() + static_cast<long>(field + length));
    // The next record starts right after the data, with no separator, so the data may hold any
    // bytes, newlines included.
    at = field + length;
    changes.push_back(std::move(change));
  }
  return changes;
}

// Keeps a reference to `log`, which must outlive this object; `cut` must not exceed its size.
// Syncs at or after the cut settle nothing.
PowerCut::PowerCut(const std::vector<LoggedChange>& log, size_t cut)
    : log_(log), cut_(cut), durable_(cut, false) {
  for (size_t i = 0; i < cut; ++i) {
    const LoggedChange& change = log[i];
    if (change.what == 'S' || change.what == 'D') continue;
    const bool of_names = change.what == 'C' || change.what == 'R' || change.what == 'M';
    for (size_t j = i + 1; j < cut && !durable_[i]; ++j) {
      const LoggedChange& sync = log[j];
      durable_[i] = of_names ? sync.what == 'D' && sync.path == folder_of(change.path)
                             : sync.what == 'S' && sync.path == change.path;
    }
    if (durable_[i]) continue;
    if (change.what == 'W') {
      const uint64_t end = change.first + change.data.size();
      // Splits at the file's sector boundaries, not the write's own: 600 bytes at offset 500
      // become pieces of 12, 512 and 76 bytes.
      for (uint64_t offset = change.first; offset < end;) {
        const uint64_t sector_end = std::min(end, (offset / 512 + 1) * 512);
        undecided_.push_back({i, offset, sector_end - offset});
        offset = sector_end;
      }
    } else {
      // Any other change is one piece, kept or lost whole.
      undecided_.push_back({i, 0, 0});
    }
  }
}

Files PowerCut::left(const Files& before, const fs::path& folder,
                     const std::vector<bool>& kept) const {
  (void)folder;
  Files files = before;
  // Which changes, or which sectors of them, reach the disk.
  std::vector<std::vector<const Piece*>> pieces(cut_);
  for (size_t k = 0; k < undecided_.size(); ++k) {
    // Pieces past the end of `kept` count as lost.
    if (k < kept.size() && kept[k]) pieces[undecided_[k].change].push_back(&undecided_[k]);
  }
  auto write = [&](std::vector<uint8_t>& bytes, uint64_t offset, const uint8_t* data,
                   uint64_t length) {
    // A kept sector beyond the file's end leaves zeros before it: with only the second sector of a
    // 1024-byte write to an empty file, the first 512 bytes are zeros.
    if (bytes.size() < offset + length) bytes.resize(offset + length, 0);
    std::copy_n(data, length, bytes.begin() + static_cast<long>(offset));
  };
  // Log order matters, as later changes act on the names and bytes left by earlier ones. Syncs are
  // skipped here, being neither durable nor undecided.
  for (size_t i = 0; i < cut_; ++i) {
    const LoggedChange& change = log_[i];
    if (!durable_[i] && pieces[i].empty()) continue;
    const std::string name = name_of(change.path);
    auto file = files.find(name);
    switch (change.what) {
      case 'W':
        // The file is absent when, say, its creation was lost; its writes then go too.
        if (file == files.end()) break;
        if (durable_[i]) {
          write(file->second, change.first, change.data.data(), change.data.size());
        } else {
          for (const Piece* piece : pieces[i]) {
            write(file->second, piece->offset, change.data.data() + (piece->offset - change.first),
                  piece->length);
          }
        }
        break;
      case 'T':
        if (file != files.end()) file->second.resize(change.first, 0);
        break;
      case 'P':
        if (file != files.end() && change.first < file->second.size()) {
          // Clipped to the file's size, so a hole never lengthens the file.
          const uint64_t end =
              std::min<uint64_t>(file->second.size(), change.first + change.second);
          std::fill(file->second.begin() + static_cast<long>(change.first),
                    file->second.begin() + static_cast<long>(end), 0);
        }
        break;
      case 'C':
        // emplace leaves the bytes of a file already under this name untouched.
        files.emplace(name, std::vector<uint8_t>());
        break;
      case 'R':
        files.erase(name);
        break;
      case 'M':
        if (file != files.end()) {
          // The bytes are moved out first because erase invalidates `file`. A file already under
          // the new name is replaced.
          std::vector<uint8_t> bytes = std::move(file->second);
          files.erase(file);
          files[name_of(change.other)] = std::move(bytes);
        }
        break;
      default:
        break;
    }
  }
  return files;
}

Files files_in(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// Removes nothing itself, so only an empty folder ends up holding exactly `files`.
void lay_out(const Files& files, const fs::path& folder) {
  for (const auto& [name, bytes] : files) write_file(folder / name, bytes);
}

}  // namespace prodisk::test
