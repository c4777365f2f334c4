// Changing volumes written by other ProDOS software: after each command the volume still
// decodes cleanly, the tool's own check finds nothing, and a 2MG file keeps its header, comment
// and creator data byte for byte. The images are copied into a temporary folder first (a 2MG
// copy with its write-protect flag cleared); the tests skip when the shared images are not
// there.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

size_t le32(const Bytes& file, size_t at) {
  return static_cast<size_t>(file[at]) | static_cast<size_t>(file[at + 1]) << 8 |
         static_cast<size_t>(file[at + 2]) << 16 | static_cast<size_t>(file[at + 3]) << 24;
}

// The blocks of an image file: a 2MG file keeps them at the offset and length its header gives.
Bytes volume_blocks(const Bytes& file, bool is_2mg) {
  if (!is_2mg) return file;
  size_t offset = le32(file, 0x18);
  size_t length = le32(file, 0x1C);
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
               file.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// The bytes of a 2MG file outside its disk data; nothing for other files.
Bytes around_blocks(const Bytes& file, bool is_2mg) {
  if (!is_2mg) return {};
  const size_t end = le32(file, 0x18) + le32(file, 0x1C);
  Bytes around(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(le32(file, 0x18)));
  around.insert(around.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
  return around;
}

constexpr size_t kFlagsByteOfWriteProtect = 0x13;

struct RealImage {
  TempDir dir;
  fs::path path;
  bool is_2mg = false;

  Bytes around;

  RealImage(const fs::path& source) : path(dir / source.filename()) {
    is_2mg = source.extension() == ".2mg";
    Bytes bytes = read_file(source);
    if (is_2mg) bytes[kFlagsByteOfWriteProtect] &= 0x7F;
    write_file(path, bytes);
    around = around_blocks(bytes, is_2mg);
  }
  raw::Volume volume() const { return raw::Volume(volume_blocks(read_file(path), is_2mg)); }
  RunResult run(const std::string& command, const std::vector<std::string>& rest) const {
    std::vector<std::string> args{command, path.string()};
    args.insert(args.end(), rest.begin(), rest.end());
    return run_prodisk(args);
  }
  void expect_sound(const std::string& what) const {
    EXPECT_EQ(raw::audit_text(volume()), "") << what;
    RunResult check = run_prodisk({"CHECKVOLUME", path.string()});
    EXPECT_EQ(without_banner(check.out), "  - Check volume '" + path.string() + "'\n") << what;
    EXPECT_TRUE(around_blocks(read_file(path), is_2mg) == around) << what;
  }
};

std::vector<fs::path> real_images() {
  std::vector<fs::path> images;
  fs::path folder = shared_images_folder();
  if (folder.empty()) return images;
  for (const auto& item : fs::directory_iterator(folder)) {
    std::string ext = item.path().extension().string();
    if (ext == ".po" || ext == ".2mg") images.push_back(item.path());
  }
  std::sort(images.begin(), images.end());
  return images;
}

TEST(ChangeRealImages, EveryChangingCommandLeavesASoundVolume) {
  std::vector<fs::path> images = real_images();
  if (images.empty()) GTEST_SKIP() << "no shared images";
  for (const fs::path& source : images) {
    SCOPED_TRACE(source.filename().string());
    RealImage image(source);
    ASSERT_EQ(raw::audit_text(image.volume()), "") << "sound before any change";
    const std::string root = "/" + image.volume().volume_name();
    std::vector<raw::Entry> entries = image.volume().list(2);
    const raw::Entry* first_file = nullptr;
    const raw::Entry* first_folder = nullptr;
    for (const raw::Entry& e : entries) {
      if (e.storage == 0xD && first_folder == nullptr) first_folder = &e;
      if (e.storage != 0xD && first_file == nullptr) first_file = &e;
    }

    if (first_file != nullptr) {
      RunResult r = image.run("MOVEFILE", {root + "/" + first_file->name, root + "/MOVED/HERE"});
      EXPECT_EQ(r.exit_code, 0);
      image.expect_sound("MOVEFILE");
      EXPECT_TRUE(image.volume().find(root + "/MOVED/HERE/" + first_file->name).has_value());
      image.run("RENAMEFILE", {root + "/MOVED/HERE/" + first_file->name, "Renamed"});
      image.expect_sound("RENAMEFILE");
    }
    if (first_folder != nullptr) {
      image.run("MOVEFOLDER", {root + "/" + first_folder->name, root + "/MOVED"});
      image.expect_sound("MOVEFOLDER");
      image.run("RENAMEFOLDER", {root + "/MOVED/" + first_folder->name, "Folder.Two"});
      image.expect_sound("RENAMEFOLDER");
    }
    int free_before = image.volume().free_count();
    RunResult r = image.run("DELETEFOLDER", {root + "/MOVED"});
    if (first_file != nullptr || first_folder != nullptr) {
      EXPECT_EQ(without_banner(r.out), "  - Delete folder '" + root + "/MOVED' :\n");
      EXPECT_GT(image.volume().free_count(), free_before);
    }
    image.expect_sound("DELETEFOLDER");
    // Every file that is left, one by one.
    for (const raw::Entry& e : image.volume().list(2)) {
      if (e.storage == 0xD) continue;
      image.run("DELETEFILE", {root + "/" + e.name});
      image.expect_sound("DELETEFILE " + e.name);
    }
    image.run("RENAMEVOLUME", {"Emptied"});
    image.run("DELETEVOLUME", {});
    raw::Volume emptied = image.volume();
    EXPECT_EQ(emptied.volume_name(), "EMPTIED");
    EXPECT_EQ(emptied.free_count(),
              emptied.total_blocks() - emptied.bitmap_block() - emptied.nb_bitmap_blocks());
    image.expect_sound("DELETEVOLUME");
  }
}

// A 2MG volume whose header says it is write-protected (cp2-prodos-disk.2mg is one) lists, and
// refuses every change with the file untouched.
TEST(ChangeRealImages, WriteProtectedTwoImgIsNeverChanged) {
  std::vector<fs::path> images = real_images();
  if (images.empty()) GTEST_SKIP() << "no shared images";
  int protected_images = 0;
  for (const fs::path& source : images) {
    const Bytes original = read_file(source);
    if (source.extension() != ".2mg" || (original[kFlagsByteOfWriteProtect] & 0x80) == 0) continue;
    SCOPED_TRACE(source.filename().string());
    ++protected_images;
    TempDir dir;
    const fs::path path = dir / source.filename();
    write_file(path, original);
    EXPECT_EQ(run_prodisk({"CATALOG", path.string()}).exit_code, 0);
    for (const std::vector<std::string>& change :
         std::vector<std::vector<std::string>>{{"RENAMEVOLUME", "Other"}, {"DELETEVOLUME"}}) {
      std::vector<std::string> args = change;
      args.insert(args.begin() + 1, path.string());
      RunResult r = run_prodisk(args);
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_EQ(without_banner(r.out), "  Error : '" + path.string() +
                                           "' is write-protected (2MG header), the image is left "
                                           "unchanged.\n");
      EXPECT_TRUE(read_file(path) == original);
    }
  }
  if (protected_images == 0) GTEST_SKIP() << "no write-protected 2MG among the shared images";
}

}  // namespace
}  // namespace prodisk::test
