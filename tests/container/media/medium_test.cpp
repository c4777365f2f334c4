// The medium layer on media laid out by the test-side encoder (its own tables and layouts, never
// the product's), on the shared real media, and its writes checked by the test-side decoder.
#include "container/media/medium.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "support/disk_orders.h"
#include "support/image_builder.h"
#include "support/media_builder.h"
#include "support/run.h"
#include "support/shared_listing.h"

namespace prodisk {
namespace {

namespace tm = test::floppy;
using media::Format;
using media::Medium;
using test::Bytes;

// The count is in blocks of 512 bytes, so blocks_of(280) gives the 143360 bytes of a 5.25" disk.
Bytes blocks_of(size_t count, uint8_t seed = 7) {
  return test::pattern_bytes(count * 512, seed);
}

// This throws because googletest's fatal assertions work only in functions that return void; the
// exception ends the calling test as a failure. Several callers pass a temporary file and read
// blocks afterwards, so a Medium must stay usable once the bytes it was opened from are gone.
Medium open_or_fail(const Bytes& file, Format format) {
  auto opened = media::open_medium(file, format);
  if (!opened.medium)
    throw std::runtime_error("not opened: " + std::to_string(static_cast<int>(opened.error)));
  return std::move(*opened.medium);
}

// Block b lands at offset b * 512 of the result, and the tests index into it on that basis. It
// does not ask whether a block is readable, so check unreadable() first where that matters.
Bytes all_blocks(const Medium& m) {
  Bytes out;
  for (uint64_t b = 0; b < m.block_count(); ++b) {
    const auto block = m.block(b);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// The file is taken by value, so the caller keeps the old bytes to compare with. Ranges are copied
// in their given order, and where two overlap the later one wins. The copy does not grow the file,
// so a range has to end within it.
Bytes applied(Bytes file, const std::vector<media::ByteRange>& ranges) {
  for (const auto& r : ranges)
    std::copy(r.bytes.begin(), r.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(r.offset));
  return file;
}

// The product's formats and the encoder's kinds are separate enums, kept apart so that the test
// side does not lean on the product. A format added to one needs its line here before the decoder
// can check it.
tm::Kind test_kind(Format f) {
  switch (f) {
    case Format::kWoz:
      return tm::Kind::kWoz;
    case Format::kNib:
      return tm::Kind::kNib;
    case Format::kNb2:
      return tm::Kind::kNb2;
    case Format::kDiskCopy:
      return tm::Kind::kDiskCopy;
  }
  // Reached only by a value that matches no case above; the function still has to return
  // something.
  return tm::Kind::kWoz;
}

// Layouts of tracks that a reader must take as they come.
tm::DiskSpec small_disk() {
  return tm::DiskSpec{};
}
tm::DiskSpec skewed_disk() {
  tm::DiskSpec d;
  // Each of the sixteen sectors appears once. The order goes in steps of 7 modulo 15, so 14 is
  // followed by 21 - 15 = 6, and 15 closes the track.
  d.every.order = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
  d.every.lead_sync = 200;
  d.every.gap_sync = 40;
  d.every.field_sync = 12;
  // With sync of 9 bits, a run of 12 takes 108 bits, which is no whole number of bytes. A reader
  // has to find the fields by following the bits and cannot count on byte boundaries.
  d.every.sync_bits = 9;
  d.every.volume = 1;
  return d;
}
// Every track starts inside the data field of its first sector, a number of bits in that is no
// multiple of 8, so that sector runs across the end of the track.
tm::DiskSpec wrapped_disk(bool three_half = false, int sides = 2) {
  tm::DiskSpec d;
  d.three_half = three_half;
  d.sides = sides;
  // 480 + 112 + 60 + 24 = 676 bits lead up to the data of the first sector, and 1203 more go into
  // it. The sum, 1879, leaves 7 when divided by 8.
  d.every.rotate_bits = 48 * 10 + 14 * 8 + 6 * 10 + 3 * 8 + 1203;
  if (three_half) {
    d.every.order = {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 11};  // 2:1 on the outer zone
    // Tracks 0 to 15 keep the layout in d.every, whose order has 12 sectors. The tracks further in
    // hold fewer, so each gets a spec of its own.
    for (int t = 16; t < 80; ++t) {
      for (int s = 0; s < sides; ++s) {
        tm::TrackSpec spec = d.every;
        spec.order.clear();
        // A zone is 16 tracks and each zone has one sector less than the one before: track 16
        // gives 12 - 1 = 11, track 79 gives 12 - 4 = 8.
        const int n = 12 - t / 16;
        for (int k = n - 1; k >= 0; --k) spec.order.push_back(k);  // backwards
        // Adding the track number moves the start on by one bit a track, so eight tracks in a row
        // go through all eight bit positions within a byte.
        spec.rotate_bits = 50 * 10 + 10 * 8 + 6 * 10 + 4 * 8 + 3001 + static_cast<uint32_t>(t);
        // The key is track * 2 + side, also on 5.25" disks, where the side is 0. An entry here
        // replaces d.every for that track as a whole and is not merged with it.
        d.tracks[t * 2 + s] = spec;
      }
    }
    // There are 12 tag bytes to a sector and 800 sectors to a side: 16 * (12 + 11 + 10 + 9 + 8) =
    // 800.
    d.tags = test::pattern_bytes(static_cast<size_t>(sides) * 800 * 12, 3);
  }
  return d;
}
// Nibble files store whole bytes and have no room for the extra bits of longer sync, hence 8 bits.
// For the same reason the rotation has to be a multiple of 8, as in the 8 * 3000 of the NB2 case.
tm::DiskSpec nibble_disk(uint32_t rotate = 0) {
  tm::DiskSpec d;
  d.every.sync_bits = 8;
  d.every.rotate_bits = rotate;
  return d;
}

// One medium the tests run on. The file is built by make inside each test, from blocks the test
// chooses, so the test knows what must be read back.
struct MediumCase {
  // This becomes part of the googletest name, so it has to be unique and made of letters, digits
  // and underscores.
  std::string name;
  Format format;
  size_t blocks;
  std::function<Bytes(const Bytes&)> make;
  // Left empty, the description is not checked.
  std::string description;
};

// The lambdas capture their specs by value, because they are called long after this function has
// returned.
std::vector<MediumCase> sound_media() {
  tm::WozSpec v1;
  v1.version = 1;
  // With neither a file CRC nor metadata, this spec checks that a WOZ file opens and takes changes
  // without them.
  tm::WozSpec no_crc;
  no_crc.crc = false;
  no_crc.meta.clear();
  tm::WozSpec flux;
  flux.version = 3;
  // Even tracks from 0 to 34 make 18, the number the description of this medium has to give.
  for (int t = 0; t < 35; t += 2) flux.flux_tracks.insert(t);
  return {
      {"Woz2", Format::kWoz, 280, [](const Bytes& b) { return tm::woz_file(b, small_disk(), {}); },
       "WOZ 2, 5.25\" disk, 35 tracks"},
      {"Woz2SkewedWithExtraSync", Format::kWoz, 280,
       [](const Bytes& b) { return tm::woz_file(b, skewed_disk(), {}); }, ""},
      {"Woz2Wrapped", Format::kWoz, 280,
       [no_crc](const Bytes& b) { return tm::woz_file(b, wrapped_disk(), no_crc); }, ""},
      {"Woz1Wrapped", Format::kWoz, 280,
       [v1](const Bytes& b) { return tm::woz_file(b, wrapped_disk(), v1); },
       "WOZ 1, 5.25\" disk, 35 tracks"},
      {"Woz2ThreeHalfTags", Format::kWoz, 1600,
       [](const Bytes& b) { return tm::woz_file(b, wrapped_disk(true, 2), {}); },
       "WOZ 2, 3.5\" disk, 2 sides"},
      {"Woz2ThreeHalfOneSide", Format::kWoz, 800,
       [](const Bytes& b) { return tm::woz_file(b, wrapped_disk(true, 1), {}); },
       "WOZ 2, 3.5\" disk, 1 side"},
      {"Woz21Flux", Format::kWoz, 280,
       [flux](const Bytes& b) { return tm::woz_file(b, small_disk(), flux); },
       "WOZ 2.1, 5.25\" disk, 35 tracks, 18 flux tracks"},
      {"Nib", Format::kNib, 280,
       [](const Bytes& b) { return tm::nibble_file(b, nibble_disk(), 6656); },
       "NIB, 5.25\" disk, 35 tracks"},
      {"Nb2Rotated", Format::kNb2, 280,
       [](const Bytes& b) { return tm::nibble_file(b, nibble_disk(8 * 3000), 6384); },
       "NB2, 5.25\" disk, 35 tracks"},
      {"DiskCopy800Tags", Format::kDiskCopy, 1600,
       [](const Bytes& b) {
         tm::DiskCopySpec spec;
         // The tags are 12 bytes for each of the 1600 blocks, kept apart from the block data that
         // make receives.
         spec.tag_bytes = test::pattern_bytes(1600 * 12, 9);
         return tm::disk_copy_file(b, spec);
       },
       "DiskCopy 4.2, 800 KB GCR disk"},
      {"DiskCopy400", Format::kDiskCopy, 800,
       [](const Bytes& b) {
         // The first number goes with the kind of disk in the description: 0 here for 400 KB, 2
         // for 720 KB and 3 for 1440 KB below.
         return tm::disk_copy_file(b, {0, false, {}, false, "Four"});
       },
       "DiskCopy 4.2, 400 KB GCR disk"},
      {"DiskCopy720", Format::kDiskCopy, 1440,
       [](const Bytes& b) {
         return tm::disk_copy_file(b, {2, false, {}, false, "MFM"});
       },
       "DiskCopy 4.2, 720 KB MFM disk"},
      {"DiskCopy1440", Format::kDiskCopy, 2880,
       [](const Bytes& b) {
         return tm::disk_copy_file(b, {3, false, {}, false, "MFM"});
       },
       "DiskCopy 4.2, 1440 KB MFM disk"},
  };
}

class SoundMedia : public testing::TestWithParam<MediumCase> {};

TEST_P(SoundMedia, EverySectorReadsBackAsItsBlock) {
  const MediumCase& c = GetParam();
  const Bytes blocks = blocks_of(c.blocks);
  const Bytes file = c.make(blocks);
  const Medium m = open_or_fail(file, c.format);
  // A wrong count has to stop the test here, since the loop below asks for blocks up to c.blocks.
  ASSERT_EQ(m.block_count(), c.blocks);
  for (uint64_t b = 0; b < c.blocks; ++b) ASSERT_FALSE(m.unreadable(b)) << "block " << b;
  EXPECT_TRUE(all_blocks(m) == blocks);
  EXPECT_TRUE(m.warnings().empty());
  if (!c.description.empty()) {
    EXPECT_EQ(m.description(), c.description);
  }
  // What the signature says, where there is one.
  const auto signature = media::format_of_signature(file);
  // NIB and NB2 files carry no signature, so for them the result must be empty and the format has
  // to come from elsewhere, such as the file's extension.
  if (c.format == Format::kWoz || c.format == Format::kDiskCopy) {
    EXPECT_EQ(signature, c.format);
  } else {
    EXPECT_FALSE(signature);
  }
}

// Writes change the data fields of the changed sectors and the checksums, and nothing else; the
// test-side decoder reads the new blocks and finds the checksums right.
TEST_P(SoundMedia, WritesOnlyTheDataFieldsOfChangedSectors) {
  const MediumCase& c = GetParam();
  const Bytes blocks = blocks_of(c.blocks);
  const Bytes file = c.make(blocks);
  const Medium m = open_or_fail(file, c.format);
  // A medium with flux tracks takes no changes at all, so even an empty list is refused with that
  // reason. The rest of the test needs a medium that can be written, hence the return.
  if (m.change_refusal().why == media::Refusal::kFluxTrack) {
    EXPECT_EQ(m.write_blocks({}).refusal.why, media::Refusal::kFluxTrack);
    return;
  }
  ASSERT_EQ(m.change_refusal().why, media::Refusal::kNone);
  // A 5.25" track holds 8 blocks, so 7 and 8 lie on either side of the border between tracks 0 and
  // 1. With 280 blocks the last two entries are 140 and 279. The set keeps the numbers ascending
  // and free of duplicates.
  std::set<uint64_t> changed = {0, 2, 7, 8, 9, c.blocks / 2, c.blocks - 1};
  Bytes expected = blocks;
  // This holds the new bytes until the end of the test, where the same changes are written a
  // second time.
  std::vector<Bytes> contents;
  std::vector<media::BlockChange> changes;
  // The seed differs for each changed block, so contents that end up in the wrong block show. The
  // cast wraps: block 279 gives 379 - 256 = 123.
  for (uint64_t b : changed)
    contents.push_back(test::pattern_bytes(512, static_cast<uint8_t>(b + 100)));
  size_t k = 0;
  for (uint64_t b : changed) {
    std::copy(contents[k].begin(), contents[k].end(),
              expected.begin() + static_cast<std::ptrdiff_t>(b * 512));
    changes.push_back({b, contents[k++]});
  }
  const media::Written written = m.write_blocks(changes);
  EXPECT_EQ(written.refusal.why, media::Refusal::kNone);
  const auto& ranges = written.ranges;
  ASSERT_FALSE(ranges.empty());
  // Writes go over the file in place and may not lengthen it; applied() relies on this too.
  for (const auto& r : ranges) EXPECT_LE(r.offset + r.bytes.size(), file.size());
  const Bytes after = applied(file, ranges);
  const tm::Decoded d = tm::decode(after, test_kind(c.format));
  EXPECT_TRUE(d.checksums_ok);
  EXPECT_TRUE(d.bad_blocks.empty());
  EXPECT_TRUE(d.data == expected);
  // Right data alone would not show a sync run or address field that had been rewritten, so the
  // bits outside the changed sectors are compared as well.
  EXPECT_EQ(tm::bits_changed_outside(file, after, test_kind(c.format), changed), 0u);
  // The tags of 3.5" sectors stay.
  const tm::Decoded before = tm::decode(file, test_kind(c.format));
  for (const auto& [key, sector] : before.sectors) {
    // A sector of 524 bytes is 12 tag bytes followed by 512 of data; 5.25" sectors have no tags
    // and are passed over.
    if (sector.data.size() == 524) {
      EXPECT_TRUE(std::equal(sector.data.begin(), sector.data.begin() + 12,
                             d.sectors.at(key).data.begin()));
    }
  }
  // So far only the test-side decoder has read the result; here the product has to read back what
  // it wrote.
  EXPECT_TRUE(all_blocks(open_or_fail(after, c.format)) == expected);
  // Writing the blocks as they are changes nothing.
  EXPECT_TRUE(applied(after, open_or_fail(after, c.format).write_blocks(changes).ranges) == after);
}

// The ranges go in the order of the changes, a block changed twice written twice: written up to
// any change, the file holds the blocks as they were at that step (the write-back's order,
// which keeps a volume sound wherever it is cut off, holds on a medium too).
TEST_P(SoundMedia, RangesFollowTheOrderOfTheChanges) {
  const MediumCase& c = GetParam();
  // Three media stand for the rest: a bit stream, a nibble file and a file with a checksum over
  // its data. The other parameters return at once and count as passed.
  if (c.name != "Woz2Wrapped" && c.name != "Nib" && c.name != "DiskCopy800Tags") return;
  const Bytes blocks = blocks_of(c.blocks);
  const Bytes file = c.make(blocks);
  const Medium m = open_or_fail(file, c.format);
  const Bytes first = test::pattern_bytes(512, 1), second = test::pattern_bytes(512, 2),
              last = test::pattern_bytes(512, 3);
  // Block 9 is changed before and after block 20, so a writer that sorted the changes or merged
  // the two for block 9 would fail midway.
  const std::vector<media::BlockChange> changes = {{9, first}, {20, second}, {9, last}};
  const media::Written written = m.write_blocks(changes);
  ASSERT_EQ(written.refusal.why, media::Refusal::kNone);
  // Up to the last range of block 20: block 9 holds its first bytes.
  size_t cut = 0;
  for (size_t i = 0; i < written.ranges.size(); ++i) {
    // The block of a range is optional. One without a block compares unequal to 20 and does not
    // move the cut, which ends one past the last range of block 20.
    if (written.ranges[i].block == 20u) cut = i + 1;
  }
  const std::vector<media::ByteRange> part(
      written.ranges.begin(), written.ranges.begin() + static_cast<std::ptrdiff_t>(cut));
  // The cut comes before the checksum range, so the DiskCopy file still has its old checksum here.
  // It has to open all the same, or a write broken off at this point would cost the whole medium.
  const Medium midway = open_or_fail(applied(file, part), c.format);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), midway.block(9).begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), midway.block(20).begin()));
  const Medium done = open_or_fail(applied(file, written.ranges), c.format);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), done.block(9).begin()));
  // A checksum of the file, where it has one, comes last.
  for (size_t i = 0; i + 1 < written.ranges.size(); ++i) EXPECT_TRUE(written.ranges[i].block);
}

