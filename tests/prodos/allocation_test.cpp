// Free blocks and free directory slots, on volumes laid out by the test-side builder.
#include "prodos/allocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/messages.h"
#include "container/bytes.h"
#include "prodos/lookup.h"
#include "prodos/volume_state.h"
#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

using Blocks = std::vector<int>;

// The bit of `block` as the bitmap blocks hold it, decoded here from the on-disk layout.
bool disk_bit_free(const Volume& image, int block) {
  const uint8_t* bitmap = image.block(6 + block / 4096);
  return (bitmap[(block % 4096) / 8] & (0x80 >> (block % 8))) != 0;
}

// The bitmap in memory, its count and the bitmap blocks tell the same story, and every block
// below first_free() is in use.
void expect_views_agree(const Volume& image) {
  int free_count = 0;
  for (int b = 0; b < image.block_count(); ++b) {
    ASSERT_EQ(image.bitmap().is_free(b), disk_bit_free(image, b)) << "block " << b;
    free_count += image.bitmap().is_free(b) ? 1 : 0;
    if (b < image.bitmap().first_free()) {
      ASSERT_FALSE(image.bitmap().is_free(b)) << "first_free skips block " << b;
    }
  }
  EXPECT_EQ(image.bitmap().free_count(), free_count);
}

Blocks modified_blocks(const Volume& image) {
  return image.changed_blocks();
}

// A volume where only `free` blocks are free.
VolumeSpec only_free(int total_blocks, const std::vector<int>& free) {
  VolumeSpec spec;
  spec.total_blocks = total_blocks;
  for (int b = 0; b < total_blocks; ++b) spec.mark_used.insert(b);
  for (int b : free) spec.mark_used.erase(b);
  for (int b : free) spec.mark_free.insert(b);
  return spec;
}

TEST(Allocation, FreshVolumeTakesTheBlocksAfterTheBitmapInOrder) {
  LoadedVolume v(build_volume(VolumeSpec{}).po);
  Volume& image = *v.image;
  ASSERT_EQ(image.bitmap().free_count(), 273);

  EXPECT_EQ(reported(v.out, take_free_blocks(image, 3)), Blocks({7, 8, 9}));
  EXPECT_EQ(reported(v.out, take_free_blocks(image, 2)), Blocks({10, 11}));
  EXPECT_EQ(image.bitmap().free_count(), 268);
  EXPECT_EQ(image.block(6)[0], 0x00);
  EXPECT_EQ(image.block(6)[1], 0x0F);  // blocks 8 to 11 in use, 12 to 15 free
  EXPECT_EQ(modified_blocks(image), Blocks({6}));
  EXPECT_EQ(v.out.text(), "");
  expect_views_agree(image);
}

TEST(Allocation, ExactlyTheFreeCountSucceedsAndOneMoreChangesNothing) {
  LoadedVolume v(build_volume(VolumeSpec{}).po);
  Volume& image = *v.image;

  const std::vector<uint8_t> blocks_before = test::blocks_of(image);
  const VolumeBitmap bitmap_before = image.bitmap();
  EXPECT_EQ(reported(v.out, take_free_blocks(image, 274)), std::nullopt);
  EXPECT_EQ(v.out.text(), "  Error : Impossible to allocate 274 blocks. No space left on image.\n");
  EXPECT_EQ(test::blocks_of(image), blocks_before);
  for (int b = 0; b < image.block_count(); ++b) {
    EXPECT_EQ(image.bitmap().is_free(b), bitmap_before.is_free(b)) << b;
  }
  EXPECT_EQ(image.bitmap().free_count(), 273);
  EXPECT_EQ(modified_blocks(image), Blocks());

  v.out.clear();
  std::optional<Blocks> all = reported(v.out, take_free_blocks(image, 273));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->front(), 7);
  EXPECT_EQ(all->back(), 279);
  EXPECT_EQ(image.bitmap().free_count(), 0);
  expect_views_agree(image);

  EXPECT_EQ(reported(v.out, take_free_blocks(image, 1)), std::nullopt);
  EXPECT_EQ(v.out.text(), "  Error : Impossible to allocate 1 blocks. No space left on image.\n");
}

