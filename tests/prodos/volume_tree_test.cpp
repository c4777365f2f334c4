// Loading the volume tree from images laid out by the test-side builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prodos/tree.h"
#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

// Lists the stored names in table order, without sorting, so that a test can check the order
// itself.
std::vector<std::string> names_of(const std::vector<FileEntry*>& table) {
  std::vector<std::string> names;
  for (const FileEntry* e : table) names.push_back(e->file_name);
  return names;
}

// The registry numbers its files from 1 up to and including nb_file_entry(), hence the loop
// bounds. The order of the list is kept.
std::vector<std::string> file_paths(const Registry& registry) {
  std::vector<std::string> paths;
  for (int k = 1; k <= registry.nb_file_entry(); ++k) paths.push_back(registry.file_at(k)->path());
  return paths;
}

// Folders are numbered from 1 in the same way, separately from the files.
std::vector<std::string> folder_paths(const Registry& registry) {
  std::vector<std::string> paths;
  for (int k = 1; k <= registry.nb_folder_entry(); ++k) {
    paths.push_back(registry.folder_at(k)->path());
  }
  return paths;
}

TEST(VolumeTree, EmptyVolumeHasNoEntriesAndAFreshBitmap) {
  VolumeSpec spec;
  spec.name = "Empty";
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  EXPECT_EQ(v.out.text(), "");
  EXPECT_EQ(v.image->block_count(), 280);
  // The header keeps two forms of the name: the stored upper-case one and the one with its
  // lower-case letters put back.
  EXPECT_EQ(v.image->header().volume_name, "EMPTY");
  EXPECT_EQ(v.image->header().volume_name_case, "Empty");
  EXPECT_EQ(v.image->volume_directory().files().size(), 0);
  EXPECT_EQ(v.image->volume_directory().folders().size(), 0);
  EXPECT_EQ(v.entries().nb_file_entry(), 0);
  EXPECT_EQ(v.entries().nb_folder_entry(), 0);
  // Blocks 0 to 6 are taken: two boot blocks, four blocks of volume directory (2 to 5) and the
  // bitmap in block 6. That leaves 280 - 7 = 273 free.
  for (int b = 0; b < 280; ++b) EXPECT_EQ(v.image->bitmap().is_free(b), b > 6) << b;
  EXPECT_EQ(v.image->bitmap().free_count(), 273);
}

