// Reading real volumes written by other ProDOS software, checked against the listing that an
// independent implementation made of each of them (NAME.listing.txt beside the image).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/loaded_volume.h"
#include "support/run.h"
#include "support/shared_listing.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// Returns the images that have a listing beside them, and an empty list when there is no shared
// folder. A listing whose image is absent is passed over.
std::vector<fs::path> listed_images() {
  std::vector<fs::path> images;
  fs::path folder = shared_images_folder();
  if (folder.empty()) return images;
  for (const auto& item : fs::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    const std::string suffix = ".listing.txt";
    // The name must be longer than the suffix: a file called just ".listing.txt" would leave an
    // empty image name, and the path would then be the folder itself, which exists.
    // "A.po.listing.txt" has 16 characters, 12 of them suffix, which leaves "A.po".
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      fs::path image = folder / name.substr(0, name.size() - suffix.size());
      if (fs::exists(image)) images.push_back(image);
    }
  }
  return images;
}

// A failed ASSERT ends the whole test, so the images after it are not checked. A failed EXPECT
// lets the comparison go on.
TEST(SharedImages, LoadedTreeAgreesWithTheIndependentListing) {
  std::vector<fs::path> images = listed_images();
  if (images.empty()) GTEST_SKIP() << "no shared images";
  for (const fs::path& image_path : images) {
    SCOPED_TRACE(image_path.filename().string());
    Listing listing = read_listing(fs::path(image_path.string() + ".listing.txt"));
    std::vector<uint8_t> bytes = read_file(image_path);
    std::optional<container::Kind> format = container::kind_of_path(image_path.string());
    ASSERT_TRUE(format.has_value());
    LoadedVolume v(bytes, *format, image_path.string());
    ASSERT_NE(v.image, nullptr);
    EXPECT_EQ(v.out.text(), "");
    // An empty name or a negative count stands for a value the listing does not give, so that
    // check is left out.
    if (!listing.volume.empty()) {
      EXPECT_EQ(v.image->header().volume_name_case, listing.volume);
    }
    if (listing.total_blocks >= 0) {
      EXPECT_EQ(v.image->block_count(), listing.total_blocks);
    }
    if (listing.free_blocks >= 0) {
      EXPECT_EQ(v.image->bitmap().free_count(), listing.free_blocks);
    }

    // Listed paths are appended without a separator, so they have to begin with a slash.
    std::string volume_path = "/" + v.image->header().volume_name_case;
    int files = 0;
    int folders = 0;
    for (const ListedEntry& listed : listing.entries) {
      SCOPED_TRACE(listed.path);
      const FileEntry* e = v.find(volume_path + listed.path);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->blocks_used, listed.blocks);
      EXPECT_EQ(e->access, listed.access);
      // For a folder only the block count and access are compared; the checks below are for files.
      if (e->is_folder()) {
        ++folders;
        continue;
      }
      ++files;
      EXPECT_EQ(e->file_type, listed.type);
      EXPECT_EQ(e->file_aux_type, listed.aux);
      EXPECT_EQ(e->data_size, listed.eof);
      // A negative resource length in the listing means no resource fork, which the loaded entry
      // holds as 0.
      EXPECT_EQ(e->resource_size, listed.resource_eof < 0 ? 0 : listed.resource_eof);
      EXPECT_EQ(e->storage_type == 5, listed.storage == "extended");
    }
    // The loop finds listed entries that were not loaded; the totals find the reverse, loaded
    // files that no listing line names.
    EXPECT_EQ(v.entries().nb_file_entry(), files);
    // Some listings leave folders out; when they list any, they list all of them.
    if (folders > 0) {
      EXPECT_EQ(v.entries().nb_folder_entry(), folders);
    }
  }
}

}  // namespace
}  // namespace prodisk::test
