// Planning a file's blocks, and adding files to a volume loaded in-process: the new entries are
// part of the in-memory tree at once, so later additions of the same run see them.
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

using test::Bytes;
using test::LoadedVolume;
using test::pattern_bytes;
using test::TempDir;
using test::write_file;

// `size` bytes of a pattern with the listed 512-byte pieces made zeros.
Bytes with_zero_pieces(size_t size, std::initializer_list<int> zero_pieces) {
  Bytes bytes = pattern_bytes(size);
  for (int p : zero_pieces) {
    for (size_t i = static_cast<size_t>(p) * 512; i < size && i < static_cast<size_t>(p + 1) * 512;
         ++i) {
      bytes[i] = 0;
    }
  }
  return bytes;
}

TEST(ComputeFileBlocks, StorageChoiceAndCounts) {
  struct Case {
    std::string what;
    Bytes data;
    int storage;
    int pieces;
    int full;
    int all_empty;
    int index;
    int blocks_used;
  };
  const Case cases[] = {
      {"empty", {}, 1, 0, 1, 1, 0, 1},
      {"one byte", pattern_bytes(1), 1, 1, 1, 0, 0, 1},
      {"512", pattern_bytes(512), 1, 1, 1, 0, 0, 1},
      {"513", pattern_bytes(513), 2, 2, 2, 0, 1, 3},
      {"131072", pattern_bytes(131072), 2, 256, 256, 0, 1, 257},
      {"131073", pattern_bytes(131073), 3, 257, 257, 0, 3, 260},
      {"200000", pattern_bytes(200000), 3, 391, 391, 0, 3, 394},
      {"1 MB of zeros", Bytes(1048576, 0), 1, 2048, 1, 1, 0, 1},
      {"one zero byte", Bytes(1, 0), 1, 1, 1, 1, 0, 1},
      {"2048, second piece zero", with_zero_pieces(2048, {1}), 2, 4, 3, 0, 1, 4},
      // The first piece of a sapling or tree always gets a block.
      {"1024, first piece zero", with_zero_pieces(1024, {0}), 2, 2, 2, 0, 1, 3},
      {"2048, first two pieces zero", with_zero_pieces(2048, {0, 1}), 2, 4, 3, 0, 1, 4},
      {"131073, first piece zero", with_zero_pieces(131073, {0}), 3, 257, 257, 0, 3, 260},
      {"600 pieces", with_zero_pieces(600 * 512, {}), 3, 600, 600, 0, 4, 604},
  };
  for (const Case& c : cases) {
    FileData r;
    r.data_length = static_cast<int>(c.data.size());
    if (!c.data.empty()) r.data = c.data;
    ASSERT_EQ(compute_file_blocks(r), 0) << c.what;
    EXPECT_EQ(r.data_storage_type, c.storage) << c.what;
    EXPECT_EQ(r.storage_type, c.storage) << c.what;
    EXPECT_EQ(r.nb_data_piece, c.pieces) << c.what;
    EXPECT_EQ(r.nb_data_full_piece, c.full) << c.what;
    EXPECT_EQ(r.data_all_empty, c.all_empty) << c.what;
    EXPECT_EQ(r.nb_data_index_block, c.index) << c.what;
    EXPECT_EQ(r.blocks_used, c.blocks_used) << c.what;
    EXPECT_EQ(r.nb_resource_full_piece + r.nb_resource_index_block, 0) << c.what;
    EXPECT_GE(r.tab_data_fork_block.capacity(), static_cast<size_t>(c.full + c.index + 1));
  }
}

TEST(ComputeFileBlocks, ResourceForkMakesAnExtendedFile) {
  FileData r;
  r.data = pattern_bytes(700);
  r.data_length = 700;
  r.has_resource = 1;  // an empty companion
  ASSERT_EQ(compute_file_blocks(r), 0);
  EXPECT_EQ(r.storage_type, 5);
  EXPECT_EQ(r.data_storage_type, 2);
  EXPECT_EQ(r.resource_storage_type, 1);
  EXPECT_EQ(r.nb_resource_full_piece, 1);
  EXPECT_EQ(r.resource_all_empty, 1);
  EXPECT_EQ(r.blocks_used, 3 + 1 + 1);
}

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
  EXPECT_EQ(alpha->parent_folder, &v.image->volume_directory);
  EXPECT_EQ(alpha->storage_type, 2);
  EXPECT_EQ(alpha->nb_used_block(), 3);
  FileEntry* mid = v.find("/VOL/Docs/mid");
  ASSERT_NE(mid, nullptr);
  FileEntry* docs = v.find("/VOL/Docs");
  EXPECT_EQ(mid->depth, 2);
  EXPECT_EQ(mid->parent_folder, docs);

  // Tables stay sorted by name.
  ASSERT_EQ(v.image->volume_directory.files().size(), 2);
  EXPECT_EQ(v.image->volume_directory.files()[0], alpha);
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
