// Archives laid out by the test-side writer: every way real writers store a disk is read block
// for block, hostile archives are refused with an error that names the record and the fault, a
// rewrite changes the disk and nothing else, and a new archive reads back on the test side.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "container/archives/nufx.h"
#include "container/archives/nufx_writer.h"

namespace prodisk::archives {
namespace {

using nufx_test::ArchiveSpec;
using nufx_test::Bytes;
using nufx_test::RecordSpec;
using nufx_test::ThreadSpec;

// Built once and shared by reference, since nearly every test compares against it. It has 280
// blocks, 143360 bytes; tests that need other content work on a copy.
const Bytes& volume140() {
  static const Bytes v = nufx_test::mixed_volume(280, 7);
  return v;
}

ArchiveSpec one_disk(uint16_t format, uint16_t version = 3) {
  ArchiveSpec a;
  a.records = {nufx_test::disk_record(volume140(), format, "DISK", version)};
  return a;
}

// Finds the disk image by thread class 2, kind 1, so callers don't depend on where it stands in
// the record. The reference points into r.threads and must not be kept across adding or removing
// threads. A record without a disk throws, which gtest reports as a failure.
ThreadSpec& disk_of(RecordSpec& r) {
  for (ThreadSpec& t : r.threads) {
    if (t.klass == 2 && t.kind == 1) return t;
  }
  throw std::runtime_error("no disk thread");
}

// One variation of a single-disk archive: format and version go into one_disk, then change edits
// the result. Both have defaults and stand last, so most rows give only a name and an edit.
struct Shape {
  const char* name;
  std::function<void(ArchiveSpec&)> change;
  uint16_t format = 3;
  uint16_t version = 3;
};

// The ways writers store one disk, each read block for block.
const std::vector<Shape>& shapes() {
  // The read test and the rewrite test both walk this list, so a new row must hold for both:
  // volume140 as its disk, DISK as its name and exactly one disk record.
  static const std::vector<Shape> list = {
      {"LZW/2, version 3", [](ArchiveSpec&) {}},
      {"LZW/1, version 1 (8-bit ShrinkIt)", [](ArchiveSpec&) {}, 2, 1},
      {"uncompressed, version 3", [](ArchiveSpec&) {}, 0},
      {"uncompressed, version 1, no CRC at all", [](ArchiveSpec&) {}, 0, 1},
      {"LZW/2, version 2", [](ArchiveSpec&) {}, 3, 2},
      {"thread length 0", [](ArchiveSpec& a) { disk_of(a.records[0]).length = 0; }},
      {"thread length of another size",
       [](ArchiveSpec& a) { disk_of(a.records[0]).length = 518144; }},
      {"block size written as a storage type",
       [](ArchiveSpec& a) { a.records[0].storage_type = 2; }},
      {"256-byte blocks of a DOS 3.3 disk",
       [](ArchiveSpec& a) {
         // The disk must still come out as 280 blocks of 512 bytes, although the record states
         // another block size.
         a.records[0].storage_type = 256;
         a.records[0].file_system = 2;
       }},
      {"Binary II wrapper", [](ArchiveSpec& a) { a.binary_ii = true; }},
      {"version 0 record, name in the header",
       [](ArchiveSpec& a) {
         RecordSpec& r = a.records[0];
         r.attrib_count = 0x40;
         r.old_name = {'D', 'I', 'S', 'K'};
         // The name now stands in the record header, so the thread that carried it is removed.
         r.threads.erase(r.threads.begin());
       },
       3, 0},
      {"master version 0 and 1", [](ArchiveSpec& a) { a.master_version = 0; }},
      {"trailing byte after the last chunk",
       [](ArchiveSpec& a) {
         disk_of(a.records[0]).data =
             nufx_test::lzw_compress(volume140(), {.kind = 2, .trailing_byte = true});
       }},
      {"escape byte $90, runs only",
       [](ArchiveSpec& a) {
         disk_of(a.records[0]).data =
             nufx_test::lzw_compress(volume140(), {.kind = 2, .lzw = false, .escape = 0x90});
       }},
      {"files before and after, comment after the disk",
       [](ArchiveSpec& a) {
         // The swap must come first: records[0] is the disk record only until README is inserted
         // in front of it.
         std::swap(a.records[0].threads[1], a.records[0].threads[2]);
         a.records.insert(a.records.begin(), nufx_test::file_record("README", Bytes(300, 'r')));
         a.records.push_back(nufx_test::file_record("NOTES", Bytes(70, 'n')));
       }},
      {"bytes after the archive", [](ArchiveSpec& a) { a.after = Bytes(300, 0x55); }},
  };
  return list;
}

// Compares the content and also the description, which reports the format and version as stored in
// the archive and not in a normalised form.
TEST(ArchiveRead, EveryShapeOfDiskRecordReadsBlockForBlock) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    ArchiveSpec spec = one_disk(s.format, s.version);
    s.change(spec);
    Result<DiskArchive> read = read_disk_archive(nufx_test::build(spec));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().volume, volume140());
    const Description& d = read.value().description;
    EXPECT_EQ(d.blocks, 280u);
    EXPECT_EQ(d.format, s.format);
    EXPECT_EQ(d.record_version, s.version);
    EXPECT_EQ(d.disk_name, "DISK");
    EXPECT_EQ(d.binary_ii, spec.binary_ii);
    // Counts all records, the plain files around the disk included.
    EXPECT_EQ(d.records, spec.records.size());
  }
}

