// One volume in every container prodisk opens (.po, .do, .dsk in either order, .2mg in either
// order with a comment and creator data after the disk data), through the real binary: the same
// listing and extracted bytes from each, every change leaves the same blocks in each (and the
// bytes around a 2MG's data as they were), containers that cannot be used are refused with the
// file untouched, and CREATEVOLUME makes 140 KB DOS-order disks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/change_support.h"
#include "support/disk_orders.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

// How a container lays out the blocks of a ProDOS-order image.
struct Container {
  std::string name;  // file name; its extension names the container
  bool dos_order = false;
  std::optional<TwoImgSpec> two_img;

  Bytes file_of(const Bytes& blocks) const {
    Bytes data = dos_order ? dos_ordered(blocks) : blocks;
    return two_img ? two_img_file(data, *two_img) : data;
  }
  // The blocks in ProDOS order, read from the file by the test's own rules.
  Bytes blocks_of(const Bytes& file, size_t size) const {
    size_t offset = two_img ? two_img->data_offset : 0;
    if (file.size() < offset + size) return {};
    Bytes data(file.begin() + static_cast<std::ptrdiff_t>(offset),
               file.begin() + static_cast<std::ptrdiff_t>(offset + size));
    return dos_order ? prodos_ordered(data) : data;
  }
};

TwoImgSpec two_img_with_chunks(uint32_t format, uint32_t data_offset = 64) {
  TwoImgSpec spec;
  spec.format = format;
  spec.blocks = 280;
  spec.data_offset = data_offset;
  spec.comment = "Kept byte for byte, whatever changes";
  spec.creator_data = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x7F};
  return spec;
}

const std::vector<Container>& containers() {
  static const std::vector<Container> all = {
      {"disk.po", false, std::nullopt},          {"disk.do", true, std::nullopt},
      {"DOS.DSK", true, std::nullopt},           {"prodos.dsk", false, std::nullopt},
      {"dos.2mg", true, two_img_with_chunks(0)}, {"prodos.2mg", false, two_img_with_chunks(1, 128)},
  };
  return all;
}

VolumeSpec sample() {
  VolumeSpec spec;
  spec.name = "Orders";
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

// The listing without the lines that name the image file or its sector order.
std::string listing_body(const std::string& out) {
  std::istringstream in(without_banner(out));
  std::string body;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  - Catalog volume '", 0) == 0 || line.rfind("Sector Order : ", 0) == 0) {
      continue;
    }
    body += line + "\n";
  }
  return body;
}

// The minute of the clock, which a change writes into the entries it dates.
int64_t minute_now() {
  using namespace std::chrono;
  return duration_cast<minutes>(system_clock::now().time_since_epoch()).count();
}

TEST(Containers, EveryContainerListsAndExtractsTheSameVolume) {
  const BuiltVolume built = build_volume(sample());
  TempDir dir;
  std::string po_listing;
  std::map<std::string, Bytes> po_files;
  for (const Container& c : containers()) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir / c.name;
    write_file(image, c.file_of(built.po));
    RunResult listing = run_prodisk({"CATALOG", image.string(), "-V"});
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(listing.out.find("Error"), std::string::npos) << listing.out;
    const fs::path out = dir / ("out-" + c.name);
    fs::create_directories(out);
    RunResult extract = run_prodisk({"EXTRACTVOLUME", image.string(), out.string()});
    EXPECT_EQ(extract.exit_code, 0);
    if (po_listing.empty()) {
      po_listing = listing_body(listing.out);
      po_files = files_below(out);
      ASSERT_GE(po_files.size(), 5u);  // five files and a resource fork at least
    } else {
      EXPECT_EQ(listing_body(listing.out), po_listing);
      EXPECT_EQ(files_below(out), po_files);
    }
    EXPECT_EQ(read_file(image), c.file_of(built.po)) << "reading changed the file";
  }
}

