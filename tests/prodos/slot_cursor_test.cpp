// Slot searches that go on from a cursor (ADDFOLDER) find exactly the slots that searches from
// the key block find, on chains with holes, loops and broken links, also when other searches
// fill slots or grow the folder in between, and when a slot found is left unfilled.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "prodos/allocation.h"
#include "prodos/lookup.h"
#include "prodos/messages.h"
#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

std::vector<Item> files(int count) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) items.push_back(file("F" + std::to_string(i), text_bytes("x")));
  return items;
}

// Deleted slots made free as this tool's deletion leaves them: first byte 0.
void clear_deleted_slots(BuiltVolume& built) {
  for (const Placed& placed : built.entries) {
    if (placed.kind == Item::Kind::kDeleted) built.poke(placed.dir_block, placed.entry_offset, {0});
  }
}

// What an addition does to the slot: a live storage byte and a name.
void fill(Volume& image, const EntrySlot& slot) {
  uint8_t block[kBlockSize];
  read_block(image, slot.block, block);
  block[slot.entry_offset] = 0x11;
  block[slot.entry_offset + 1] = 'N';
  write_block(image, slot.block, block);
}

std::string describe(const std::optional<EntrySlot>& slot) {
  if (!slot) return "none";
  return std::to_string(slot->block) + "/" + std::to_string(slot->slot) + "/" +
         std::to_string(slot->key_block) + "/" + std::to_string(slot->entry_offset);
}

struct Case {
  std::string name;
  std::function<BuiltVolume()> volume;
  std::string folder;  // empty: the volume directory
};

BuiltVolume with_holes() {
  std::vector<Item> children = files(40);
  for (int i : {3, 14, 15, 30, 39}) children[i] = deleted(children[i]);
  VolumeSpec spec;
  spec.add(folder("DIR", children));
  BuiltVolume built = build_volume(spec);
  clear_deleted_slots(built);
  return built;
}

BuiltVolume looping() {
  VolumeSpec spec;
  spec.add(folder("DIR", files(25)));
  BuiltVolume built = build_volume(spec);
  const Placed& placed = built.at("/TEST/DIR");
  built.set_next_link(placed.dir_blocks[1], placed.key_block);
  return built;
}

BuiltVolume broken_link() {
  VolumeSpec spec;
  spec.add(folder("DIR", files(12)));
  BuiltVolume built = build_volume(spec);
  built.set_next_link(built.at("/TEST/DIR").key_block, 60000);
  return built;
}

BuiltVolume volume_directory_with_holes() {
  VolumeSpec spec;
  spec.items = files(45);
  for (int i : {0, 20, 44}) spec.items[i] = deleted(spec.items[i]);
  BuiltVolume built = build_volume(spec);
  clear_deleted_slots(built);
  return built;
}

TEST(SlotCursors, FindTheSlotsOfASearchFromTheKeyBlock) {
  const Case cases[] = {
      {"holes", with_holes, "/TEST/DIR"},
      {"empty folder", [] { return build_volume(VolumeSpec{}.add(folder("DIR"))); }, "/TEST/DIR"},
      {"looping chain", looping, "/TEST/DIR"},
      {"link past the end", broken_link, "/TEST/DIR"},
      {"volume directory", volume_directory_with_holes, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltVolume built = c.volume();
    LoadedVolume plain(built.po);
    LoadedVolume cursored(built.po);
    FileEntry* plain_dir = &plain.image->volume_directory;
    FileEntry* cursored_dir = &cursored.image->volume_directory;
    if (!c.folder.empty()) {
      plain_dir = find_folder_by_path(plain.ctx, *plain.image, c.folder.c_str(), 1);
      cursored_dir = find_folder_by_path(cursored.ctx, *cursored.image, c.folder.c_str(), 1);
      ASSERT_NE(plain_dir, nullptr);
      ASSERT_NE(cursored_dir, nullptr);
    }
    SlotCursors cursors;
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(step);
      if (step % 7 == 3) {
        // Another operation (a new folder) takes a slot by a search of its own.
        std::optional<EntrySlot> a =
            reported(plain.out, free_entry_slot(*plain.image, *plain_dir, nullptr));
        std::optional<EntrySlot> b =
            reported(cursored.out, free_entry_slot(*cursored.image, *cursored_dir, nullptr));
        ASSERT_EQ(describe(a), describe(b));
        if (a) fill(*plain.image, *a);
        if (b) fill(*cursored.image, *b);
      }
      std::optional<EntrySlot> a =
          reported(plain.out, free_entry_slot(*plain.image, *plain_dir, nullptr));
      std::optional<EntrySlot> b =
          reported(cursored.out, free_entry_slot(*cursored.image, *cursored_dir, &cursors));
      ASSERT_EQ(describe(a), describe(b));
      // Now and then the addition fails after its slot was found: the slot stays free.
      if (step % 5 == 2) continue;
      if (a) fill(*plain.image, *a);
      if (b) fill(*cursored.image, *b);
    }
    EXPECT_EQ(plain.out.text(), cursored.out.text());
    EXPECT_TRUE(cursored.image->block_data == std::vector<uint8_t>(plain.image->block_data));
    EXPECT_EQ(plain.image->changed_blocks(), cursored.image->changed_blocks());
  }
}

}  // namespace
}  // namespace prodisk::test