TEST(ArchiveRead, HostileArchivesAreRefusedNamingTheFault) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* error;
  };
  // Edits the specification before the archive is laid out, so the writer builds its headers
  // around the fault. Both arguments are captured by value because the returned function runs long
  // after this call has ended.
  auto built = [](std::function<void(ArchiveSpec&)> change, uint16_t format = 3) {
    return [change, format] {
      ArchiveSpec a = one_disk(format);
      change(a);
      return nufx_test::build(a);
    };
  };
  // Edits the finished bytes instead, so no checksum is brought up to date afterwards. The first
  // record starts at byte 48, right after the master header, hence the 48 + offset in the rows
  // below.
  auto patched = [](std::function<void(Bytes&)> change) {
    return [change] {
      Bytes b = nufx_test::build(one_disk(3));
      change(b);
      return b;
    };
  };
  // The expected texts are fragments looked for within the message, so a row can leave out
  // computed parts such as the CRC values.
  const std::vector<Case> cases = {
      {"files only", built([](ArchiveSpec& a) {
         a.records = {nufx_test::file_record("A", Bytes(10, 1)),
                      nufx_test::file_record("B", Bytes(10, 2))};
       }),
       "the archive holds no disk image, only files (2 records)"},
      {"no records", built([](ArchiveSpec& a) { a.records.clear(); }),
       "the archive holds no disk image: it has no records"},
      {"two disks", built([](ArchiveSpec& a) { a.records.push_back(a.records[0]); }),
       "holds 2 disk images (records 1, 2)"},
      {"deflate", built([](ArchiveSpec& a) { disk_of(a.records[0]).format = 6; }),
       "record 1 (DISK): the disk image is compressed with Deflate, which is not read"},
      {"bzip2", built([](ArchiveSpec& a) { disk_of(a.records[0]).format = 7; }),
       "compressed with bzip2"},
      {"unknown format", built([](ArchiveSpec& a) { disk_of(a.records[0]).format = 9; }),
       "compressed with format $0009"},
      {"master CRC", patched([](Bytes& b) { b[0x0C] ^= 1; }), "the master header's CRC is"},
      {"record CRC", patched([](Bytes& b) { b[48 + 0x12] ^= 1; }),
       "record 1 (DISK): the header's CRC is"},
      {"disk CRC", built([](ArchiveSpec& a) { *disk_of(a.records[0]).crc ^= 1; }),
       "record 1 (DISK): the disk image's CRC is"},
      {"damaged LZW data", built([](ArchiveSpec& a) { disk_of(a.records[0]).data[200] ^= 0x40; }),
       "record 1 (DISK): the disk image"},
      {"no blocks", built([](ArchiveSpec& a) { a.records[0].extra_type = 0; }),
       "record 1 (DISK): the disk image is empty (0 blocks of 512 bytes)"},
      {"not whole blocks", built([](ArchiveSpec& a) { a.records[0].storage_type = 300; }),
       "is not whole 512-byte blocks"},
      {"4 G blocks", built([](ArchiveSpec& a) { a.records[0].extra_type = 0xFFFFFFFF; }),
       "larger than a ProDOS volume"},
      {"65,537 blocks", built([](ArchiveSpec& a) { a.records[0].extra_type = 65537; }),
       "larger than a ProDOS volume"},
      {"uncompressed data short",
       built([](ArchiveSpec& a) { disk_of(a.records[0]).data.resize(1000); }, 0),
       "the disk image's data is 1000 bytes, short of its 143360"},
      {"cut short", patched([](Bytes& b) { b.pop_back(); }), "runs past the end of the archive"},
      {"more records than there are", built([](ArchiveSpec& a) { a.record_count = 2; }),
       "the archive ends before record 2"},
      {"not a record", built([](ArchiveSpec& a) {
         // The header promises a second record and 100 bytes do follow, but they are not a record
         // header. In the row before, nothing follows and the archive simply ends, which gives a
         // different message.
         a.record_count = 2;
         a.after = Bytes(100, 0x4E);
       }),
       "record 2 at byte"},
      {"4 G threads",
       patched([](Bytes& b) { b[48 + 0x0A] = b[48 + 0x0B] = b[48 + 0x0C] = b[48 + 0x0D] = 0xFF; }),
       "record 1: its header (4294967295 threads) runs past the end"},
      {"attribute count", patched([](Bytes& b) { b[48 + 6] = 8; }),
       "its attribute count 8 is out of bounds"},
      {"not an archive", [] { return nufx_test::noise(1000, 1); },
       "not a ShrinkIt archive: no NuFX master header"},
      {"empty", [] { return Bytes{}; }, "not a ShrinkIt archive"},
      {"Binary II of something else",
       [] {
         // Only the marks of a Binary II header are set; what follows its 128 bytes is zero, so no
         // archive is found there.
         Bytes b(300, 0);
         b[0] = 0x0A, b[1] = 0x47, b[2] = 0x4C, b[18] = 2;
         return b;
       },
       "no NuFX master header after its Binary II header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    Result<DiskArchive> read = read_disk_archive(bytes);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    // A rewrite reads the headers as strictly; the old disk's data it replaces unread.
    const std::string name = c.name;
    // These three rows damage only the old disk's data. They are picked out by name, so renaming
    // one in the table without changing it here makes the test expect a refusal that does not
    // come.
    if (name != "disk CRC" && name != "damaged LZW data" && name != "uncompressed data short") {
      EXPECT_FALSE(rewrite_disk_archive(bytes, volume140()));
    }
  }
}

