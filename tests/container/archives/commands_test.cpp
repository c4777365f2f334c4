// The commands on ShrinkIt disk archives, end to end on the real binary: every change does to
// the disk in an archive what it does to the same volume in a .po file, keeps every other record
// and thread, and leaves an archive nulib2 passes; a change that fails or is killed leaves the
// archive byte-identical; archives that hold no readable disk are refused and left alone; and
// CREATEVOLUME makes new ones.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "container/archives/nufx_writer.h"
#include "container/archives/oracle.h"
#include "support/image_builder.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// changes() names these entries by path, so a rename here must be made there too. The files run
// from 7 bytes, within one block, to 70,000 bytes, which span 137.
VolumeSpec sample() {
  VolumeSpec spec;
  spec.name = "TEST";
  spec.total_blocks = 1600;
  spec.add(file("F", pattern_bytes(1500)))
      .add(file("G", text_bytes("keep me")))
      .add(folder("D", {file("X", pattern_bytes(70000, 3)), file("Y", pattern_bytes(30, 5))}));
  return spec;
}

// One way to pack the volume. Format 2 is LZW/1 and 3 is LZW/2; a version 3 record also carries a
// CRC of the whole disk, which disk_record() leaves out for version 1.
struct Shape {
  const char* file;
  uint16_t format;
  uint16_t version;
  bool binary_ii;
};
// An LZW/2 archive with a file record before the disk, an 8-bit ShrinkIt one, a wrapped one.
constexpr Shape kShapes[] = {
    {"disk.sdk", 3, 3, false}, {"disk.shk", 2, 1, false}, {"disk.bxy", 3, 3, true}};

// The file record comes first, so the disk is record 2 and a rewrite has to carry over something
// that lies before it.
Bytes archive_of(const Bytes& volume, const Shape& shape) {
  nufx_test::ArchiveSpec spec;
  spec.binary_ii = shape.binary_ii;
  spec.records = {nufx_test::file_record("README", text_bytes("read me\r")),
                  nufx_test::disk_record(volume, shape.format, "TEST", shape.version)};
  return nufx_test::build(spec);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, as it would then be found at every
  // position.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Change {
  std::string command;
  std::vector<std::string> rest;  // "@" names a host file of the test folder
};

// ADDFILE has to stay first: the test of failed rewrites takes changes()[0]. Every entry runs on a
// fresh copy of the volume, so the order matters for nothing else.
const std::vector<Change>& changes() {
  static const std::vector<Change> list = {
      {"ADDFILE", {"/TEST/D", "@Added.bin#062000"}},
      {"ADDFOLDER", {"/TEST/D", "@tree"}},
      {"REPLACEFILE", {"/TEST", "@G"}},
      {"RENAMEFILE", {"/TEST/F", "F2"}},
      {"RENAMEFOLDER", {"/TEST/D", "E"}},
      {"RENAMEVOLUME", {"Other"}},
      {"MOVEFILE", {"/TEST/F", "/TEST/D"}},
      {"MOVEFOLDER", {"/TEST/D", "/TEST/P"}},
      {"DELETEFILE", {"/TEST/D/X"}},
      {"DELETEFOLDER", {"/TEST/D"}},
      {"DELETEVOLUME", {}},
      {"CREATEFOLDER", {"/TEST/A/B/C"}},
  };
  return list;
}

// The test of failed rewrites counts the regular files at the top of this folder and expects two
// besides the archive. A third one here changes that count.
void make_host_files(const fs::path& dir) {
  write_file(dir / "Added.bin#062000", pattern_bytes(9000, 7));
  write_file(dir / "G", pattern_bytes(900, 6));
  fs::create_directories(dir / "tree" / "sub");
  write_file(dir / "tree" / "one", pattern_bytes(600, 1));
  write_file(dir / "tree" / "sub" / "two", pattern_bytes(5000, 2));
}

