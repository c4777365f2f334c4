// Reading file contents out of images laid out by the test-side builder, and laying new files
// out.
#include "prodos/file_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

// Reads the entry at `path` of a loaded volume: 0, 1 when it could not be read, -1 when it is
// missing (the test fails).
int read_entry(const LoadedVolume& v, const std::string& path, FileData& record) {
  FileEntry* e = v.find(path);
  // A non-fatal check, since gtest's ASSERT macros need a function returning void; the null test
  // below then does the stopping.
  EXPECT_NE(e, nullptr) << path;
  if (e == nullptr) return -1;
  return read_file_data(*v.image, *e, record).ok() ? 0 : 1;
}

// The data blocks (0 for a sparse piece) and index blocks of a fork, as the walk gives them.
struct Walked {
  // In file order, so an element's place is its piece number and holes keep their place as 0.
  std::vector<int> data;
  std::vector<int> index;
};
// Takes the storage type, key block and size in bytes directly instead of an entry, so a test can
// compare the walk with the block lists the builder recorded.
Walked walk(const Volume& image, int storage_type, int key_block, int size) {
  Walked walked;
  visit_fork_blocks(
      image, storage_type, key_block, size, [&](int, int block) { walked.data.push_back(block); },
      [&](int block) { walked.index.push_back(block); });
  return walked;
}

TEST(FileData, ContentsOfEveryStorageTypeReadBack) {
  struct Case {
    const char* name;
    size_t size;
    Storage storage;
  };
  // Sizes sit on both sides of each change of layout. One block holds 512 bytes, one index block
  // reaches 256 pieces (131072 bytes), and one byte more needs a tree. The last two force a larger
  // layout than 10 bytes need, so the reader has to follow the stored type and not work it out
  // from the size.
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
  // Each file gets its own seed, so reading another file's blocks would show up as wrong contents.
  uint8_t seed = 1;
  for (const Case& c : cases)
    spec.add(file(c.name, pattern_bytes(c.size, seed++)).storage(c.storage));
  LoadedVolume v(build_volume(spec).po);
  ASSERT_NE(v.image, nullptr);
  // The second loop must start from the same seed and go through the cases in the same order to
  // rebuild the contents written.
  seed = 1;
  for (const Case& c : cases) {
    FileData record;
    ASSERT_EQ(read_entry(v, std::string("/V/") + c.name, record), 0) << c.name;
    EXPECT_EQ(record.data, pattern_bytes(c.size, seed++)) << c.name;
    EXPECT_FALSE(record.has_resource) << c.name;
    EXPECT_TRUE(record.resource.empty()) << c.name;
    EXPECT_EQ(record.file_name, c.name);
  }
}

TEST(FileData, EmptyFilesHaveTheirOwnBlockTables) {
  VolumeSpec spec;
  spec.name = "V";
  spec.add(file("SEED")).add(file("SAP").storage(Storage::kSapling));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  int key = built.at("/V/SEED").key_block;
  Walked seed = walk(*v.image, 1, key, 0);
  // At size 0 a seedling still gives its key block, because that block is the data block itself.
  EXPECT_EQ(seed.data, std::vector<int>{key});
  EXPECT_TRUE(seed.index.empty());
  Walked sap = walk(*v.image, 2, built.at("/V/SAP").key_block, 0);
  // A sapling of size 0 gives nothing, not even its key block as an index block.
  EXPECT_TRUE(sap.data.empty());
  EXPECT_TRUE(sap.index.empty());

  FileData record;
  ASSERT_EQ(read_entry(v, "/V/SEED", record), 0);
  EXPECT_TRUE(record.data.empty());
}

TEST(FileData, SparsePiecesAndMissingIndexBlocksReadAsZeros) {
  // 512 bytes of pattern and then 188 zeros: the second piece is all zeros and can be left out as
  // a hole.
  Bytes sapling = pattern_bytes(512);
  sapling.resize(700, 0);
  Bytes tree = pattern_bytes(600 * 512 + 5);
  // The tree has 601 pieces. Pieces 256 to 511, everything the second index block would list,
  // become zeros, so that a whole index block can be missing and not just single data blocks.
  std::fill(tree.begin() + 256 * 512, tree.begin() + 512 * 512, 0);
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 1000;
  spec.add(file("SAP", sapling).sparse()).add(file("TREE", tree).sparse());
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);

  const Placed& sap = built.at("/V/SAP");
  // Confirms that the builder really left a hole; otherwise the read below would prove nothing
  // about sparse pieces.
  EXPECT_EQ(sap.data.data_blocks[1], 0);
  FileData s;
  ASSERT_EQ(read_entry(v, "/V/SAP", s), 0);
  EXPECT_EQ(s.data, sapling);

  const Placed& tr = built.at("/V/TREE");
  Walked tables = walk(*v.image, 3, tr.key_block, static_cast<int>(tree.size()));
  // The walk must agree with the builder on both lists, including how the missing index block and
  // the holes under it are reported.
  EXPECT_EQ(tables.index, tr.data.index_blocks);
  EXPECT_EQ(tables.data, tr.data.data_blocks);
  FileData t;
  ASSERT_EQ(read_entry(v, "/V/TREE", t), 0);
  EXPECT_EQ(t.data, tree);
}

