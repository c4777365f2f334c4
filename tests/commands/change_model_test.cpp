// Deleting, renaming and moving in-process: after each operation the in-memory tree, the
// volume's entries and the bitmap copy agree with the bytes on disk, so later operations of the
// same run (a REPLACEFILE's addition, further moves) work on a true model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/add.h"
#include "commands/delete.h"
#include "commands/folders.h"
#include "commands/move.h"
#include "commands/rename.h"
#include "prodos/lookup.h"
#include "support/image_builder.h"
#include "support/loaded_volume.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk {
namespace {

using test::add_file;

using test::build_volume;
using test::BuiltVolume;
using test::delete_file_in_memory;
using test::file;
using test::find_file_by_path;
using test::find_folder_by_path;
using test::folder;
using test::Item;
using test::load_image;
using test::move_file_entry;
using test::move_folder_entry;
using test::pattern_bytes;
using test::text_bytes;
using test::VolumeSpec;

// A volume saved into a temporary image file and loaded in-process, the output captured.
struct Session {
  test::TempDir dir;
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image;

  explicit Session(const BuiltVolume& built) {
    built.save_po(dir / "disk.po");
    image = load_image(ctx, (dir / "disk.po").string(), LoadPurpose::kChange);
  }

  FileEntry* file_at(const std::string& path) {
    return find_file_by_path(ctx, *image, path.c_str());
  }
  FileEntry* folder_at(const std::string& path) {
    return find_folder_by_path(ctx, *image, path.c_str(), 0);
  }
  test::raw::Volume disk() const { return test::raw::Volume(test::blocks_of(*image)); }

  // Every entry of the volume agrees with the disk: its slot holds its name, the header
  // pointer names its directory, its path and depth follow its parent, and it sits in its
  // parent's table. The bitmap copy agrees with the bitmap blocks.
  void expect_model_matches_disk() {
    test::raw::Volume volume = disk();
    EXPECT_EQ(test::raw::audit_text(volume), "");
    int entries = 0;
    auto check = [&](FileEntry* e) {
      ++entries;
      const uint8_t* slot = image->block(e->block_location) + e->entry_offset;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot) + 1, slot[0] & 0x0F), e->file_name)
          << e->path();
      int key = e->parent_folder ? e->parent_folder->key_pointer_block : 2;
      EXPECT_EQ(slot[37] | (slot[38] << 8), key) << e->path();
      EXPECT_EQ(e->header_pointer_block, key) << e->path();
      std::string parent_path =
          e->parent_folder ? e->parent_folder->path() : "/" + image->header().volume_name_case;
      EXPECT_EQ(e->path(), parent_path + "/" + e->file_name_case);
      EXPECT_EQ(e->depth, e->parent_folder ? e->parent_folder->depth + 1 : 1) << e->path();
      const std::vector<FileEntry*>& table =
          e->is_folder()
              ? (e->parent_folder ? e->parent_folder->folders()
                                  : image->volume_directory().folders())
              : (e->parent_folder ? e->parent_folder->files() : image->volume_directory().files());
      EXPECT_EQ(find_child(table, e->file_name), e) << e->path();
      EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), compare_entry_name));
    };
    const Registry& all = image->entries();
    for (int k = 1; k <= all.nb_file_entry(); ++k) check(all.file_at(k));
    for (int k = 1; k <= all.nb_folder_entry(); ++k) check(all.folder_at(k));
    // Every live entry on disk is among the volume's entries.
    int on_disk = 0;
    std::vector<int> pending{2};
    while (!pending.empty()) {
      int key = pending.back();
      pending.pop_back();
      for (const auto& e : volume.list(key)) {
        ++on_disk;
        if (e.storage == 0xD) pending.push_back(e.key);
      }
    }
    EXPECT_EQ(entries, on_disk);
    int free_count = 0;
    for (int b = 0; b < image->block_count(); ++b) {
      EXPECT_EQ(image->bitmap().is_free(b), volume.is_free(b)) << "block " << b;
      free_count += image->bitmap().is_free(b) ? 1 : 0;
    }
    EXPECT_EQ(image->bitmap().free_count(), free_count);
  }
};

VolumeSpec sample() {
  VolumeSpec spec;
  spec.add(file("TOP", text_bytes("top")))
      .add(folder("A", {file("F", pattern_bytes(1300)),
                        folder("B", {file("DEEP", text_bytes("d")), folder("C", {file("Z")})})}))
      .add(folder("X", {file("G", text_bytes("g"))}));
  return spec;
}

