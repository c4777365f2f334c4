// Shared pieces of the end-to-end tests of the commands that change a volume: an image file in
// a temporary folder, runs of the real binary on it, and checks of what changed on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {

// One image file under test, with its bytes as they were before the command.
class Disk {
 public:
  explicit Disk(const BuiltVolume& volume, const std::string& name = "disk.po")
      : path_(dir_ / name) {
    volume.save_po(path_);
    before_ = read_file(path_);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string image() const { return path_.string(); }
  const TempDir& dir() const { return dir_; }
  const Bytes& before() const { return before_; }
  Bytes now() const { return read_file(path_); }
  raw::Volume volume() const { return raw::Volume(now()); }

  // Runs `command` on the image with the other arguments after it.
  RunResult run(const std::string& command, const std::vector<std::string>& rest = {}) const {
    std::vector<std::string> args{command, image()};
    args.insert(args.end(), rest.begin(), rest.end());
    return run_prodisk(args);
  }

  // Numbers of the blocks whose bytes differ from before.
  std::set<int> changed_blocks() const {
    Bytes after = now();
    std::set<int> changed;
    size_t size = std::max(after.size(), before_.size());
    for (size_t at = 0; at < size; ++at) {
      uint8_t a = at < before_.size() ? before_[at] : 0;
      uint8_t b = at < after.size() ? after[at] : 0;
      if (a != b) changed.insert(static_cast<int>(at / 512));
    }
    return changed;
  }

  // Takes the current bytes as the new starting point.
  void rebase() { before_ = read_file(path_); }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  Bytes before_;
};

// The structure decodes cleanly with the test-side auditor and the tool's own check finds
// nothing to report.
inline void expect_sound(const Disk& disk) {
  raw::Volume volume = disk.volume();
  EXPECT_EQ(raw::audit_text(volume), "");
  RunResult check = disk.run("CHECKVOLUME");
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(without_banner(check.out), "  - Check volume '" + disk.image() + "'\n");
}

// The image file did not change at all.
inline void expect_untouched(const Disk& disk) {
  EXPECT_TRUE(disk.now() == disk.before()) << "changed blocks: " << disk.changed_blocks().size();
}

// The 39 bytes of the entry at (block, offset) in `bytes`.
inline Bytes entry_bytes(const Bytes& bytes, int block, int offset) {
  auto start = bytes.begin() + static_cast<std::ptrdiff_t>(block) * 512 + offset;
  return Bytes(start, start + 39);
}

inline unsigned le16(const Bytes& bytes, int block, int offset) {
  size_t at = static_cast<size_t>(block) * 512 + static_cast<size_t>(offset);
  return bytes[at] | (static_cast<unsigned>(bytes[at + 1]) << 8);
}

// Whether the volume bitmap in `bytes` (first bitmap block 6) marks `block` free.
inline bool free_in(const Bytes& bytes, int block) {
  size_t at = static_cast<size_t>(6 + block / 4096) * 512 + static_cast<size_t>(block % 4096) / 8;
  return (bytes[at] & (0x80 >> (block % 8))) != 0;
}

}  // namespace prodisk::test