// The image always follows the command, so the same change can be run on two images. ADDFILE
// becomes ADDFILE, the image, /TEST/D and the full path of Added.bin#062000.
std::vector<std::string> args_of(const Change& c, const fs::path& image, const fs::path& dir) {
  std::vector<std::string> args{c.command, image.string()};
  for (const std::string& a : c.rest)
    args.push_back(a[0] == '@' ? (dir / a.substr(1)).string() : a);
  return args;
}

TEST(ArchiveCommands, EveryChangeDoesToTheArchivedDiskWhatItDoesToAPlainImage) {
  const BuiltVolume built = build_volume(sample());
  for (const Shape& shape : kShapes) {
    for (const Change& c : changes()) {
      // Every command on the first shape; on the others, which differ only in how the archive
      // is written anew, one that adds, one that renames and one that deletes.
      if (&shape != &kShapes[0] && c.command != "ADDFILE" && c.command != "RENAMEVOLUME" &&
          c.command != "DELETEFOLDER") {
        continue;
      }
      SCOPED_TRACE(std::string(shape.file) + ": " + c.command);
      TempDir dir;
      make_host_files(dir.path());
      const fs::path po = dir / "disk.po";
      const fs::path archive = dir / shape.file;
      const Bytes before = archive_of(built.po, shape);
      // Changes date what they make to the minute: the two runs are taken again when a minute
      // ended between them.
      RunResult plain;
      RunResult archived;
      for (int attempt = 0; attempt < 2; ++attempt) {
        // Both images are written again on each attempt, since the attempt before has already
        // changed them.
        write_file(po, built.po);
        write_file(archive, before);
        const std::time_t start = std::time(nullptr) / 60;
        plain = run_prodisk(args_of(c, po, dir.path()));
        archived = run_prodisk(args_of(c, archive, dir.path()));
        // Both runs fell into one minute, so their dates can be compared. A second attempt is the
        // last, whatever the clock says.
        if (std::time(nullptr) / 60 == start) break;
      }
      EXPECT_EQ(archived.exit_code, plain.exit_code);
      // The two reports may differ only in the path of the image they name.
      EXPECT_EQ(archived.out, replaced(plain.out, po.string(), archive.string()));
      // Without this check a change that fails in the same way on both images would pass as equal.
      ASSERT_EQ(plain.out.find("  Error :"), std::string::npos) << plain.out;

      const Bytes after = read_file(archive);
      EXPECT_EQ(nufx_test::read_disk(after), read_file(po));  // also checks every CRC
      // The README record and the disk record's filename and comment threads must come through
      // byte for byte and in the same order.
      EXPECT_EQ(nufx_test::all_but_the_disk(after), nufx_test::all_but_the_disk(before));
      for (const nufx_test::RecordSpan& r : nufx_test::scan(after).records) {
        for (const nufx_test::ThreadSpan& t : r.threads) {
          // Class 2 with kind 1 is the disk image thread. Its compression must be kept: an LZW/1
          // archive may not turn into an LZW/2 one.
          if (t.klass == 2 && t.kind == 1) {
            EXPECT_EQ(t.format, shape.format);
          }
        }
      }
      // The outside tool is optional, so a machine without it skips this check and still runs the
      // others.
      if (nufx_test::have_nulib2()) {
        std::string out;
        EXPECT_EQ(nufx_test::run_in(dir, std::string("nulib2 -i ") + shape.file, &out), 0) << out;
      }
    }
  }
}

