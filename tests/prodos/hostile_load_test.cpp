// Loading volumes built to make the load slow or large (found while fuzzing): the tree stays
// within bounds set by the volume's size, and what a sound volume holds is never cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

long long recorded_blocks(const Registry& registry) {
  long long total = 0;
  for (int k = 1; k <= registry.nb_file_entry(); ++k) total += registry.file_at(k)->nb_used_block();
  for (int k = 1; k <= registry.nb_folder_entry(); ++k) {
    total += registry.folder_at(k)->nb_used_block();
  }
  return total;
}

constexpr char kLeftOut[] =
    "  Error : The volume lists more entries or blocks than it can hold, the rest is left out.\n";

// 300 entries that all name one tree of the largest size whose master index and index blocks
// are one block naming itself 256 times: every entry would list 32768 + 129 blocks.
TEST(HostileLoad, ManyHugeTreesSharingOneIndexStayBounded) {
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 1600;
  std::vector<Item> children;
  for (int i = 0; i < 300; ++i) children.push_back(file("F" + std::to_string(i)));
  spec.add(folder("D", children));
  spec.add(file("JUNK", pattern_bytes(512)));
  BuiltVolume built = build_volume(spec);
  int junk = built.at("/V/JUNK").key_block;
  for (int i = 0; i < 256; ++i) built.set_index_entry(junk, i, junk);  // every entry names itself
  for (int i = 0; i < 300; ++i) {
    const Placed& f = built.at("/V/D/F" + std::to_string(i));
    built.poke(f.dir_block, f.entry_offset, {static_cast<uint8_t>(0x30 | 2)});  // tree, name "F?"
    built.poke16(f.dir_block, f.entry_offset + 17, junk);
    built.poke(f.dir_block, f.entry_offset + 21, {0xFF, 0xFF, 0xFF});
  }

  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  EXPECT_LE(recorded_blocks(v.entries()), 4LL * 1600 + (1 << 17));
  EXPECT_NE(v.out.text().find(kLeftOut), std::string::npos);
  // What fits is still there, listed in full.
  FileEntry* first = v.find("/V/D/F0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->nb_used_block(), 32768 + 129);
}

// An entry length below 39 never makes entries overlap: a block gives at most 13 of them.
TEST(HostileLoad, ShortEntryLengthStepsWholeEntries) {
  VolumeSpec spec;
  spec.name = "V";
  for (int i = 0; i < 12; ++i) spec.add(file("F" + std::to_string(i), text_bytes("x")));
  spec.header_entry_length = 1;
  spec.header_entries_per_block = 255;
  LoadedVolume v(build_volume(spec).po);
  ASSERT_NE(v.image, nullptr);
  EXPECT_EQ(v.entries().nb_file_entry(), 12);
  for (int k = 1; k <= v.entries().nb_file_entry(); ++k) {
    EXPECT_EQ((v.entries().file_at(k)->entry_offset - 43) % 39, 0);
  }
}

// A sound volume that is full of small files and folders loads whole, without the message.
TEST(HostileLoad, FullSoundVolumeIsNeverCut) {
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 600;
  std::vector<Item> children;
  for (int i = 0; i < 500; ++i) children.push_back(file("F" + std::to_string(i), text_bytes("x")));
  spec.add(folder("D", children));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  EXPECT_EQ(v.entries().nb_file_entry(), 500);
  EXPECT_EQ(v.out.text(), "");
}

// Sparse files cost a volume no block for their pieces of zeros: a seedling of one block may
// stand for 16 MB. A small volume full of them is sound and is read whole.
TEST(HostileLoad, SparseFilesOfASoundVolumeAreNeverCut) {
  VolumeSpec spec;
  spec.name = "V";
  std::vector<Item> children;
  for (int i = 0; i < 200; ++i) {
    Item zeros = file("Z" + std::to_string(i), Bytes(512, 0));
    zeros.eof_override = 0xFFFFFF;
    children.push_back(zeros);
  }
  spec.add(folder("D", children));
  BuiltVolume built = build_volume(spec);
  ASSERT_LE(built.next_free_block, spec.total_blocks);
  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  EXPECT_EQ(v.entries().nb_file_entry(), 200);
  EXPECT_EQ(v.out.text(), "");
  EXPECT_FALSE(v.image->partly_read());
}

// A chain of `levels` nested folders named A, the deepest holding file F.
VolumeSpec nested(int levels) {
  Item inner = folder("A", {file("F", text_bytes("f"))});
  for (int i = 1; i < levels; ++i) inner = folder("A", {inner});
  VolumeSpec spec;
  spec.name = "V";
  spec.add(inner);
  return spec;
}

constexpr char kTooDeep[] = "  Error : Folders nested deeper than 64 levels are not read.\n";

// Every level of nesting makes every path below it longer: a volume nested thousands of levels
// deep would need memory and output growing with the square of its depth.
TEST(HostileLoad, FoldersNestedTooDeepAreListedButNotRead) {
  LoadedVolume v(build_volume(nested(70)).po);
  ASSERT_NE(v.image, nullptr);
  EXPECT_EQ(v.out.text(), kTooDeep);
  EXPECT_EQ(v.entries().nb_folder_entry(), 64);
  EXPECT_EQ(v.entries().nb_file_entry(), 0);
  int deepest = 0;
  for (int k = 1; k <= v.entries().nb_folder_entry(); ++k) {
    deepest = std::max(deepest, v.entries().folder_at(k)->depth);
  }
  EXPECT_EQ(deepest, 64);
}

TEST(HostileLoad, SixtyThreeLevelsAreReadWhole) {
  LoadedVolume v(build_volume(nested(63)).po);
  ASSERT_NE(v.image, nullptr);
  EXPECT_EQ(v.out.text(), "");
  EXPECT_EQ(v.entries().nb_folder_entry(), 63);
  ASSERT_EQ(v.entries().nb_file_entry(), 1);
  EXPECT_EQ(v.entries().file_at(1)->depth, 64);
}

}  // namespace
}  // namespace prodisk::test