TEST(Containers, VerboseListingAndJsonNameTheOrder) {
  const BuiltVolume built = build_volume(sample());
  TempDir dir;
  struct Case {
    Container container;
    std::string order_line;  // "" when the dump has none
    std::string json_container;
    std::string json_order;
  };
  const std::vector<Case> cases = {
      {containers()[0], "", "po", "prodos"},
      {containers()[1], "Sector Order : DOS 3.3 (a .do image)\n", "do", "dos"},
      {containers()[2],
       "Sector Order : DOS 3.3 (block 2 holds the volume directory in this order only)\n", "dsk",
       "dos"},
      {containers()[3],
       "Sector Order : ProDOS (block 2 holds the volume directory in this order only)\n", "dsk",
       "prodos"},
      {containers()[4], "", "2mg", "dos"},
      {{"both.dsk", true, std::nullopt},
       "Sector Order : DOS 3.3 (both orders hold a volume directory, DOS 3.3 is taken for 140 "
       "KB)\n",
       "dsk",
       "dos"},
  };
  // A file whose block 2 holds a volume directory key block (the last of its chain) in either
  // order: block 2 of ProDOS order is sectors 4 and 5 of track 0, a volume directory block of DOS
  // order that the key block no longer links to.
  Bytes key(built.po.begin() + 1024, built.po.begin() + 1536);
  key[2] = key[3] = 0;
  Bytes both = built.po;
  std::copy(key.begin(), key.end(), both.begin() + 1024);
  both = dos_ordered(both);
  std::copy(key.begin(), key.end(), both.begin() + 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container.name);
    const fs::path image = dir / c.container.name;
    write_file(image, c.container.name == "both.dsk" ? both : c.container.file_of(built.po));
    RunResult listing = run_prodisk({"CATALOG", image.string(), "-V"});
    EXPECT_EQ(listing.exit_code, 0);
    const std::string rule =
        "----------------------------------------------------------------------\n";
    size_t dump = listing.out.find(rule);
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(listing.out.substr(dump + rule.size(), c.order_line.size()), c.order_line);
    if (c.order_line.empty()) {
      EXPECT_EQ(listing.out.find("Sector Order"), std::string::npos);
    }
    RunResult json = run_prodisk({"--json", "CATALOG", image.string()});
    EXPECT_NE(json.out.find("\"container\":\"" + c.json_container + "\""), std::string::npos)
        << json.out.substr(0, 300);
    EXPECT_NE(json.out.find("\"order\":\"" + c.json_order + "\""), std::string::npos);
  }
}

// Each change runs on every container; afterwards every file holds the blocks of the .po file,
// and the bytes of a 2MG file around its data are the ones it was made with.
TEST(Containers, EveryChangeLeavesTheSameBlocksInEveryContainer) {
  const BuiltVolume built = build_volume(sample());
  TempDir dir;
  for (const Container& c : containers()) write_file(dir / c.name, c.file_of(built.po));
  write_file(dir / "Added.bin#062000", pattern_bytes(3000, 9));
  write_file(dir / "TINY", text_bytes("replaced, and longer than it was"));

  struct Change {
    std::string command;
    std::vector<std::string> rest;
  };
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
  const size_t size = built.po.size();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.command);
    std::map<std::string, Bytes> before;
    for (const Container& c : containers()) before[c.name] = read_file(dir / c.name);
    // A change dates what it writes to the minute: one whose runs straddle a minute runs again.
    for (int attempt = 0;; ++attempt) {
      const int64_t start = minute_now();
      for (const Container& c : containers()) {
        std::vector<std::string> args{change.command, (dir / c.name).string()};
        args.insert(args.end(), change.rest.begin(), change.rest.end());
        RunResult r = run_prodisk(args);
        ASSERT_EQ(r.exit_code, 0) << c.name;
        ASSERT_EQ(r.out.find("Error"), std::string::npos) << c.name << "\n" << r.out;
      }
      if (minute_now() == start || attempt == 2) break;
      for (const Container& c : containers()) write_file(dir / c.name, before[c.name]);
    }
    const Bytes po = read_file(dir / "disk.po");
    EXPECT_NE(po, before["disk.po"]);
    for (const Container& c : containers()) {
      SCOPED_TRACE(c.name);
      const Bytes now = read_file(dir / c.name);
      EXPECT_TRUE(c.blocks_of(now, size) == po) << "the blocks differ from those of the .po file";
      EXPECT_TRUE(c.file_of(c.blocks_of(now, size)) == now) << "bytes around the data changed";
    }
  }
  RunResult check = run_prodisk({"CHECKVOLUME", (dir / "disk.do").string()});
  EXPECT_EQ(without_banner(check.out), "  - Check volume '" + (dir / "disk.do").string() + "'\n");
  EXPECT_EQ(raw::audit_text(raw::Volume(read_file(dir / "disk.po"))), "");
}

