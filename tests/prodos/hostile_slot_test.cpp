// Directory slots on damaged volumes (found while fuzzing): a new entry only ever goes into a
// block of the folder's own directory, never into a block that a damaged key pointer or link
// names (another directory, the bitmap, a file's index block).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "prodos/allocation.h"
#include "prodos/lookup.h"
#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

std::vector<Item> files(int count) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) items.push_back(file("N" + std::to_string(i), text_bytes("n")));
  return items;
}

std::string modified(const Volume& image) {
  std::string blocks;
  for (int b : image.changed_blocks()) blocks += std::to_string(b) + " ";
  return blocks;
}

// F's key block is full; its next link names G's key block, which has free slots.
TEST(HostileSlots, ALinkIntoAnotherDirectoryIsNotFollowed) {
  VolumeSpec spec;
  spec.add(folder("F", files(12)));
  spec.add(folder("G", files(1)));
  BuiltVolume built = build_volume(spec);
  built.set_next_link(built.at("/TEST/F").key_block, built.at("/TEST/G").key_block);
  LoadedVolume v(built.po);
  FileEntry* f = find_folder_by_path(v.ctx, *v.image, "/TEST/F", 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(reported(v.out, free_entry_slot(*v.image, *f)), std::nullopt);
  EXPECT_EQ(v.out.text(), "  Error : Invalid directory for folder '/TEST/F'.\n");
  EXPECT_EQ(modified(*v.image), "");
}

// The bitmap of a large volume is full of bits that read as free slots.
TEST(HostileSlots, ALinkIntoTheBitmapIsNotFollowed) {
  VolumeSpec spec;
  spec.total_blocks = 8000;
  spec.add(folder("F", files(12)));
  BuiltVolume built = build_volume(spec);
  built.set_next_link(built.at("/TEST/F").key_block, 6);
  LoadedVolume v(built.po);
  FileEntry* f = find_folder_by_path(v.ctx, *v.image, "/TEST/F", 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(reported(v.out, free_entry_slot(*v.image, *f)), std::nullopt);
  EXPECT_EQ(modified(*v.image), "");
}

// A folder whose key pointer names a sapling's index block that happens to hold the bytes of a
// directory header's entry length and count.
TEST(HostileSlots, AKeyBlockWithoutAFolderHeaderIsNotWrittenInto) {
  VolumeSpec spec;
  spec.add(file("S", pattern_bytes(2000)));
  spec.add(folder("E"));
  BuiltVolume built = build_volume(spec);
  int index = built.at("/TEST/S").key_block;
  built.poke(index, 0x23, {0x27, 0x0D});
  const Placed& e = built.at("/TEST/E");
  built.poke16(e.dir_block, e.entry_offset + 17, static_cast<unsigned>(index));
  LoadedVolume v(built.po);
  FileEntry* folder = find_folder_by_path(v.ctx, *v.image, "/TEST/E", 1);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(reported(v.out, free_entry_slot(*v.image, *folder)), std::nullopt);
  EXPECT_EQ(v.out.text(), "  Error : Invalid directory for folder '/TEST/E'.\n");
  EXPECT_EQ(modified(*v.image), "");
}

// A sound chain of several blocks is still walked to its free slot.
TEST(HostileSlots, ASoundChainIsWalked) {
  VolumeSpec spec;
  spec.add(folder("F", files(20)).dir_blocks(2));
  BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  FileEntry* f = find_folder_by_path(v.ctx, *v.image, "/TEST/F", 1);
  ASSERT_NE(f, nullptr);
  std::optional<EntrySlot> slot = reported(v.out, free_entry_slot(*v.image, *f));
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->block, built.at("/TEST/F").dir_blocks[1]);
  EXPECT_EQ(slot->slot, 9);
}

}  // namespace
}  // namespace prodisk::test
