// What loading decides about damage, on volumes laid out and then damaged by the test-side
// builder: the marks of entries read from no directory, and why a volume may not be changed.
#include "prodos/damage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

VolumeSpec small() {
  VolumeSpec spec;
  spec.name = "SMALL";
  spec.add(file("A", text_bytes("A")));
  spec.add(folder("D", {file("B", pattern_bytes(1100))}));
  spec.add(folder("E"));
  return spec;
}

// Folder E's key pointer names `block` (on a volume of `total` blocks).
BuiltVolume folder_key_at(int block, int total = 0) {
  VolumeSpec spec = small();
  if (total > 0) spec.total_blocks = total;
  BuiltVolume v = build_volume(spec);
  const Placed& e = v.at("/SMALL/E");
  v.poke16(e.dir_block, e.entry_offset + 17, static_cast<unsigned>(block));
  return v;
}

TEST(Damage, LoadMarksEntriesReadFromNoDirectory) {
  using namespace entry_damage;
  struct Case {
    std::string name;
    std::function<BuiltVolume()> volume;
    std::string folder;     // the folder whose header is missing
    bool children_outside;  // every entry read out of it lies outside any directory slot
  };
  const std::vector<Case> cases = {
      {"key at the boot block", [] { return folder_key_at(1); }, "/SMALL/E", false},
      {"key at the volume directory", [] { return folder_key_at(2); }, "/SMALL/E", false},
      // A bitmap of 8000 blocks is mostly bytes of free bits (FF), which read as entries.
      {"key at the bitmap", [] { return folder_key_at(6, 8000); }, "/SMALL/E", true},
      {"header byte lost",
       [] {
         BuiltVolume v = build_volume(small());
         v.poke(v.at("/SMALL/D").key_block, 4, {0x05});
         return v;
       },
       "/SMALL/D", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedVolume v(c.volume().po);
    ASSERT_TRUE(v.image);
    const FileEntry* damaged = v.find(c.folder);
    ASSERT_NE(damaged, nullptr);
    EXPECT_EQ(damaged->damage, kNoFolderHeader);
    EXPECT_EQ(folder_header_status(*damaged).problem(), Problem::kInvalidFolder);
    // Its own slot, in the volume directory, may be written.
    EXPECT_TRUE(entry_slot_writable(*v.image, *damaged));
    if (c.children_outside) {
      EXPECT_FALSE(damaged->files().empty());
    }
    for (const FileEntry* child : damaged->files()) {
      EXPECT_EQ(child->damage, c.children_outside ? kSlotOutsideDirectory : 0) << child->path();
      const Status status = entry_slot_status(*v.image, *child);
      EXPECT_EQ(status.problem(), Problem::kInvalidFolder);
      EXPECT_EQ(status.subject(), c.folder);
    }
    // Every other entry is sound.
    for (const std::string path : {"/SMALL/A", "/SMALL/D", "/SMALL/D/B", "/SMALL/E"}) {
      const FileEntry* entry = v.find(path);
      ASSERT_NE(entry, nullptr) << path;
      if (entry == damaged || entry->parent_folder == damaged) continue;
      EXPECT_EQ(entry->damage, 0) << path;
      EXPECT_TRUE(entry_slot_writable(*v.image, *entry)) << path;
    }
  }
}

TEST(Damage, VolumeMayNotBeChangedForWhatTheLoadFound) {
  struct Case {
    std::string name;
    std::function<Bytes()> file;
    container::Kind kind;
    Problem problem;
    long long count;
  };
  auto with_bitmap_at = [](int block) {
    return [block] {
      BuiltVolume v = build_volume(small());
      v.poke16(2, 0x27, static_cast<unsigned>(block));
      return v.po;
    };
  };
  const std::vector<Case> cases = {
      {"sound", [] { return build_volume(small()).po; }, container::Kind::kPo, Problem::kNone, 0},
      {"bitmap at block 7", with_bitmap_at(7), container::Kind::kPo, Problem::kInvalidBitmapBlock,
       7},
      {"bitmap past the end", with_bitmap_at(5000), container::Kind::kPo,
       Problem::kInvalidBitmapBlock, 5000},
      {"folders nested too deep to be read",
       [] {
         Item chain = folder("N", {file("LEAF", text_bytes("leaf"))});
         for (int i = 1; i < 70; ++i) chain = folder("N", {chain});
         VolumeSpec spec = small();
         spec.add(chain);
         return build_volume(spec).po;
       },
       container::Kind::kPo, Problem::kNotReadWhole, 0},
      {"write-protected 2MG",
       [] {
         Bytes file = build_volume(small()).to_2mg();
         file[0x13] |= 0x80;
         return file;
       },
       container::Kind::k2mg, Problem::kWriteProtected, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedVolume v(c.file(), c.kind, c.kind == container::Kind::k2mg ? "test.2mg" : "test.po");
    ASSERT_TRUE(v.image);
    EXPECT_EQ(v.image->read_only().problem(), c.problem);
    if (c.count != 0) {
      EXPECT_EQ(v.image->read_only().count(), c.count);
    }
    // The gate says the same, before any change.
    EXPECT_EQ(write_gate(*v.image).problem(), c.problem);
  }
}

}  // namespace
}  // namespace prodisk::test