TEST(VolumeTree, ChildTablesSortByStoredNameIgnoringCase) {
  VolumeSpec spec;
  spec.name = "DISK";
  // Lower-case flags must not matter: the tables sort by the stored (upper-case) names.
  spec.add(file("readme", text_bytes("a")))
      .add(file("MAIN.S", text_bytes("b")))
      .add(file("Data", text_bytes("c")))
      .add(file("MAIN", text_bytes("d")))
      .add(file("a1", text_bytes("e")))
      .add(file("A.B", text_bytes("f")))
      .add(folder("zoo", {file("Yak"), file("ape"), folder("Z2"), folder("b1")}))
      .add(folder("Alpha"));
  LoadedVolume v(build_volume(spec).po);
  ASSERT_NE(v.image, nullptr);
  // The order is by character code: "." comes before "1", so A.B precedes A1, and a name precedes
  // a longer one that begins with it, as MAIN does MAIN.S.
  EXPECT_EQ(names_of(v.image->volume_directory().files()),
            (std::vector<std::string>{"A.B", "A1", "DATA", "MAIN", "MAIN.S", "README"}));
  EXPECT_EQ(names_of(v.image->volume_directory().folders()),
            (std::vector<std::string>{"ALPHA", "ZOO"}));
  FileEntry* zoo = v.find("/DISK/zoo");
  ASSERT_NE(zoo, nullptr);
  // The tables of a subfolder are sorted too, with files and folders kept apart: Yak was added
  // before ape but comes after it.
  EXPECT_EQ(names_of(zoo->files()), (std::vector<std::string>{"APE", "YAK"}));
  EXPECT_EQ(names_of(zoo->folders()), (std::vector<std::string>{"B1", "Z2"}));
  FileEntry* alpha = v.find("/DISK/Alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(alpha->files().empty());
  EXPECT_TRUE(alpha->folders().empty());
}

// The registry order differs from that of the child tables: nothing is sorted by name, and a
// folder's contents come after all entries of the level above.
TEST(VolumeTree, RegistryListsAreBreadthFirstInSlotOrder) {
  VolumeSpec spec;
  spec.name = "V";
  spec.add(folder("A", {file("A2"), folder("C", {file("C1"), folder("E")}), file("A1")}))
      .add(file("F"))
      .add(folder("B", {folder("D"), file("B1")}))
      .add(file("E0"));
  LoadedVolume v(build_volume(spec).po);
  ASSERT_NE(v.image, nullptr);
  // A and B come first, then C from A and D from B, and last E, which lies one level deeper inside
  // C.
  EXPECT_EQ(folder_paths(v.entries()),
            (std::vector<std::string>{"/V/A", "/V/B", "/V/A/C", "/V/B/D", "/V/A/C/E"}));
  // F and E0 lead although folder A fills the first slot, because the whole volume directory is
  // read before any subfolder. A2 stays ahead of A1, which is slot order and not name order.
  EXPECT_EQ(file_paths(v.entries()), (std::vector<std::string>{"/V/F", "/V/E0", "/V/A/A2",
                                                               "/V/A/A1", "/V/B/B1", "/V/A/C/C1"}));
}

TEST(VolumeTree, DepthPathsAndParents) {
  VolumeSpec spec;
  spec.name = "Disk";
  spec.add(folder("Source", {folder("LIB", {folder("deep", {file("Main.S", text_bytes("x"))})})}));
  LoadedVolume v(build_volume(spec).po);
  ASSERT_NE(v.image, nullptr);
  FileEntry* source = v.find("/Disk/Source");
  FileEntry* lib = v.find("/Disk/Source/LIB");
  FileEntry* deep = v.find("/Disk/Source/LIB/deep");
  FileEntry* main = v.find("/Disk/Source/LIB/deep/Main.S");
  ASSERT_TRUE(source && lib && deep && main);
  // Depth counts the names below the volume: an entry of the volume directory has 1, and Main.S,
  // three folders down, has 4.
  EXPECT_EQ(source->depth, 1);
  EXPECT_EQ(lib->depth, 2);
  EXPECT_EQ(deep->depth, 3);
  EXPECT_EQ(main->depth, 4);
  // The top of the tree is a FileEntry too, so a first-level entry has the volume directory as its
  // parent and not null.
  EXPECT_EQ(source->parent_folder, &v.image->volume_directory());
  EXPECT_EQ(lib->parent_folder, source);
  EXPECT_EQ(deep->parent_folder, lib);
  EXPECT_EQ(main->parent_folder, deep);
  EXPECT_EQ(main->file_name, "MAIN.S");
  EXPECT_EQ(main->file_name_case, "Main.S");
  // Bit 15 says that the flags are in use, and bit 14 belongs to the first character. In "Main.S"
  // the letters a, i and n are characters 2 to 4, which gives bits 13, 12 and 11.
  EXPECT_EQ(main->lowercase, 0x8000 | (1 << 13) | (1 << 12) | (1 << 11));
}

// An entry's place is 4 + slot * 39 within its block, after the 4 bytes of links. The slot number
// must go up for unused slots as well, or later entries would be given the place of another one.
TEST(VolumeTree, DeletedAndEmptySlotsAreSkippedButOffsetsCountEverySlot) {
  VolumeSpec spec;
  spec.name = "V";
  spec.add(empty_slot());                                               // block 2 slot 1
  spec.add(file("K1"));                                                 // block 2 slot 2: offset 82
  spec.add(deleted(file("GONE", text_bytes("z"))));                     // block 2 slot 3
  for (int i = 0; i < 9; ++i) spec.add(file("P" + std::to_string(i)));  // slots 4-12
  spec.add(file("S0"));                                                 // block 3 slot 0: offset 4
  spec.add(deleted(folder("OLDDIR")));                                  // block 3 slot 1
  spec.add(deleted(file("OLD")).flags(0));                              // block 3 slot 2
  spec.add(file("S3"));  // block 3 slot 3: offset 4 + 3 * 39
  BuiltVolume built = build_volume(spec);
  // The deleted slots keep their names on disk, only the storage nibble is 0.
  const uint8_t* b2 = built.block(2);
  // The high nibble is the storage type, 0 for a deleted entry, and the low nibble is the length
  // of the name, 4 for "GONE".
  EXPECT_EQ(b2[4 + 3 * 39], 0x04);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b2 + 4 + 3 * 39 + 1), 4), "GONE");

  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  // K1, the nine files P0 to P8, S0 and S3 make 12; the empty slot and the three deleted entries
  // do not count.
  EXPECT_EQ(v.entries().nb_file_entry(), 12);
  EXPECT_EQ(v.entries().nb_folder_entry(), 0);
  EXPECT_EQ(v.find("/V/GONE"), nullptr);
  EXPECT_EQ(v.find("/V/OLD"), nullptr);
  struct Where {
    const char* path;
    int block;
    int offset;
  };
  // The samples include the last slot of a block and the first of the next. P8 is in slot 12, at 4
  // + 12 * 39 = 472. S0 is in slot 0 of block 3, at 4, since only the first block of a directory
  // begins with a header.
  for (Where w : {Where{"/V/K1", 2, 82}, Where{"/V/P0", 2, 160}, Where{"/V/P8", 2, 472},
                  Where{"/V/S0", 3, 4}, Where{"/V/S3", 3, 121}}) {
    FileEntry* e = v.find(w.path);
    ASSERT_NE(e, nullptr) << w.path;
    EXPECT_EQ(e->block_location, w.block) << w.path;
    EXPECT_EQ(e->entry_offset, w.offset) << w.path;
    // The builder's own record must agree, so a wrong layout in the test image can't pass for a
    // fault of the loader.
    EXPECT_EQ(built.at(w.path).dir_block, w.block) << w.path;
    EXPECT_EQ(built.at(w.path).entry_offset, w.offset) << w.path;
  }
}

