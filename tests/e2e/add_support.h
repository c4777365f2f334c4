// Shared helpers of the adding tests: fresh volumes, soundness checks and host file times.
#pragma once

#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {

namespace fs = std::filesystem;

// A new volume made by the binary itself, as a user would.
inline fs::path fresh_volume(const TempDir& dir, const std::string& file = "disk.po",
                             const std::string& name = "VOL", const std::string& size = "800KB") {
  fs::path image = dir / file;
  RunResult r = run_prodisk({"CREATEVOLUME", image.string(), name, size});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return image;
}

// The volume passes the test-side audit, lists without an error, and the product's own check
// reports nothing.
inline void expect_sound(const fs::path& image) {
  Bytes bytes = read_file(image);
  if (image.extension() == ".2mg") bytes.erase(bytes.begin(), bytes.begin() + 64);
  raw::Volume volume(bytes);
  EXPECT_EQ(raw::audit_text(volume), "") << image;
  RunResult listing = run_prodisk({"CATALOG", image.string()});
  EXPECT_EQ(listing.exit_code, 0);
  EXPECT_EQ(listing.out.find("Error"), std::string::npos) << listing.out;
  RunResult r = run_prodisk({"CHECKVOLUME", image.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out), "  - Check volume '" + image.string() + "'\n");
}

inline raw::Volume raw_volume(const fs::path& image) {
  return raw::Volume(read_file(image));
}

// Local time 2013-07-04 14:05:59: ProDOS date 6884, time 3589.
inline constexpr uint16_t kSetDate = 6884;
inline constexpr uint16_t kSetTime = 3589;
inline void set_known_time(const fs::path& path) {
  std::tm local{};
  local.tm_year = 2013 - 1900;
  local.tm_mon = 6;
  local.tm_mday = 4;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  utimbuf times{};
  times.actime = times.modtime = std::mktime(&local);
  ASSERT_EQ(utime(path.string().c_str(), &times), 0);
}

// The full-width sidecar line for a file.
inline std::string sidecar_line(const std::string& name, const std::string& type,
                                const std::string& aux, const std::string& access,
                                const std::string& info1 = std::string(36, '0'),
                                const std::string& info2 = std::string(36, '0')) {
  return name + "=Type(" + type + "),AuxType(" + aux +
         "),VersionCreate(00),MinVersion(00),Access(" + access + "),FolderInfo1(" + info1 +
         "),FolderInfo2(" + info2 + ")";
}

}  // namespace prodisk::test