TEST(Allocation, LowestRunFirstElseLowestFreeBlocks) {
  const std::vector<int> free = {20, 21, 40, 41, 42, 43};
  {
    LoadedVolume v(build_volume(only_free(280, free)).po);
    EXPECT_EQ(reported(v.out, take_free_blocks(*v.image, 3)), Blocks({40, 41, 42}));
    // The lower pair is still found after a run above it was taken.
    EXPECT_EQ(reported(v.out, take_free_blocks(*v.image, 2)), Blocks({20, 21}));
    EXPECT_EQ(reported(v.out, take_free_blocks(*v.image, 1)), Blocks({43}));
    expect_views_agree(*v.image);
  }
  {
    LoadedVolume v(build_volume(only_free(280, free)).po);
    EXPECT_EQ(reported(v.out, take_free_blocks(*v.image, 5)), Blocks({20, 21, 40, 41, 42}));
    EXPECT_EQ(reported(v.out, take_free_blocks(*v.image, 1)), Blocks({43}));
    EXPECT_EQ(v.image->bitmap().free_count(), 0);
    expect_views_agree(*v.image);
  }
}

TEST(Allocation, RunAcrossTwoBitmapBlocksAndRelease) {
  std::vector<int> free;
  for (int b = 4094; b < 8192; ++b) free.push_back(b);
  LoadedVolume v(build_volume(only_free(8192, free)).po);
  Volume& image = *v.image;

  EXPECT_EQ(reported(v.out, take_free_blocks(image, 4)), Blocks({4094, 4095, 4096, 4097}));
  EXPECT_EQ(modified_blocks(image), Blocks({6, 7}));
  EXPECT_EQ(image.block(6)[511], 0x00);
  EXPECT_EQ(image.block(7)[0], 0x3F);
  expect_views_agree(image);

  // Giving blocks back: numbers outside the volume are passed over, the hint comes down.
  VolumeState::store(image).changes_written();
  release_blocks(image, {4095, 4096, 8192, -1, 70000});
  EXPECT_EQ(image.bitmap().free_count(), 8192 - 4094 - 2);
  EXPECT_EQ(image.block(6)[511], 0x01);
  EXPECT_EQ(image.block(7)[0], 0xBF);
  EXPECT_EQ(modified_blocks(image), Blocks({6, 7}));
  expect_views_agree(image);

  // Releasing a block that is already free changes nothing and writes nothing.
  VolumeState::store(image).changes_written();
  release_block(image, 5000);
  EXPECT_EQ(image.bitmap().free_count(), 8192 - 4094 - 2);
  EXPECT_EQ(modified_blocks(image), Blocks());

  EXPECT_EQ(reported(v.out, take_free_blocks(image, 1)), Blocks({4095}));
  EXPECT_EQ(reported(v.out, take_free_blocks(image, 2)), Blocks({4098, 4099}));
  expect_views_agree(image);
}

TEST(Allocation, DamagedCountsAndBitsNeverOverrun) {
  LoadedVolume v(build_volume(only_free(280, {100})).po);
  Volume& image = *v.image;

  // A free count larger than the bitmap: the scattered choice comes up short and fails.
  VolumeState::bitmap(image).set_free_count(5);
  const std::vector<uint8_t> blocks_before = test::blocks_of(image);
  EXPECT_EQ(reported(v.out, take_free_blocks(image, 2)), std::nullopt);
  EXPECT_EQ(v.out.text(), "  Error : Impossible to allocate 2 blocks. No space left on image.\n");
  EXPECT_EQ(test::blocks_of(image), blocks_before);
  EXPECT_EQ(image.bitmap().free_count(), 5);

  // A block the table calls free but whose bit is already 0 is taken silently; its bitmap block
  // is not written.
  v.out.clear();
  VolumeState::bitmap(image).set_free_count(2);
  VolumeState::bitmap(image).set_flag(50, true);
  EXPECT_EQ(reported(v.out, take_free_blocks(image, 1)), Blocks({50}));
  EXPECT_EQ(modified_blocks(image), Blocks());
  EXPECT_EQ(v.out.text(), "");
  EXPECT_EQ(reported(v.out, take_free_blocks(image, 1)), Blocks({100}));
  EXPECT_EQ(modified_blocks(image), Blocks({6}));
}