TEST(VolumeTree, FolderSpanningSeveralBlocksYieldsEveryEntry) {
  std::vector<Item> children;
  for (int i = 0; i < 30; ++i) children.push_back(file("F" + std::to_string(i), text_bytes("x")));
  VolumeSpec spec;
  spec.name = "V";
  spec.add(folder("BIG", children));
  BuiltVolume built = build_volume(spec);
  const Placed& big = built.at("/V/BIG");
  // Thirty files and the header need 31 slots: 13 + 13 + 5, hence three blocks.
  ASSERT_EQ(big.dir_blocks.size(), 3u);

  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  FileEntry* folder_entry = v.find("/V/BIG");
  ASSERT_NE(folder_entry, nullptr);
  EXPECT_EQ(folder_entry->nb_child_file(), 30);
  EXPECT_EQ(folder_entry->used_blocks(), big.dir_blocks);
  FileEntry* last = v.find("/V/BIG/F29");
  ASSERT_NE(last, nullptr);
  // Slot 30 of the folder: third block, slot 4.
  EXPECT_EQ(last->block_location, big.dir_blocks[2]);
  // Two full blocks hold slots 0 to 25, so slot 30 is number 4 of the third block.
  EXPECT_EQ(last->entry_offset, 4 + 4 * 39);
  // Entries in later blocks also point to the folder's first block, the one that holds its header.
  EXPECT_EQ(last->header_pointer_block, big.dir_blocks[0]);
}

TEST(VolumeTree, FolderBlockListIsCappedByBlocksUsed) {
  VolumeSpec spec;
  spec.name = "V";
  Item two = folder("TWO");
  // Fourteen files and the header take 15 slots, two more than a block has, so the folder needs a
  // second block.
  for (int i = 0; i < 14; ++i) two.children.push_back(file("F" + std::to_string(i)));
  // The entry claims one block while the chain has two. The block list follows the claim and the
  // children follow the chain.
  two.blocks_used_override = 1;
  spec.add(two);
  BuiltVolume built = build_volume(spec);
  const Placed& placed = built.at("/V/TWO");
  ASSERT_EQ(placed.dir_blocks.size(), 2u);
  LoadedVolume v(built.po);
  FileEntry* entry = v.find("/V/TWO");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->used_blocks(), std::vector<int>{placed.dir_blocks[0]});
  // The walk itself still follows the chain.
  EXPECT_EQ(entry->nb_child_file(), 14);
}