// On a damaged volume (file S's index block is folder X's key block) every change of one run
// passes the gate while it leaves the shared block alone: additions that grow a folder, a move
// into it, new folders, removals of one sharer and of whole trees, and emptying the volume. The
// write-back refuses exactly while a changed block is still shared.
TEST(ChangeModel, TheGateRefusesExactlyWhileAChangedBlockIsShared) {
  VolumeSpec spec = sample();
  std::vector<Item> children;
  for (int i = 0; i < 12; ++i) children.push_back(file("N" + std::to_string(i), text_bytes("n")));
  spec.add(folder("FULL", children)).add(file("S", pattern_bytes(1300, 2)));
  BuiltVolume built = build_volume(spec);
  const test::Placed& placed = built.at("/TEST/S");
  const int shared = built.at("/TEST/X").key_block;
  built.poke16(placed.dir_block, placed.entry_offset + 17, static_cast<unsigned>(shared));
  Session s(built);
  ASSERT_EQ(StructureClaims::of(*s.image).shared_blocks(), std::vector<int>{shared});
  const std::string host = (s.dir / "Medium.bin#062000").string();
  test::write_file(host, pattern_bytes(3000, 3));

  ASSERT_EQ(add_file(s.ctx, *s.image, host, "/TEST/FULL", 0), 0);
  EXPECT_EQ(s.folder_at("/TEST/FULL")->nb_used_block(), 2);
  ASSERT_EQ(move_file_entry(s.ctx, *s.image, *s.folder_at("/TEST/FULL"), *s.file_at("/TEST/TOP")),
            0);
  ASSERT_TRUE(create_folder_path(s.ctx, *s.image, "/TEST/FULL/NEW/INNER", false).ok());
  EXPECT_TRUE(s.image->write_back(nullptr).ok());

  // Adding into X changes its key block, which S's block list still names: not written while S
  // is there.
  ASSERT_EQ(add_file(s.ctx, *s.image, host, "/TEST/X", 0), 0);
  const Status refused = write_gate(*s.image);
  EXPECT_EQ(refused.problem(), Problem::kSharedBlock);
  EXPECT_EQ(refused.count(), shared);
  ASSERT_EQ(delete_file_in_memory(s.ctx, *s.image, "/TEST/S"), 0);
  EXPECT_EQ(StructureClaims::of(*s.image).shared_blocks(), std::vector<int>{});
  EXPECT_TRUE(s.image->write_back(nullptr).ok());
  EXPECT_EQ(s.out.text(), "");
  report(s.out, delete_folder(s.ctx, *s.image, "/TEST/FULL"));
  EXPECT_EQ(s.out.text(), "");
  report(s.out, delete_volume(s.ctx, *s.image));
  EXPECT_EQ(s.out.text(), "");
}

TEST(ChangeModel, MovedFolderKeepsPathsDepthsAndLookupsRightForLaterOperations) {
  Session s(build_volume(sample()));
  FileEntry* a = s.folder_at("/TEST/A");
  FileEntry* x = s.folder_at("/TEST/X");
  ASSERT_TRUE(a && x);
  ASSERT_EQ(move_folder_entry(s.ctx, *s.image, *x, *a), 0);
  EXPECT_EQ(s.out.text(), "");
  ASSERT_NE(s.folder_at("/TEST/X/A/B/C"), nullptr);
  EXPECT_EQ(s.folder_at("/TEST/A"), nullptr);
  FileEntry* z = s.file_at("/TEST/X/A/B/C/Z");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->path(), "/TEST/X/A/B/C/Z");
  EXPECT_EQ(z->depth, 5);
  s.expect_model_matches_disk();

  // Further changes of the same run build on the moved tree.
  FileEntry* b = s.folder_at("/TEST/X/A/B");
  ASSERT_EQ(move_folder_entry(s.ctx, *s.image, s.image->volume_directory(), *b), 0);
  s.expect_model_matches_disk();
  EXPECT_EQ(s.file_at("/TEST/B/C/Z")->depth, 3);
  // Refusals leave the model alone.
  EXPECT_EQ(move_folder_entry(s.ctx, *s.image, *s.folder_at("/TEST/B/C"), *s.folder_at("/TEST/B")),
            1);
  EXPECT_EQ(s.out.text(),
            "  Error : Invalid target location. The Folder is moved under itself : 'C'.\n");
  s.expect_model_matches_disk();
}

TEST(ChangeModel, RenamedEntriesAreFoundUnderTheirNewNames) {
  Session s(build_volume(sample()));
  report(s.out, rename_folder(s.ctx, *s.image, "/TEST/A", "Alpha"));
  report(s.out, rename_file(s.ctx, *s.image, "/TEST/Alpha/F", "aaa"));  // now first in its table
  EXPECT_EQ(s.out.text(), "");
  FileEntry* f = s.file_at("/TEST/ALPHA/AAA");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->path(), "/TEST/Alpha/aaa");
  EXPECT_EQ(s.file_at("/TEST/alpha/b/c/z")->path(), "/TEST/Alpha/B/C/Z");
  s.expect_model_matches_disk();

  report(s.out, rename_volume(s.ctx, *s.image, "Disk"));
  EXPECT_EQ(s.file_at("/DISK/ALPHA/B/DEEP")->path(), "/Disk/Alpha/B/DEEP");
  report(s.out, move_file(s.ctx, *s.image, "/DISK/ALPHA/AAA", "/DISK/X"));
  EXPECT_EQ(s.file_at("/DISK/X/AAA")->path(), "/Disk/X/aaa");
  s.expect_model_matches_disk();
}

