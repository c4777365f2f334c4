// Disk media through the real binary: every changing command on every medium (WOZ 1 and 2,
// 5.25" and 3.5", NIB, NB2, DiskCopy 4.2, laid out by the test-side encoder) leaves sectors
// equal to a .po after the same command, every bit outside the changed data fields as it was and
// the checksums right, as the test-side decoder reads them; failed write-backs leave a medium
// byte-identical; unreadable sectors are findings, fail the files that use them and refuse
// changes; new media; files named otherwise; and the shared real media list, check and extract
// as their listings say.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/change_support.h"
#include "support/media_builder.h"
#include "support/shared_listing.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;
namespace tf = floppy;

// The contents cover the ProDOS storage shapes the media tests need: 1500 bytes span three
// 512-byte blocks and so need an index block, TINY fits in one block, FORKED has a data and a
// resource fork, and D holds a ten-block file and a nested folder. The changes below name these
// entries by path, so renaming one here breaks them. `blocks` must match the medium: 280 or 1600.
VolumeSpec sample(int blocks) {
  VolumeSpec spec;
  spec.name = "Orders";
  spec.total_blocks = blocks;
  ForkSpec data;
  data.data = pattern_bytes(700, 3);
  ForkSpec resource;
  resource.data = pattern_bytes(300, 4);
  spec.add(file("F", pattern_bytes(1500)))
      .add(file("TINY", text_bytes("seedling")))
      .add(extended_file("FORKED", data, resource))
      .add(folder("D", {file("X", pattern_bytes(5000, 5)), folder("E", {file("Y")})}));
  return spec;
}

// The terms add up to 1879 bits, 7 more than a multiple of 8, so the track is not turned by whole
// bytes. A reader that takes fields at byte boundaries, or stops at the end of the stored track,
// fails on it.
tf::DiskSpec wrapped_525() {
  tf::DiskSpec d;
  d.every.rotate_bits = 48 * 10 + 14 * 8 + 6 * 10 + 3 * 8 + 1203;
  return d;
}
// The order lists each of the 16 sectors once but not in rising order, so a sector has to be found
// by the number in its address field and not by its position on the track.
tf::DiskSpec skewed_525() {
  tf::DiskSpec d;
  d.every.order = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
  d.every.gap_sync = 30;
  d.every.sync_bits = 9;
  return d;
}
// Nibble files store whole bytes, so a sync nibble takes 8 bits here and `rotate` has to be a
// multiple of 8: the callers pass 0 and 8 * 3000, which is 3000 bytes.
tf::DiskSpec nibbles(uint32_t rotate) {
  tf::DiskSpec d;
  d.every.sync_bits = 8;
  d.every.rotate_bits = rotate;
  return d;
}
// The rotation comes to 3673 bits, again no multiple of 8. The tags are 12 bytes for each of the
// 1600 blocks and hold a pattern, so that a write-back that clears or moves them shows up as
// changed bits.
tf::DiskSpec three_half() {
  tf::DiskSpec d;
  d.three_half = true;
  d.every.rotate_bits = 50 * 10 + 10 * 8 + 6 * 10 + 4 * 8 + 3001;
  d.tags = pattern_bytes(1600 * 12, 3);
  return d;
}

// `make` lays a ProDOS-order image out as the bytes of a medium file, and `kind` tells the
// test-side decoder how to read such a file back. The two must agree, or the first decode of a
// test fails before any change is made.
struct MediumKind {
  std::string name;  // its extension names the medium
  tf::Kind kind;
  bool large;  // 1,600 blocks, else 280
  std::function<Bytes(const Bytes&)> make;
};