// Writes that fail part-way through the write-back of a DOS-order file leave it as it was,
// as they do in ProDOS order.
TEST(Containers, FailedWriteBackOfADosOrderFileLeavesItAsItWas) {
  const BuiltVolume built = build_volume(sample());
  for (const Container& c : {containers()[1], containers()[4]}) {
    SCOPED_TRACE(c.name);
    bool went_through = false;
    for (int n = 1; n < 1000 && !went_through; n = n < 4 ? n + 1 : n * 2) {
      SCOPED_TRACE("write " + std::to_string(n));
      TempDir dir;
      const fs::path image = dir / c.name;
      const Bytes original = c.file_of(built.po);
      write_file(image, original);
      write_file(dir / "Added.bin#062000", pattern_bytes(9000, 7));
      RunResult r = run_prodisk(
          {"ADDFILE", image.string(), "/ORDERS/D/E", (dir / "Added.bin#062000").string()}, {},
          {"PRODISK_FAULT=write:" + std::to_string(n) + ":ENOSPC"});
      EXPECT_EQ(r.exit_code, 0);
      if (r.out.find("  Error : Impossible to write Prodos image") != std::string::npos) {
        EXPECT_NE(r.out.find("the image is left unchanged"), std::string::npos) << r.out;
        EXPECT_TRUE(read_file(image) == original);
        continue;
      }
      went_through = true;
      const Bytes blocks = c.blocks_of(read_file(image), built.po.size());
      EXPECT_EQ(raw::audit_text(raw::Volume(blocks)), "");
      EXPECT_TRUE(raw::Volume(blocks).find("/ORDERS/D/E/ADDED.BIN").has_value());
    }
    EXPECT_TRUE(went_through);
  }
}