// ---------------------------------------------------------------------------------------------
// Directory slots.

std::vector<Item> files(int count, const std::string& prefix = "F") {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) items.push_back(file(prefix + std::to_string(i), {}));
  return items;
}

// Clears the first byte of every deleted slot, as this tool's deletion leaves it: only such a
// slot counts as free.
void clear_deleted_slots(BuiltVolume& built) {
  for (const Placed& placed : built.entries) {
    if (placed.kind == Item::Kind::kDeleted) built.poke(placed.dir_block, placed.entry_offset, {0});
  }
}

EntrySlot slot_at(int block, int slot, int key_block) {
  return {block, slot, key_block, 4 + (slot - 1) * 39};
}

void expect_slot(const std::optional<EntrySlot>& got, const EntrySlot& want) {
  ASSERT_TRUE(got);
  EXPECT_EQ(got->block, want.block);
  EXPECT_EQ(got->slot, want.slot);
  EXPECT_EQ(got->key_block, want.key_block);
  EXPECT_EQ(got->entry_offset, want.entry_offset);
}

TEST(Slots, VolumeDirectoryInChainOrderAndNeverGrows) {
  struct Case {
    int files;
    int deleted;  // index of a deleted item, or -1
    int block;
    int slot;
  };
  const Case cases[] = {
      {0, -1, 2, 2},   {11, -1, 2, 13}, {12, -1, 3, 1},
      {50, -1, 5, 13}, {30, 4, 2, 6},  // the deleted slot comes first
      {51, 40, 5, 3},  // 12 in block 2, 13 each in blocks 3 and 4: item 40 is slot 3 of block 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    VolumeSpec spec;
    spec.items = files(c.files);
    if (c.deleted >= 0) spec.items[c.deleted] = deleted(spec.items[c.deleted]);
    BuiltVolume built = build_volume(spec);
    clear_deleted_slots(built);
    LoadedVolume v(built.po);
    expect_slot(reported(v.out, free_entry_slot(*v.image, v.image->volume_directory())),
                slot_at(c.block, c.slot, 2));
    EXPECT_EQ(modified_blocks(*v.image), Blocks());
  }

  VolumeSpec full;
  full.items = files(51);
  LoadedVolume v(build_volume(full).po);
  EXPECT_EQ(reported(v.out, free_entry_slot(*v.image, v.image->volume_directory())), std::nullopt);
  EXPECT_EQ(v.out.text(), "  Error : Volume Directory is full.\n");
  EXPECT_EQ(modified_blocks(*v.image), Blocks());
}

TEST(Slots, FullFolderGrowsByOneBlock) {
  VolumeSpec spec;
  spec.add(folder("DIR", files(12)));
  BuiltVolume built = build_volume(spec);
  const Placed& dir = built.at("/TEST/DIR");
  LoadedVolume v(built.po);
  FileEntry* folder_entry = find_folder_by_path(v.ctx, *v.image, "/TEST/DIR", 1);
  ASSERT_NE(folder_entry, nullptr);
  const int grown = built.next_free_block;

  expect_slot(reported(v.out, free_entry_slot(*v.image, *folder_entry)),
              slot_at(grown, 1, dir.key_block));
  EXPECT_EQ(v.out.text(), "");
  const uint8_t* key = v.image->block(dir.key_block);
  EXPECT_EQ(read_le16(key, 2), static_cast<unsigned>(grown));
  const uint8_t* added = v.image->block(grown);
  EXPECT_EQ(read_le16(added, 0), static_cast<unsigned>(dir.key_block));
  for (int i = 2; i < 512; ++i) ASSERT_EQ(added[i], 0) << i;
  const uint8_t* entry = v.image->block(dir.dir_block) + dir.entry_offset;
  EXPECT_EQ(read_le16(entry, 0x13), 2u);
  EXPECT_EQ(read_le24(entry, 0x15), 1024u);
  EXPECT_EQ(modified_blocks(*v.image), Blocks({2, 6, dir.key_block, grown}));
  expect_views_agree(*v.image);
  // The in-memory entry follows: the grown block is the folder's, for the write-back's checks.
  EXPECT_EQ(folder_entry->blocks_used, 2);
  EXPECT_EQ(folder_entry->used_blocks(), Blocks({dir.key_block, grown}));
  // A later search walks the grown chain on disk and needs no new block.
  expect_slot(reported(v.out, free_entry_slot(*v.image, *folder_entry)),
              slot_at(grown, 1, dir.key_block));
  EXPECT_EQ(v.image->bitmap().free_count(), built.free_blocks - 1);
}