// The list is built on first use inside the function, so it is ready when the suite is
// instantiated during static initialization. The two nibble formats differ in their bytes per
// track, 6656 for NIB and 6384 for NB2.
const std::vector<MediumKind>& media() {
  static const std::vector<MediumKind> all = {
      {"wrapped.woz", tf::Kind::kWoz, false,
       [](const Bytes& po) { return tf::woz_file(po, wrapped_525(), {}); }},
      {"old.woz", tf::Kind::kWoz, false,
       [](const Bytes& po) {
         tf::WozSpec v1;
         v1.version = 1;
         return tf::woz_file(po, skewed_525(), v1);
       }},
      {"disk.nib", tf::Kind::kNib, false,
       [](const Bytes& po) { return tf::nibble_file(po, nibbles(0), 6656); }},
      {"disk.nb2", tf::Kind::kNb2, false,
       [](const Bytes& po) { return tf::nibble_file(po, nibbles(8 * 3000), 6384); }},
      {"disk35.woz", tf::Kind::kWoz, true,
       [](const Bytes& po) { return tf::woz_file(po, three_half(), {}); }},
      {"disk.dc42", tf::Kind::kDiskCopy, true,
       [](const Bytes& po) {
         tf::DiskCopySpec spec;
         spec.tag_bytes = pattern_bytes(1600 * 12, 8);
         return tf::disk_copy_file(po, spec);
       }},
  };
  return all;
}

// The cast cuts off the seconds: 119 seconds give minute 1 and 120 give minute 2. Equal values
// before and after a run therefore mean that the clock showed one minute throughout.
int64_t minute_now() {
  using namespace std::chrono;
  return duration_cast<minutes>(system_clock::now().time_since_epoch()).count();
}

// Byte 511 belongs to block 0 and byte 512 to block 1. `b` must be at least as long as `a`, whose
// size bounds the loop.
std::set<uint64_t> blocks_that_differ(const Bytes& a, const Bytes& b) {
  std::set<uint64_t> blocks;
  for (size_t at = 0; at < a.size(); ++at) {
    if (a[at] != b[at]) blocks.insert(at / 512);
  }
  return blocks;
}

class EveryMedium : public testing::TestWithParam<MediumKind> {};