// Every object's block list is the one laid out, in the documented order.
TEST(VolumeTree, BlockListsMatchTheLayoutForEveryStorageType) {
  VolumeSpec spec;
  spec.name = "V";
  // The two trees and the full sapling alone need over 1100 blocks, far more than the 280 of a
  // default volume.
  spec.total_blocks = 1600;
  spec.add(file("SEED", pattern_bytes(300)))
      .add(file("SEED.FULL", pattern_bytes(512)))
      .add(file("SAP", pattern_bytes(513)))
      .add(file("SAP.FULL", pattern_bytes(256 * 512)))
      .add(file("TREE", pattern_bytes(256 * 512 + 1)))
      .add(file("TREE.BIG", pattern_bytes(600 * 512 + 17)))
      .add(extended_file("FORKED", fork(pattern_bytes(40)), fork(pattern_bytes(1500))))
      .add(folder("DIR", {file("INNER", pattern_bytes(2000))}).dir_blocks(2));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  for (const Placed& p : built.entries) {
    FileEntry* e = v.find(p.path);
    ASSERT_NE(e, nullptr) << p.path;
    EXPECT_EQ(e->storage_type, p.storage_type) << p.path;
    EXPECT_EQ(e->blocks_used, p.blocks_used) << p.path;
    EXPECT_EQ(e->key_pointer_block, p.key_block) << p.path;
    // This compares order as well as content, because both sides are plain lists.
    EXPECT_EQ(e->used_blocks(), p.used_blocks()) << p.path;
    // None of these files was built as sparse, so no piece may be counted as missing.
    EXPECT_EQ(e->sparse_block, 0) << p.path;
  }
  struct Counts {
    const char* path;
    int data_size, data_block, resource_size, resource_block, index_block;
  };
  // Sizes are in bytes, the other counts in blocks. One index block covers 256 data blocks: 131072
  // bytes fit under a single one, while one byte more needs a second and a master index, so 3.
  // TREE.BIG has 601 data blocks, thus three index blocks and the master. For FORKED the 1 is the
  // index of the resource fork; the extended key block is in none of these counts. A folder leaves
  // them all at 0.
  for (Counts c : {Counts{"/V/SEED", 300, 1, 0, 0, 0}, Counts{"/V/SEED.FULL", 512, 1, 0, 0, 0},
                   Counts{"/V/SAP", 513, 2, 0, 0, 1}, Counts{"/V/SAP.FULL", 131072, 256, 0, 0, 1},
                   Counts{"/V/TREE", 131073, 257, 0, 0, 3},
                   Counts{"/V/TREE.BIG", 600 * 512 + 17, 601, 0, 0, 4},
                   Counts{"/V/FORKED", 40, 1, 1500, 3, 1}, Counts{"/V/DIR", 0, 0, 0, 0, 0}}) {
    FileEntry* e = v.find(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->data_size, c.data_size) << c.path;
    EXPECT_EQ(e->data_block, c.data_block) << c.path;
    EXPECT_EQ(e->resource_size, c.resource_size) << c.path;
    EXPECT_EQ(e->resource_block, c.resource_block) << c.path;
    EXPECT_EQ(e->index_block, c.index_block) << c.path;
  }
  // An extended file lists its key block first, then the data fork, then the resource fork.
  const Placed& forked = built.at("/V/FORKED");
  std::vector<int> expected = {forked.key_block, forked.data.key_block};
  // Within a sapling fork the data blocks come before the index block that names them. The 40-byte
  // data fork is a seedling, so its key block is its only block.
  for (int b : forked.resource.data_blocks) expected.push_back(b);
  expected.push_back(forked.resource.key_block);
  EXPECT_EQ(v.find("/V/FORKED")->used_blocks(), expected);
}