TEST(Slots, FolderSlotsReuseDeletedEntriesAndFollowTheChain) {
  {
    std::vector<Item> children = files(12);
    children[6] = deleted(children[6]);
    VolumeSpec spec;
    spec.add(folder("DIR", children));
    BuiltVolume built = build_volume(spec);
    clear_deleted_slots(built);
    LoadedVolume v(built.po);
    FileEntry* dir = find_folder_by_path(v.ctx, *v.image, "/TEST/DIR", 1);
    ASSERT_NE(dir, nullptr);
    expect_slot(reported(v.out, free_entry_slot(*v.image, *dir)),
                slot_at(dir->key_pointer_block, 8, dir->key_pointer_block));
    EXPECT_EQ(modified_blocks(*v.image), Blocks());
  }
  {
    VolumeSpec spec;
    spec.add(folder("DIR", files(12)).dir_blocks(2));
    BuiltVolume built = build_volume(spec);
    const Placed& placed = built.at("/TEST/DIR");
    LoadedVolume v(built.po);
    FileEntry* dir = find_folder_by_path(v.ctx, *v.image, "/TEST/DIR", 1);
    ASSERT_NE(dir, nullptr);
    expect_slot(reported(v.out, free_entry_slot(*v.image, *dir)),
                slot_at(placed.dir_blocks[1], 1, placed.key_block));
  }
}

TEST(Slots, LoopingAndBrokenChainsEnd) {
  {
    // Volume directory: 5 links back to 2, and 3 to itself.
    VolumeSpec spec;
    spec.items = files(51);
    BuiltVolume built = build_volume(spec);
    built.set_next_link(5, 2);
    LoadedVolume v(built.po);
    EXPECT_EQ(reported(v.out, free_entry_slot(*v.image, v.image->volume_directory())),
              std::nullopt);
    EXPECT_EQ(v.out.text(), "  Error : Volume Directory is full.\n");
    built.set_next_link(3, 3);
    LoadedVolume w(built.po);
    EXPECT_EQ(reported(w.out, free_entry_slot(*w.image, w.image->volume_directory())),
              std::nullopt);
  }
  {
    // A full folder of two blocks whose second block links back to the first: the growth is
    // linked after the second block, which breaks the loop.
    VolumeSpec spec;
    spec.add(folder("DIR", files(25)));
    BuiltVolume built = build_volume(spec);
    const Placed& placed = built.at("/TEST/DIR");
    ASSERT_EQ(placed.dir_blocks.size(), 2u);
    built.set_next_link(placed.dir_blocks[1], placed.key_block);
    LoadedVolume v(built.po);
    FileEntry* dir = find_folder_by_path(v.ctx, *v.image, "/TEST/DIR", 1);
    ASSERT_NE(dir, nullptr);
    std::optional<EntrySlot> slot = reported(v.out, free_entry_slot(*v.image, *dir));
    expect_slot(slot, slot_at(built.next_free_block, 1, placed.key_block));
    EXPECT_EQ(read_le16(v.image->block(placed.dir_blocks[1]), 2),
              static_cast<unsigned>(built.next_free_block));
    EXPECT_EQ(read_le16(v.image->block(built.next_free_block), 0),
              static_cast<unsigned>(placed.dir_blocks[1]));
  }
  {
    // A link past the end of the image ends the chain; the growth replaces it.
    VolumeSpec spec;
    spec.add(folder("DIR", files(12)));
    BuiltVolume built = build_volume(spec);
    const Placed& placed = built.at("/TEST/DIR");
    built.set_next_link(placed.key_block, 60000);
    LoadedVolume v(built.po);
    FileEntry* dir = find_folder_by_path(v.ctx, *v.image, "/TEST/DIR", 1);
    ASSERT_NE(dir, nullptr);
    expect_slot(reported(v.out, free_entry_slot(*v.image, *dir)),
                slot_at(built.next_free_block, 1, placed.key_block));
    EXPECT_EQ(read_le16(v.image->block(placed.key_block), 2),
              static_cast<unsigned>(built.next_free_block));
  }
}

