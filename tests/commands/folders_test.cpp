// Folder creation in process: what the rest of a command sees of the new folders in memory
// (tree, entries, tables, counters, progress lines).
#include "commands/folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prodos/lookup.h"
#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

// Keeps the table's order, so a comparison with the result checks sorting as well as content.
std::vector<std::string> names_of(const std::vector<FileEntry*>& table) {
  std::vector<std::string> names;
  for (const FileEntry* e : table) names.push_back(e->file_name);
  return names;
}

TEST(FolderPath, NewFoldersJoinTheTreeAtOnce) {
  VolumeSpec spec;
  spec.name = "Games";
  spec.add(folder("MID")).add(folder("Zed")).add(file("FILE", text_bytes("x")));
  LoadedVolume v(build_volume(spec).po);
  Volume& image = *v.image;

  // The path spells the volume GAMES while its name is Games: the match ignores case, and the
  // progress lines below print the volume's own spelling. Neither Alpha nor b exists, so one call
  // makes both and returns the innermost.
  FileEntry* b =
      reported(v.out, create_folder_path(v.ctx, image, "/GAMES/Alpha/b", true)).value_or(nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->is_volume_directory());
  EXPECT_EQ(v.out.text(),
            "      + Add Folder : /Games/Alpha\n"
            "      + Add Folder : /Games/Alpha/b\n");
  EXPECT_EQ(v.ctx.tallies.nb_add_folder, 2);
  // MID and Zed from the image plus the two new folders; the file is not counted.
  EXPECT_EQ(v.entries().nb_folder_entry(), 4);

  FileEntry* alpha = find_folder_by_path(v.ctx, image, "/games/alpha", 1);
  ASSERT_NE(alpha, nullptr);
  // ALPHA was made last yet comes first: the folder table is kept sorted by name, unlike the
  // directory slots, where it takes the next free place.
  EXPECT_EQ(names_of(image.volume_directory().folders()),
            std::vector<std::string>({"ALPHA", "MID", "ZED"}));
  EXPECT_EQ(alpha->folders(), std::vector<FileEntry*>({b}));
  EXPECT_TRUE(alpha->files().empty());
  EXPECT_EQ(alpha->depth, 1);
  EXPECT_EQ(alpha->parent_folder, &image.volume_directory());
  EXPECT_EQ(alpha->block_location, 2);
  EXPECT_EQ(alpha->entry_offset, 4 + 4 * 39);  // slot 5: after MID, ZED and FILE
  EXPECT_EQ(b->depth, 2);
  EXPECT_EQ(b->parent_folder, alpha);
  // The entry of b is stored in the block that Alpha's key pointer names, which ties the in-memory
  // tree to the blocks on the volume.
  EXPECT_EQ(b->block_location, alpha->key_pointer_block);
  // Offset 43 is the second slot, as the first one holds the folder's own header.
  EXPECT_EQ(b->entry_offset, 4 + 39);
  EXPECT_EQ(b->file_name, "B");
  EXPECT_EQ(b->file_name_case, "b");
  // A new folder starts with a single block, its key block.
  EXPECT_EQ(b->used_blocks(), std::vector<int>({b->key_pointer_block}));
  EXPECT_EQ(find_folder_by_path(v.ctx, image, "/GAMES/ALPHA/B", 1), b);

  // The whole path exists now: the same folder comes back and nothing is made or printed.
  v.out.clear();
  // The path has no leading slash and a trailing one; both forms lead to the same folder, and the
  // returned pointer is the very one made earlier.
  EXPECT_EQ(
      reported(v.out, create_folder_path(v.ctx, image, "GAMES/ALPHA/B/", true)).value_or(nullptr),
      b);
  EXPECT_EQ(v.out.text(), "");
  EXPECT_EQ(v.ctx.tallies.nb_add_folder, 2);

  // The volume directory itself, with no message.
  for (const char* path : {"/GAMES", "games/", "/Games/"}) {
    EXPECT_EQ(create_folder_path(v.ctx, image, path, true).value(), &image.volume_directory())
        << path;
  }
  EXPECT_EQ(v.out.text(), "");

  // A refusal: no folder, one message; folders made before it stay in memory.
  EXPECT_EQ(reported(v.out, create_folder_path(v.ctx, image, "/GAMES/NEW/FILE/9", false)),
            std::nullopt);
  // ProDOS names must start with a letter, so 9 is refused. The message appears although progress
  // lines are switched off by the last argument.
  EXPECT_EQ(v.out.text(), "  Error : Invalid Prodos Folder name '9'.\n");
  // FILE is allowed as a folder here because the file of that name lives in the volume directory,
  // not in NEW.
  EXPECT_NE(find_folder_by_path(v.ctx, image, "/GAMES/NEW/FILE", 0), nullptr);
  // Two from the first call, then NEW and FILE; the refused 9 adds nothing.
  EXPECT_EQ(v.ctx.tallies.nb_add_folder, 4);
}

TEST(FolderPath, MakeFolderRefusesTheNameOfAFileInTheSameFolderOnly) {
  VolumeSpec spec;
  spec.add(file("Notes", text_bytes("x"))).add(folder("DIR", {file("INNER", text_bytes("y"))}));
  LoadedVolume v(build_volume(spec).po);
  FileEntry* dir = find_folder_by_path(v.ctx, *v.image, "/TEST/DIR", 1);
  ASSERT_NE(dir, nullptr);

  // The clash is found although the case differs (notes against Notes), and the message quotes the
  // name as it was asked for.
  EXPECT_EQ(
      reported(v.out, make_folder(v.ctx, *v.image, v.image->volume_directory(), "notes", false)),
      std::nullopt);
  EXPECT_EQ(reported(v.out, make_folder(v.ctx, *v.image, *dir, "Inner", false)), std::nullopt);
  EXPECT_EQ(v.out.text(),
            "  Error : Invalid Prodos Folder name. The name is already used by a File 'notes'.\n"
            "  Error : Invalid Prodos Folder name. The name is already used by a File 'Inner'.\n");
  v.out.clear();
  // The same name goes through inside DIR, since the file Notes sits one level up and only entries
  // of the target folder count.
  FileEntry* made =
      reported(v.out, make_folder(v.ctx, *v.image, *dir, "Notes", false)).value_or(nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->path(), "/TEST/DIR/Notes");
  EXPECT_EQ(v.out.text(), "");
  // Only the successful call is counted; the two refusals left the tally at zero.
  EXPECT_EQ(v.ctx.tallies.nb_add_folder, 1);
}

}  // namespace
}  // namespace prodisk::test