TEST(FileData, BlockNumbersPastTheImageReadAsZeros) {
  VolumeSpec spec;
  spec.name = "V";
  // Valid blocks are 0 to 799, which makes 800 the smallest number out of range. All the damage is
  // done to the built image before it is loaded.
  spec.total_blocks = 800;
  spec.add(file("SAP", pattern_bytes(1500)))
      .add(file("SEED", pattern_bytes(100)))
      .add(file("TREE", pattern_bytes(300 * 512)))
      .add(file("TREE2", pattern_bytes(300 * 512)));
  BuiltVolume built = build_volume(spec);
  // Entry 1 of the index block covers bytes 512 to 1023. The pieces on either side keep their real
  // blocks and must still read correctly.
  built.set_index_entry(built.at("/V/SAP").key_block, 1, 800);  // first block past the image
  const Placed& seed = built.at("/V/SEED");
  // Offset 17 of an entry holds the key pointer. For a seedling that is its only data block, so
  // the whole file is lost.
  built.poke16(seed.dir_block, seed.entry_offset + 17, 0xFFFF);
  const Placed& tree = built.at("/V/TREE");
  // The file has 300 pieces: the first index block lists 256 of them and the second the other 44,
  // so only the bytes from 256 * 512 on turn to zeros.
  built.set_index_entry(tree.key_block, 1, 5000);  // second index block past the image
  const Placed& tree2 = built.at("/V/TREE2");
  built.poke16(tree2.dir_block, tree2.entry_offset + 17, 801);  // master index past the image
  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);

  Bytes expected = pattern_bytes(1500);
  std::fill(expected.begin() + 512, expected.begin() + 1024, 0);
  FileData a;
  // A bad block number is not a read failure: the result is 0 and the data keeps its full length.
  ASSERT_EQ(read_entry(v, "/V/SAP", a), 0);
  EXPECT_EQ(a.data, expected);

  FileData b;
  ASSERT_EQ(read_entry(v, "/V/SEED", b), 0);
  EXPECT_EQ(b.data, Bytes(100, 0));

  Bytes tree_expected = pattern_bytes(300 * 512);
  std::fill(tree_expected.begin() + 256 * 512, tree_expected.end(), 0);
  FileData c;
  ASSERT_EQ(read_entry(v, "/V/TREE", c), 0);
  EXPECT_EQ(c.data, tree_expected);

  FileData d;
  ASSERT_EQ(read_entry(v, "/V/TREE2", d), 0);
  EXPECT_EQ(d.data, Bytes(300 * 512, 0));
}

