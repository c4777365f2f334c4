// An image file cut short by another program while a command works on it: the blocks it no
// longer holds are neither read past nor taken for data, and no change is written into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/context.h"
#include "commands/extract.h"
#include "commands/rename.h"
#include "prodos/volume.h"
#include "support/image_builder.h"
#include "support/in_process.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// An 800 KB volume whose seedling LATE lies in the second 256 KB of the image, where no block
// of a structure lies: the store reads 256 KB at a time, and the load reads no block there.
struct ShrinkingImage {
  TempDir dir;
  std::string path = (dir / "disk.po").string();
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image;
  int late_block = 0;

  ShrinkingImage() {
    VolumeSpec spec;
    spec.total_blocks = 1600;
    spec.add(file("EARLY", pattern_bytes(102400)))
        .add(file("F1", pattern_bytes(131072, 2)))
        .add(file("F2", pattern_bytes(131072, 3)))
        .add(file("LATE", pattern_bytes(300, 4)));
    BuiltVolume built = build_volume(spec);
    late_block = built.at("/TEST/LATE").key_block;
    built.save_po(path);
    image = load_image(ctx, path, LoadPurpose::kChange);
  }
};

TEST(ImageFile, BlocksCutOffAfterTheLoadAreAnErrorNotData) {
  ShrinkingImage s;
  ASSERT_NE(s.image, nullptr) << s.out.text();
  ASSERT_GT(s.late_block, 600);
  fs::resize_file(s.path, 600 * 512);
  const Bytes cut = read_file(s.path);

  fs::path out = s.dir / "out";
  report(s.out, extract_file(s.ctx, *s.image, "/TEST/LATE", out.string(), 0));
  EXPECT_EQ(s.out.text(), "  Error : Impossible to read Prodos image '" + s.path +
                              "' (the file is shorter than expected).\n");
  EXPECT_FALSE(fs::exists(out));

  s.out.clear();
  report(s.out, rename_file(s.ctx, *s.image, "/TEST/EARLY", "FIRST"));
  EXPECT_EQ(s.out.text(), "  Error : Impossible to read Prodos image '" + s.path +
                              "' (the file is shorter than expected), the image is left "
                              "unchanged.\n");
  EXPECT_TRUE(read_file(s.path) == cut);
}

TEST(ImageFile, FileCutShortBeforeTheWriteBackIsNotWritten) {
  ShrinkingImage s;
  ASSERT_NE(s.image, nullptr) << s.out.text();
  // Every block the change needs is in memory; the file no longer holds them all.
  fs::resize_file(s.path, 1000 * 512);
  const Bytes cut = read_file(s.path);
  report(s.out, rename_file(s.ctx, *s.image, "/TEST/EARLY", "FIRST"));
  EXPECT_EQ(s.out.text(), "  Error : Impossible to write Prodos image '" + s.path +
                              "' (the file is shorter than expected), the image is left "
                              "unchanged.\n");
  EXPECT_TRUE(read_file(s.path) == cut);
}

}  // namespace
}  // namespace prodisk::test