INSTANTIATE_TEST_SUITE_P(Media, SoundMedia, testing::ValuesIn(sound_media()),
                         [](const auto& info) { return info.param.name; });

// A sector whose checksum fails and one that is not there at all make their blocks unreadable,
// named by their place; the other blocks read, and the medium refuses changes.
TEST(DamagedMedia, UnreadableSectorsNameTheirPlace) {
  // The bad blocks are listed in ascending order, because the refusal is expected to name the
  // place of the first one.
  struct Case {
    std::string name;
    Format format;
    std::function<Bytes(const Bytes&)> make;
    uint64_t blocks;
    std::vector<std::pair<uint64_t, media::Unreadable>> bad;
  };
  const auto damaged_small = [] {
    // Both damaged tracks start as copies of d.every, so they keep its rotation and differ from
    // the other tracks only in their fault.
    tm::DiskSpec d = wrapped_disk();
    tm::TrackSpec t3 = d.every;
    t3.bad_data = {5};
    tm::TrackSpec t10 = d.every;
    t10.missing = {2};
    d.tracks[3 * 2] = t3;
    d.tracks[10 * 2] = t10;
    return d;
  };
  const auto damaged_large = [] {
    tm::DiskSpec d = wrapped_disk(true, 2);
    // This needs the entry wrapped_disk() made for track 20, side 1, as at() throws where there is
    // none. Changing d.every instead would not reach this track.
    tm::TrackSpec t = d.tracks.at(20 * 2 + 1);
    t.bad_data = {4};
    d.tracks[20 * 2 + 1] = t;
    return d;
  };
  using media::SectorFault;
  const std::vector<Case> cases = {
      // Physical sector 5 is the first half of block 5 of its track; 2 the second half of block 0.
      {"Woz",
       Format::kWoz,
       [&](const Bytes& b) { return tm::woz_file(b, damaged_small(), {}); },
       280,
       {{29, {{3, 0, 5}, SectorFault::kBadChecksum}}, {80, {{10, 0, 2}, SectorFault::kMissing}}}},
      {"Nib",
       Format::kNib,
       [&](const Bytes& b) {
         tm::DiskSpec d = damaged_small();
         d.every.rotate_bits = 0;
         // The damaged tracks hold their own copies of the layout, so setting d.every alone would
         // leave them with bits that do not fit into whole bytes.
         for (auto& [key, t] : d.tracks) t.sync_bits = 8, t.rotate_bits = 0;
         d.every.sync_bits = 8;
         return tm::nibble_file(b, d, 6656);
       },
       280,
       {{29, {{3, 0, 5}, SectorFault::kBadChecksum}}, {80, {{10, 0, 2}, SectorFault::kMissing}}}},
      // Track 20 side 1 starts at block 2 × (16 × 12 + 4 × 11) + 11.
      {"ThreeHalf",
       Format::kWoz,
       [&](const Bytes& b) { return tm::woz_file(b, damaged_large(), {}); },
       1600,
       {{483 + 4, {{20, 1, 4}, SectorFault::kBadChecksum}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes blocks = blocks_of(c.blocks);
    const Medium m = open_or_fail(c.make(blocks), c.format);
    // Counting all unreadable blocks shows damage that spreads; looking only at the expected ones
    // would miss it.
    size_t unreadable = 0;
    for (uint64_t b = 0; b < m.block_count(); ++b) {
      if (m.unreadable(b)) {
        ++unreadable;
        continue;
      }
      ASSERT_TRUE(std::equal(m.block(b).begin(), m.block(b).end(),
                             blocks.begin() + static_cast<std::ptrdiff_t>(b * 512)));
    }
    EXPECT_EQ(unreadable, c.bad.size());
    for (const auto& [block, expected] : c.bad) {
      const auto u = m.unreadable(block);
      ASSERT_TRUE(u) << block;
      EXPECT_EQ(u->place, expected.place);
      EXPECT_EQ(u->fault, expected.fault);
      // The sound half of a 5.25" block still reads.
      if (m.block_count() == 280) {
        // Half is the sound half of the block. Sector 5 gives 5 / 2 = 2, which is even, so the
        // first half is damaged and half is 1. Sector 2 gives 1, which is odd, so the second half
        // is missing and half is 0.
        const int half = expected.place.sector / 2 % 2 == 0 ? 1 : 0;
        EXPECT_TRUE(std::equal(
            m.block(block).begin() + half * 256, m.block(block).begin() + half * 256 + 256,
            blocks.begin() +
                static_cast<std::ptrdiff_t>(block * 512 + static_cast<uint64_t>(half) * 256)));
      }
    }
    EXPECT_EQ(m.change_refusal().why, media::Refusal::kUnreadable);
    EXPECT_EQ(m.change_refusal().place, c.bad.front().second.place);
    const Bytes block(512, 1);
    // Block 0 itself is sound, yet the change is refused: one unreadable sector anywhere closes
    // the whole medium to changes.
    const media::BlockChange change{0, block};
    const media::Written written = m.write_blocks({&change, 1});
    EXPECT_TRUE(written.ranges.empty());
    EXPECT_EQ(written.refusal.why, media::Refusal::kUnreadable);
  }
}

TEST(DamagedMedia, ChangesAreRefusedWithTheirReason) {
  const Bytes blocks = blocks_of(280);
  tm::WozSpec protect;
  protect.write_protected = true;
  tm::WozSpec flux;
  flux.version = 3;
  flux.flux_tracks = {4};
  tm::DiskSpec foreign = small_disk();
  foreign.tracks[7 * 2] = foreign.every;
  // The refusal expected below gives sector 0 of track 7 as its place: it is the track that is
  // named, not the sector with the odd address field.
  foreign.tracks[7 * 2].track_written = {{9, 8}};  // sector 9 of track 7 says track 8
  struct Case {
    std::string name;
    Bytes file;
    // A write-protected medium has no place to name, so its place is left at the default; the
    // other two name a track.
    media::ChangeRefusal refusal;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"WriteProtected",
       tm::woz_file(blocks, small_disk(), protect),
       {media::Refusal::kWriteProtected, {}},
       "WOZ 2, 5.25\" disk, 35 tracks, write-protected"},
      {"Flux",
       tm::woz_file(blocks, small_disk(), flux),
       {media::Refusal::kFluxTrack, {4, 0, 0}},
       "WOZ 2.1, 5.25\" disk, 35 tracks, 1 flux tracks"},
      {"ForeignAddressField",
       tm::woz_file(blocks, foreign, {}),
       {media::Refusal::kNonStandardTrack, {7, 0, 0}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Medium m = open_or_fail(c.file, Format::kWoz);
    EXPECT_EQ(m.change_refusal().why, c.refusal.why);
    EXPECT_EQ(m.change_refusal().place, c.refusal.place);
    if (!c.description.empty()) {
      EXPECT_EQ(m.description(), c.description);
    }
    // The change holds the very bytes block 0 has already. It is refused all the same, so the
    // reason does not depend on whether anything would differ.
    const media::BlockChange change{0, std::span<const uint8_t>(blocks).first(512)};
    const media::Written written = m.write_blocks({&change, 1});
    EXPECT_TRUE(written.ranges.empty());
    EXPECT_EQ(written.refusal.why, c.refusal.why);
  }
}

// Files that are not what they are taken for are refused, and damaged structure inside a WOZ
// file gives missing tracks, not reads outside it.
TEST(DamagedMedia, HostileFilesAreRefusedOrReadAsFarAsTheyGo) {
  const Bytes blocks = blocks_of(280);
  Bytes woz = tm::woz_file(blocks, small_disk(), {});
  Bytes cut = woz;
  // At 5000 bytes the file ends inside the track data, so a chunk claims more than is left.
  cut.resize(5000);
  Bytes far = woz;
  // The track table starts at byte 256 with 8 bytes an entry, the first two being the starting
  // block with the low byte first. 0x7FFF is block 32767, over 16 million bytes in. The file's CRC
  // is not brought up to date, here or below, and the file is still expected to open.
  far[256 + 3 * 8] = 0xFF;  // track 3 starts far past the end
  far[256 + 3 * 8 + 1] = 0x7F;
  Bytes big = woz;
  // The bit count takes the last four bytes of the entry. Setting its lowest and third bytes makes
  // it at least 0x0100FF = 65791 bits, or 8224 bytes.
  big[256 + 5 * 8 + 4] = 0xFF;  // track 5 has more bits than its blocks
  big[256 + 5 * 8 + 6] = 0x01;
  Bytes no_info = woz;
  // Byte 12 is the first letter of the first chunk's name, right after the 12-byte header, so the
  // INFO chunk is no longer found.
  no_info[12] = 'X';
  Bytes dc = tm::disk_copy_file(blocks_of(1600), {});
  Bytes dc_cut = dc;
  // An 800 KB disk needs 84 + 819200 bytes for header and data alone, so this file falls short of
  // what its header promises.
  dc_cut.resize(800000);
  struct Case {
    std::string name;
    Bytes file;
    Format format;
    media::OpenError error;
    // The track that must come out missing, or -1 where the file is not to open at all.
    int missing_track;
  };
  const std::vector<Case> cases = {
      {"Empty", {}, Format::kWoz, media::OpenError::kNoSignature, -1},
      {"NoInfo", no_info, Format::kWoz, media::OpenError::kDamagedChunks, -1},
      {"Cut", cut, Format::kWoz, media::OpenError::kDamagedChunks, -1},
      {"TrackPastTheEnd", far, Format::kWoz, media::OpenError::kNone, 3},
      {"TrackLongerThanItsBlocks", big, Format::kWoz, media::OpenError::kNone, 5},
      {"NibOfOtherSize", Bytes(6656 * 34, 0xFF), Format::kNib, media::OpenError::kWrongSize, -1},
      {"DiskCopyCut", dc_cut, Format::kDiskCopy, media::OpenError::kNotDiskCopy, -1},
      {"DiskCopyOfNothing", Bytes(84, 0), Format::kDiskCopy, media::OpenError::kNotDiskCopy, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = media::open_medium(c.file, c.format);
    EXPECT_EQ(opened.error, c.error);
    if (c.error != media::OpenError::kNone) {
      EXPECT_FALSE(opened.medium);
      continue;
    }
    ASSERT_TRUE(opened.medium);
    // A 5.25" track holds 8 blocks, so track 3 begins at block 24 and track 5 at block 40.
    const auto u = opened.medium->unreadable(static_cast<uint64_t>(c.missing_track) * 8);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->place.track, c.missing_track);
    EXPECT_EQ(u->fault, media::SectorFault::kMissing);
  }
}

// New media: the test-side decoder reads them as the blocks they were made of.
TEST(NewMedia, HoldTheirBlocksWithChecksumsRight) {
  struct Case {
    Format format;
    size_t blocks;
    std::string description;
  };
  const media::NewMedium about{"prodisk test", "Name"};
  for (const Case& c :
       std::vector<Case>{{Format::kWoz, 280, "WOZ 2, 5.25\" disk, 35 tracks"},
                         {Format::kWoz, 1600, "WOZ 2, 3.5\" disk, 2 sides"},
                         {Format::kNib, 280, "NIB, 5.25\" disk, 35 tracks"},
                         {Format::kDiskCopy, 1600, "DiskCopy 4.2, 800 KB GCR disk"}}) {
    SCOPED_TRACE(c.description);
    const Bytes blocks = blocks_of(c.blocks, 11);
    const auto file = media::create_medium(c.format, blocks, about);
    ASSERT_TRUE(file);
    // The new file goes through the test-side decoder as well as the product's reader, as a
    // mistake shared by the product's writer and reader would otherwise cancel out.
    const tm::Decoded d = tm::decode(*file, test_kind(c.format));
    EXPECT_TRUE(d.checksums_ok);
    EXPECT_TRUE(d.bad_blocks.empty());
    EXPECT_TRUE(d.data == blocks);
    const Medium m = open_or_fail(*file, c.format);
    EXPECT_EQ(m.description(), c.description);
    EXPECT_EQ(m.change_refusal().why, media::Refusal::kNone);
    EXPECT_TRUE(all_blocks(m) == blocks);
    if (c.format == Format::kWoz) {
      const std::string text(file->begin(), file->end());
      EXPECT_NE(text.find("META"), std::string::npos);
      EXPECT_NE(text.find("creator\tprodisk test\n"), std::string::npos);
      // The creator field of the INFO chunk is at byte 25: 12 bytes of file header, 8 of chunk
      // header and 5 into the chunk.
      EXPECT_EQ(text.substr(25, 12), "prodisk test");
    }
    if (c.format == Format::kNib) {
      // 35 tracks of 6656 bytes each.
      EXPECT_EQ(file->size(), 232960u);
    }
    if (c.format == Format::kDiskCopy) {
      // 84 bytes of header, 1600 * 512 = 819200 of data and 1600 * 12 = 19200 of tags.
      EXPECT_EQ(file->size(), 838484u);
    }
  }
  // These pairs cannot be made: three have a size the format is not created in, and NB2 is refused
  // even with the 280 blocks it can be read with. can_create() and create_medium() have to agree
  // on each.
  for (const auto& [format, blocks] :
       std::vector<std::pair<Format, size_t>>{{Format::kWoz, 1440},
                                              {Format::kNib, 1600},
                                              {Format::kDiskCopy, 280},
                                              {Format::kNb2, 280}}) {
    EXPECT_FALSE(media::can_create(format, blocks));
    EXPECT_FALSE(media::create_medium(format, blocks_of(blocks), about));
  }
}

TEST(NewMedia, ExtensionsName) {
  // Case does not matter, but the whole extension has to match: .woz2 is not taken for .woz.
  EXPECT_EQ(media::format_of_extension(".WOZ"), Format::kWoz);
  EXPECT_EQ(media::format_of_extension(".nib"), Format::kNib);
  EXPECT_EQ(media::format_of_extension(".Nb2"), Format::kNb2);
  for (const char* e : {".dc", ".DC42", ".image"})
    EXPECT_EQ(media::format_of_extension(e), Format::kDiskCopy);
  for (const char* e : {".po", ".dsk", ".woz2", ""}) EXPECT_FALSE(media::format_of_extension(e));
}

// ---- the shared real media

const std::string kMedia = (test::shared_images_folder() / "media").string() + "/";

// The file name is relative to kMedia, and its listing is found by adding ".listing.txt". The
// warnings must match exactly, so an empty list means that none may appear.
struct RealMedium {
  std::string file;
  Format format;
  std::string description;
  media::Refusal refusal;
  std::vector<std::string> warnings;
};

class RealMedia : public testing::TestWithParam<RealMedium> {};

// Each medium decodes whole to the volume its listing names.
TEST_P(RealMedia, DecodeToTheVolumeOfTheirListing) {
  const RealMedium& c = GetParam();
  const auto file = tm::read_medium(kMedia + c.file);
  // The shared media may be absent from a machine, so a file that is not there skips the test and
  // does not fail it.
  if (!file) GTEST_SKIP() << "no " << kMedia + c.file;
  const test::Listing listing = test::read_listing(kMedia + c.file + ".listing.txt");
  const Medium m = open_or_fail(*file, c.format);
  EXPECT_EQ(m.description(), c.description);
  EXPECT_EQ(m.change_refusal().why, c.refusal);
  EXPECT_EQ(m.warnings(), c.warnings);
  ASSERT_EQ(m.block_count(), static_cast<uint64_t>(listing.total_blocks));
  for (uint64_t b = 0; b < m.block_count(); ++b) ASSERT_FALSE(m.unreadable(b)) << b;
  // Block 2 is the key block of a ProDOS volume directory. The low four bits of byte 4 hold the
  // length of the volume name, which starts at byte 5.
  const auto key = m.block(2);
  std::string name(reinterpret_cast<const char*>(key.data() + 5), key[4] & 0x0F);
  std::string listed = listing.volume;
  // The name on disk is in capitals while the listing may use small letters. The cast matters
  // because toupper is undefined for negative values of char.
  for (char& ch : listed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(name, listed);
  // The test-side decoder agrees block for block.
  const tm::Decoded d = tm::decode(*file, test_kind(c.format));
  EXPECT_TRUE(d.bad_blocks.empty());
  EXPECT_TRUE(d.data == all_blocks(m));
}

// The flux capture is also write-protected, and that is the reason expected for it, so protection
// comes before flux. The system disk has a wrong stored checksum, which earns a warning but does
// not stop changes.
INSTANTIATE_TEST_SUITE_P(
    Shared, RealMedia,
    testing::Values(RealMedium{"a2kit-prodos-bigfiles.woz",
                               Format::kWoz,
                               "WOZ 2, 5.25\" disk, 35 tracks",
                               media::Refusal::kNone,
                               {}},
                    RealMedium{"derived-a2kit-prodos-bigfiles.nib",
                               Format::kNib,
                               "NIB, 5.25\" disk, 35 tracks",
                               media::Refusal::kNone,
                               {}},
                    RealMedium{"cp2-prodos-flux.woz.gz",
                               Format::kWoz,
                               "WOZ 2.1, 5.25\" disk, 35 tracks, 18 flux tracks, write-protected",
                               media::Refusal::kWriteProtected,
                               {}},
                    RealMedium{"cp2-iigs-system-35.woz.gz",
                               Format::kWoz,
                               "WOZ 2, 3.5\" disk, 2 sides, write-protected",
                               media::Refusal::kWriteProtected,
                               {}},
                    RealMedium{"hughbe-AppleWriterIII-Master.woz",
                               Format::kWoz,
                               "WOZ 1, 5.25\" disk, 35 tracks, write-protected",
                               media::Refusal::kWriteProtected,
                               {}},
                    RealMedium{"hughbe-gsos-Fonts.image.gz",
                               Format::kDiskCopy,
                               "DiskCopy 4.2, 800 KB GCR disk",
                               media::Refusal::kNone,
                               {}},
                    RealMedium{"hughbe-gsos-SystemDisk.image.gz",
                               Format::kDiskCopy,
                               "DiskCopy 4.2, 800 KB GCR disk",
                               media::Refusal::kNone,
                               {"data checksum $CC086D50 stored, $200CEAF2 computed"}}),
    [](const auto& info) {
      std::string name;
      for (char ch : info.param.file) {
        // Test names may not hold dots or dashes, so only letters and digits are kept:
        // "cp2-prodos-flux.woz.gz" becomes "cp2prodosfluxwozgz". Two files that differ only in
        // punctuation would clash.
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      }
      return name;
    });

// The WOZ capture equals its .dsk twin but for the times of the volume directory's key block.
TEST(RealMediaTwins, WozEqualsItsDskButForCreationTimes) {
  const auto woz = tm::read_medium(kMedia + "a2kit-prodos-bigfiles.woz");
  const auto dsk = tm::read_medium(kMedia + "a2kit-prodos-bigfiles.dsk");
  const auto nib = tm::read_medium(kMedia + "derived-a2kit-prodos-bigfiles.nib");
  if (!woz || !dsk || !nib) GTEST_SKIP() << "no shared media";
  const Bytes from_woz = all_blocks(open_or_fail(*woz, Format::kWoz));
  // The .dsk file holds its sectors in another order, so it is brought into block order before the
  // two are compared byte by byte.
  const Bytes from_dsk = test::prodos_ordered(*dsk);
  EXPECT_TRUE(from_woz == all_blocks(open_or_fail(*nib, Format::kNib)));
  ASSERT_EQ(from_woz.size(), from_dsk.size());
  std::set<size_t> times = {28, 29, 30, 31};  // the header's creation date and time
  // Entries are 39 bytes long, and the first slot, at byte 4, is the header, so files start at 43.
  // The last entry starts at 472 and ends at 511. In each, bytes 24 to 27 hold the creation time
  // and 33 to 36 the last change.
  for (size_t entry = 43; entry + 39 <= 512; entry += 39) {
    for (size_t k = 0; k < 4; ++k) times.insert(entry + 24 + k), times.insert(entry + 33 + k);
  }
  for (size_t at = 0; at < from_woz.size(); ++at) {
    // Only block 2 may differ at these offsets; the same offsets in other blocks are compared like
    // the rest.
    if (at / 512 == 2 && times.count(at % 512)) continue;
    ASSERT_EQ(from_woz[at], from_dsk[at]) << "block " << at / 512 << " byte " << at % 512;
  }
}

// Writes into real captures keep every bit outside the changed data fields.
TEST(RealMediaTwins, WritesIntoRealCapturesKeepEveryOtherBit) {
  for (const auto& [name, format] : std::vector<std::pair<std::string, Format>>{
           {"a2kit-prodos-bigfiles.woz", Format::kWoz},
           {"derived-a2kit-prodos-bigfiles.nib", Format::kNib}}) {
    SCOPED_TRACE(name);
    const auto file = tm::read_medium(kMedia + name);
    if (!file) GTEST_SKIP() << "no " << name;
    const Medium m = open_or_fail(*file, format);
    Bytes expected = all_blocks(m);
    // Three blocks of new bytes, one for each number in changed. A fourth number would need more
    // here, as subspan() may not reach past the end.
    const Bytes contents = test::pattern_bytes(3 * 512, 42);
    std::vector<media::BlockChange> changes;
    const std::set<uint64_t> changed = {6, 100, 279};
    size_t k = 0;
    for (uint64_t b : changed) {
      // The pieces are handed out in the set's ascending order: block 6 gets bytes 0 to 511, block
      // 100 the next 512 and block 279 the last.
      const auto piece = std::span<const uint8_t>(contents).subspan(512 * k++, 512);
      changes.push_back({b, piece});
      std::copy(piece.begin(), piece.end(),
                expected.begin() + static_cast<std::ptrdiff_t>(b * 512));
    }
    const Bytes after = applied(*file, m.write_blocks(changes).ranges);
    const tm::Decoded d = tm::decode(after, test_kind(format));
    EXPECT_TRUE(d.checksums_ok);
    EXPECT_TRUE(d.data == expected);
    EXPECT_EQ(tm::bits_changed_outside(*file, after, test_kind(format), changed), 0u);
  }
}

}  // namespace
}  // namespace prodisk