TEST(FileData, ExtendedFilesReadBothForksAndFinderInfo) {
  std::array<uint8_t, 18> first{};
  std::array<uint8_t, 18> second{};
  // The two runs, 0x10 to 0x21 and 0xA0 to 0xB1, share no value, so swapped or shifted info would
  // be noticed.
  for (int i = 0; i < 18; ++i) {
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
  EXPECT_TRUE(r.data.empty());
  EXPECT_TRUE(r.has_resource);
  EXPECT_EQ(r.resource, pattern_bytes(600, 3));
  EXPECT_EQ(r.folder_info1, first);
  EXPECT_EQ(r.folder_info2, second);

  FileData b;
  ASSERT_EQ(read_entry(v, "/V/BOTH", b), 0);
  EXPECT_EQ(b.data, pattern_bytes(70000, 4));
  EXPECT_EQ(b.resource, pattern_bytes(9, 5));
  // This file was given no finder info, which reads back as zeros.
  EXPECT_EQ(b.folder_info1, (std::array<uint8_t, 18>{}));

  FileData n;
  ASSERT_EQ(read_entry(v, "/V/NONE", n), 0);
  EXPECT_TRUE(n.data.empty());
  // An empty resource fork still counts as present; has_resource follows the extended storage type
  // and not the fork's size.
  EXPECT_TRUE(n.has_resource);
  EXPECT_TRUE(n.resource.empty());
  EXPECT_EQ(n.folder_info2, second);
}

TEST(FileData, ExtendedForkWithASizeButNoStorageTypeFails) {
  ForkSpec bad_data = fork(pattern_bytes(100));
  // Only types 1 to 3 describe how a fork's blocks are laid out. 0 here and 4 below do not, so 100
  // bytes cannot be located.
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
  // One bad fork fails the whole read, even though the other fork is sound; the next case has them
  // the other way round.
  EXPECT_EQ(read_entry(v, "/V/BAD.DATA", a), 1);
  FileData b;
  EXPECT_EQ(read_entry(v, "/V/BAD.RES", b), 1);
  FileData c;
  EXPECT_EQ(read_entry(v, "/V/EMPTY.ODD", c), 0);
  EXPECT_EQ(c.resource, pattern_bytes(10));
}

TEST(FileData, OtherStorageTypesReadNothing) {
  VolumeSpec spec;
  spec.name = "V";
  Item odd = file("ODD", pattern_bytes(100));
  // Storage type 4 on the entry itself, not on a fork inside an extended file.
  odd.storage_nibble_override = 4;
  spec.add(odd).add(folder("DIR"));
  LoadedVolume v(build_volume(spec).po);
  for (const char* path : {"/V/ODD", "/V/DIR"}) {
    FileData record;
    // Success with no data, unlike the same type on a fork with a size, which fails the read.
    EXPECT_EQ(read_entry(v, path, record), 0) << path;
    EXPECT_TRUE(record.data.empty()) << path;
  }
}

// `size` bytes of a pattern with the listed 512-byte pieces made zeros.
Bytes with_zero_pieces(size_t size, std::initializer_list<int> zero_pieces) {
  Bytes bytes = pattern_bytes(size);
  for (int p : zero_pieces) {
    // Piece p covers bytes p * 512 to p * 512 + 511. The test against size stops at the end of a
    // short last piece.
    for (size_t i = static_cast<size_t>(p) * 512; i < size && i < static_cast<size_t>(p + 1) * 512;
         ++i) {
      bytes[i] = 0;
    }
  }
  return bytes;
}

TEST(PlanFile, StorageChoiceAndCounts) {
  struct Case {
    std::string what;
    Bytes data;
    int storage;
    // The size divided by 512 and rounded up, holes included: 200000 bytes make 391 pieces.
    int pieces;
    // Data blocks allotted. Zero pieces after the first take none, so four pieces with the first
    // two zero need 3. A fork with nothing but zeros, or with no bytes, still takes one.
    int full;
    int all_empty;
    // Counts the master index block of a tree too: 600 pieces need 3 index blocks and the master,
    // 4 in all.
    int index;
    // Data and index blocks together, as in 391 + 3 = 394 for 200000 bytes.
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
    r.data = c.data;
    const FilePlan plan = plan_file(r);
    // Contents decide as well as size: 1 MB of zeros stays a seedling, while 131073 bytes with
    // only the first piece zero become a tree.
    EXPECT_EQ(plan.data.storage_type, c.storage) << c.what;
    EXPECT_EQ(plan.storage_type, c.storage) << c.what;
    EXPECT_EQ(plan.data.nb_piece, c.pieces) << c.what;
    EXPECT_EQ(plan.data.nb_data_block, c.full) << c.what;
    EXPECT_EQ(plan.data.all_empty, c.all_empty == 1) << c.what;
    EXPECT_EQ(plan.data.nb_index_block, c.index) << c.what;
    EXPECT_EQ(plan.blocks_used, c.blocks_used) << c.what;
  }
}

TEST(PlanFile, ResourceForkMakesAnExtendedFile) {
  FileData r;
  r.data = pattern_bytes(700);
  // The flag alone makes the file extended, although no resource bytes are set.
  r.has_resource = true;  // an empty companion
  const FilePlan plan = plan_file(r);
  EXPECT_EQ(plan.storage_type, 5);
  EXPECT_EQ(plan.data.storage_type, 2);
  EXPECT_EQ(plan.resource.storage_type, 1);
  EXPECT_EQ(plan.resource.nb_data_block, 1);
  EXPECT_TRUE(plan.resource.all_empty);
  // The data fork takes 3 blocks (two of data and an index block for 700 bytes), the empty
  // resource fork 1, and the extended file's own key block 1.
  EXPECT_EQ(plan.blocks_used, 3 + 1 + 1);
}

}  // namespace
}  // namespace prodisk::test