TEST_P(EveryMedium, EveryChangeLeavesTheSectorsOfThePoAndNoOtherBit) {
  const MediumKind& m = GetParam();
  const BuiltVolume built = build_volume(sample(m.large ? 1600 : 280));
  TempDir dir;
  const fs::path po = dir / "disk.po";
  const fs::path medium = dir / m.name;
  write_file(po, built.po);
  write_file(medium, m.make(built.po));
  write_file(dir / "Added.bin#062000", pattern_bytes(3000, 9));
  write_file(dir / "TINY", text_bytes("replaced, and longer than it was"));
  struct Change {
    std::string command;
    std::vector<std::string> rest;
  };
  // The order matters: F becomes F2 before it moves into E, A/B exists before A moves into D, and
  // D becomes Dee before E is deleted under that name. DELETEVOLUME comes last because it removes
  // what the others work on.
  const std::vector<Change> changes = {
      {"ADDFILE", {"/ORDERS/D", (dir / "Added.bin#062000").string()}},
      {"RENAMEFILE", {"/ORDERS/F", "F2"}},
      {"MOVEFILE", {"/ORDERS/F2", "/ORDERS/D/E"}},
      {"REPLACEFILE", {"/ORDERS", (dir / "TINY").string()}},
      {"DELETEFILE", {"/ORDERS/D/X"}},
      {"CREATEFOLDER", {"/ORDERS/A/B"}},
      {"MOVEFOLDER", {"/ORDERS/A", "/ORDERS/D"}},
      {"RENAMEFOLDER", {"/ORDERS/D", "Dee"}},
      {"DELETEFOLDER", {"/ORDERS/DEE/E"}},
      {"RENAMEVOLUME", {"Other"}},
      {"DELETEVOLUME", {}},
  };
  // This shows that the encoder and the decoder agree before prodisk touches the medium, so a
  // later difference comes from a change.
  tf::Decoded decoded = tf::decode(read_file(medium), m.kind);
  ASSERT_TRUE(decoded.data == built.po);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.command);
    // These copies serve twice: to put both files back for another attempt, and as the base for
    // finding what the change altered.
    const Bytes po_before = read_file(po);
    const Bytes before = read_file(medium);
    // A change dates what it writes to the minute: one whose runs straddle a minute runs again.
    for (int attempt = 0;; ++attempt) {
      const int64_t start = minute_now();
      for (const fs::path& image : {po, medium}) {
        std::vector<std::string> args{change.command, image.string()};
        args.insert(args.end(), change.rest.begin(), change.rest.end());
        RunResult r = run_prodisk(args);
        ASSERT_EQ(r.exit_code, 0) << image;
        // Without --strict a command that reports an error still ends with 0, so the output has to
        // be searched as well.
        ASSERT_EQ(r.out.find("Error"), std::string::npos) << image << "\n" << r.out;
      }
      // The third attempt is accepted whatever the clock says, which keeps the loop finite.
      if (minute_now() == start || attempt == 2) break;
      // Both files go back, since a second RENAMEFILE would no longer find F and the pair would
      // stop being comparable.
      write_file(po, po_before);
      write_file(medium, before);
    }
    const Bytes po_after = read_file(po);
    const Bytes after = read_file(medium);
    decoded = tf::decode(after, m.kind);
    EXPECT_TRUE(decoded.checksums_ok);
    EXPECT_TRUE(decoded.bad_blocks.empty());
    EXPECT_TRUE(decoded.data == po_after) << "the sectors differ from the blocks of the .po file";
    // The blocks that differ between the two .po states are the only ones whose data fields may
    // change on the medium. Everything else, such as gaps, address fields and tags, must keep its
    // bits.
    EXPECT_EQ(
        tf::bits_changed_outside(before, after, m.kind, blocks_that_differ(po_before, po_after)),
        0u);
  }
  // Only the title line is left when there are no findings.
  RunResult check = run_prodisk({"CHECKVOLUME", medium.string()});
  EXPECT_EQ(without_banner(check.out), "  - Check volume '" + medium.string() + "'\n");
}

