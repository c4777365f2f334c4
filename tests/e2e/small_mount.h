// A small file system mounted for a test: a tmpfs, or an ext4 file system in a file on a loop
// device. Mounting needs root (CI runs as root); elsewhere none is made and the reason is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#ifndef _WIN32
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk::test {

// A small file system mounted on a folder of its own, unmounted and removed when it goes.
class SmallMount {
 public:
  // A tmpfs of `kilobytes`, or an ext4 file system of `megabytes` in a file on a loop device.
  // Empty, with the reason in `why_not`, when the host cannot make one.
  static std::unique_ptr<SmallMount> tmpfs(int kilobytes, std::string& why_not) {
    return make("-t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs", "", why_not);
  }
  // `options` are mount options after "loop" ("sync": every write reaches the disk before it
  // returns).
  static std::unique_ptr<SmallMount> ext4(int megabytes, std::string& why_not,
                                          const std::string& options = "") {
    return make("-o loop" + (options.empty() ? "" : "," + options), std::to_string(megabytes),
                why_not);
  }

  ~SmallMount() { std::system(("umount " + quoted(mount_point_) + " 2>/dev/null").c_str()); }
  const std::filesystem::path& path() const { return mount_point_; }

  // Free bytes left for ordinary files.
  uint64_t free_bytes() const {
#ifndef _WIN32
    struct statvfs info {};
    if (::statvfs(mount_point_.c_str(), &info) == 0) {
      return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    }
#endif
    return 0;
  }

  // Fills the file system until about `keep` bytes are left free (or it is full).
  void fill_leaving(uint64_t keep) {
    std::FILE* filler = std::fopen((mount_point_ / "filler").string().c_str(), "wb");
    if (filler == nullptr) return;
    static const Bytes kPiece(4096, 0x55);
    for (uint64_t free = free_bytes(); free > keep; free = free_bytes()) {
      size_t count = static_cast<size_t>(std::min<uint64_t>(free - keep, kPiece.size()));
      if (std::fwrite(kPiece.data(), 1, count, filler) != count || std::fflush(filler) != 0) break;
    }
    std::fclose(filler);
  }

 private:
  static std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
  }

  static std::unique_ptr<SmallMount> make(const std::string& options,
                                          const std::string& ext4_megabytes, std::string& why_not) {
#ifdef _WIN32
    (void)options;
    (void)ext4_megabytes;
    why_not = "mounting a small file system needs a POSIX host";
    return nullptr;
#else
    if (::geteuid() != 0) {
      why_not = "mounting a small file system needs root (CI runs the tests as root)";
      return nullptr;
    }
    auto mount = std::unique_ptr<SmallMount>(new SmallMount());
    mount->mount_point_ = mount->dir_ / "mnt";
    std::filesystem::create_directory(mount->mount_point_);
    std::string source;
    if (!ext4_megabytes.empty()) {
      std::filesystem::path image = mount->dir_ / "fs.img";
      std::string make_fs = "truncate -s " + ext4_megabytes + "M " + quoted(image) +
                            " && mkfs.ext4 -q -F -m 0 " + quoted(image) + " >/dev/null 2>&1";
      if (std::system(make_fs.c_str()) != 0) {
        why_not = "mkfs.ext4 is missing or failed (apt-get install -y e2fsprogs)";
        return nullptr;
      }
      source = quoted(image);
    }
    std::string command =
        "mount " + options + " " + source + " " + quoted(mount->mount_point_) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      why_not = "the host refused: mount " + options;
      return nullptr;
    }
    return mount;
#endif
  }

  SmallMount() = default;
  TempDir dir_;
  std::filesystem::path mount_point_;
};

}  // namespace prodisk::test
