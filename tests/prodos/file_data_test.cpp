// Reading file contents out of images laid out by the test-side builder.
#include "prodos/file_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

// Reads the entry at `path` of a loaded volume; fails the test when it is missing.
int read_entry(const LoadedVolume& v, const std::string& path, FileData& record) {
  FileEntry* e = v.find(path);
  EXPECT_NE(e, nullptr) << path;
  // EXPECT_NE lets the function go on, so the null entry must be caught here. -1 differs from the
  // results 0 and 1 that the tests expect, so the caller's check fails too.
  if (e == nullptr) return -1;
  record.entry = e;
  return read_file_data(*v.image, *e, record);
}

TEST(FileData, ContentsOfEveryStorageTypeReadBack) {
  struct Case {
    const char* name;
    size_t size;
    Storage storage;
  };
  // Sizes sit on both sides of each limit: 512 bytes fill one block, 256 * 512 fill what one index
  // block of 256 entries can reach, and one byte more needs a tree. TREE.BIG has 701 data blocks,
  // spread over three index blocks. The last two use a larger structure than their 10 bytes need.
  const Case cases[] = {
      {"EMPTY", 0, Storage::kAuto},
      {"ONE", 1, Storage::kAuto},
      {"FULL.SEED", 512, Storage::kAuto},
      {"TWO.PIECES", 1024, Storage::kAuto},
      {"ONE.MORE", 1025, Storage::kAuto},
      {"SAP.MAX", 256 * 512, Storage::kAuto},
      {"TREE", 256 * 512 + 1, Storage::kAuto},
      {"TREE.BIG", 700 * 512 + 300, Storage::kAuto},
      {"SAP.SMALL", 10, Storage::kSapling},
      {"TREE.SMALL", 10, Storage::kTree},
  };
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 2000;
  // Each file gets its own seed, so contents read from the wrong file would not match.
  uint8_t seed = 1;
  for (const Case& c : cases)
    spec.add(file(c.name, pattern_bytes(c.size, seed++)).storage(c.storage));
  LoadedVolume v(build_volume(spec).po);
  ASSERT_NE(v.image, nullptr);
  // The second pass must walk the cases in the same order from the same seed to rebuild each
  // expected pattern.
  seed = 1;
  for (const Case& c : cases) {
    FileData record;
    ASSERT_EQ(read_entry(v, std::string("/V/") + c.name, record), 0) << c.name;
    // An empty ordinary file has data that is present but empty, not absent.
    ASSERT_TRUE(record.data.has_value()) << c.name;
    EXPECT_EQ(*record.data, pattern_bytes(c.size, seed++)) << c.name;
    EXPECT_EQ(record.data_length, static_cast<int>(c.size)) << c.name;
    EXPECT_FALSE(record.resource.has_value()) << c.name;
    EXPECT_EQ(record.resource_length, 0) << c.name;
  }
}

TEST(FileData, EmptyFilesHaveTheirOwnBlockTables) {
  VolumeSpec spec;
  spec.name = "V";
  spec.add(file("SEED")).add(file("SAP").storage(Storage::kSapling));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  int key = built.at("/V/SEED").key_block;
  BlockTables seed = get_block_tables(*v.image, 1, key, 0);
  // With size 0 a seedling still lists its key block as a data block, while the sapling below
  // lists neither data nor index blocks.
  EXPECT_EQ(seed.nb_data_block, 1);
  EXPECT_EQ(seed.tab_data_block[0], key);
  EXPECT_EQ(seed.nb_index_block, 0);
  BlockTables sap = get_block_tables(*v.image, 2, built.at("/V/SAP").key_block, 0);
  EXPECT_EQ(sap.nb_data_block, 0);
  EXPECT_EQ(sap.nb_index_block, 0);

  FileData record;
  ASSERT_EQ(read_entry(v, "/V/SEED", record), 0);
  ASSERT_TRUE(record.data.has_value());
  EXPECT_TRUE(record.data->empty());
  EXPECT_EQ(record.data_length, 0);
}