TEST(ArchiveCommands, CatalogVerboseNamesTheArchiveTheRecordAndTheCompression) {
  const BuiltVolume built = build_volume(sample());
  // These lines match kShapes by index, so both lists must keep the same order.
  const char* expected[] = {
      "Archive : NuFX (ShrinkIt), record 2 of 2 (version 3) 'TEST', LZW/2\n",
      "Archive : NuFX (ShrinkIt), record 2 of 2 (version 1) 'TEST', LZW/1\n",
      "Archive : NuFX (ShrinkIt) in Binary II, record 2 of 2 (version 3) 'TEST', LZW/2\n"};
  for (size_t i = 0; i < std::size(kShapes); ++i) {
    TempDir dir;
    write_file(dir / kShapes[i].file, archive_of(built.po, kShapes[i]));
    const RunResult r = run_prodisk({"CATALOG", (dir / kShapes[i].file).string(), "-V"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(expected[i]), std::string::npos) << r.out;
  }
}

TEST(ArchiveCommands, AFailedOrKilledRewriteLeavesTheArchiveByteIdentical) {
  const BuiltVolume built = build_volume(sample());
  const Bytes original = archive_of(built.po, kShapes[0]);
  // The new archive is written beside the old one, flushed, then renamed over it.
  for (const char* fault : {"open:2:EACCES", "write:1:ENOSPC", "write:1:KILL", "flush:1:EIO",
                            "rename:1:EXDEV", "write:1:TERM"}) {
    SCOPED_TRACE(fault);
    TempDir dir;
    make_host_files(dir.path());
    const fs::path archive = dir / "disk.sdk";
    write_file(archive, original);
    // ADDFILE reads a host file and changes the volume, so a rewrite is due and the fault has
    // something to hit.
    const RunResult r = run_prodisk(args_of(changes()[0], archive, dir.path()), {},
                                    {std::string("PRODISK_FAULT=") + fault});
    if (std::string(fault).find("TERM") != std::string::npos) {
      // The signal waits until the new archive is in place: the change is whole.
      EXPECT_NE(nufx_test::read_disk(read_file(archive)), built.po);
      continue;
    }
    EXPECT_TRUE(read_file(archive) == original) << r.out;
    // A killed process can neither print a message nor remove its half-written file, so for KILL
    // only the archive itself is checked.
    if (std::string(fault).find("KILL") == std::string::npos) {
      EXPECT_NE(r.out.find("left unchanged"), std::string::npos) << r.out;
      // Nothing is left beside it.
      size_t files = 0;
      // The folder "tree" is not a regular file and the iterator does not enter it, so neither it
      // nor its contents count.
      for (const auto& item : fs::directory_iterator(dir.path())) files += item.is_regular_file();
      EXPECT_EQ(files, 3u);  // the archive and the two host files
    }
  }
}

TEST(ArchiveCommands, ArchivesWithoutAReadableDiskAreRefusedAndLeftAlone) {
  const BuiltVolume built = build_volume(sample());
  nufx_test::ArchiveSpec files_only;
  files_only.records = {nufx_test::file_record("README", text_bytes("read me\r"))};
  nufx_test::ArchiveSpec deflate;
  deflate.records = {nufx_test::disk_record(built.po, 3, "TEST")};
  // Thread 2 is the disk, after the filename and the comment. Only its format number changes here;
  // build() computes the header CRC later, so the header stays valid and the format alone is left
  // to refuse.
  deflate.records[0].threads[2].format = 6;
  nufx_test::ArchiveSpec bad_crc;
  // The line below needs a stored CRC to damage, and disk_record() sets one only for version 3.
  // The header CRC is again computed afterwards and covers the altered value, so the mismatch
  // appears only once the disk is expanded.
  bad_crc.records = {nufx_test::disk_record(built.po, 3, "TEST")};
  *bad_crc.records[0].threads[2].crc ^= 0x0101;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"files.shk", nufx_test::build(files_only),
       "is not read: the archive holds no disk image, only files (1 record)"},
      {"deflate.sdk", nufx_test::build(deflate),
       "is not read: record 1 (TEST): the disk image is compressed with Deflate, which is not "
       "read (only uncompressed, LZW/1 and LZW/2 disk images are)"},
      {"crc.sdk", nufx_test::build(bad_crc), "is not read: record 1 (TEST): the disk image's CRC"},
      {"cut.bxy", Bytes(200, 0x0A), "is not read: not a ShrinkIt archive"},
  };
  for (const Case& c : cases) {
    // One command only reads and the other would write, so the refusal is tested on both paths.
    for (const char* command : {"CATALOG", "DELETEVOLUME"}) {
      SCOPED_TRACE(std::string(c.name) + " " + command);
      TempDir dir;
      const fs::path archive = dir / c.name;
      write_file(archive, c.bytes);
      const RunResult r = run_prodisk({command, archive.string()});
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_NE(r.out.find("  Error : '" + archive.string() + "' " + c.error), std::string::npos)
          << r.out;
      // DELETEVOLUME would have emptied the disk, so unchanged bytes show that the refusal came
      // before any write.
      EXPECT_TRUE(read_file(archive) == c.bytes);
    }
  }
}

