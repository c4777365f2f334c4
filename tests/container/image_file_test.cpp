// Which bytes of an image file hold each block, for every plain image file, and when a file is
// not read or not changed. Volumes come from the test-side builder and are laid out in DOS order
// or put into 2MG files by the test-side containers.
#include "container/image_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "prodos/volume.h"
#include "support/disk_orders.h"
#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

using container::ImageFile;
using container::Kind;
using container::Order;
using container::OrderSource;
using container::Source;
using Why = container::Refusal::Kind;

// 35 tracks of 16 sectors of 256 bytes, which is also 280 blocks of 512 bytes. In DOS order a
// track is 4096 bytes, or 8 blocks.
constexpr size_t kDiskII = 143360;

// The file opened as `kind`: its container, or why it is not read.
struct Opened {
  // Owned here, and null when the file is refused for reading. The reason is then in `reading`.
  std::unique_ptr<ImageFile> image;
  Why reading = Why::kNone;
  // Why it is not changed: the reading refusal, or the container's own.
  Why changing = Why::kNone;
  // Gives 0 for a refused file too, so a test can ask for the count without checking `image`
  // first. A count of 0 alone does not tell a refused file from an opened one with no blocks.
  uint64_t block_count() const { return image ? image->block_count() : 0; }
  // Needs an opened file: on a refused one this pointer is null, which is why the tests assert
  // `image` before they use the arrow.
  const ImageFile* operator->() const { return image.get(); }
};

// Opens the file from memory with the ProDOS directory check passed in as the scoring function,
// then flattens the outcome into the two refusal kinds the tests compare. The result keeps no copy
// of `file`, so the same bytes are handed in again for each read or write.
Opened open_file(Kind kind, const Bytes& file) {
  container::Opened opened = ImageFile::open(kind, Source(file), volume_directory_score);
  Opened result;
  result.reading = opened.refusal.kind;
  // A file that cannot be read cannot be changed either, so both start from the same refusal. The
  // second is replaced below once there is a container to ask.
  result.changing = opened.refusal.kind;
  if (opened.container) {
    // Ownership moves from the general container pointer to the ImageFile one. The cast is
    // unchecked, so this helper is for kinds whose container really is an ImageFile.
    result.image.reset(static_cast<ImageFile*>(opened.container.release()));
    result.changing = result.image->refusal().kind;
  }
  return result;
}

// Every block of the file, read through the container.
Bytes blocks_of(const ImageFile& image, const Bytes& file) {
  Bytes blocks(image.block_count() * 512);
  EXPECT_TRUE(image.read_blocks(Source(file), 0, image.block_count(), blocks.data()).ok());
  return blocks;
}

// The file after `blocks` (count × 512 bytes from `first`) are written through the container.
Bytes written(const ImageFile& image, const Bytes& file, const Bytes& blocks, uint64_t first = 0) {
  std::vector<container::BlockWrite> writes;
  for (size_t at = 0; at < blocks.size(); at += 512) {
    // The write points into `blocks` instead of copying it, so `blocks` must outlive the call
    // below. The null third field means that no old bytes are supplied.
    writes.push_back({first + at / 512, blocks.data() + at, nullptr});
  }
  container::FileChange change;
  EXPECT_TRUE(image.write_blocks(Source(file), writes, change).ok());
  // Plain images change in place: the change must come as ranges, not as a replacement for the
  // whole file.
  EXPECT_FALSE(change.whole_file.has_value());
  // The change is applied to a copy, so the caller can still compare the result with the file it
  // passed in.
  Bytes result = file;
  container::apply(change, result);
  return result;
}