TEST(Containers, UnusableContainersAreRefusedAndLeftAlone) {
  const BuiltVolume built = build_volume(sample());
  // A DOS 3.3 disk: its catalog track, and no ProDOS volume directory in either order.
  Bytes dos33(143360, 0);
  for (size_t at = 0; at < 4096; ++at) dos33[at] = static_cast<uint8_t>(at * 7);
  const size_t vtoc = 17 * 4096;
  dos33[vtoc + 1] = 17;
  dos33[vtoc + 2] = 15;
  dos33[vtoc + 3] = 3;
  dos33[vtoc + 6] = 254;
  dos33[vtoc + 0x27] = 122;
  dos33[vtoc + 0x34] = 35;
  dos33[vtoc + 0x35] = 16;
  dos33[vtoc + 0x37] = 1;

  TwoImgSpec nibbles;
  nibbles.format = 2;
  TwoImgSpec protected_2mg;
  protected_2mg.flags = 0x80000000u | 0x1FE;  // write-protected, with a volume number
  TwoImgSpec protected_odd = protected_2mg;   // and a header that is not honoured otherwise
  protected_odd.data_length = 0x7FFFFFFF;
  TwoImgSpec comment_inside;
  comment_inside.comment = "overlaps";
  comment_inside.comment_offset = 64 + 512 * 10;
  TwoImgSpec dos_2mg;
  dos_2mg.format = 0;
  Bytes not_whole_blocks = built.po;
  not_whole_blocks.resize(built.po.size() + 100);
  Bytes not_whole_tracks = dos_ordered(built.po);
  not_whole_tracks.resize(built.po.size() - 2048);

  struct Case {
    std::string name;
    Bytes file;
    std::string message;  // after "  Error : '<path>' "
    bool reading_refused;
  };
  const std::vector<Case> cases = {
      {"nibbles.2mg", two_img_file(Bytes(232960, 0xFF), nibbles),
       "is a 2MG image of disk nibbles, which holds no blocks", true},
      {"short.dsk", not_whole_blocks, "is 143460 bytes long, not whole blocks of 512 bytes", true},
      {"short.do", not_whole_tracks,
       "holds 141312 bytes of DOS-order disk data, not whole tracks of 4096 bytes", true},
      {"dos33.do", dos33, "holds no ProDOS volume in DOS 3.3 sector order (a DOS 3.3 disk?)", true},
      {"dos33.dsk", dos33,
       "holds no ProDOS volume in DOS 3.3 or ProDOS sector order (a DOS 3.3 disk?)", true},
      {"dos33.2mg", two_img_file(dos33, dos_2mg),
       "holds no ProDOS volume in DOS 3.3 sector order (a DOS 3.3 disk?)", true},
      {"protected.2mg", two_img_file(built.po, protected_2mg), "is write-protected (2MG header)",
       false},
      {"protected-odd.2mg", two_img_file(built.po, protected_odd),
       "is write-protected (2MG header)", false},
  };
  const std::vector<std::vector<std::string>> changes = {{"RENAMEVOLUME", "New"},
                                                         {"CREATEFOLDER", "/ORDERS/NEW"},
                                                         {"DELETEFILE", "/ORDERS/F"},
                                                         {"DELETEVOLUME"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path image = dir / c.name;
    write_file(image, c.file);
    const std::string line = "  Error : '" + image.string() + "' " + c.message;
    for (const char* reading : {"CATALOG", "CHECKVOLUME"}) {
      RunResult r = run_prodisk({reading, image.string()});
      if (c.reading_refused) {
        EXPECT_EQ(r.exit_code, 3) << reading;
        EXPECT_NE(r.out.find(line + ".\n"), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.exit_code, 0) << reading;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
      }
    }
    for (std::vector<std::string> args : changes) {
      args.insert(args.begin() + 1, image.string());
      RunResult r = run_prodisk(args);
      EXPECT_EQ(r.exit_code, 3) << args[0];
      EXPECT_NE(r.out.find(line + ", the image is left unchanged.\n"), std::string::npos) << r.out;
      EXPECT_TRUE(read_file(image) == c.file) << args[0];
    }
  }

  // A comment that lies inside the disk data: readable, never written.
  TempDir dir;
  const fs::path image = dir / "inside.2mg";
  const Bytes file = two_img_file(built.po, comment_inside);
  write_file(image, file);
  EXPECT_EQ(run_prodisk({"CATALOG", image.string()}).exit_code, 0);
  RunResult r = run_prodisk({"RENAMEVOLUME", image.string(), "New"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("  Error : The comment or creator data of '" + image.string() +
                       "' lies inside its disk data (2MG header), the image is left unchanged.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(read_file(image) == file);
}

// A 2MG header that does not describe the file is not read: the blocks start at byte 64 and run
// to the end of the file, as they always have.
TEST(Containers, TwoImgHeaderThatDoesNotFitIsNotRead) {
  const BuiltVolume built = build_volume(sample());
  TempDir dir;
  write_file(dir / "disk.po", built.po);
  const std::string expected =
      listing_body(run_prodisk({"CATALOG", (dir / "disk.po").string()}).out);
  std::vector<TwoImgSpec> specs(4);
  specs[0].magic = "2IMH";
  specs[1].data_length = 0x7FFFFFFF;  // past the end of the file
  specs[2].header_length = 32;
  specs[3].format = 7;
  for (size_t k = 0; k < specs.size(); ++k) {
    SCOPED_TRACE(k);
    const fs::path image = dir / ("odd" + std::to_string(k) + ".2mg");
    write_file(image, two_img_file(built.po, specs[k]));
    EXPECT_EQ(listing_body(run_prodisk({"CATALOG", image.string()}).out), expected);
    EXPECT_EQ(run_prodisk({"RENAMEVOLUME", image.string(), "Renamed"}).exit_code, 0);
    const Bytes now = read_file(image);
    EXPECT_EQ(raw::Volume(Bytes(now.begin() + 64, now.end())).volume_name(), "RENAMED");
  }
}

TEST(Containers, CreateVolumeMakesA140KDosOrderDisk) {
  TempDir dir;
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", (dir / "big.po").string(), "Big", "144KB"}).exit_code, 0);
  const Bytes po = read_file(dir / "big.po");
  for (const std::string name : {"new.do", "new.dsk", "NEW.DSK"}) {
    SCOPED_TRACE(name);
    const fs::path image = dir / name;
    RunResult r = run_prodisk({"CREATEVOLUME", image.string(), "Fresh", "140KB"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), "  - Create volume '" + image.string() + "' :\n");
    const Bytes file = read_file(image);
    ASSERT_EQ(file.size(), 143360u);
    const Bytes blocks = prodos_ordered(file);
    raw::Volume volume(blocks);
    EXPECT_EQ(raw::audit_text(volume), "");
    EXPECT_EQ(volume.total_blocks(), 280);
    EXPECT_EQ(volume.volume_name(), "FRESH");
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.begin() + 1024, po.begin())) << "boot blocks";
    RunResult listing = run_prodisk({"CATALOG", image.string(), "-V"});
    EXPECT_NE(listing.out.find("Block : 280     Free : 273"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("Sector Order : DOS 3.3"), std::string::npos);
  }
  // Every other size, for these and for the other containers as before.
  const std::vector<std::pair<std::string, std::string>> refused = {{"a.do", "800KB"},
                                                                    {"a.dsk", "144KB"},
                                                                    {"a.dsk", "139KB"},
                                                                    {"a.po", "141KB"},
                                                                    {"a.2mg", "143KB"}};
  for (const auto& [name, size] : refused) {
    SCOPED_TRACE(name + " " + size);
    RunResult r = run_prodisk({"CREATEVOLUME", (dir / name).string(), "Fresh", size});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(without_banner(r.out), "  Error : Invalide volume size : '" + size + "'.\n");
    EXPECT_FALSE(fs::exists(dir / name));
  }
}

}  // namespace
}  // namespace prodisk::test