TEST(VolumeTree, EmptyFilesOfEachStorageType) {
  VolumeSpec spec;
  spec.name = "V";
  // Small files would be stored as seedlings, so the storage type of the other two is forced to
  // get an index block with no data under it.
  spec.add(file("SEED"))
      .add(file("SAP").storage(Storage::kSapling))
      .add(file("TREE").storage(Storage::kTree));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  FileEntry* seed = v.find("/V/SEED");
  FileEntry* sap = v.find("/V/SAP");
  FileEntry* tree = v.find("/V/TREE");
  ASSERT_TRUE(seed && sap && tree);
  // A seedling's key block is its data block even when it holds nothing.
  EXPECT_EQ(seed->used_blocks(), std::vector<int>{built.at("/V/SEED").key_block});
  EXPECT_EQ(seed->data_block, 1);
  // An empty sapling or tree lists nothing; its index block is still counted out of blocks_used.
  EXPECT_TRUE(sap->used_blocks().empty());
  // The entry still owns one block on disk, although the list above is empty. Code that frees or
  // counts blocks can't take the list as the whole of what an empty file holds.
  EXPECT_EQ(sap->blocks_used, 1);
  EXPECT_EQ(sap->index_block, 1);
  EXPECT_EQ(sap->data_block, 0);
  EXPECT_TRUE(tree->used_blocks().empty());
  EXPECT_EQ(tree->index_block, 1);
  EXPECT_EQ(tree->data_block, 0);
}

// A zero in an index block stands for a piece that was not stored and reads as zeros. Such pieces
// are counted in sparse_block and left out of the block list.
TEST(VolumeTree, SparseFilesCountTheirMissingPieces) {
  Bytes sapling = pattern_bytes(512);
  sapling.resize(700, 0);  // the second piece is all zeros
  Bytes tree = pattern_bytes(600 * 512);
  // Pieces 256 to 511 are exactly the range of the second index block, so that block itself is not
  // stored either.
  std::fill(tree.begin() + 256 * 512, tree.begin() + 512 * 512, 0);  // index block 1 is absent
  std::fill(tree.begin() + 520 * 512, tree.begin() + 521 * 512, 0);  // one more hole
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 1000;
  spec.add(file("SAP", sapling).sparse())
      .add(file("TREE", tree).sparse())
      .add(extended_file("FORK", sparse_fork(sapling), sparse_fork(sapling)));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);

  const Placed& sap = built.at("/V/SAP");
  ASSERT_EQ(sap.data.data_blocks.size(), 2u);
  // The builder marks the hole with block number 0, which must not turn up in the loaded list.
  EXPECT_EQ(sap.data.data_blocks[1], 0);
  FileEntry* s = v.find("/V/SAP");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sparse_block, 1);
  EXPECT_EQ(s->used_blocks(), (std::vector<int>{sap.data.data_blocks[0], sap.key_block}));

  const Placed& tr = built.at("/V/TREE");
  // The tree has 600 pieces and would need three index blocks and a master; with one absent, three
  // blocks remain.
  ASSERT_EQ(tr.data.index_blocks.size(), 3u);  // master, index 0, index 2
  FileEntry* t = v.find("/V/TREE");
  ASSERT_NE(t, nullptr);
  // An absent index block counts for all 256 pieces it would cover, and the single hole at piece
  // 520 adds one: 257.
  EXPECT_EQ(t->sparse_block, 257);
  EXPECT_EQ(t->used_blocks(), tr.used_blocks());
  // The 343 data blocks present and three index blocks make 346.
  EXPECT_EQ(t->nb_used_block(), 600 - 257 + 3);

  FileEntry* f = v.find("/V/FORK");
  ASSERT_NE(f, nullptr);
  // The holes of both forks are added up, one from each.
  EXPECT_EQ(f->sparse_block, 2);
  EXPECT_EQ(f->used_blocks(), built.at("/V/FORK").used_blocks());
}

// The fork's storage type is set to 0, which is no valid layout, while its size stays in place.
TEST(VolumeTree, ExtendedForkWithUnknownStorageContributesNothing) {
  ForkSpec odd = fork(pattern_bytes(100));
  odd.storage_override = 0;
  VolumeSpec spec;
  spec.name = "V";
  spec.add(extended_file("ODD", odd, fork(pattern_bytes(600))));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  FileEntry* e = v.find("/V/ODD");
  ASSERT_NE(e, nullptr);
  const Placed& p = built.at("/V/ODD");
  // The size is taken from the fork's record even though its blocks can't be followed.
  EXPECT_EQ(e->data_size, 100);
  EXPECT_EQ(e->resource_size, 600);
  EXPECT_EQ(e->used_blocks(), p.used_blocks());
  // The extended key block still comes first, whatever becomes of the forks.
  EXPECT_EQ(e->used_blocks().front(), p.key_block);
}

