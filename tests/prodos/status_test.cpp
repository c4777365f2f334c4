// Lookups and allocations say what failed as a status and print nothing; the commands' wrappers
// print the one message of each status.
#include "prodos/status.h"

#include <gtest/gtest.h>

#include "cli/messages.h"
#include "prodos/allocation.h"
#include "prodos/lookup.h"
#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

// Runs each path through both lookups, once as a file and once as a folder, so one table row fixes
// two answers.
TEST(Status, LookupsTellWhatTheyMissedWithoutPrinting) {
  VolumeSpec spec;
  spec.add(file("NOTES", Bytes(10, 1)));
  spec.add(folder("DIR", {file("INNER", Bytes(3, 2))}));
  LoadedVolume v(build_volume(spec).po);
  struct Case {
    const char* path;
    Problem as_file;
    Problem as_folder;
  };
  // Case does not matter in a path. A file asked for as a folder is "not found" directly under the
  // volume but "not reached" one level down. Without its trailing slash DIR is an unknown file;
  // with it the answer is that the name is a folder. The bare volume name is neither.
  const Case cases[] = {
      {"/TEST/NOTES", Problem::kNone, Problem::kFolderNotFound},
      {"/test/dir/inner", Problem::kNone, Problem::kFolderNotReached},
      {"/TEST/DIR", Problem::kFileNotFound, Problem::kNone},
      {"/TEST/DIR/", Problem::kFileIsFolder, Problem::kNone},
      {"/OTHER/NOTES", Problem::kFileWrongVolume, Problem::kFolderWrongVolume},
      {"/TEST/DIR/NONE", Problem::kFileNotReached, Problem::kFolderNotReached},
      {"/TEST", Problem::kFileNotReached, Problem::kFolderNotReached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome<FileEntry*> as_file = lookup_file(*v.image, c.path);
    // kNone stands for success here, so failure() is read only from an outcome that failed.
    EXPECT_EQ(as_file.ok() ? Problem::kNone : as_file.failure().problem(), c.as_file);
    if (as_file.ok()) {
      EXPECT_FALSE(as_file.value()->is_folder());
    }
    Outcome<FileEntry*> as_folder = lookup_folder(*v.image, c.path);
    EXPECT_EQ(as_folder.ok() ? Problem::kNone : as_folder.failure().problem(), c.as_folder);
    if (as_folder.ok()) {
      EXPECT_TRUE(as_folder.value()->is_folder());
    }
  }
  EXPECT_EQ(v.out.text(), "");

  const FileEntry& top = v.image->volume_directory();
  EXPECT_TRUE(name_clash(top, "other").ok());
  EXPECT_EQ(name_clash(top, "notes").problem(), Problem::kFileNameTaken);
  // The subject is the name as stored, "NOTES", not the "notes" that was asked about.
  EXPECT_EQ(name_clash(top, "notes").subject(), "NOTES");
  EXPECT_EQ(name_clash(top, "Dir").problem(), Problem::kFolderNameTaken);
  EXPECT_EQ(v.out.text(), "");

  // The wrappers print exactly one line for a failure.
  EXPECT_EQ(find_file_by_path(v.ctx, *v.image, "/TEST/DIR/"), nullptr);
  EXPECT_EQ(v.out.text(), "  Error : Can't get file from Image : Directory name.\n");
  // Emptied so that the next check sees the output of the next call alone.
  v.out.clear();
  // With 0 as the last argument the wrapper returns null and stays silent.
  EXPECT_EQ(find_folder_by_path(v.ctx, *v.image, "/TEST/NOTES", 0), nullptr);
  EXPECT_EQ(v.out.text(), "");
}

TEST(Status, AllocationFailuresComeBackAsStatuses) {
  VolumeSpec spec;
  // Four directory blocks of 13 slots make 52, and the volume header takes one, so 51 files fill
  // the directory.
  for (int i = 0; i < 51; ++i) spec.add(file("F" + std::to_string(i), Bytes(1, 1)));
  LoadedVolume v(build_volume(spec).po);
  const int free_blocks = v.image->bitmap().free_count();
  Outcome<std::vector<int>> blocks = take_free_blocks(*v.image, free_blocks + 1);
  ASSERT_FALSE(blocks.ok());
  EXPECT_EQ(blocks.failure().problem(), Problem::kNoSpace);
  // The count is the number of blocks asked for, not the number missing.
  EXPECT_EQ(blocks.failure().count(), free_blocks + 1);
  Outcome<EntrySlot> slot = free_entry_slot(*v.image, v.image->volume_directory());
  ASSERT_FALSE(slot.ok());
  EXPECT_EQ(slot.failure().problem(), Problem::kVolumeDirectoryFull);
  EXPECT_EQ(v.out.text(), "");
  // The refused request took no blocks, not even those that were free.
  EXPECT_EQ(v.image->bitmap().free_count(), free_blocks);

  report(v.out, blocks.failure());
  report(v.out, slot.failure());
  // A status without a failure adds no text: the expected output has two lines for three reports.
  report(v.out, Status());
  EXPECT_EQ(v.out.text(), "  Error : Impossible to allocate " + std::to_string(free_blocks + 1) +
                              " blocks. No space left on image.\n  Error : Volume Directory is "
                              "full.\n");
}

}  // namespace
}  // namespace prodisk::test