TEST(FileData, SparsePiecesAndMissingIndexBlocksReadAsZeros) {
  Bytes sapling = pattern_bytes(512);
  // The 188 added bytes are zeros and fill the file's whole part of the second block, so that
  // block can be left out.
  sapling.resize(700, 0);
  Bytes tree = pattern_bytes(600 * 512 + 5);
  // Data blocks 256 to 511 are exactly the range of the second index block, so the index block can
  // be missing as well as the data.
  std::fill(tree.begin() + 256 * 512, tree.begin() + 512 * 512, 0);
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 1000;
  spec.add(file("SAP", sapling).sparse()).add(file("TREE", tree).sparse());
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);

  const Placed& sap = built.at("/V/SAP");
  // Confirms that the builder really left a hole; otherwise the zeros read back could come from a
  // stored block.
  EXPECT_EQ(sap.data.data_blocks[1], 0);
  FileData s;
  ASSERT_EQ(read_entry(v, "/V/SAP", s), 0);
  EXPECT_EQ(*s.data, sapling);

  const Placed& tr = built.at("/V/TREE");
  BlockTables tables = get_block_tables(*v.image, 3, tr.key_block, static_cast<int>(tree.size()));
  // Holes count too: 600 full blocks and one holding 5 bytes make 601 entries.
  EXPECT_EQ(tables.nb_data_block, 601);
  ASSERT_EQ(tables.nb_index_block, 3);
  EXPECT_EQ(std::vector<int>(tables.tab_index_block.begin(), tables.tab_index_block.begin() + 3),
            tr.data.index_blocks);
  EXPECT_EQ(std::vector<int>(tables.tab_data_block.begin(), tables.tab_data_block.begin() + 601),
            tr.data.data_blocks);
  FileData t;
  ASSERT_EQ(read_entry(v, "/V/TREE", t), 0);
  EXPECT_EQ(*t.data, tree);
}

TEST(FileData, BlockNumbersPastTheImageReadAsZeros) {
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 800;
  spec.add(file("SAP", pattern_bytes(1500)))
      .add(file("SEED", pattern_bytes(100)))
      .add(file("TREE", pattern_bytes(300 * 512)))
      .add(file("TREE2", pattern_bytes(300 * 512)));
  BuiltVolume built = build_volume(spec);
  // The image has blocks 0 to 799. Index entry 1 covers bytes 512 to 1023, the range zeroed in the
  // expected data below; the blocks on either side must still read back.
  built.set_index_entry(built.at("/V/SAP").key_block, 1, 800);  // first block past the image
  const Placed& seed = built.at("/V/SEED");
  // Offset 17 of a directory entry holds the key block number. These edits change the built image,
  // so they must come before LoadedVolume reads it.
  built.poke16(seed.dir_block, seed.entry_offset + 17, 0xFFFF);
  const Placed& tree = built.at("/V/TREE");
  built.set_index_entry(tree.key_block, 1, 5000);  // second index block past the image
  const Placed& tree2 = built.at("/V/TREE2");
  built.poke16(tree2.dir_block, tree2.entry_offset + 17, 801);  // master index past the image
  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);

  Bytes expected = pattern_bytes(1500);
  std::fill(expected.begin() + 512, expected.begin() + 1024, 0);
  FileData a;
  ASSERT_EQ(read_entry(v, "/V/SAP", a), 0);
  EXPECT_EQ(*a.data, expected);

  FileData b;
  ASSERT_EQ(read_entry(v, "/V/SEED", b), 0);
  EXPECT_EQ(*b.data, Bytes(100, 0));

  Bytes tree_expected = pattern_bytes(300 * 512);
  // The second index block covers file blocks 256 to 299, so everything from byte 131,072 on is
  // lost, while the first 256 blocks stay readable.
  std::fill(tree_expected.begin() + 256 * 512, tree_expected.end(), 0);
  FileData c;
  ASSERT_EQ(read_entry(v, "/V/TREE", c), 0);
  EXPECT_EQ(*c.data, tree_expected);

  FileData d;
  ASSERT_EQ(read_entry(v, "/V/TREE2", d), 0);
  // Without its master index no data block can be found, yet the read succeeds and keeps the full
  // length.
  EXPECT_EQ(*d.data, Bytes(300 * 512, 0));
}

