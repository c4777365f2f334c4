// CHECKVOLUME in-process: owners, claims, bitmap comparison and the report's exact text.
#include "commands/check.h"

#include <gtest/gtest.h>

#include <string>

#include "support/image_builder.h"
#include "support/listing_fixtures.h"
#include "support/loaded_volume.h"

namespace prodisk::test {
namespace {

// Runs the check on a freshly loaded image and returns what it printed, comparing the blocks
// before and after so that a check that writes to the volume fails every test that goes through
// here. A load that gives no volume is recorded as a failure and yields empty text; EXPECT is used
// since gtest's ASSERT macros need a function returning void.
std::string check_of(const Bytes& image, int verbose) {
  LoadedVolume v(image);
  EXPECT_NE(v.image, nullptr);
  if (v.image == nullptr) return {};
  // Drops whatever loading printed, so the returned text comes from the check alone.
  v.out.clear();
  std::vector<uint8_t> before = test::blocks_of(*v.image);
  check_volume(v.ctx, *v.image, verbose);
  EXPECT_EQ(test::blocks_of(*v.image), before);
  EXPECT_EQ(v.image->changed_blocks(), std::vector<int>());
  return v.out.text();
}

TEST(Check, SoundVolumeIsSilentUnlessVerbose) {
  Bytes image = build_volume(sound_check_volume()).po;
  EXPECT_EQ(check_of(image, 0), "");
  EXPECT_EQ(check_of(image, 1), kSoundCheckVerbose);
}

TEST(Check, ClaimsAndBitmapDisagreements) {
  Bytes image = hostile_check_image().po;
  EXPECT_EQ(check_of(image, 0), kHostileCheckErrors);
  EXPECT_EQ(check_of(image, 1), kHostileCheckVerbose);
}

// The owner and entry tables are both indexed by block number: the first holds the kind of owner,
// the second the file entry behind it. Entries are compared as pointers into the loaded volume, so
// v has to stay alive while the report is read.
TEST(Check, OwnerTablesAfterTheCheck) {
  BuiltVolume built = hostile_check_image();
  LoadedVolume v(built.po);
  const VolumeReport report = check_volume(v.ctx, *v.image, 0);
  const BlockOwners& owners = report.owners;
  EXPECT_EQ(owners.owner[1], kOwnerBoot);
  EXPECT_EQ(owners.owner[3], kOwnerVolume);
  EXPECT_EQ(owners.owner[6], kOwnerBitmap);
  EXPECT_EQ(owners.owner[7], kOwnerFile);
  EXPECT_EQ(owners.entry[7], v.find("/V/A"));  // the first claimant keeps it
  EXPECT_EQ(owners.owner[10], kOwnerFolder);
  EXPECT_EQ(owners.entry[10], v.find("/V/D"));
  EXPECT_EQ(owners.owner[8], kOwnerFree);
  EXPECT_EQ(report.findings.size(), 12u);
  EXPECT_EQ(get_owner_label(kOwnerFile, v.find("/V/A")), "File;/V/A");
  EXPECT_EQ(get_owner_label(kOwnerFolder, v.find("/V/D")), "Folder;/V/D");
  EXPECT_EQ(get_owner_label(9, nullptr), "Unknown");
}

// The names ab and AB differ only in case, so blocks 7 and 8 merge into one run under the first
// label. The empty file C still owns one block, 9, and the free run ends at hex 0117, which is
// block 279, the last of 280.
TEST(Check, RunsCompareLabelsIgnoringCase) {
  VolumeSpec spec;
  spec.name = "V";
  spec.add(file("ab", pattern_bytes(10))).add(file("AB", pattern_bytes(10))).add(file("C"));
  std::string text = check_of(build_volume(spec).po, 1);
  EXPECT_NE(text.find("\n0006     ;Bitmap\n0007-0008;File;/V/ab\n0009     ;File;/V/C\n"
                      "000A-0117;Free\n"),
            std::string::npos)
      << text;
}

TEST(Check, BitmapBlocksAreCountedFromBlockSixWhateverTheHeaderSays) {
  EXPECT_EQ(check_of(build_volume(big_check_volume()).po, 1), kBigCheckVerbose);
}

// One 512-byte bitmap block holds 4096 bits, one per volume block, and a started block counts
// whole: 4097 blocks need 2 bitmap blocks, and 12289 = 3 * 4096 + 1 need 4.
TEST(Check, OneBitmapLinePerStartedRunOf4096Blocks) {
  struct Case {
    int blocks;
    std::string lines;
  };
  for (const Case& c : {Case{4096, "Bitmap;0006;\n"}, Case{4097, "Bitmap;0006;\nBitmap;0007;\n"},
                        Case{12289, "Bitmap;0006;\nBitmap;0007;\nBitmap;0008;\nBitmap;0009;\n"}}) {
    VolumeSpec spec;
    spec.total_blocks = c.blocks;
    std::string text = check_of(build_volume(spec).po, 1);
    // Both neighbouring headings are part of the expected text, so a surplus bitmap line fails as
    // surely as a missing one.
    std::string section = "; --------------------  Bitmap  ---------------------\n" + c.lines +
                          "; ------------------  Folder List  ------------------\n";
    EXPECT_NE(text.find(section), std::string::npos) << c.blocks;
    EXPECT_EQ(text.find("=>"), std::string::npos) << text;
  }
}

TEST(Check, ImagesTooSmallForTheFixedAreas) {
  // Five blocks are numbers 0 to 4, which leaves the end of the volume directory (block 5) and the
  // bitmap (block 6) outside the image.
  VolumeSpec five;
  five.total_blocks = 5;
  EXPECT_EQ(check_of(build_volume(five).po, 1), kFiveBlockCheckVerbose);
  // A file that holds no volume is a problem of its own, listed first.
  const std::string no_volume = "    => The file holds no ProDOS volume\n";
  EXPECT_EQ(check_of(Bytes{}, 1), kEmptyImageCheckVerbose + no_volume);
  EXPECT_EQ(check_of(Bytes{}, 0), no_volume);
  // One block: it is the boot block, and the zero volume header names block 0 as the bitmap.
  std::string one = check_of(Bytes(512, 0), 1);
  EXPECT_NE(one.find("; ------------------  Block List  -------------------\n0000     ;Boot\n"
                     "; ------------------  Error List  -------------------\n" +
                     no_volume),
            std::string::npos)
      << one;
}

// With 20 blocks the last valid number is 19, so 20 (hex 14) tests the exact edge and hex FFFF the
// largest 16-bit pointer.
TEST(Check, BlocksPastTheVolumeNeverIndexTheTables) {
  VolumeSpec spec;
  spec.name = "V";
  spec.total_blocks = 20;
  // At 1500 bytes the file needs three data blocks, so its key block is an index block whose
  // entries can be redirected.
  spec.add(file("S", pattern_bytes(1500))).add(folder("D", {file("X")}));
  BuiltVolume built = build_volume(spec);
  const Placed& s = built.at("/V/S");
  built.set_index_entry(s.key_block, 0, 20);
  built.set_index_entry(s.key_block, 1, 0xFFFF);
  const Placed& d = built.at("/V/D");
  // Offset 17 in a ProDOS directory entry is the key pointer; the folder now claims to start at
  // block 25, hex 19.
  built.poke16(d.dir_block, d.entry_offset + 17, 25);
  std::string text = check_of(built.po, 0);
  EXPECT_NE(text.find("    => Block 0014 is claimed by File /V/S but it is outside the volume\n"
                      "    => Block FFFF is claimed by File /V/S but it is outside the volume\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    => Block 0019 is claimed by Folder /V/D but it is outside the volume\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace prodisk::test
