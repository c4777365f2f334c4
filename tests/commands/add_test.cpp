// Adding files to a volume loaded in-process: the new entries are part of the in-memory tree at
// once, so later additions of the same run see them.
#include "commands/add.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/loaded_volume.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk {
namespace {

using test::add_file;

using test::Bytes;
using test::LoadedVolume;
using test::pattern_bytes;
using test::TempDir;
using test::write_file;

// A volume with a folder, loaded in-process.
test::VolumeSpec small_volume() {
  test::VolumeSpec spec;
  spec.name = "VOL";
  spec.add(test::file("Zeta", pattern_bytes(10)));
  spec.add(test::folder("Docs", {test::file("Inner", pattern_bytes(5))}));
  return spec;
}

TEST(AddFile, NewEntriesJoinTheTreeSortedAndRegistered) {
  TempDir dir;
  LoadedVolume v(test::build_volume(small_volume()).po);
  ASSERT_TRUE(v.image);
  write_file(dir / "Alpha.txt", pattern_bytes(600));
  write_file(dir / "mid", pattern_bytes(3));

  ASSERT_EQ(add_file(v.ctx, *v.image, (dir / "Alpha.txt").string(), "/VOL", 0), 0);
  ASSERT_EQ(add_file(v.ctx, *v.image, (dir / "mid").string(), "VOL/Docs/", 0), 0);
  EXPECT_EQ(v.out.text(), "");
  EXPECT_EQ(v.ctx.tallies.nb_add_file, 2);
  EXPECT_EQ(v.ctx.tallies.nb_add_error, 0);

  FileEntry* alpha = v.find("/VOL/Alpha.txt");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->depth, 1);
  EXPECT_EQ(alpha->parent_folder, &v.image->volume_directory());
  EXPECT_EQ(alpha->storage_type, 2);
  EXPECT_EQ(alpha->nb_used_block(), 3);
  FileEntry* mid = v.find("/VOL/Docs/mid");
  ASSERT_NE(mid, nullptr);
  FileEntry* docs = v.find("/VOL/Docs");
  EXPECT_EQ(mid->depth, 2);
  EXPECT_EQ(mid->parent_folder, docs);

  // Tables stay sorted by name.
  ASSERT_EQ(v.image->volume_directory().files().size(), 2);
  EXPECT_EQ(v.image->volume_directory().files()[0], alpha);
  ASSERT_EQ(docs->nb_child_file(), 2);
  EXPECT_EQ(docs->files()[0]->file_name, "INNER");
  EXPECT_EQ(docs->files()[1], mid);

  // The entry lies where the tree says it does.
  test::raw::Volume raw(test::blocks_of(*v.image));
  auto on_disk = raw.find("/VOL/Alpha.txt");
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(alpha->block_location, on_disk->dir_block);
  EXPECT_EQ(alpha->entry_offset, on_disk->offset);
  EXPECT_EQ(test::raw::audit_text(raw), "");

  // A second addition of the same name in the same run is refused.
  ASSERT_EQ(add_file(v.ctx, *v.image, (dir / "mid").string(), "/VOL/DOCS", 0), 1);
  EXPECT_EQ(v.out.text(),
            "  Error : Invalid target location. A file already exist with the same name 'MID'.\n");
  EXPECT_EQ(v.ctx.tallies.nb_add_error, 1);
}

TEST(AddFile, LoadFailureIsNotCountedAndNothingChanges) {
  TempDir dir;
  LoadedVolume v(test::build_volume(small_volume()).po);
  ASSERT_TRUE(v.image);
  Bytes before = test::blocks_of(*v.image);
  std::string missing = (dir / "nothing").string();
  EXPECT_EQ(add_file(v.ctx, *v.image, missing, "/VOL", 0), 1);
  EXPECT_EQ(v.out.text(),
            "  Error : Cannot load file " + missing + " (No such file or directory)\n");
  EXPECT_EQ(v.ctx.tallies.nb_add_error, 0);
  EXPECT_EQ(test::blocks_of(*v.image), before);
}

}  // namespace
}  // namespace prodisk