// Takes the volume by value, so the shared one stays as it is. The loop overwrites bytes 1024 to
// 6023, from block 2 into block 11, and the flipped last byte makes sure that the final block
// differs too.
Bytes changed(Bytes v) {
  for (size_t i = 1024; i < 1024 + 5000; ++i) v[i] = uint8_t(i * 13);
  v.back() ^= 0xFF;
  return v;
}

// The result is read twice, by the test-side scanner and by the program's own reader, so a mistake
// shared by the program's writer and reader would still show.
TEST(ArchiveRewrite, ChangesTheDiskAndKeepsEveryOtherRecordAndThread) {
  const Bytes fresh = changed(volume140());
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    ArchiveSpec spec = one_disk(s.format, s.version);
    s.change(spec);
    const Bytes before = nufx_test::build(spec);
    Result<std::vector<uint8_t>> after = rewrite_disk_archive(before, fresh);
    ASSERT_TRUE(after) << after.error();
    const Bytes& out = after.value();
    EXPECT_EQ(nufx_test::read_disk(out), fresh);  // also checks every header CRC
    EXPECT_EQ(nufx_test::all_but_the_disk(out), nufx_test::all_but_the_disk(before));
    const nufx_test::Scanned scanned = nufx_test::scan(out);
    // The length is compared only from master version 1 on. It covers the span from the master
    // header to the end of the last record, without a Binary II header in front or bytes behind.
    if (spec.master_version >= 1) {
      EXPECT_EQ(scanned.master_length,
                scanned.records.back().at + scanned.records.back().size - scanned.start);
    }
    for (const nufx_test::RecordSpan& r : scanned.records) {
      if (!r.disk) continue;
      EXPECT_EQ(r.version, s.version == 2 ? 3 : s.version);  // version 2 becomes 3
      for (const nufx_test::ThreadSpan& t : r.threads) {
        if (t.klass == 2 && t.kind == 1) {
          EXPECT_EQ(t.format, s.format);
        }
      }
    }
    // Guards the iterator arithmetic in the next line, which would step before the start of a
    // shorter result.
    ASSERT_GE(out.size(), spec.after.size());
    EXPECT_TRUE(std::equal(spec.after.begin(), spec.after.end(), out.end() - spec.after.size()));
    if (spec.binary_ii) {
      // Binary II works in units of 128 bytes, so the rewritten file must again fill whole units.
      EXPECT_EQ(out.size() % 128, 0u);
      // The wrapper stores the archive's length in three bytes, lowest first. It must follow the
      // new compressed size, while the bytes after it, up to offset 115, stay as they were.
      EXPECT_EQ(out[20] | (out[21] << 8) | (out[22] << 16), int(scanned.master_length));
      EXPECT_TRUE(std::equal(out.begin() + 23, out.begin() + 116, before.begin() + 23));
    }
    Result<DiskArchive> back = read_disk_archive(out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value().volume, fresh);
  }
}

