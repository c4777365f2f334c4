// Which bytes of an image file hold each block, for every container, and when a file is not read
// or not changed. Volumes come from the test-side builder and are laid out in DOS order or put
// into 2MG files by the test-side containers.
#include "prodos/container/layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/disk_orders.h"
#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

using container::Kind;
using container::Layout;
using container::Order;
using container::OrderSource;
using container::Refusal;

// 35 tracks of 16 sectors of 256 bytes, which is also 280 blocks of 512.
constexpr size_t kDiskII = 143360;

// The callback holds a reference to the file, not a copy, so the file must outlive every call to
// it.
container::ReadAt reader(const Bytes& file) {
  return [&file](uint64_t offset, std::span<uint8_t> into) {
    // The offset is tested first so that the subtraction cannot wrap. With a 100-byte file, a
    // 64-byte read at offset 64 fails because only 36 bytes are left.
    if (offset > file.size() || into.size() > file.size() - offset) return false;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  };
}

// Some tests pass a temporary file and question the layout after it is gone, so a layout must not
// use the reader once of_file has returned.
Layout layout_of(Kind kind, const Bytes& file) {
  return Layout::of_file(kind, file.size(), reader(file));
}

// The buffer is sized from the layout's own block count, so a layout without blocks gives an empty
// result.
Bytes blocks_of(const Layout& layout, const Bytes& file) {
  Bytes blocks(layout.block_count() * 512);
  layout.gather(file, blocks);
  return blocks;
}

// A small volume in ProDOS order with a file in the root and two in a folder, so that data is
// spread over many blocks. A larger total_blocks gives the same files on a larger volume.
Bytes sample_volume(int total_blocks = 280) {
  VolumeSpec spec;
  spec.name = "Sample";
  spec.total_blocks = total_blocks;
  spec.add(file("README", text_bytes("hello\r")));
  spec.add(folder("SRC", {file("MAIN.S", pattern_bytes(3000)), file("BIG", pattern_bytes(40000))}));
  return build_volume(spec).po;
}