// Builds a volume in ProDOS order with files of different sizes: a few bytes, 3000 bytes (6 data
// blocks) and 40000 bytes (79 data blocks), two of them in a subfolder. The default of 280 blocks
// fills exactly one 140 KB disk.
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
  // Just the low byte of the link is set, so `next` must be below 256. Bytes 0 and 1 stay zero
  // because a key block has no previous block.
  block[2] = static_cast<uint8_t>(next);
  // The high half marks a volume directory header and the low half is the length of the name, 4
  // for "KEYS". The two bytes set last give the entry length, 39, and the entries per block, 13. A
  // block without these values would not look like a volume directory.
  block[4] = 0xF4;
  std::copy_n("KEYS", 4, block.begin() + 5);
  block[0x23] = 0x27;
  block[0x24] = 0x0D;
  return block;
}
// A directory block whose previous block is `previous`.
Bytes linked_block(unsigned previous) {
  Bytes block(512, 0);
  block[0] = static_cast<uint8_t>(previous);
  return block;
}
// Overwrites one block where ProDOS order keeps it, at its number times 512. Block 2 goes to bytes
// 0x400 to 0x5FF. The file must already be long enough.
void put_prodos_order(Bytes& file, int number, const Bytes& block) {
  std::copy(block.begin(), block.end(), file.begin() + number * 512);
}
// Overwrites one block where DOS order keeps it, as two separate halves. Block 2 is on track 0 in
// sectors 0xB and 0xA, so its first half goes to 0xB00 and its second to 0xA00.
void put_dos_order(Bytes& file, int number, const Bytes& block) {
  for (int half = 0; half < 2; ++half) {
    size_t at = static_cast<size_t>(number / 8) * 4096 +
                static_cast<size_t>(dos_sector_of(number % 8, half)) * 256;
    std::copy_n(block.begin() + half * 256, 256, file.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

// A DOS 3.3 disk: its catalog on track 17 and nothing that ProDOS would read.
Bytes dos33_disk() {
  // Everything outside track 17 stays zero, so block 2 is empty whether it is looked for at 0x400
  // (ProDOS order) or at 0xA00 and 0xB00 (DOS order). The size is right for a 140 KB disk, which
  // leaves the contents as the reason to refuse it.
  Bytes disk(kDiskII, 0);
  const uint8_t vtoc[] = {0x04, 0x11, 0x0F, 0x03};
  // 0x11000 is track 17 times 4096, the sector that holds the DOS 3.3 volume table of contents. It
  // points to the catalog at track 17, sector 15, and the bytes set below give 35 tracks, 16
  // sectors and, as the high byte of a 16-bit number, 256 bytes per sector.
  std::copy(std::begin(vtoc), std::end(vtoc), disk.begin() + 0x11000);
  disk[0x11000 + 0x27] = 0x7A;
  disk[0x11000 + 0x34] = 35;
  disk[0x11000 + 0x35] = 16;
  disk[0x11000 + 0x37] = 1;
  return disk;
}

TEST(ContainerKind, FromTheLastExtensionInAnyCase) {
  // The extension is what follows the last dot of the last path component: "a.b.2MG" counts as
  // 2MG, while "disk.po.bak" and "dir.po/disk" have no known kind. The match must be whole, so
  // ".dsk2" is not taken for ".dsk".
  const std::pair<const char*, std::optional<Kind>> cases[] = {
      {"disk.po", Kind::kPo},        {"DISK.PO", Kind::kPo},        {"disk.Po", Kind::kPo},
      {"dir/hard.hdv", Kind::kHdv},  {"a.b.2MG", Kind::k2mg},       {"game.do", Kind::kDo},
      {"GAME.DSK", Kind::kDsk},      {"game.Dsk", Kind::kDsk},      {"disk", std::nullopt},
      {"disk.po.bak", std::nullopt}, {"dir.po/disk", std::nullopt}, {"disk.raw", std::nullopt},
      {"disk.nib", Kind::kNib},      {"disk.", std::nullopt},       {".dsk2", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(container::kind_of_path(path), kind) << path;
}

TEST(ImageFile, ProdosOrderFilesHoldTheirWholeBlocksFromByteZero) {
  Bytes file = sample_volume();
  file.resize(kDiskII + 40, 0xEE);  // a trailing partial block is not a block
  for (Kind kind : {Kind::kPo, Kind::kHdv}) {
    Opened image = open_file(kind, file);
    ASSERT_TRUE(image.image);
    EXPECT_EQ(image->order(), Order::kProdos);
    EXPECT_EQ(image->order_source(), OrderSource::kExtension);
    EXPECT_EQ(image->block_count(), 280u);
    EXPECT_EQ(image.changing, Why::kNone);
    ASSERT_EQ(image->runs(279).size(), 1u);
    // The last block starts at 142848 and ends at byte 143360, right before the 40 extra bytes.
    EXPECT_EQ(image->runs(279)[0].file_offset, 279u * 512);
    EXPECT_EQ(image->runs(279)[0].length, 512u);
    // Block 280 would begin at the trailing bytes. Being out of range, it has no runs at all, not
    // a short one.
    EXPECT_EQ(image->runs(280).size(), 0u);
    EXPECT_EQ(blocks_of(*image.image, file), Bytes(file.begin(), file.begin() + kDiskII));
  }
}

// The wrong magic keeps the header from being honoured, and the fixed layout takes over: blocks
// begin at byte 64 and their number comes from the file size. If the false data length were
// believed, there would be 2 blocks instead of 280.
TEST(ImageFile, TwoImgWithoutAHonouredHeaderHoldsBlocksFromByte64ToTheEnd) {
  Bytes volume = sample_volume();
  TwoImgSpec spec;
  spec.magic = "XIMG";
  spec.data_length = 1024;  // not read: the header is not honoured
  Bytes file = two_img_file(volume, spec);
  Opened image = open_file(Kind::k2mg, file);
  ASSERT_TRUE(image.image);
  EXPECT_FALSE(image->header().has_value());
  EXPECT_EQ(image->order_source(), OrderSource::kExtension);
  EXPECT_EQ(image->data_offset(), 64u);
  EXPECT_EQ(image->describe().header_size, 64u);
  EXPECT_EQ(image->block_count(), 280u);
  EXPECT_EQ(blocks_of(*image.image, file), volume);

  // 100 bytes leave 36 after byte 64, less than one block. The file is opened all the same, which
  // the arrow in the second check below relies on.
  Bytes tiny(100, 0);
  EXPECT_EQ(open_file(Kind::k2mg, tiny).block_count(), 0u);
  EXPECT_EQ(open_file(Kind::k2mg, tiny)->describe().header_size, 64u);
  EXPECT_EQ(open_file(Kind::k2mg, Bytes()).block_count(), 0u);
}

// Both orders, with the data after a long header and a comment and creator data after the
// data: the blocks read back, and writing blocks changes only the bytes of the data.
TEST(ImageFile, TwoImgInEitherOrderKeepsEveryByteOutsideTheData) {
  const Bytes volume = sample_volume();
  Bytes changed = volume;
  // A step of 7 bytes touches each block many times, in both of its halves, so a block left
  // unwritten or a half put in the wrong sector shows up in the comparison.
  for (size_t i = 0; i < changed.size(); i += 7) changed[i] ^= 0x5A;

  for (uint32_t format : {0u, 1u}) {
    SCOPED_TRACE(format == 0 ? "DOS order" : "ProDOS order");
    // Lays the blocks out as the header's format field says: 0 is DOS order and 1 is ProDOS order.
    // The same step serves for the original and the expected file.
    auto ordered = [format](const Bytes& blocks) {
      return format == 0 ? dos_ordered(blocks) : blocks;
    };
    TwoImgSpec spec;
    spec.format = format;
    spec.header_length = 96;
    // The header ends at 96 and the data starts at 128, which leaves a gap of 32 bytes. The gap is
    // filled with 0xA5 below so that a write reaching into it would be seen.
    spec.data_offset = 128;
    // With DOS order the header's block count is left at 0, yet 280 blocks are expected further
    // down, so the count has to come from the length of the data.
    spec.blocks = format == 0 ? 0 : 280;
    spec.comment = "A comment that follows the disk data.";
    spec.creator_data = {0xDE, 0xAD, 0xBE, 0xEF};
    Bytes file = two_img_file(ordered(volume), spec);
    for (size_t i = 96; i < 128; ++i) file[i] = 0xA5;  // between the header and the data

    Opened image = open_file(Kind::k2mg, file);
    ASSERT_TRUE(image.image);
    EXPECT_EQ(image.changing, Why::kNone);
    EXPECT_EQ(image->order(), format == 0 ? Order::kDos : Order::kProdos);
    EXPECT_EQ(image->describe().order, image->order());
    // The size described is where the data begins, 128, and not the 96 bytes the header gives as
    // its own length.
    EXPECT_EQ(image->describe().header_size, 128u);
    EXPECT_EQ(image->order_source(), OrderSource::kHeader);
    EXPECT_EQ(image->block_count(), 280u);
    EXPECT_EQ(blocks_of(*image.image, file), volume);

    // The expected file is built afresh from the changed volume instead of being derived from the
    // written one. Comparing whole files therefore covers the header, gap, comment and creator
    // data as well as the blocks.
    Bytes expected = two_img_file(ordered(changed), spec);
    for (size_t i = 96; i < 128; ++i) expected[i] = 0xA5;
    EXPECT_EQ(written(*image.image, file, changed), expected);
  }
}

TEST(ImageFile, TwoImgRefusals) {
  const Bytes volume = sample_volume();
  Bytes short_of_a_track = dos_ordered(volume);
  // Leaves 142848 bytes: 34 whole tracks of 4096 and 3584 bytes more. These are still whole
  // blocks, so the refusal comes from the track rule alone.
  short_of_a_track.resize(short_of_a_track.size() - 512);
  struct Case {
    const char* what;
    TwoImgSpec spec;
    Bytes data;
    // Reading and changing are refused separately. A write-protected image, or one whose comment
    // overlaps its data, still opens, while a refusal to read appears in both fields.
    Why reading;
    Why changing;
  };
  // Each case starts from a spec that has a comment and then changes just the fields it is about,
  // so the cases differ in little else than the fault under test.
  auto with = [](auto change) {
    TwoImgSpec spec;
    spec.comment = "comment";
    change(spec);
    return spec;
  };
  const Case cases[] = {
      {"nibbles", with([](TwoImgSpec& s) { s.format = 2; }), Bytes(232960, 0xFF), Why::kNibbles,
       Why::kNibbles},
      {"write-protected", with([](TwoImgSpec& s) { s.flags = 0x80000000; }), volume, Why::kNone,
       Why::kWriteProtected},
      // The flag is kept even where the rest of the header is not honoured.
      {"write-protected, data past the end of the file", with([](TwoImgSpec& s) {
         s.flags = 0x80000000;
         s.data_length = 0x7FFFFFFF;
       }),
       volume, Why::kNone, Why::kWriteProtected},
      {"write-protected, header length 0", with([](TwoImgSpec& s) {
         s.flags = 0x80000000;
         s.header_length = 0;
       }),
       volume, Why::kNone, Why::kWriteProtected},
      {"write-protected, unknown format", with([](TwoImgSpec& s) {
         s.flags = 0x80000000;
         s.format = 5;
       }),
       volume, Why::kNone, Why::kWriteProtected},
      {"comment inside the data", with([](TwoImgSpec& s) { s.comment_offset = 64 + 1000; }), volume,
       Why::kNone, Why::kChunkInData},
      {"DOS order, not whole tracks", with([](TwoImgSpec& s) { s.format = 0; }), short_of_a_track,
       Why::kNotWholeTracks, Why::kNotWholeTracks},
      {"DOS order, a DOS 3.3 disk", with([](TwoImgSpec& s) { s.format = 0; }), dos33_disk(),
       Why::kNoVolumeInDosOrder, Why::kNoVolumeInDosOrder},
  };
  for (const Case& c : cases) {
    Opened image = open_file(Kind::k2mg, two_img_file(c.data, c.spec));
    EXPECT_EQ(image.reading, c.reading) << c.what;
    EXPECT_EQ(image.changing, c.changing) << c.what;
    // The container must be missing exactly when reading is refused. A refusal to change alone
    // still leaves an image to read from.
    EXPECT_EQ(image.image == nullptr, c.reading != Why::kNone) << c.what;
  }
}

TEST(ImageFile, DoFilesAreDosOrderAndTheirBlocksUseEverySectorOnce) {
  const Bytes volume = sample_volume();
  const Bytes file = dos_ordered(volume);
  Opened image = open_file(Kind::kDo, file);
  ASSERT_TRUE(image.image);
  EXPECT_EQ(image->order(), Order::kDos);
  EXPECT_EQ(image->order_source(), OrderSource::kExtension);
  EXPECT_EQ(image->describe().sector_order, "DOS 3.3 (a .do image)");
  EXPECT_EQ(image->block_count(), 280u);
  EXPECT_EQ(blocks_of(*image.image, file), volume);

  // One counter for each 256-byte sector of the file, 560 in all.
  std::vector<int> uses(kDiskII / 256, 0);
  for (uint64_t block = 0; block < 280; ++block) {
    // A DOS-order block is two runs of one sector each, because the halves of a block need not be
    // neighbours in the file, nor in rising order.
    ASSERT_EQ(image->runs(block).size(), 2u);
    for (const container::Run& run : image->runs(block)) {
      ASSERT_EQ(run.length, 256u);
      ASSERT_EQ(run.file_offset % 256, 0u);
      ASSERT_LT(run.file_offset, kDiskII);
      uses[run.file_offset / 256]++;
    }
  }
  // 280 blocks of 2 sectors make 560 uses for 560 sectors. With each counter at 1, no two blocks
  // share a sector and no sector is left out.
  EXPECT_EQ(std::count(uses.begin(), uses.end(), 1), static_cast<long>(uses.size()));

  // Starting from zeros works because the blocks cover the whole file: any sector missed by the
  // writes would stay zero and differ from the builder's image.
  EXPECT_EQ(written(*image.image, Bytes(kDiskII, 0), volume), file);
}

// Any run of blocks, starting and ending mid-track, reads from a host file in one request as the
// blocks of the volume; the ranges to write them cover exactly their bytes of the file, and carry
// the old bytes given with them. A block written twice ends with its last bytes.
TEST(ImageFile, RunsOfBlocksReadFromAHostFileAndMapBackInEitherOrder) {
  const Bytes volume = sample_volume();
  TwoImgSpec dos_spec;
  dos_spec.format = 0;
  // An offset of 100 is no multiple of 256 or 512, so code that assumed sectors aligned within the
  // file would fail here.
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
  // Pairs of first block and count, chosen around the track limit of 8 blocks: a single block, 3
  // to 13 starting and ending inside tracks, 7 and 8 on either side of the limit, 8 to 15 as
  // exactly one track, and 270 to 279 up to the last block.
  const std::pair<uint64_t, uint64_t> runs[] = {{0, 1}, {3, 11}, {7, 2}, {8, 8}, {270, 10}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.file);
    HostFile host;
    ASSERT_TRUE(
        HostFile::open((dir / c.name).string(), HostFile::Access::kRead, nullptr, host).ok());
    // The layout is worked out from the bytes in memory and then used on the host file, which
    // holds the same bytes.
    Opened image = open_file(c.kind, c.file);
    ASSERT_EQ(image.block_count(), 280u);
    for (const auto& [first, count] : runs) {
      SCOPED_TRACE(first);
      // Filled with a pattern other than zero, so that bytes the read leaves alone are not
      // mistaken for empty blocks.
      Bytes read(count * 512, 0xAA);
      ASSERT_TRUE(image->read_blocks(Source(host), first, count, read.data()).ok());
      EXPECT_TRUE(std::equal(read.begin(), read.end(), volume.begin() + first * 512));
      // Written over zeros with their old bytes: exactly their bytes of the file come back.
      std::vector<container::BlockWrite> writes;
      for (uint64_t k = 0; k < count; ++k) {
        // New and old bytes are the same buffer here. That lets both lists of ranges in the change
        // be checked against the original file.
        writes.push_back({first + k, read.data() + k * 512, read.data() + k * 512});
      }
      container::FileChange change;
      ASSERT_TRUE(image->write_blocks(Source(host), writes, change).ok());
      uint64_t covered = 0;
      for (const container::FileRange& range : change.ranges) {
        ASSERT_LE(range.offset + range.bytes.size(), image->data_end());
        covered += range.bytes.size();
      }
      // The total has to match to the byte: a smaller one would mean part of a block is missing, a
      // larger one that some bytes are written more than once or do not belong to the blocks.
      EXPECT_EQ(covered, count * 512);
      // Blocks in one run of the file are one range; the old bytes tell the same places.
      if (c.kind == Kind::kPo) {
        EXPECT_EQ(change.ranges.size(), 1u);
      }
      uint64_t old_covered = 0;
      for (const container::FileRange& old : change.old) {
        EXPECT_TRUE(std::equal(old.bytes.begin(), old.bytes.end(),
                               c.file.begin() + static_cast<std::ptrdiff_t>(old.offset)));
        old_covered += old.bytes.size();
      }
      EXPECT_EQ(old_covered, count * 512);
      // The change is applied over zeros, so the comparison below finds original bytes only where
      // a range has put them.
      Bytes rebuilt(c.file.size(), 0);
      container::apply(change, rebuilt);
      for (uint64_t block = first; block < first + count; ++block) {
        for (const container::Run& run : image->runs(block)) {
          EXPECT_TRUE(std::equal(
              rebuilt.begin() + static_cast<std::ptrdiff_t>(run.file_offset),
              rebuilt.begin() + static_cast<std::ptrdiff_t>(run.file_offset + run.length),
              c.file.begin() + static_cast<std::ptrdiff_t>(run.file_offset)));
        }
      }
    }
    const Bytes first(512, 0x11);
    const Bytes second(512, 0x22);
    const container::BlockWrite twice[] = {{5, first.data(), nullptr}, {5, second.data(), nullptr}};
    container::FileChange change;
    ASSERT_TRUE(image->write_blocks(Source(host), twice, change).ok());
    Bytes file = c.file;
    container::apply(change, file);
    // Comparing the whole volume shows both that block 5 ends with the second write and that its
    // neighbours are untouched, even in DOS order where its halves lie in sectors 5 and 4.
    EXPECT_EQ(blocks_of(*image.image, file), [&] {
      Bytes expected = volume;
      std::fill_n(expected.begin() + 5 * 512, 512, 0x22);
      return expected;
    }());

    // Blocks past the end of a file cut short are an error, not zeros; nothing is written into
    // a file that no longer holds every block.
    Bytes read(512);
    HostFile short_file;
    // Keeps the first 4096 bytes, far short of block 279 in each of the three layouts. The image
    // itself still expects 280 blocks, as it was opened from the full file.
    write_file(dir / "cut", Bytes(c.file.begin(), c.file.begin() + 4096));
    ASSERT_TRUE(
        HostFile::open((dir / "cut").string(), HostFile::Access::kRead, nullptr, short_file).ok());
    EXPECT_FALSE(image->read_blocks(Source(short_file), 279, 1, read.data()).ok());
    container::FileChange cut;
    // Block 5 lies within the 4096 bytes that remain: it ends at byte 3072 in the .po file, 1536
    // in the .do file and 1636 in the 2MG file. The write must fail because the file has become
    // too short, not because the block is out of reach.
    const container::Failure failure = image->write_blocks(Source(short_file), twice, cut);
    EXPECT_EQ(failure.host_status().error(), HostStatus::kEndedEarly);
  }
}

TEST(ImageFile, DoFileRefusals) {
  Bytes longer = dos_ordered(sample_volume());
  longer.resize(kDiskII + 256);
  // None of these is a positive number of 4096-byte tracks. A 13-sector disk has 35 × 13 × 256 =
  // 116480 bytes, about 28.4 such tracks, and an empty file is refused for the same reason
  // although 0 divides evenly.
  const std::pair<const char*, Bytes> wrong_sizes[] = {
      {"a sector more", longer},
      {"13-sector disk", Bytes(116480, 0)},
      {"empty", Bytes()},
  };
  for (const auto& [what, file] : wrong_sizes) {
    EXPECT_EQ(open_file(Kind::kDo, file).reading, Why::kNotWholeTracks) << what;
  }
  // The size is accepted here, so the check goes on to the contents and finds no volume directory
  // where DOS order would keep block 2.
  Opened dos33 = open_file(Kind::kDo, dos33_disk());
  EXPECT_EQ(dos33.reading, Why::kNoVolumeInDosOrder);
  EXPECT_EQ(dos33.block_count(), 0u);
}

TEST(ImageFile, DskOrderIsDecidedByWhatBlockTwoHolds) {
  const char* kOnlyOrder = "block 2 holds the volume directory in this order only";
  const Bytes volume = sample_volume();
  const Bytes large = sample_volume(1600);

  // One file can hold both directories since their places on track 0 do not overlap: blocks 2 and
  // 3 take 0x400 to 0x7FF in ProDOS order and 0x800 to 0xBFF in DOS order. Each key block points
  // to block 3, which points back to 2, so neither order is better linked.
  Bytes both(kDiskII, 0);
  put_prodos_order(both, 2, key_block(3));
  put_prodos_order(both, 3, linked_block(2));
  put_dos_order(both, 2, key_block(3));
  put_dos_order(both, 3, linked_block(2));
  Bytes both_40_tracks = both;
  // Grows the file to 163840 bytes with zeros at the end. Track 0 is the same as before, so the
  // size is what turns the choice from DOS to ProDOS order.
  both_40_tracks.resize(40 * 4096);

  Bytes dos_key_unlinked = volume;  // a DOS-order key block whose next block does not link back
  // The planted key block covers 0xA00 to 0xBFF, which is block 5 in ProDOS order, and so leaves
  // the real key block at 0x400 alone. It names block 3 as the next, but no block linking back is
  // put there in DOS order.
  put_dos_order(dos_key_unlinked, 2, key_block(3));
  Bytes prodos_key_unlinked = dos_ordered(volume);
  // The mirror case: the planted block covers 0x400 to 0x5FF, which is block 5 in DOS order, and
  // the real key block in sectors 0xB and 0xA survives.
  put_prodos_order(prodos_key_unlinked, 2, key_block(3));

  struct Case {
    const char* what;
    Bytes file;
    Order order;
    OrderSource source;
    std::string sector_order;
  };
  const Case cases[] = {
      {"ProDOS order, 140 KB", volume, Order::kProdos, OrderSource::kContent, kOnlyOrder},
      {"DOS order, 140 KB", dos_ordered(volume), Order::kDos, OrderSource::kContent, kOnlyOrder},
      {"ProDOS order, 800 KB", large, Order::kProdos, OrderSource::kContent, kOnlyOrder},
      {"DOS order, 800 KB", dos_ordered(large), Order::kDos, OrderSource::kContent, kOnlyOrder},
      {"both, 140 KB", both, Order::kDos, OrderSource::kSizeDefault,
       "both orders hold a volume directory, DOS 3.3 is taken for 140 KB"},
      {"both, 40 tracks", both_40_tracks, Order::kProdos, OrderSource::kSizeDefault,
       "both orders hold a volume directory, ProDOS is taken for a size other than 140 KB"},
      {"ProDOS order linked, DOS order not", dos_key_unlinked, Order::kProdos,
       OrderSource::kContent, kOnlyOrder},
      {"DOS order linked, ProDOS order not", prodos_key_unlinked, Order::kDos,
       OrderSource::kContent, kOnlyOrder},
  };
  for (const Case& c : cases) {
    Opened image = open_file(Kind::kDsk, c.file);
    ASSERT_TRUE(image.image) << c.what;
    EXPECT_EQ(image->order(), c.order) << c.what;
    EXPECT_EQ(image->order_source(), c.source) << c.what;
    // The description joins the name of the order and the reason for it, so the text is checked
    // along with the choice itself.
    EXPECT_EQ(
        image->describe().sector_order,
        std::string(c.order == Order::kDos ? "DOS 3.3" : "ProDOS") + " (" + c.sector_order + ")")
        << c.what;
    EXPECT_EQ(image->block_count(), c.file.size() / 512) << c.what;
  }
  // The order found must also be the one used for reading: the blocks come back as the volume, not
  // as the file's own byte order.
  EXPECT_EQ(blocks_of(*open_file(Kind::kDsk, dos_ordered(volume)).image, dos_ordered(volume)),
            volume);
}

TEST(ImageFile, DskRefusals) {
  Bytes odd = sample_volume();
  // One byte more than 280 blocks. A .dsk file may turn out to be in either order, so its size is
  // held to whole blocks here and not to whole tracks.
  odd.push_back(0);
  const std::pair<const char*, Bytes> cases[] = {
      {"not whole blocks", odd},
      {"empty", Bytes()},
  };
  for (const auto& [what, file] : cases) {
    EXPECT_EQ(open_file(Kind::kDsk, file).reading, Why::kNotWholeBlocks) << what;
  }
  EXPECT_EQ(open_file(Kind::kDsk, dos33_disk()).reading, Why::kNoVolumeInEitherOrder);
  // An 800 KB file of zeros has a valid size but no directory in either order, so a file of
  // another size is not simply taken as ProDOS order.
  EXPECT_EQ(open_file(Kind::kDsk, Bytes(819200, 0)).reading, Why::kNoVolumeInEitherOrder);
}

TEST(ImageFile, NewImages) {
  struct Case {
    Kind kind;
    uint64_t blocks;
    Order order;
    uint64_t file_size;
    uint64_t data_offset;
    bool made;
  };
  // File sizes are blocks times 512, plus 64 bytes of header for 2MG: 1600 blocks make 819200 or
  // 819264. The two DOS-order kinds are made at 280 blocks, while 288 (36 whole tracks) and 1600
  // are refused. A new .dsk has no contents to judge by and is given DOS order.
  const Case cases[] = {
      {Kind::kPo, 1600, Order::kProdos, 819200, 0, true},
      {Kind::kHdv, 65536, Order::kProdos, 33554432, 0, true},
      {Kind::k2mg, 1600, Order::kProdos, 819264, 64, true},
      {Kind::kDo, 280, Order::kDos, kDiskII, 0, true},
      {Kind::kDsk, 280, Order::kDos, kDiskII, 0, true},
      {Kind::kDo, 288, Order::kDos, 0, 0, false},
      {Kind::kDsk, 1600, Order::kDos, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    container::NewImage made = container::create(c.kind, c.blocks);
    EXPECT_EQ(made.file_size, c.file_size);
    ASSERT_EQ(made.container != nullptr, c.made);
    EXPECT_EQ(made.refusal.refused(), !c.made);
    // A refused kind and size has no container, so the checks below would dereference null.
    if (!c.made) continue;
    const auto& image = static_cast<const ImageFile&>(*made.container);
    EXPECT_EQ(image.order(), c.order);
    EXPECT_EQ(image.data_offset(), c.data_offset);
    EXPECT_EQ(image.block_count(), c.blocks);
  }

  container::NewImage two = container::create(Kind::k2mg, 1600);
  ASSERT_TRUE(static_cast<const ImageFile&>(*two.container).header().has_value());
  std::array<uint8_t, 64> expected = container::two_img::encode_new(1600);
  // `head` holds the bytes that belong at the start of the new file. For 2MG that is the encoded
  // 64-byte header; a .do image starts with its data, so there is nothing to put there.
  EXPECT_EQ(two.head, std::vector<uint8_t>(expected.begin(), expected.end()));
  EXPECT_TRUE(container::create(Kind::kDo, 280).head.empty());

  // A new DOS-order volume written block by block is the test-side DOS-order image.
  const Bytes volume = sample_volume();
  container::NewImage disk = container::create(Kind::kDsk, 280);
  EXPECT_EQ(written(static_cast<const ImageFile&>(*disk.container), Bytes(kDiskII, 0), volume),
            dos_ordered(volume));
}

// The 2MG volumes written by other software: their headers are honoured, and the blocks are the
// ones they have always been read as (from byte 64, as many whole blocks as follow it).
TEST(ImageFile, SharedTwoImgVolumesReadAsBefore) {
  std::filesystem::path folder = shared_images_folder();
  if (folder.empty()) GTEST_SKIP() << "no shared images";
  struct Case {
    const char* name;
    uint64_t blocks;
    Why changing;
  };
  const Case cases[] = {
      {"cp2-prodos-disk.2mg", 280, Why::kWriteProtected},
      {"pyprodos-P8_SRC.2mg", 1600, Why::kNone},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = folder / c.name;
    // Each image may be absent on its own, so a missing one is passed over and the other is still
    // checked.
    if (!std::filesystem::exists(path)) continue;
    const Bytes file = read_file(path);
    Opened image = open_file(Kind::k2mg, file);
    ASSERT_TRUE(image.image) << c.name;
    ASSERT_TRUE(image->header().has_value()) << c.name;
    EXPECT_EQ(image.changing, c.changing) << c.name;
    EXPECT_EQ(image->block_count(), c.blocks) << c.name;
    // The division drops any bytes after the last whole block, so a short trailer would not change
    // the count.
    EXPECT_EQ(image->block_count(), (file.size() - 64) / 512) << c.name;
    EXPECT_EQ(blocks_of(*image.image, file),
              Bytes(file.begin() + 64, file.begin() + 64 + c.blocks * 512))
        << c.name;
  }
}

}  // namespace
}  // namespace prodisk::test