TEST(ChangeModel, DeletionFreesBlocksForTheNextAdditionAndForgetsTheEntries) {
  BuiltVolume built = build_volume(sample());
  Session s(built);
  const int free_before = s.image->bitmap().free_count();
  const int files_before = s.image->entries().nb_file_entry();
  ASSERT_EQ(delete_file_in_memory(s.ctx, *s.image, "/TEST/A/F"), 0);
  EXPECT_EQ(s.image->bitmap().free_count(), free_before + 4);
  EXPECT_EQ(s.image->entries().nb_file_entry(), files_before - 1);
  const std::vector<int> freed = built.at("/TEST/A/F").used_blocks();
  EXPECT_LE(s.image->bitmap().first_free(), *std::min_element(freed.begin(), freed.end()));
  s.expect_model_matches_disk();

  s.out.clear();
  report(s.out, delete_folder(s.ctx, *s.image, "/TEST/A"));
  EXPECT_EQ(s.out.text(), "");
  EXPECT_EQ(s.image->entries().nb_file_entry(), 2);  // TOP and G
  EXPECT_EQ(s.image->entries().nb_folder_entry(), 1);
  s.expect_model_matches_disk();
}

TEST(ChangeModel, FolderGrownByAMoveLosesItsNewBlockWhenDeleted) {
  VolumeSpec spec;
  std::vector<Item> children;
  for (int i = 0; i < 12; ++i) children.push_back(file("N" + std::to_string(i), text_bytes("n")));
  spec.add(folder("FULL", children)).add(file("F", text_bytes("f")));
  Session s(build_volume(spec));
  const int free_before = s.image->bitmap().free_count();
  FileEntry* full = s.folder_at("/TEST/FULL");
  ASSERT_EQ(move_file_entry(s.ctx, *s.image, *full, *s.file_at("/TEST/F")), 0);
  EXPECT_EQ(full->nb_used_block(), 2);
  EXPECT_EQ(s.image->bitmap().free_count(), free_before - 1);
  s.expect_model_matches_disk();
  report(s.out, delete_folder(s.ctx, *s.image, "/TEST/FULL"));
  // Thirteen seedlings and both directory blocks are free again.
  EXPECT_EQ(s.image->bitmap().free_count(), free_before + 12 + 1 + 1);
  s.expect_model_matches_disk();
}

// The deepest chain the loader reads whole (folders at depths 1 to 63) cannot move one level
// down, where the next load would leave its last folder unread; part of it moves one level up,
// and both parts are deleted with everything in them.
TEST(ChangeModel, DeepestFoldersAreDeletedAndMovedWhole) {
  Item chain = folder("L", {file("LEAF", text_bytes("leaf"))});
  for (int i = 0; i < 62; ++i) chain = folder("L", {chain});
  VolumeSpec spec;
  spec.total_blocks = 4000;
  spec.add(chain).add(folder("T"));
  Session s(build_volume(spec));
  ASSERT_EQ(s.image->entries().nb_folder_entry(), 64);
  ASSERT_EQ(s.image->entries().nb_file_entry(), 1);
  FileEntry* target = s.folder_at("/TEST/T");
  FileEntry* leaf = s.image->entries().file_at(1);
  ASSERT_EQ(leaf->depth, 64);
  EXPECT_EQ(move_folder_entry(s.ctx, *s.image, *target, *s.folder_at("/TEST/L")), 1);
  EXPECT_EQ(s.out.text(),
            "  Error : Invalid target location. Folders nest at most 63 levels deep : 'T'.\n");
  EXPECT_EQ(leaf->depth, 64);
  s.expect_model_matches_disk();

  ASSERT_EQ(move_folder_entry(s.ctx, *s.image, *target, *s.folder_at("/TEST/L/L/L")), 0);
  EXPECT_EQ(leaf->depth, 63);
  EXPECT_EQ(leaf->path().rfind("/TEST/T/L/L/", 0), 0u);
  report(s.out, delete_folder(s.ctx, *s.image, "/TEST/T"));
  report(s.out, delete_folder(s.ctx, *s.image, "/TEST/L"));
  EXPECT_EQ(s.image->entries().nb_file_entry(), 0);
  EXPECT_EQ(s.image->entries().nb_folder_entry(), 0);
  s.expect_model_matches_disk();
}

}  // namespace
}  // namespace prodisk