// A key block of a volume directory whose next block is `next`.
Bytes key_block(unsigned next) {
  Bytes block(512, 0);
  // Only the low byte of the link is written, so `next` must stay below 256.
  block[2] = static_cast<uint8_t>(next);
  // Storage type F marks a volume directory header and 4 is the length of the name written next;
  // the two must agree.
  block[4] = 0xF4;
  std::copy_n("KEYS", 4, block.begin() + 5);
  // Entry length 39 and 13 entries per block, the standard values of a ProDOS directory.
  block[0x23] = 0x27;
  block[0x24] = 0x0D;
  return block;
}
// A directory block whose previous block is `previous`.
Bytes linked_block(unsigned previous) {
  Bytes block(512, 0);
  // As in key_block, only the low byte is set. The next link stays 0, which ends the chain here.
  block[0] = static_cast<uint8_t>(previous);
  return block;
}
// Block n starts at byte n * 512, so block 2 lies at 1024. The file must already be long enough,
// since nothing here makes it grow.
void put_prodos_order(Bytes& file, int number, const Bytes& block) {
  std::copy(block.begin(), block.end(), file.begin() + number * 512);
}
// A track of 4096 bytes holds eight blocks, and each block is split into two sectors of 256 bytes.
// Block 10 is block 2 of track 1, so its halves lie at 4096 plus 256 times the sector that
// dos_sector_of gives for each.
void put_dos_order(Bytes& file, int number, const Bytes& block) {
  for (int half = 0; half < 2; ++half) {
    size_t at = static_cast<size_t>(number / 8) * 4096 +
                static_cast<size_t>(dos_sector_of(number % 8, half)) * 256;
    std::copy_n(block.begin() + half * 256, 256, file.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

// A DOS 3.3 disk: its catalog on track 17 and nothing that ProDOS would read.
Bytes dos33_disk() {
  Bytes disk(kDiskII, 0);
  const uint8_t vtoc[] = {0x04, 0x11, 0x0F, 0x03};
  // Track 17 starts at 17 * 4096 = 0x11000. Its first sector is the volume table, whose second and
  // third bytes point to the catalog at track 17, sector 15.
  std::copy(std::begin(vtoc), std::end(vtoc), disk.begin() + 0x11000);
  disk[0x11000 + 0x27] = 0x7A;
  // The table gives the shape of the disk: 35 tracks, 16 sectors each, and a 1 in the high byte of
  // the sector size for 256 bytes.
  disk[0x11000 + 0x34] = 35;
  disk[0x11000 + 0x35] = 16;
  disk[0x11000 + 0x37] = 1;
  return disk;
}

// Only what follows the last dot of the last path component counts: "disk.po.bak" and
// "dir.po/disk" give no kind although both contain ".po". An empty extension gives none either.
TEST(ContainerKind, FromTheLastExtensionInAnyCase) {
  const std::pair<const char*, std::optional<Kind>> cases[] = {
      {"disk.po", Kind::kPo},        {"DISK.PO", Kind::kPo},        {"disk.Po", Kind::kPo},
      {"dir/hard.hdv", Kind::kHdv},  {"a.b.2MG", Kind::k2mg},       {"game.do", Kind::kDo},
      {"GAME.DSK", Kind::kDsk},      {"game.Dsk", Kind::kDsk},      {"disk", std::nullopt},
      {"disk.po.bak", std::nullopt}, {"dir.po/disk", std::nullopt}, {"disk.nib", std::nullopt},
      {"disk.", std::nullopt},       {".dsk2", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(container::kind_of_path(path), kind) << path;
}

TEST(ContainerLayout, ProdosOrderFilesHoldTheirWholeBlocksFromByteZero) {
  Bytes file = sample_volume();
  // 143400 bytes are 280 whole blocks and 40 bytes over, and the layout must still report 280.
  file.resize(kDiskII + 40, 0xEE);  // a trailing partial block is not a block
  for (Kind kind : {Kind::kPo, Kind::kHdv}) {
    Layout layout = layout_of(kind, file);
    EXPECT_EQ(layout.order(), Order::kProdos);
    EXPECT_EQ(layout.order_source(), OrderSource::kExtension);
    EXPECT_EQ(layout.block_count(), 280u);
    EXPECT_EQ(layout.refusal_for_changes(), Refusal::kNone);
    ASSERT_EQ(layout.runs(279).size(), 1u);
    EXPECT_EQ(layout.runs(279)[0].file_offset, 279u * 512);
    EXPECT_EQ(layout.runs(279)[0].length, 512u);
    // Block 280 is one past the end: asking for it gives no runs.
    EXPECT_EQ(layout.runs(280).size(), 0u);
    EXPECT_EQ(blocks_of(layout, file), Bytes(file.begin(), file.begin() + kDiskII));
  }
}

TEST(ContainerLayout, TwoImgWithoutAHonouredHeaderHoldsBlocksFromByte64ToTheEnd) {
  Bytes volume = sample_volume();
  TwoImgSpec spec;
  spec.magic = "XIMG";
  // If this were honoured the layout would have two blocks; the 280 expected below shows that the
  // length comes from the file size.
  spec.data_length = 1024;  // not read: the header is not honoured
  Bytes file = two_img_file(volume, spec);
  Layout layout = layout_of(Kind::k2mg, file);
  EXPECT_FALSE(layout.header().has_value());
  EXPECT_EQ(layout.order_source(), OrderSource::kExtension);
  EXPECT_EQ(layout.data_offset(), 64u);
  EXPECT_EQ(layout.block_count(), 280u);
  EXPECT_EQ(blocks_of(layout, file), volume);

  // Only 36 bytes follow byte 64, less than one block. The empty file is shorter than the header
  // itself, so taking 64 from its size must not wrap to a huge count.
  Bytes tiny(100, 0);
  EXPECT_EQ(layout_of(Kind::k2mg, tiny).block_count(), 0u);
  EXPECT_EQ(layout_of(Kind::k2mg, Bytes()).block_count(), 0u);
}

// Both orders, with the data after a long header and a comment and creator data after the
// data: the blocks read back, and writing blocks changes only the bytes of the data.
TEST(ContainerLayout, TwoImgInEitherOrderKeepsEveryByteOutsideTheData) {
  const Bytes volume = sample_volume();
  Bytes changed = volume;
  // A step of 7 reaches every 256-byte sector, so a sector that scatter misses or misplaces shows
  // up in the comparison.
  for (size_t i = 0; i < changed.size(); i += 7) changed[i] ^= 0x5A;

  for (uint32_t format : {0u, 1u}) {
    SCOPED_TRACE(format == 0 ? "DOS order" : "ProDOS order");
    // Puts the blocks in the order that the header's format field announces: 0 for DOS order, 1
    // for ProDOS order.
    auto ordered = [format](const Bytes& blocks) {
      return format == 0 ? dos_ordered(blocks) : blocks;
    };
    TwoImgSpec spec;
    spec.format = format;
    // The header ends at 96 and the data starts at 128, so neither can be assumed to be at byte
    // 64.
    spec.header_length = 96;
    spec.data_offset = 128;
    // The DOS-order header says 0 blocks, yet 280 are expected below, so the count cannot come
    // from this field alone.
    spec.blocks = format == 0 ? 0 : 280;
    spec.comment = "A comment that follows the disk data.";
    spec.creator_data = {0xDE, 0xAD, 0xBE, 0xEF};
    Bytes file = two_img_file(ordered(volume), spec);
    for (size_t i = 96; i < 128; ++i) file[i] = 0xA5;  // between the header and the data

    Layout layout = layout_of(Kind::k2mg, file);
    ASSERT_EQ(layout.refusal(), Refusal::kNone);
    EXPECT_EQ(layout.refusal_for_changes(), Refusal::kNone);
    EXPECT_EQ(layout.order(), format == 0 ? Order::kDos : Order::kProdos);
    EXPECT_EQ(layout.order_source(), OrderSource::kHeader);
    EXPECT_EQ(layout.block_count(), 280u);
    EXPECT_EQ(blocks_of(layout, file), volume);

    Bytes written = file;
    // Scatter works on a copy of the whole file, so a write to the header, the gap, the comment or
    // the creator data would differ from the expected file.
    layout.scatter(changed, written);
    Bytes expected = two_img_file(ordered(changed), spec);
    // The expected file is built afresh and needs the same marker bytes in its gap.
    for (size_t i = 96; i < 128; ++i) expected[i] = 0xA5;
    EXPECT_EQ(written, expected);
  }
}

// A layout answers two questions: whether the blocks can be read, and whether they can be changed.
// A file refused for reading is refused for changes with the same reason, while a readable one may
// still be closed to changes.
TEST(ContainerLayout, TwoImgRefusals) {
  const Bytes volume = sample_volume();
  Bytes short_of_a_track = dos_ordered(volume);
  // One block less leaves 142848 bytes, which is not a multiple of the 4096-byte track.
  short_of_a_track.resize(short_of_a_track.size() - 512);
  struct Case {
    const char* what;
    TwoImgSpec spec;
    Bytes data;
    Refusal reading;
    Refusal changing;
  };
  // Starts from a spec with a comment and applies a single change, so each case differs from a
  // normal file in just the point it names.
  auto with = [](auto change) {
    TwoImgSpec spec;
    spec.comment = "comment";
    change(spec);
    return spec;
  };
  const Case cases[] = {
      {"nibbles", with([](TwoImgSpec& s) { s.format = 2; }), Bytes(232960, 0xFF), Refusal::kNibbles,
       Refusal::kNibbles},
      {"write-protected", with([](TwoImgSpec& s) { s.flags = 0x80000000; }), volume, Refusal::kNone,
       Refusal::kWriteProtected},
      // The flag is kept even where the rest of the header is not honoured.
      {"write-protected, data past the end of the file", with([](TwoImgSpec& s) {
         // Bit 31 of the flags is the write protection. The length beside it runs far past the end
         // of the file, and the blocks must still be readable.
         s.flags = 0x80000000;
         s.data_length = 0x7FFFFFFF;
       }),
       volume, Refusal::kNone, Refusal::kWriteProtected},
      {"write-protected, header length 0", with([](TwoImgSpec& s) {
         s.flags = 0x80000000;
         s.header_length = 0;
       }),
       volume, Refusal::kNone, Refusal::kWriteProtected},
      {"write-protected, unknown format", with([](TwoImgSpec& s) {
         s.flags = 0x80000000;
         s.format = 5;
       }),
       volume, Refusal::kNone, Refusal::kWriteProtected},
      {"comment inside the data", with([](TwoImgSpec& s) { s.comment_offset = 64 + 1000; }), volume,
       Refusal::kNone, Refusal::kChunkInData},
      {"DOS order, not whole tracks", with([](TwoImgSpec& s) { s.format = 0; }), short_of_a_track,
       Refusal::kWrongSize, Refusal::kWrongSize},
      {"DOS order, a DOS 3.3 disk", with([](TwoImgSpec& s) { s.format = 0; }), dos33_disk(),
       Refusal::kNotProdos, Refusal::kNotProdos},
  };
  for (const Case& c : cases) {
    Layout layout = layout_of(Kind::k2mg, two_img_file(c.data, c.spec));
    EXPECT_EQ(layout.refusal(), c.reading) << c.what;
    EXPECT_EQ(layout.refusal_for_changes(), c.changing) << c.what;
    // A file that is refused for reading offers no blocks at all, so code that only loops over the
    // blocks never touches its data.
    if (c.reading != Refusal::kNone) {
      EXPECT_EQ(layout.block_count(), 0u) << c.what;
    }
  }
}

TEST(ContainerLayout, DoFilesAreDosOrderAndTheirBlocksUseEverySectorOnce) {
  const Bytes volume = sample_volume();
  const Bytes file = dos_ordered(volume);
  Layout layout = layout_of(Kind::kDo, file);
  ASSERT_EQ(layout.refusal(), Refusal::kNone);
  EXPECT_EQ(layout.order(), Order::kDos);
  EXPECT_EQ(layout.order_source(), OrderSource::kExtension);
  EXPECT_EQ(layout.block_count(), 280u);
  EXPECT_EQ(blocks_of(layout, file), volume);

  // One counter for each of the 560 sectors; 280 blocks of two sectors each should use every one
  // once.
  std::vector<int> uses(kDiskII / 256, 0);
  for (uint64_t block = 0; block < 280; ++block) {
    ASSERT_EQ(layout.runs(block).size(), 2u);
    for (const container::Run& run : layout.runs(block)) {
      ASSERT_EQ(run.length, 256u);
      ASSERT_EQ(run.file_offset % 256, 0u);
      ASSERT_LT(run.file_offset, kDiskII);
      uses[run.file_offset / 256]++;
    }
  }
  // If two blocks shared a sector, one counter would be 2 and another 0, and the number of ones
  // would fall short of 560.
  EXPECT_EQ(std::count(uses.begin(), uses.end(), 1), static_cast<long>(uses.size()));

  // Writing into zeros must rebuild the file, which shows that scatter is the inverse of gather.
  Bytes written(kDiskII, 0);
  layout.scatter(volume, written);
  EXPECT_EQ(written, file);
}

// Any run of blocks, starting and ending mid-track, reads from a host file in one request as the
// blocks of the volume; the runs to write them cover exactly their bytes of the file.
TEST(ContainerLayout, RunsOfBlocksReadFromAHostFileAndMapBackInEitherOrder) {
  const Bytes volume = sample_volume();
  TwoImgSpec dos_spec;
  dos_spec.format = 0;
  // An offset that is no multiple of 256 or 512 shows that reads do not depend on the data being
  // aligned in the file.
  dos_spec.data_offset = 100;
  dos_spec.comment = "after";
  struct Case {
    const char* name;
    Kind kind;
    Bytes file;
  };
  const Case cases[] = {
      {"disk.po", Kind::kPo, volume},
      {"disk.do", Kind::kDo, dos_ordered(volume)},
      {"disk.2mg", Kind::k2mg, two_img_file(dos_ordered(volume), dos_spec)},
  };
  // Pairs of first block and count. With eight blocks to a track, {3, 11} covers blocks 3 to 13
  // and crosses into track 1, {7, 2} straddles that border, {8, 8} is exactly one track, and {270,
  // 10} ends with the last block, 279.
  const std::pair<uint64_t, uint64_t> runs[] = {{0, 1}, {3, 11}, {7, 2}, {8, 8}, {270, 10}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.file);
    HostFile host;
    ASSERT_TRUE(
        HostFile::open((dir / c.name).string(), HostFile::Access::kRead, nullptr, host).ok());
    Layout layout = layout_of(c.kind, c.file);
    ASSERT_EQ(layout.block_count(), 280u);
    for (const auto& [first, count] : runs) {
      SCOPED_TRACE(first);
      // The filler makes bytes that the read did not deliver show up in the comparison with the
      // volume.
      Bytes read(count * 512, 0xAA);
      ASSERT_TRUE(layout.read_blocks(host, first, count, read.data()).ok());
      EXPECT_TRUE(std::equal(read.begin(), read.end(), volume.begin() + first * 512));
      Bytes rebuilt(c.file.size(), 0);
      uint64_t covered = 0;
      // The callback gets the offset in the file, the position in the buffer of blocks, and the
      // length. Copying by these values puts the blocks back in file order.
      layout.visit_runs(first, count, [&](uint64_t offset, uint64_t at, uint64_t length) {
        // A failed assertion leaves only this callback, not the test; the bytes it skipped are
        // then missing from `covered`.
        ASSERT_LE(offset + length, layout.data_end());
        std::copy_n(read.begin() + static_cast<std::ptrdiff_t>(at), length,
                    rebuilt.begin() + static_cast<std::ptrdiff_t>(offset));
        covered += length;
      });
      // Overlapping runs would make the total too large and gaps too small, so it must match
      // exactly.
      EXPECT_EQ(covered, count * 512);
      // Compares just the sectors of the requested blocks with the original file; the rest of
      // `rebuilt` is still zero.
      for (uint64_t block = first; block < first + count; ++block) {
        for (const container::Run& run : layout.runs(block)) {
          EXPECT_TRUE(std::equal(
              rebuilt.begin() + static_cast<std::ptrdiff_t>(run.file_offset),
              rebuilt.begin() + static_cast<std::ptrdiff_t>(run.file_offset + run.length),
              c.file.begin() + static_cast<std::ptrdiff_t>(run.file_offset)));
        }
      }
    }
    // Blocks past the end of a file cut short are an error, not zeros.
    Bytes read(512);
    HostFile short_file;
    // The layout still describes 280 blocks, but this file ends after 4096 bytes, so block 279
    // lies beyond its end.
    write_file(dir / "cut", Bytes(c.file.begin(), c.file.begin() + 4096));
    ASSERT_TRUE(
        HostFile::open((dir / "cut").string(), HostFile::Access::kRead, nullptr, short_file).ok());
    EXPECT_FALSE(layout.read_blocks(short_file, 279, 1, read.data()).ok());
  }
}

TEST(ContainerLayout, DoFileRefusals) {
  Bytes longer = dos_ordered(sample_volume());
  // One sector too many: the size is a multiple of 256 but no longer of a 4096-byte track.
  longer.resize(kDiskII + 256);
  const std::pair<const char*, Bytes> wrong_sizes[] = {
      {"a sector more", longer},
      {"13-sector disk", Bytes(116480, 0)},
      {"empty", Bytes()},
  };
  for (const auto& [what, file] : wrong_sizes) {
    EXPECT_EQ(layout_of(Kind::kDo, file).refusal(), Refusal::kWrongSize) << what;
  }
  // This disk has the right size, so only its contents can be the reason for the refusal.
  Layout dos33 = layout_of(Kind::kDo, dos33_disk());
  EXPECT_EQ(dos33.refusal(), Refusal::kNotProdos);
  EXPECT_EQ(dos33.block_count(), 0u);
}

// A .dsk name does not tell the order. Where a directory key block with a next block that links
// back is found in one order only, the content decides. Where both orders show one, the size does:
// DOS order for 140 KB, ProDOS order for the 40-track file.
TEST(ContainerLayout, DskOrderIsDecidedByWhatBlockTwoHolds) {
  const Bytes volume = sample_volume();
  const Bytes large = sample_volume(1600);

  // Blocks 2 and 3 are written at the places of both orders. They must fall in different sectors,
  // or the second pair would overwrite the first; in ProDOS order they take bytes 1024 to 2047.
  Bytes both(kDiskII, 0);
  put_prodos_order(both, 2, key_block(3));
  put_prodos_order(both, 3, linked_block(2));
  put_dos_order(both, 2, key_block(3));
  put_dos_order(both, 3, linked_block(2));
  Bytes both_40_tracks = both;
  // 40 tracks are 163840 bytes or 320 blocks, with the same evidence for both orders as the 140 KB
  // file.
  both_40_tracks.resize(40 * 4096);

  Bytes dos_key_unlinked = volume;  // a DOS-order key block whose next block does not link back
  put_dos_order(dos_key_unlinked, 2, key_block(3));
  // The mirror case: a ProDOS-order key block with no link back must not outweigh the properly
  // linked DOS order.
  Bytes prodos_key_unlinked = dos_ordered(volume);
  put_prodos_order(prodos_key_unlinked, 2, key_block(3));

  struct Case {
    const char* what;
    Bytes file;
    Order order;
    OrderSource source;
  };
  const Case cases[] = {
      {"ProDOS order, 140 KB", volume, Order::kProdos, OrderSource::kContent},
      {"DOS order, 140 KB", dos_ordered(volume), Order::kDos, OrderSource::kContent},
      {"ProDOS order, 800 KB", large, Order::kProdos, OrderSource::kContent},
      {"DOS order, 800 KB", dos_ordered(large), Order::kDos, OrderSource::kContent},
      {"both, 140 KB", both, Order::kDos, OrderSource::kSizeDefault},
      {"both, 40 tracks", both_40_tracks, Order::kProdos, OrderSource::kSizeDefault},
      {"ProDOS order linked, DOS order not", dos_key_unlinked, Order::kProdos,
       OrderSource::kContent},
      {"DOS order linked, ProDOS order not", prodos_key_unlinked, Order::kDos,
       OrderSource::kContent},
  };
  for (const Case& c : cases) {
    Layout layout = layout_of(Kind::kDsk, c.file);
    EXPECT_EQ(layout.refusal(), Refusal::kNone) << c.what;
    EXPECT_EQ(layout.order(), c.order) << c.what;
    EXPECT_EQ(layout.order_source(), c.source) << c.what;
    EXPECT_EQ(layout.block_count(), c.file.size() / 512) << c.what;
  }
  // Finding the order is not enough; gathering must apply it and give back the volume.
  EXPECT_EQ(blocks_of(layout_of(Kind::kDsk, dos_ordered(volume)), dos_ordered(volume)), volume);
}

TEST(ContainerLayout, DskRefusals) {
  Bytes odd = sample_volume();
  // A single extra byte is enough for the file to stop being whole blocks.
  odd.push_back(0);
  const std::pair<const char*, Bytes> cases[] = {
      {"not whole blocks", odd},
      {"empty", Bytes()},
  };
  for (const auto& [what, file] : cases) {
    EXPECT_EQ(layout_of(Kind::kDsk, file).refusal(), Refusal::kWrongSize) << what;
  }
  EXPECT_EQ(layout_of(Kind::kDsk, dos33_disk()).refusal(), Refusal::kNotProdos);
  // 819200 bytes are exactly 1600 blocks, so the size is accepted, but zeros hold no directory in
  // either order.
  EXPECT_EQ(layout_of(Kind::kDsk, Bytes(819200, 0)).refusal(), Refusal::kNotProdos);
}

// A layout for a new image depends only on the kind and the number of blocks, as there is no file
// to examine yet.
TEST(ContainerLayout, NewImages) {
  struct Case {
    Kind kind;
    uint64_t blocks;
    Order order;
    uint64_t file_size;
    uint64_t data_offset;
    Refusal refusal;
  };
  // The 2MG size is 64 + 1600 * 512 = 819264. New .do and .dsk images are in DOS order and only
  // 280 blocks are accepted here: 288 would be 36 whole tracks and is still refused. A refused
  // layout has file size 0.
  const Case cases[] = {
      {Kind::kPo, 1600, Order::kProdos, 819200, 0, Refusal::kNone},
      {Kind::kHdv, 65536, Order::kProdos, 33554432, 0, Refusal::kNone},
      {Kind::k2mg, 1600, Order::kProdos, 819264, 64, Refusal::kNone},
      {Kind::kDo, 280, Order::kDos, kDiskII, 0, Refusal::kNone},
      {Kind::kDsk, 280, Order::kDos, kDiskII, 0, Refusal::kNone},
      {Kind::kDo, 288, Order::kDos, 0, 0, Refusal::kWrongSize},
      {Kind::kDsk, 1600, Order::kDos, 0, 0, Refusal::kWrongSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Layout layout = Layout::for_new_image(c.kind, c.blocks);
    EXPECT_EQ(layout.order(), c.order);
    EXPECT_EQ(layout.file_size(), c.file_size);
    EXPECT_EQ(layout.data_offset(), c.data_offset);
    EXPECT_EQ(layout.refusal(), c.refusal);
  }

  Layout two = Layout::for_new_image(Kind::k2mg, 1600);
  ASSERT_TRUE(two.header().has_value());
  // The head is what goes before the data of a new file: the 64-byte header for 2MG, and nothing
  // for a .do file.
  std::vector<uint8_t> head = two.new_image_head();
  std::array<uint8_t, 64> expected = container::two_img::encode_new(1600);
  EXPECT_EQ(head, std::vector<uint8_t>(expected.begin(), expected.end()));
  EXPECT_TRUE(Layout::for_new_image(Kind::kDo, 280).new_image_head().empty());

  // A new DOS-order volume laid out block by block is the test-side DOS-order image.
  const Bytes volume = sample_volume();
  Bytes file(kDiskII, 0);
  Layout::for_new_image(Kind::kDsk, 280).scatter(volume, file);
  EXPECT_EQ(file, dos_ordered(volume));
}

// The 2MG volumes written by other software: their headers are honoured, and the blocks are the
// ones they have always been read as (from byte 64, as many whole blocks as follow it).
TEST(ContainerLayout, SharedTwoImgVolumesReadAsBefore) {
  // These images are optional: without the folder the test is skipped, and an image missing from
  // it is passed over below.
  std::filesystem::path folder = shared_images_folder();
  if (folder.empty()) GTEST_SKIP() << "no shared images";
  struct Case {
    const char* name;
    uint64_t blocks;
    Refusal changing;
  };
  const Case cases[] = {
      {"cp2-prodos-disk.2mg", 280, Refusal::kWriteProtected},
      {"pyprodos-P8_SRC.2mg", 1600, Refusal::kNone},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = folder / c.name;
    if (!std::filesystem::exists(path)) continue;
    const Bytes file = read_file(path);
    Layout layout = layout_of(Kind::k2mg, file);
    ASSERT_TRUE(layout.header().has_value()) << c.name;
    EXPECT_EQ(layout.refusal(), Refusal::kNone) << c.name;
    EXPECT_EQ(layout.refusal_for_changes(), c.changing) << c.name;
    EXPECT_EQ(layout.block_count(), c.blocks) << c.name;
    // Ties the expected count to the actual file: everything after the 64-byte header, rounded
    // down to whole blocks.
    EXPECT_EQ(layout.block_count(), (file.size() - 64) / 512) << c.name;
    EXPECT_EQ(blocks_of(layout, file), Bytes(file.begin() + 64, file.begin() + 64 + c.blocks * 512))
        << c.name;
  }
}

}  // namespace
}  // namespace prodisk::test