// One bitmap byte covers eight blocks and one bitmap block covers 4096. Sizes on both sides of
// those limits show where reading has to stop.
TEST(VolumeTree, BitmapReadsOnlyTheBytesCoveringTheVolume) {
  // 280 blocks: byte 35 of the only bitmap block is past the volume.
  {
    VolumeSpec spec;
    spec.add(file("F", pattern_bytes(2000)));
    BuiltVolume built = build_volume(spec);
    // 280 blocks need bytes 0 to 34. Set bits beyond them would add free blocks that the volume
    // does not have.
    built.poke(6, 35, {0xFF, 0xFF});
    built.poke(6, 511, {0xFF});
    LoadedVolume v(built.po);
    EXPECT_EQ(v.image->bitmap().free_count(), built.free_blocks);
    // Seven system blocks and five for the file: 2000 bytes take four data blocks and an index
    // block.
    EXPECT_EQ(v.image->bitmap().free_count(), 280 - 12);
    for (int b = 0; b < 280; ++b)
      EXPECT_EQ(v.image->bitmap().is_free(b), built.bitmap_free(b)) << b;
    // A block number past the end is reported as not free, so it can't be handed out, although its
    // bit is set on disk.
    for (int b = 280; b < 288; ++b) EXPECT_FALSE(v.image->bitmap().is_free(b)) << b;
  }
  // Exactly 4096 blocks: one whole bitmap block, its last bit included.
  {
    VolumeSpec spec;
    spec.total_blocks = 4096;
    BuiltVolume built = build_volume(spec);
    built.poke(7, 0, {0xFF});  // block 7 is not part of the bitmap
    LoadedVolume v(built.po);
    EXPECT_EQ(v.image->bitmap().free_count(), 4096 - 7);
    EXPECT_TRUE(v.image->bitmap().is_free(4095));
    // Taking away the last bit must lower the count by one, which shows that this bit is really
    // read.
    built.set_bitmap(4095, false);
    LoadedVolume again(built.po);
    EXPECT_EQ(again.image->bitmap().free_count(), 4096 - 8);
  }
  // 4097 blocks: two bitmap blocks, of the second only the bit of block 4096 counts.
  {
    VolumeSpec spec;
    spec.total_blocks = 4097;
    BuiltVolume built = build_volume(spec);
    ASSERT_EQ(built.bitmap_blocks, (std::vector<int>{6, 7}));
    // This sets the bits of blocks 4096 to 4119, of which the volume has only the first.
    built.poke(7, 0, {0xFF, 0xFF, 0xFF});
    LoadedVolume v(built.po);
    // With a second bitmap block, blocks 0 to 7 are in use, so 8 are subtracted instead of 7.
    EXPECT_EQ(v.image->bitmap().free_count(), 4097 - 8);
    EXPECT_TRUE(v.image->bitmap().is_free(4096));
  }
}

// The bitmap usually sits in block 6, right after the volume directory; the loader must use the
// header's pointer and not that habit.
TEST(VolumeTree, BitmapComesFromTheBlockTheHeaderNames) {
  VolumeSpec spec;
  spec.bitmap_block = 40;
  spec.mark_used = {100, 101};
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  EXPECT_EQ(v.image->header().bitmap_pointer_block, 40);
  EXPECT_TRUE(v.image->bitmap().is_free(6));
  EXPECT_FALSE(v.image->bitmap().is_free(40));
  EXPECT_FALSE(v.image->bitmap().is_free(100));
  // In use are blocks 0 to 5, the bitmap in block 40 and the two marked blocks. Block 6 is an
  // ordinary free block here.
  EXPECT_EQ(v.image->bitmap().free_count(), 280 - 6 - 1 - 2);
}