TEST(Slots, UnusableFolderDirectoriesAreRefused) {
  LoadedVolume v(build_volume(VolumeSpec{}).po);
  FileEntry ghost;
  ghost.storage_type = storage::kFolder;
  ghost.file_name_case = "GHOST";
  ghost.parent_folder = &v.image->volume_directory();
  for (int key : {0, 1, 280, 65535}) {
    v.out.clear();
    ghost.key_pointer_block = key;
    EXPECT_EQ(reported(v.out, free_entry_slot(*v.image, ghost)), std::nullopt) << key;
    EXPECT_EQ(v.out.text(), "  Error : Invalid directory for folder '/TEST/GHOST'.\n");
  }
  // A header whose entry length is too short to hold an entry, or longer than an entry: slots
  // placed by that length are not where loading reads entries.
  for (int entry_length : {0, 64}) {
    VolumeSpec spec;
    Item dir = folder("DIR", files(2));
    dir.header_entry_length = entry_length;
    spec.add(dir);
    LoadedVolume w(build_volume(spec).po);
    FileEntry* entry = find_folder_by_path(w.ctx, *w.image, "/TEST/DIR", 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(reported(w.out, free_entry_slot(*w.image, *entry)), std::nullopt) << entry_length;
    EXPECT_EQ(modified_blocks(*w.image), Blocks());
  }
}

TEST(Slots, FullFolderWithoutAFreeBlockChangesNothing) {
  VolumeSpec spec;
  spec.add(folder("DIR", files(12)));
  BuiltVolume sized = build_volume(spec);
  for (int b = sized.next_free_block; b < 280; ++b) spec.mark_used.insert(b);
  LoadedVolume v(build_volume(spec).po);
  FileEntry* dir = find_folder_by_path(v.ctx, *v.image, "/TEST/DIR", 1);
  ASSERT_NE(dir, nullptr);
  const std::vector<uint8_t> before = test::blocks_of(*v.image);
  EXPECT_EQ(reported(v.out, free_entry_slot(*v.image, *dir)), std::nullopt);
  EXPECT_EQ(v.out.text(), "  Error : Impossible to allocate 1 blocks. No space left on image.\n");
  EXPECT_EQ(test::blocks_of(*v.image), before);
  EXPECT_EQ(modified_blocks(*v.image), Blocks());
}

TEST(Slots, FileCountChangesStayInRange) {
  LoadedVolume v(build_volume(VolumeSpec{}).po);
  change_file_count(*v.image, 2, 1);
  EXPECT_EQ(read_le16(v.image->block(2), 0x25), 1u);
  change_file_count(*v.image, 2, -3);
  EXPECT_EQ(read_le16(v.image->block(2), 0x25), 0u);
  change_file_count(*v.image, 5000, 1);  // outside the volume: nothing
  EXPECT_EQ(modified_blocks(*v.image), Blocks({2}));
}

}  // namespace
}  // namespace prodisk::test
