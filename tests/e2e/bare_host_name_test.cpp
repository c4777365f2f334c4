// A host file named without any folder (run in its own folder, as a user does after extracting
// there) takes its attributes from "_FileInformation.txt" of the current folder and its resource
// fork from "<name>_ResourceFork.bin", exactly as the same file named with a folder does.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "e2e/add_support.h"

namespace prodisk::test {
namespace {

const std::string kInfo1 = "0102030405060708090A0B0C0D0E0F101112";
const std::string kInfo2 = "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2";

// Runs `command` on /VOL of `image` from inside `folder` and gives /VOL/`stored` afterwards.
raw::Entry add_from_inside(const fs::path& image, const fs::path& folder,
                           const std::string& command, const std::string& host_name,
                           const std::string& stored) {
  RunResult r = run_prodisk({command, image.string(), "/VOL", host_name}, folder);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  expect_sound(image);
  std::optional<raw::Entry> e = raw_volume(image).find("/VOL/" + stored);
  EXPECT_TRUE(e.has_value()) << r.out;
  return e.value_or(raw::Entry{});
}

TEST(BareHostName, SidecarOfTheCurrentFolderGivesTheAttributes) {
  TempDir dir;
  fs::path folder = dir / "in";
  fs::create_directory(folder);
  fs::path image = fresh_volume(dir);
  write_text(folder / "Solo.txt", "solo");
  write_text(folder / "_FileInformation.txt", sidecar_line("Other", "04", "0000", "E3") + "\n" +
                                                  sidecar_line("Solo.txt", "06", "2000", "C3") +
                                                  "\n");
  // Where a bare name once sent the lookup: never read.
  write_text(folder / "Solo.txt_FileInformation.txt",
             sidecar_line("Solo.txt", "FF", "1234", "01") + "\n");

  raw::Entry e = add_from_inside(image, folder, "ADDFILE", "Solo.txt", "SOLO.TXT");
  EXPECT_EQ(e.file_type, 0x06);
  EXPECT_EQ(e.aux_type, 0x2000);
  EXPECT_EQ(e.access, 0xC3);
  EXPECT_EQ(e.lowercase, 0xBB80);  // Solo.txt: bits 15, 13, 12, 11, 9, 8, 7

  // REPLACEFILE loads the host file the same way.
  write_text(folder / "_FileInformation.txt", sidecar_line("Solo.txt", "04", "0001", "21") + "\n");
  e = add_from_inside(image, folder, "REPLACEFILE", "Solo.txt", "SOLO.TXT");
  EXPECT_EQ(e.file_type, 0x04);
  EXPECT_EQ(e.aux_type, 0x0001);
  EXPECT_EQ(e.access, 0x21);
}

TEST(BareHostName, ExtractedForkedFileComesBackWhole) {
  TempDir dir;
  fs::path folder = dir / "in";
  fs::create_directory(folder);
  // What extraction writes for an extended file Pic (type C1, aux 0002, access 21).
  write_text(folder / "Pic#C10002", "data fork");
  write_text(folder / "Pic#C10002_ResourceFork.bin", "resource fork");
  write_text(folder / "_FileInformation.txt",
             sidecar_line("Pic", "00", "0000", "21", kInfo1, kInfo2) + "\n");

  fs::path image = fresh_volume(dir);
  raw::Entry e = add_from_inside(image, folder, "ADDFILE", "Pic#C10002", "PIC");
  EXPECT_EQ(e.storage, 5);
  EXPECT_EQ(e.file_type, 0xC1);  // the suffix wins over the sidecar
  EXPECT_EQ(e.aux_type, 0x0002);
  EXPECT_EQ(e.access, 0x21);  // from the sidecar of the current folder, not the default E3
  raw::Volume v = raw_volume(image);
  std::string data(reinterpret_cast<const char*>(v.data_fork(e).bytes.data()),
                   v.data_fork(e).bytes.size());
  std::string resource(reinterpret_cast<const char*>(v.resource_fork(e).bytes.data()),
                       v.resource_fork(e).bytes.size());
  EXPECT_EQ(data, "data fork");
  EXPECT_EQ(resource, "resource fork");
  // The folder-info blocks of the sidecar line sit in the extended key block.
  char info[37] = {};
  for (int i = 0; i < 18; ++i) {
    std::snprintf(info + 2 * i, 3, "%02X", v.u8(e.key, 0x08 + i));
  }
  EXPECT_EQ(std::string(info), kInfo1);
  for (int i = 0; i < 18; ++i) {
    std::snprintf(info + 2 * i, 3, "%02X", v.u8(e.key, 0x1A + i));
  }
  EXPECT_EQ(std::string(info), kInfo2);
}

}  // namespace
}  // namespace prodisk::test