// Damaged links can lead a walk back to blocks it has already read. Loading must end, and still
// deliver the entries that can be reached.
TEST(VolumeTree, LoopingDirectoryChainsEnd) {
  VolumeSpec spec;
  spec.name = "V";
  std::vector<Item> many;
  // Twenty files and the header take 21 slots, so LOOP has two blocks and the second can point
  // back to the first.
  for (int i = 0; i < 20; ++i) many.push_back(file("G" + std::to_string(i)));
  spec.add(file("A"))
      .add(folder("LOOP", many))
      .add(folder("BACK", {file("B")}))
      .add(folder("SELF", {file("S")}));
  BuiltVolume built = build_volume(spec);
  built.set_next_link(5, 3);  // the volume directory's last block leads back to its second
  const Placed& loop = built.at("/V/LOOP");
  built.set_next_link(loop.dir_blocks[1], loop.dir_blocks[0]);
  // A folder whose key block is the volume directory, and one whose block chain points at itself.
  built.poke16(built.at("/V/BACK").dir_block, built.at("/V/BACK").entry_offset + 17, 2);
  built.set_next_link(built.at("/V/SELF").key_block, built.at("/V/SELF").key_block);

  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  // No entry is taken twice.
  std::vector<std::string> files = file_paths(v.entries());
  std::vector<std::string> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  // In a sorted list equal paths lie next to each other, so adjacent_find detects any file that
  // was registered twice.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_NE(v.find("/V/A"), nullptr);
  // G19 lies in the second block of LOOP, so the chain was followed up to the point where it turns
  // back.
  EXPECT_NE(v.find("/V/LOOP/G19"), nullptr);
  EXPECT_NE(v.find("/V/SELF/S"), nullptr);
  // Only three folders were laid out; a larger number would mean that a loop had produced extra
  // ones.
  EXPECT_LE(v.entries().nb_folder_entry(), 3);
}

TEST(VolumeTree, HostileEntryGeometryStaysInsideTheBlock) {
  struct Geometry {
    int entry_length;
    int entries_per_block;
  };
  // Taken at their word, these headers lead past the block, as 255 entries of 39 bytes do, or
  // never move on, as a length of 0 does.
  for (Geometry g : {Geometry{39, 255}, Geometry{0, 13}, Geometry{1, 255}, Geometry{100, 13},
                     Geometry{255, 255}, Geometry{200, 0}}) {
    VolumeSpec spec;
    spec.name = "V";
    spec.header_entry_length = g.entry_length;
    spec.header_entries_per_block = g.entries_per_block;
    Item sub = folder("SUB", {file("X"), file("Y")});
    // The subfolder gets the same values, since it has a header of its own.
    sub.header_entry_length = g.entry_length;
    sub.header_entries_per_block = g.entries_per_block;
    for (int i = 0; i < 12; ++i) spec.add(file("F" + std::to_string(i), text_bytes("q")));
    spec.add(sub);
    LoadedVolume v(build_volume(spec).po);
    ASSERT_NE(v.image, nullptr);
    // How many files are found is left open for such headers; what counts is where the accepted
    // ones lie.
    for (int k = 1; k <= v.entries().nb_file_entry(); ++k) {
      const FileEntry* e = v.entries().file_at(k);
      EXPECT_GE(e->entry_offset, 4);
      // A whole 39-byte entry must fit, whatever length the header gives, because that many bytes
      // are used.
      EXPECT_LE(e->entry_offset + 39, 512)
          << g.entry_length << "/" << g.entries_per_block << " " << e->path();
    }
  }
}

// The image has 280 blocks, so 280 and above do not exist. Pointers to such blocks must neither
// stop the load nor be read.
TEST(VolumeTree, BlockNumbersPastTheImageReadAsEmpty) {
  VolumeSpec spec;
  spec.name = "V";
  spec.add(file("SAP", pattern_bytes(1500)))
      .add(folder("GONE", {file("X")}))
      .add(file("FAR", pattern_bytes(10)));
  BuiltVolume built = build_volume(spec);
  const Placed& sap = built.at("/V/SAP");
  // Only the second of the three index entries is spoiled, so its neighbours must still be listed
  // in their places.
  built.set_index_entry(sap.key_block, 1, 60000);
  built.poke16(built.at("/V/GONE").dir_block, built.at("/V/GONE").entry_offset + 17, 9000);
  built.poke16(built.at("/V/FAR").dir_block, built.at("/V/FAR").entry_offset + 17, 300);
  // The volume directory's chain now leads out of the image after its last block; the entries
  // before that point must remain.
  built.set_next_link(5, 7777);

  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  FileEntry* s = v.find("/V/SAP");
  ASSERT_NE(s, nullptr);
  // Block numbers are recorded as found.
  EXPECT_EQ(s->used_blocks(), (std::vector<int>{sap.data.data_blocks[0], 60000,
                                                sap.data.data_blocks[2], sap.key_block}));
  FileEntry* gone = v.find("/V/GONE");
  ASSERT_NE(gone, nullptr);
  // The key block is listed although it could not be read, which is why the folder has no
  // children.
  EXPECT_EQ(gone->used_blocks(), std::vector<int>{9000});
  EXPECT_EQ(gone->nb_child_file(), 0);
  EXPECT_EQ(v.find("/V/FAR")->used_blocks(), std::vector<int>{300});
}