TEST(FileData, ExtendedFilesReadBothForksAndFinderInfo) {
  std::array<uint8_t, 18> first{};
  std::array<uint8_t, 18> second{};
  for (int i = 0; i < 18; ++i) {
    // The two ranges, 0x10-0x21 and 0xA0-0xB1, do not overlap, so swapped or shifted records would
    // show.
    first[i] = static_cast<uint8_t>(0x10 + i);
    second[i] = static_cast<uint8_t>(0xA0 + i);
  }
  VolumeSpec spec;
  spec.name = "V";
  spec.add(extended_file("RES.ONLY", fork({}), fork(pattern_bytes(600, 3))).finder(first, second))
      .add(extended_file("BOTH", fork(pattern_bytes(70000, 4)), fork(pattern_bytes(9, 5))))
      .add(extended_file("NONE", fork({}), fork({})).finder(first, second));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);

  FileData r;
  ASSERT_EQ(read_entry(v, "/V/RES.ONLY", r), 0);
  EXPECT_EQ(r.data_length, 0);
  // An empty fork of an extended file leaves the data absent, unlike an empty ordinary file, whose
  // data is an empty vector.
  EXPECT_FALSE(r.data.has_value());
  EXPECT_EQ(r.resource_length, 600);
  ASSERT_TRUE(r.resource.has_value());
  EXPECT_EQ(*r.resource, pattern_bytes(600, 3));
  EXPECT_EQ(r.folder_info1, first);
  EXPECT_EQ(r.folder_info2, second);

  FileData b;
  ASSERT_EQ(read_entry(v, "/V/BOTH", b), 0);
  // 70000 bytes take 137 blocks and 9 bytes take one, so the two forks of this file differ in
  // structure.
  EXPECT_EQ(*b.data, pattern_bytes(70000, 4));
  EXPECT_EQ(*b.resource, pattern_bytes(9, 5));
  EXPECT_EQ(b.folder_info1, (std::array<uint8_t, 18>{}));

  FileData n;
  ASSERT_EQ(read_entry(v, "/V/NONE", n), 0);
  EXPECT_FALSE(n.data.has_value());
  EXPECT_FALSE(n.resource.has_value());
  // Finder info is read even when both forks are empty.
  EXPECT_EQ(n.folder_info2, second);
}

TEST(FileData, ExtendedForkWithASizeButNoStorageTypeFails) {
  ForkSpec bad_data = fork(pattern_bytes(100));
  // Neither 0 here nor 4 below is a storage type a fork with contents can be read by.
  bad_data.storage_override = 0;
  ForkSpec bad_resource = fork(pattern_bytes(100));
  bad_resource.storage_override = 4;
  ForkSpec empty_odd;  // no size: the storage type does not matter
  empty_odd.storage_override = 0;
  VolumeSpec spec;
  spec.name = "V";
  spec.add(extended_file("BAD.DATA", bad_data, fork(pattern_bytes(10))))
      .add(extended_file("BAD.RES", fork(pattern_bytes(10)), bad_resource))
      .add(extended_file("EMPTY.ODD", empty_odd, fork(pattern_bytes(10))));
  LoadedVolume v(build_volume(spec).po);
  FileData a;
  // One bad fork fails the whole read with 1, although the other fork is well formed.
  EXPECT_EQ(read_entry(v, "/V/BAD.DATA", a), 1);
  FileData b;
  EXPECT_EQ(read_entry(v, "/V/BAD.RES", b), 1);
  FileData c;
  EXPECT_EQ(read_entry(v, "/V/EMPTY.ODD", c), 0);
  EXPECT_EQ(*c.resource, pattern_bytes(10));
}

TEST(FileData, OtherStorageTypesReadNothing) {
  VolumeSpec spec;
  spec.name = "V";
  Item odd = file("ODD", pattern_bytes(100));
  // The same value 4 that fails inside a fork is no error on a directory entry: the read returns 0
  // and leaves the data absent, as it does for a folder.
  odd.storage_nibble_override = 4;
  spec.add(odd).add(folder("DIR"));
  LoadedVolume v(build_volume(spec).po);
  for (const char* path : {"/V/ODD", "/V/DIR"}) {
    FileData record;
    EXPECT_EQ(read_entry(v, path, record), 0) << path;
    EXPECT_FALSE(record.data.has_value()) << path;
    EXPECT_EQ(record.data_length, 0) << path;
  }
}

}  // namespace
}  // namespace prodisk::test