TEST(ArchiveCommands, ConvertImageMovesAVolumeBetweenAnArchiveAndEveryOtherContainer) {
  VolumeSpec spec = sample();
  // 280 blocks are 143,360 bytes, the 140 KB of a 5.25-inch disk, which the DOS-ordered .do and
  // .dsk files hold.
  spec.total_blocks = 280;  // a size every container takes
  const BuiltVolume built = build_volume(spec);
  TempDir dir;
  const fs::path archive = dir / "disk.sdk";
  write_file(archive, archive_of(built.po, kShapes[0]));
  for (const char* other : {"x.po", "x.hdv", "x.2mg", "x.do", "x.dsk", "x.shk"}) {
    SCOPED_TRACE(other);
    const fs::path there = dir / other;
    // The folder outlives the loop, so from the second round on back.sdk already exists and the
    // command must accept an existing target.
    const fs::path back = dir / "back.sdk";
    ASSERT_EQ(run_prodisk({"CONVERTIMAGE", archive.string(), there.string()}).exit_code, 0);
    const RunResult r = run_prodisk({"CONVERTIMAGE", there.string(), back.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Only the volume is compared. The README record of the first archive is no part of it and is
    // not looked for in the new one.
    EXPECT_EQ(nufx_test::read_disk(read_file(back)), built.po);
  }
}

TEST(ArchiveCommands, CreateVolumeMakesAnArchiveOfOneNewVolume) {
  struct Case {
    const char* file;
    const char* size;
    size_t blocks;
  };
  // 65,536 blocks is the edge case: the number no longer fits in 16 bits, while the archive's own
  // block count has 32.
  for (const Case& c : {Case{"new.sdk", "140KB", 280}, Case{"new.shk", "800KB", 1600},
                        Case{"new.sdk", "32MB", 65536}}) {
    SCOPED_TRACE(std::string(c.file) + " " + c.size);
    TempDir dir;
    const fs::path archive = dir / c.file;
    const RunResult r = run_prodisk({"CREATEVOLUME", archive.string(), "New.Disk", c.size});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const Bytes disk = nufx_test::read_disk(read_file(archive));
    // read_disk() takes the size from the block count in the record header, so this checks that
    // field along with the data.
    EXPECT_EQ(disk.size(), c.blocks * 512);
    EXPECT_EQ(raw::audit_text(raw::Volume(disk)), "");
    const RunResult check = run_prodisk({"CHECKVOLUME", archive.string()});
    // The heading alone means that the check had nothing to report.
    EXPECT_EQ(without_banner(check.out), "  - Check volume '" + archive.string() + "'\n");
    if (nufx_test::have_nulib2()) {
      std::string out;
      EXPECT_EQ(nufx_test::run_in(dir, std::string("nulib2 -i ") + c.file, &out), 0) << out;
    }
  }
  TempDir dir;
  // A Binary II wrapper is kept when an existing archive is changed, but no new archive is made
  // with one.
  const RunResult wrapped = run_prodisk({"CREATEVOLUME", (dir / "new.bxy").string(), "N", "800KB"});
  EXPECT_EQ(wrapped.exit_code, 3);
  EXPECT_NE(wrapped.out.find("is not made: a new archive is a .sdk or .shk file"),
            std::string::npos)
      << wrapped.out;
  EXPECT_FALSE(fs::exists(dir / "new.bxy"));
  // 139 KB is just under the smallest size made above. It is refused with exit code 2, while the
  // file name above gives 3.
  EXPECT_EQ(run_prodisk({"CREATEVOLUME", (dir / "small.sdk").string(), "N", "139KB"}).exit_code, 2);
}

}  // namespace
}  // namespace prodisk::test