// The rewrite needs a disk of exactly the old size: 279 * 512 = 142848 against 280 * 512 = 143360.
// It also keeps the old thread's format, so a Deflate disk is refused even though its replacement
// is supplied uncompressed.
TEST(ArchiveRewrite, RefusesADiskOfAnotherSizeAndAFormatItCannotWrite) {
  const Bytes archive = nufx_test::build(one_disk(3));
  Result<std::vector<uint8_t>> r = rewrite_disk_archive(archive, Bytes(512 * 279, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the new disk is 142848 bytes, the one in record 1 (DISK) 143360");
  ArchiveSpec deflate = one_disk(3);
  disk_of(deflate.records[0]).format = 6;
  r = rewrite_disk_archive(nufx_test::build(deflate), volume140());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Deflate"), std::string::npos);
}

TEST(ArchiveCreate, NewArchivesReadBackOnTheTestSide) {
  std::tm when{};
  // The fields follow the tm conventions: 123 counts from 1900, month 3 is April, and weekday 3 is
  // Wednesday. No mktime call fills anything in, so the weekday has to be given.
  when.tm_year = 123, when.tm_mon = 3, when.tm_mday = 19, when.tm_hour = 10, when.tm_min = 22;
  when.tm_sec = 40, when.tm_wday = 3;
  for (size_t blocks : {280u, 1600u}) {
    SCOPED_TRACE(blocks);
    const Bytes volume = nufx_test::mixed_volume(blocks, 11);
    Result<std::vector<uint8_t>> made = create_disk_archive(volume, "Work.Disk", &when);
    ASSERT_TRUE(made) << made.error();
    const Bytes& a = made.value();
    EXPECT_EQ(nufx_test::read_disk(a), volume);
    const nufx_test::Scanned s = nufx_test::scan(a);
    ASSERT_EQ(s.records.size(), 1u);
    // A new archive has no wrapper and nothing after its record, so the master length equals the
    // file size.
    EXPECT_EQ(s.master_length, a.size());
    EXPECT_EQ(s.records[0].version, 3);
    // The stored order is second, minute, hour, year, day, month, a zero byte and weekday. Day and
    // month count from 0, so day 19 becomes hex 12 and April 03, while the weekday counts from 1
    // at Sunday, so Wednesday becomes 04.
    EXPECT_EQ(Bytes(a.begin() + 0x0C, a.begin() + 0x14),
              (Bytes{0x28, 0x16, 0x0A, 0x7B, 0x12, 0x03, 0x00, 0x04}));
    const nufx_test::ThreadSpan& name = s.records[0].threads[0];
    EXPECT_EQ(name.klass, 3);
    // Nine is the length of Work.Disk; the name keeps its case in the archive.
    EXPECT_EQ(std::string(a.begin() + name.at, a.begin() + name.at + 9), "Work.Disk");
    EXPECT_EQ(s.records[0].threads[1].format, 3);
    // Written again with the same disk, it comes out the same.
    Result<std::vector<uint8_t>> again = rewrite_disk_archive(a, volume);
    ASSERT_TRUE(again) << again.error();
    // Equality byte for byte means that the compressor gives the same output for the same disk and
    // that a rewrite leaves the stored times alone.
    EXPECT_EQ(again.value(), a);
  }
  // Refused sizes are nothing at all, a size that is not whole 512-byte blocks, and one block
  // above the limit.
  for (size_t size : {size_t{0}, size_t{1000}, kMaxDiskBytes + 512}) {
    EXPECT_FALSE(create_disk_archive(Bytes(size, 0), "X", nullptr)) << size;
  }
}

}  // namespace
}  // namespace prodisk::archives
