// New contents for a file already on the volume (Volume::write_forks), and a loaded volume
// taken back to what its file holds (reload_volume), checked by the test side's own reader and
// auditor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prodos/file_data.h"
#include "support/image_builder.h"
#include "support/loaded_volume.h"
#include "support/raw_volume.h"

namespace prodisk::test {
namespace {

// `size` bytes of a pattern with pieces of zeros at every piece in `holes`.
Bytes with_holes(size_t size, const std::vector<int>& holes, uint8_t seed) {
  // The pattern is laid first and the holes are cut afterwards.
  Bytes bytes = pattern_bytes(size, seed);
  for (int piece : holes) {
    // Piece 2, for example, is bytes 1024 to 1535. The test against size stops a hole in a short
    // last piece at the end of the buffer.
    for (size_t i = static_cast<size_t>(piece) * 512; i < (piece + 1) * 512u && i < size; ++i) {
      bytes[i] = 0;
    }
  }
  return bytes;
}

// A resource fork that is given but empty still sets has_resource; only nullopt means a file
// without one. The two lead to different layouts on disk.
FileData forks_of(Bytes data, std::optional<Bytes> resource = std::nullopt) {
  FileData forks;
  forks.data = std::move(data);
  if (resource) {
    forks.has_resource = true;
    forks.resource = std::move(*resource);
  }
  return forks;
}

TEST(WriteForks, EveryLayoutBecomesEveryOtherInItsOwnSlot) {
  // One file of each layout: empty, seedling, sapling, tree (301 pieces, over the 256 of one index
  // block) and extended.
  const std::vector<Item> before = {
      file("F", {}),
      file("F", pattern_bytes(300, 3)),
      file("F", pattern_bytes(40 * 512, 4)),
      file("F", pattern_bytes(300 * 512 + 7, 5)),
      extended_file("F", fork(pattern_bytes(700, 6)), fork(pattern_bytes(1500, 7))),
  };
  struct After {
    const char* what;
    Bytes data;
    std::optional<Bytes> resource;
  };
  // The sizes lie close to the limits: 511 bytes still fit one block, and 10 * 512 + 1 need an
  // eleventh. The holes include first and last pieces and, at 256, the start of the second index
  // block.
  const std::vector<After> after = {
      {"empty", {}, std::nullopt},
      {"seedling", pattern_bytes(511, 11), std::nullopt},
      {"sapling", pattern_bytes(10 * 512 + 1, 12), std::nullopt},
      {"sparse sapling", with_holes(20 * 512, {1, 2, 3, 9, 19}, 13), std::nullopt},
      {"sparse tree", with_holes(600 * 512, {0, 100, 256, 257, 599}, 14), std::nullopt},
      {"all zeros", Bytes(5000, 0), std::nullopt},
      {"forked", pattern_bytes(2000, 15), pattern_bytes(9000, 16)},
      {"empty forks", {}, Bytes{}},
  };
  for (size_t b = 0; b < before.size(); ++b) {
    for (const After& a : after) {
      SCOPED_TRACE(std::to_string(b) + " to " + a.what);
      VolumeSpec spec;
      spec.name = "V";
      spec.total_blocks = 1600;
      Item first = before[b];
      // Unusual attributes and an old date, so that a value reset to a default would show.
      first.type(0xB3, 0x1234)
          .access(0xC3)
          .modified(prodos_date(1999, 12, 31), prodos_time(23, 59));
      // A and Z stand on both sides of the file, in the directory and among the blocks, to reveal
      // writes that stray.
      spec.add(file("A", pattern_bytes(600, 1))).add(first).add(file("Z", pattern_bytes(1300, 2)));
      LoadedVolume v(build_volume(spec).po);
      ASSERT_NE(v.image, nullptr);
      FileEntry* entry = v.find("/V/F");
      ASSERT_NE(entry, nullptr);
      // The state before the change is read by the test's own reader, so the comparison does not
      // depend on the code under test.
      const raw::Volume old_raw(blocks_of(*v.image));
      const raw::Entry old_entry = *old_raw.find("/V/F");

      ASSERT_TRUE(v.image->write_forks(*entry, forks_of(a.data, a.resource)).ok());
      const raw::Volume now(blocks_of(*v.image));
      EXPECT_EQ(raw::audit_text(now), "");
      const raw::Entry e = *now.find("/V/F");
      // The entry is rewritten in its place and not deleted and added again, which could move it
      // to another slot.
      EXPECT_EQ(e.dir_block, old_entry.dir_block);
      EXPECT_EQ(e.offset, old_entry.offset);
      // Storage type 5 is the extended file, expected exactly when a resource fork was given, even
      // an empty one.
      EXPECT_EQ(e.storage == 5, a.resource.has_value());
      EXPECT_EQ(e.file_type, 0xB3);
      EXPECT_EQ(e.aux_type, 0x1234);
      EXPECT_EQ(e.access, 0xC3);
      // Writing the forks does not stamp a new date; the old one is kept.
      EXPECT_EQ(e.modification_date, old_entry.modification_date);
      EXPECT_EQ(e.creation_date, old_entry.creation_date);
      EXPECT_EQ(now.data_fork(e).bytes, a.data);
      if (a.resource) {
        EXPECT_EQ(now.resource_fork(e).bytes, *a.resource);
      }
      // The others are untouched and every block the file gave up is free again.
      EXPECT_EQ(now.data_fork(*now.find("/V/A")).bytes, pattern_bytes(600, 1));
      EXPECT_EQ(now.data_fork(*now.find("/V/Z")).bytes, pattern_bytes(1300, 2));
      // The bitmap on disk and the one in memory must have changed together.
      EXPECT_EQ(now.free_count(), v.image->bitmap().free_count());
      // Free blocks plus the file's own stay constant. Going from 300 bytes to 10 * 512 + 1, the
      // file grows from 1 block to 12 and the free count falls by 11.
      EXPECT_EQ(now.free_count() + e.blocks_used, old_raw.free_count() + old_entry.blocks_used);
      // The model's entry tells what the slot holds.
      EXPECT_EQ(entry->blocks_used, e.blocks_used);
      FileData back;
      // Read back through the same entry object, which has to be usable without loading the volume
      // again.
      ASSERT_TRUE(read_file_data(*v.image, *entry, back).ok());
      EXPECT_EQ(back.data, a.data);
      EXPECT_EQ(back.has_resource, a.resource.has_value());
    }
  }
}

TEST(WriteForks, RefusedBeforeAnyChange) {
  // 280 blocks: the file holds 17 (a sapling: 16 data blocks and the index), which count as free
  // for its new contents. A tree of that many blocks has a master index and two index blocks.
  VolumeSpec spec;
  spec.name = "V";
  spec.add(file("F", pattern_bytes(16 * 512, 1))).add(folder("D"));
  const BuiltVolume built = build_volume(spec);
  const int available = built.free_blocks + 17;
  // More than 256 data blocks are needed for the second index block; otherwise the 3 subtracted
  // here would be wrong.
  ASSERT_GT(available - 3, 256);
  const size_t fits = static_cast<size_t>(available - 3) * 512;
  struct Case {
    const char* path;
    size_t size;
    bool resource;
    Problem problem;
  };
  // The first case is one byte, and so one block, too large. A file size has three bytes, so
  // 16777216 is the first that can't be stored. Two forks of 9000000 bytes are each below that but
  // together above it. Both large cases also exceed the volume, yet the size is what gets
  // reported. The folder is refused even for 10 bytes.
  const Case cases[] = {
      {"/V/F", fits + 1, false, Problem::kNotEnoughRoom},
      {"/V/F", 16777216, false, Problem::kFileTooLarge},
      {"/V/F", 9000000, true, Problem::kFileTooLarge},
      {"/V/D", 10, false, Problem::kFileIsFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.size));
    // Loaded afresh for each case, so one case can't affect the next.
    LoadedVolume v(built.po);
    ASSERT_NE(v.image, nullptr);
    FileData forks = forks_of(pattern_bytes(c.size, 9));
    if (c.resource) forks = forks_of(pattern_bytes(c.size, 9), pattern_bytes(c.size, 8));
    const Status status = v.image->write_forks(*v.find(c.path), forks);
    EXPECT_EQ(status.problem(), c.problem);
    EXPECT_EQ(blocks_of(*v.image), built.po);
    // Equal bytes are not enough: no block may be marked as changed either.
    EXPECT_TRUE(v.image->changed_blocks().empty());
  }
  // What fits exactly is written: every free block and the file's own.
  LoadedVolume v(built.po);
  ASSERT_TRUE(v.image->write_forks(*v.find("/V/F"), forks_of(pattern_bytes(fits, 3))).ok());
  const raw::Volume now(blocks_of(*v.image));
  EXPECT_EQ(raw::audit_text(now), "");
  // The file's old blocks had to be reused for this, since the free ones alone would not have
  // sufficed.
  EXPECT_EQ(now.free_count(), 0);
}

TEST(ReloadVolume, ChangesNotWrittenBackAreDropped) {
  VolumeSpec spec;
  spec.name = "V";
  spec.add(folder("D", {file("IN", pattern_bytes(2000, 1))})).add(file("F", pattern_bytes(900, 2)));
  const BuiltVolume built = build_volume(spec);
  LoadedVolume v(built.po);
  ASSERT_NE(v.image, nullptr);
  // Three kinds of change, one after another: an added folder, a removed tree and a file with new
  // contents.
  ASSERT_TRUE(v.image->add_folder(v.image->volume_directory(), "New").ok());
  ASSERT_TRUE(v.image->remove_folder_tree(*v.find("/V/D")).ok());
  ASSERT_TRUE(v.image->write_forks(*v.find("/V/F"), forks_of(pattern_bytes(70000, 3))).ok());
  // Makes sure that the blocks in memory really differ, or the checks after the reload would prove
  // nothing.
  ASSERT_NE(blocks_of(*v.image), built.po);

  // The volume is moved into the call, so entry pointers obtained earlier must not be used any
  // more; the checks below look their entries up again.
  VolumeLoad reloaded = reload_volume(std::move(v.image));
  ASSERT_TRUE(reloaded.failure.ok());
  // The reloaded volume goes back into the fixture, where the lookups that follow expect it.
  v.image = std::move(reloaded.volume);
  ASSERT_NE(v.image, nullptr);
  EXPECT_EQ(blocks_of(*v.image), built.po);
  EXPECT_TRUE(v.image->changed_blocks().empty());
  EXPECT_EQ(v.find("/V/New"), nullptr);
  ASSERT_NE(v.find("/V/D/IN"), nullptr);
  FileData back;
  ASSERT_TRUE(read_file_data(*v.image, *v.find("/V/F"), back).ok());
  EXPECT_EQ(back.data, pattern_bytes(900, 2));
  EXPECT_EQ(v.image->bitmap().free_count(), built.free_blocks);
  // And it changes on from there.
  ASSERT_TRUE(v.image->add_folder(v.image->volume_directory(), "Again").ok());
  // A new folder after the reload must leave a consistent volume, which would fail if the bitmap
  // or the tree still held something of the dropped changes.
  EXPECT_EQ(raw::audit_text(raw::Volume(blocks_of(*v.image))), "");
}

}  // namespace
}  // namespace prodisk::test