// A write-back that fails leaves the medium byte-identical; one that a signal interrupts ends
// first, leaving it whole and new.
TEST_P(EveryMedium, FailedAndInterruptedWriteBacksLeaveItWholeOrAsItWas) {
  const MediumKind& m = GetParam();
  const BuiltVolume built = build_volume(sample(m.large ? 1600 : 280));
  TempDir dir;
  const fs::path medium = dir / m.name;
  const Bytes original = m.make(built.po);
  // 9000 bytes need 18 data blocks, so the write-back has plenty to send out.
  write_file(dir / "Added.bin#062000", pattern_bytes(9000, 7));
  const std::vector<std::string> args = {"ADDFILE", medium.string(), "/ORDERS/D/E",
                                         (dir / "Added.bin#062000").string()};
  // The change must take at least five writes, or the last fault would never strike and the
  // expected error line would be missing.
  for (int n : {1, 2, 5}) {
    SCOPED_TRACE("write " + std::to_string(n));
    write_file(medium, original);
    RunResult r = run_prodisk(args, {}, {"PRODISK_FAULT=write:" + std::to_string(n) + ":ENOSPC"});
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_NE(r.out.find("  Error : Impossible to write Prodos image"), std::string::npos) << r.out;
    EXPECT_TRUE(read_file(medium) == original);
  }
  write_file(medium, original);
  // The signal comes during the first write, and the medium must still decode without bad blocks
  // and hold a volume that passes the audit.
  RunResult r = run_prodisk(args, {}, {"PRODISK_FAULT=write:1:TERM"});
  const tf::Decoded decoded = tf::decode(read_file(medium), m.kind);
  EXPECT_TRUE(decoded.checksums_ok);
  EXPECT_TRUE(decoded.bad_blocks.empty());
  EXPECT_EQ(raw::audit_text(raw::Volume(decoded.data)), "");
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique, so
// "disk35.woz" becomes "disk35woz". The cast is needed because isalnum is undefined for negative
// char values.
INSTANTIATE_TEST_SUITE_P(Media, EveryMedium, testing::ValuesIn(media()), [](const auto& info) {
  std::string name;
  for (char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
});

// A sector that does not read: a finding that names its place, an error line for the file that
// uses it while the others extract, and changes refused with the reason.
TEST(MediaEndToEnd, UnreadableSectorsAreFindingsErrorsAndRefusals) {
  const BuiltVolume built = build_volume(sample(280));
  // A track holds eight blocks. Block 21, for example, is on track 2 with k = 5, so its first half
  // is sector 4 * (5 - 4) + 1 = 5; block 18 has k = 2 and gives sector 8.
  const int block = built.at("/Orders/F").data.used_blocks().front();
  const int track = block / 8;
  // The first half of block k of a track is physical sector 4k (k < 4) or 4(k - 4) + 1.
  const int k = block % 8;
  const int sector = k < 4 ? 4 * k : 4 * (k - 4) + 1;
  tf::DiskSpec disk;
  // The map key is twice the track number, so track 2 has key 4. The common settings are copied
  // first, so that this track differs from the others only in its bad sector.
  disk.tracks[track * 2] = disk.every;
  disk.tracks[track * 2].bad_data = {sector};
  TempDir dir;
  const fs::path medium = dir / "damaged.woz";
  const Bytes original = tf::woz_file(built.po, disk, {});
  write_file(medium, original);

  // Blocks stay below 280, so four digits and the terminator fit; block 21 prints as 0015.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(block));
  const std::string place = "track " + std::to_string(track) + ", sector " + std::to_string(sector);
  RunResult check = run_prodisk({"CHECKVOLUME", medium.string()});
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_NE(check.out.find("    => Block " + std::string(hex) + " cannot be read (" + place +
                           " has a bad checksum), used by File;/Orders/F\n"),
            std::string::npos)
      << check.out;

  RunResult extract = run_prodisk({"EXTRACTVOLUME", medium.string(), (dir / "out").string()});
  EXPECT_NE(extract.out.find("Error"), std::string::npos) << extract.out;
  EXPECT_NE(extract.out.find("Error(s) : 1"), std::string::npos) << extract.out;
  EXPECT_TRUE(fs::exists(dir / "out" / "Orders" / "TINY#060000"));
  // No partial F may be left in the output folder.
  EXPECT_FALSE(fs::exists(dir / "out" / "Orders" / "F#060000"));

  write_file(dir / "New.txt", text_bytes("new"));
  // The new file has nothing to do with F, yet the change is refused: one unreadable sector
  // anywhere in use is enough here.
  RunResult add = run_prodisk({"ADDFILE", medium.string(), "/ORDERS", (dir / "New.txt").string()});
  EXPECT_NE(add.out.find("  Error : '" + medium.string() + "' has a sector that cannot be read (" +
                         place + "), the image is left unchanged.\n"),
            std::string::npos)
      << add.out;
  EXPECT_TRUE(read_file(medium) == original);
}

// New media of every kind, read back by the test-side decoder; other sizes are refused.
TEST(MediaEndToEnd, CreateVolumeMakesEveryMediumOfItsSizes) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string size;
    tf::Kind kind;
    uint64_t blocks;
  };
  // The kind is given apart from the name because one extension can cover two sizes, as .woz does,
  // and one kind can have several extensions, in upper case too.
  for (const Case& c : std::vector<Case>{{"new.woz", "140KB", tf::Kind::kWoz, 280},
                                         {"big.woz", "800KB", tf::Kind::kWoz, 1600},
                                         {"new.nib", "140KB", tf::Kind::kNib, 280},
                                         {"new.dc", "800KB", tf::Kind::kDiskCopy, 1600},
                                         {"new.DC42", "800KB", tf::Kind::kDiskCopy, 1600}}) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir / c.name;
    RunResult r = run_prodisk({"CREATEVOLUME", image.string(), "New.Disk", c.size});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    const tf::Decoded d = tf::decode(read_file(image), c.kind);
    EXPECT_TRUE(d.checksums_ok);
    EXPECT_TRUE(d.bad_blocks.empty());
    ASSERT_EQ(d.blocks, c.blocks);
    EXPECT_EQ(raw::audit_text(raw::Volume(d.data)), "");
    EXPECT_TRUE(raw::Volume(d.data).find("/NEW.DISK").has_value() ||
                raw::Volume(d.data).free_count() > 0);
    write_file(dir / "A.txt", text_bytes("a"));
    // Adding a file shows that a new medium can be changed as well as read.
    RunResult add = run_prodisk({"ADDFILE", image.string(), "/NEW.DISK", (dir / "A.txt").string()});
    EXPECT_EQ(add.out.find("Error"), std::string::npos) << add.out;
    EXPECT_TRUE(raw::Volume(tf::decode(read_file(image), c.kind).data).find("/NEW.DISK/A.TXT"));
  }
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::string>>{
           {"small.nib", "800KB"}, {"small.dc", "140KB"}, {"odd.woz", "1440KB"}}) {
    SCOPED_TRACE(name);
    RunResult r = run_prodisk({"CREATEVOLUME", (dir / name).string(), "X", size});
    // The message is compared letter for letter, and a refused size must not leave a file behind.
    EXPECT_NE(r.out.find("  Error : Invalide volume size : '" + size + "'.\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir / name));
  }
}

// A WOZ or DiskCopy file is read as what its first bytes say whatever its name, and the verbose
// listing says what the medium is.
TEST(MediaEndToEnd, FilesNamedOtherwiseAreReadByTheirSignature) {
  const BuiltVolume small = build_volume(sample(280));
  const BuiltVolume large = build_volume(sample(1600));
  TempDir dir;
  write_file(dir / "capture.po", tf::woz_file(small.po, wrapped_525(), {}));
  tf::DiskCopySpec stale;
  // The checksum stored in the file does not match its data, which must give a warning and not
  // stop the listing.
  stale.stale_checksum = true;
  write_file(dir / "Disk 5 of 7", tf::disk_copy_file(large.po, stale));
  RunResult woz = run_prodisk({"CATALOG", (dir / "capture.po").string(), "-V"});
  EXPECT_EQ(woz.exit_code, 0);
  EXPECT_NE(woz.out.find("Medium       : WOZ 2, 5.25\" disk, 35 tracks\n"), std::string::npos)
      << woz.out;
  RunResult dc = run_prodisk({"CATALOG", (dir / "Disk 5 of 7").string(), "-V"});
  EXPECT_EQ(dc.exit_code, 0);
  // The expected text stops at the dollar sign, so the checksum values that follow are not pinned.
  EXPECT_NE(
      dc.out.find("Medium       : DiskCopy 4.2, 800 KB GCR disk\nWarning      : data checksum $"),
      std::string::npos)
      << dc.out;
  RunResult json = run_prodisk({"--json", "CATALOG", (dir / "Disk 5 of 7").string()});
  EXPECT_NE(json.out.find("\"container\":\"dc42\""), std::string::npos);
  EXPECT_NE(json.out.find("\"medium\":\"DiskCopy 4.2, 800 KB GCR disk\""), std::string::npos);
  // A change makes the stale checksum right.
  write_file(dir / "A.txt", text_bytes("a"));
  run_prodisk({"ADDFILE", (dir / "Disk 5 of 7").string(), "/ORDERS", (dir / "A.txt").string()});
  EXPECT_TRUE(tf::decode(read_file(dir / "Disk 5 of 7"), tf::Kind::kDiskCopy).checksums_ok);
}

// ---- the shared real media

struct RealMedium {
  std::string file;
  bool changes;  // whether a change is taken (not write-protected, no flux)
};

TEST(MediaEndToEnd, RealMediaListCheckAndExtractAsTheirListingsSay) {
  const fs::path folder = shared_images_folder() / "media";
  if (!fs::exists(folder)) GTEST_SKIP() << "no shared media";
  const std::vector<RealMedium> all = {
      {"a2kit-prodos-bigfiles.woz", true},         {"derived-a2kit-prodos-bigfiles.nib", true},
      {"cp2-prodos-flux.woz.gz", false},           {"cp2-iigs-system-35.woz.gz", false},
      {"hughbe-AppleWriterIII-Master.woz", false}, {"hughbe-gsos-Fonts.image.gz", true},
      {"hughbe-gsos-SystemDisk.image.gz", true},
  };
  for (const RealMedium& real : all) {
    SCOPED_TRACE(real.file);
    const auto bytes = tf::read_medium((folder / real.file).string());
    ASSERT_TRUE(bytes);
    const Listing listing = read_listing(folder / (real.file + ".listing.txt"));
    TempDir dir;
    std::string name = real.file;
    // The length test keeps the subtraction from wrapping round. "x.woz.gz" becomes "x.woz", so
    // the image is written under the extension of its medium.
    if (name.size() > 3 && name.substr(name.size() - 3) == ".gz") name.resize(name.size() - 3);
    const fs::path image = dir / name;
    write_file(image, *bytes);

    RunResult catalog = run_prodisk({"CATALOG", image.string()});
    EXPECT_EQ(catalog.exit_code, 0);
    char summary[96];
    std::snprintf(summary, sizeof summary, "Block : %d     Free : %d ", listing.total_blocks,
                  listing.free_blocks);
    EXPECT_NE(catalog.out.find(summary), std::string::npos) << catalog.out;

    RunResult check = run_prodisk({"CHECKVOLUME", image.string()});
    EXPECT_EQ(check.exit_code, 0);
    // Findings are printed after "=>", so its absence means the check found nothing.
    EXPECT_EQ(check.out.find("=>"), std::string::npos) << check.out;

    RunResult extract = run_prodisk({"EXTRACTVOLUME", image.string(), (dir / "out").string()});
    char tally[96];
    std::snprintf(tally, sizeof tally, "File(s) : %d,  Folder(s) : %d,  Error(s) : 0",
                  listing.nb_files(), listing.nb_folders());
    EXPECT_NE(extract.out.find(tally), std::string::npos) << extract.out;
    for (const ListedEntry& e : listing.entries) {
      if (e.is_folder()) continue;
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "#%02X%04X", e.type, e.aux);
      // The leading slash has to go, because joining an absolute path would discard the folders
      // before it. "/DOCS/NOTE" with type 04 and aux 0000 is looked for as DOCS/NOTE#040000 under
      // the volume's folder.
      const fs::path host = dir / "out" / listing.volume / (e.path.substr(1) + suffix);
      ASSERT_TRUE(fs::exists(host)) << host;
      EXPECT_EQ(fs::file_size(host), static_cast<uintmax_t>(e.eof)) << host;
    }
    // Changes are taken, or refused with the file untouched.
    write_file(dir / "Note.txt", text_bytes("note"));
    RunResult add =
        run_prodisk({"ADDFILE", image.string(), "/" + listing.volume, (dir / "Note.txt").string()});
    // This checks both directions: a medium that takes changes must report no error, and one that
    // does not must report one.
    EXPECT_EQ(add.out.find("Error") == std::string::npos, real.changes) << add.out;
    if (!real.changes) {
      EXPECT_TRUE(read_file(image) == *bytes);
    }
  }
}

}  // namespace
}  // namespace prodisk::test
