// What a machine that lost power may keep of a run: the log of changes that the real binary
// writes under PRODISK_RECORD (host/host_faults.h), read back on its own, and the files a cut
// after any change of it can leave on the disk.
//
// The model: a write, a length change or a hole punched in a file is on the disk for sure once
// that file has been synced after it; a file made, removed or renamed, once its folder has
// been synced after it. Anything else before the cut may or may not have reached the disk, each
// 512-byte sector of a write on its own, in any combination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace prodisk::test {

struct LoggedChange {
  char what = 0;  // W write, T length, P hole, C made, R removed, M renamed, S sync, D folder sync
  uint64_t first = 0;
  uint64_t second = 0;
  std::vector<uint8_t> data;
  std::string path;
  std::string other;  // the new name of a rename
};

std::vector<LoggedChange> read_change_log(const std::filesystem::path& log);

// The files of a folder by name, with their bytes.
using Files = std::map<std::string, std::vector<uint8_t>>;

class PowerCut {
 public:
  // A cut after the first `cut` changes of `log`.
  PowerCut(const std::vector<LoggedChange>& log, size_t cut);
  // How many pieces may or may not have reached the disk.
  size_t undecided() const { return undecided_.size(); }
  // The files left in the folder `folder` of the run (by name: every change of the log lies in
  // it), from `before`, when of the undecided pieces exactly those `kept` says reached the disk.
  Files left(const Files& before, const std::filesystem::path& folder,
             const std::vector<bool>& kept) const;

 private:
  struct Piece {
    size_t change;
    uint64_t offset;  // of a write's sector
    uint64_t length;
  };
  const std::vector<LoggedChange>& log_;
  size_t cut_;
  std::vector<bool> durable_;  // per change before the cut
  std::vector<Piece> undecided_;
};

// Every folder's files below `folder` (not into subfolders), by name.
Files files_in(const std::filesystem::path& folder);
// Writes `files` into the empty folder `folder`.
void lay_out(const Files& files, const std::filesystem::path& folder);

}  // namespace prodisk::test