TEST(VolumeTree, EntriesWithOddStorageTypesAreKeptWithoutBlocks) {
  // Builds a 39-byte entry by hand: storage type and name length share byte 0, the name follows,
  // the key block is at 17 and the number of blocks used at 19, low byte first.
  auto raw = [](uint8_t storage_and_length, const char* name) {
    Bytes e(39, 0);
    e[0] = storage_and_length;
    for (size_t i = 0; name[i] != 0; ++i) e[1 + i] = static_cast<uint8_t>(name[i]);
    e[17] = 9;  // a key block that must not be listed
    e[19] = 1;
    return e;
  };
  VolumeSpec spec;
  spec.name = "V";
  // Type 4 is not one of the layouts handled here, and types 0xE and 0xF belong to directory
  // headers, not to entries. Type 0 means a deleted entry, so FREED is skipped in spite of its
  // name.
  spec.add(raw_entry(raw(0x43, "ODD")))
      .add(raw_entry(raw(0xE3, "HDR")))
      .add(raw_entry(raw(0xF3, "VOL")))
      .add(raw_entry(raw(0x05, "FREED")));
  LoadedVolume v(build_volume(spec).po);
  ASSERT_NE(v.image, nullptr);
  EXPECT_EQ(file_paths(v.entries()), (std::vector<std::string>{"/V/ODD", "/V/HDR", "/V/VOL"}));
  for (const char* path : {"/V/ODD", "/V/HDR", "/V/VOL"}) {
    FileEntry* e = v.find(path);
    ASSERT_NE(e, nullptr) << path;
    // Without a known layout the key block can't be interpreted, so it must not be listed as owned
    // by the file.
    EXPECT_TRUE(e->used_blocks().empty()) << path;
  }
  // An unknown type is shown by its number between question marks.
  EXPECT_EQ(storage_type_labels(v.find("/V/ODD")->storage_type).short_label, "?04?");
  // The directory header types do not make an entry a folder.
  EXPECT_EQ(v.entries().nb_folder_entry(), 0);
}

TEST(VolumeTree, TinyImagesLoadAsEmptyVolumes) {
  // None of these sizes reaches block 2, where the volume directory begins. An incomplete last
  // block is not counted: 511 bytes give 0 blocks and 1124 bytes give 2.
  for (size_t size :
       {size_t{0}, size_t{511}, size_t{512}, size_t{2 * 512}, size_t{2 * 512 + 100}}) {
    // The fill is not zero, so bytes wrongly taken for a directory would not look like empty
    // slots.
    Bytes bytes(size, 0xAA);
    LoadedVolume v(bytes);
    ASSERT_NE(v.image, nullptr) << size;
    EXPECT_EQ(v.image->block_count(), static_cast<int>(size / 512));
    EXPECT_EQ(v.entries().nb_file_entry(), 0);
    EXPECT_EQ(v.entries().nb_folder_entry(), 0);
  }
  // A 2MG file: the blocks start after the 64-byte header.
  VolumeSpec spec;
  spec.name = "Two";
  spec.add(file("F", text_bytes("hi")));
  LoadedVolume v(build_volume(spec).to_2mg(), container::Kind::k2mg, "x.2mg");
  ASSERT_NE(v.image, nullptr);
  // The header is not counted as part of the volume, which keeps its 280 blocks.
  EXPECT_EQ(v.image->block_count(), 280);
  EXPECT_NE(v.find("/Two/F"), nullptr);
}

}  // namespace
}  // namespace prodisk::test
