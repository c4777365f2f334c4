// CONVERTIMAGE through the real binary: the blocks of a volume in any container go into a new
// image of any other, laid out by the test's own container tables (the 2MG header as CREATEVOLUME
// makes it, or a 2MG source's header with its comment and creator data); sizes a container cannot
// hold, and every other refusal or host failure, leave the files as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_orders.h"
#include "support/image_builder.h"
#include "support/partition_media.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;

void put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The 2MG header CREATEVOLUME writes for `blocks` blocks.
Bytes new_two_img_header(uint32_t blocks) {
  Bytes header(64, 0);
  const std::string magic = "2IMG>QK<";
  std::copy(magic.begin(), magic.end(), header.begin());
  header[0x08] = 64;
  header[0x0A] = 1;
  put32(header, 0x0C, 1);
  put32(header, 0x14, blocks);
  put32(header, 0x18, 64);
  put32(header, 0x1C, blocks * 512);
  return header;
}

// A sound 280-block volume with a few files, in ProDOS order.
Bytes small_volume() {
  VolumeSpec spec;
  spec.name = "CONV";
  spec.add(file("README", text_bytes("converted block for block\n")));
  spec.add(file("DATA", pattern_bytes(20000)));
  spec.add(folder("SUB", {file("DEEP", pattern_bytes(3000, 9))}));
  return build_volume(spec).po;
}

RunResult convert(const fs::path& from, const fs::path& to,
                  const std::vector<std::string>& env = {}) {
  return run_prodisk({"CONVERTIMAGE", from.string(), to.string()}, {}, env);
}

std::string converting(const fs::path& from, const fs::path& to) {
  return "  - Convert image '" + from.string() + "' to '" + to.string() + "' :\n";
}

TEST(ConvertImage, WritesTheBlocksIntoEveryContainer) {
  const Bytes blocks = small_volume();
  struct Source {
    std::string name;
    Bytes file;
  };
  TwoImgSpec dos_2mg;
  dos_2mg.format = 0;
  dos_2mg.blocks = 280;
  const Source sources[] = {
      {"src.po", blocks},
      {"src.do", dos_ordered(blocks)},
      {"src.2mg", two_img_file(dos_ordered(blocks), dos_2mg)},
  };
  struct Target {
    std::string name;
    Bytes file;
  };
  Bytes two_img = new_two_img_header(280);
  two_img.insert(two_img.end(), blocks.begin(), blocks.end());
  const Target targets[] = {
      {"out.po", blocks},
      {"out.HDV", blocks},
      {"out.do", dos_ordered(blocks)},
      {"out.dsk", dos_ordered(blocks)},
      {"out.2mg", two_img},
  };
  for (const Source& source : sources) {
    TempDir dir;
    const fs::path from = dir / source.name;
    write_file(from, source.file);
    for (const Target& target : targets) {
      SCOPED_TRACE(source.name + " to " + target.name);
      const fs::path to = dir / target.name;
      RunResult r = convert(from, to);
      EXPECT_EQ(r.exit_code, 0);
      // A 2MG source's header is kept: its creator, not prodisk's.
      Bytes expected = target.file;
      if (source.name == "src.2mg" && target.name == "out.2mg") {
        std::copy_n(std::string("TEST").begin(), 4, expected.begin() + 4);
      }
      EXPECT_EQ(without_banner(r.out), converting(from, to));
      EXPECT_TRUE(read_file(to) == expected);
      EXPECT_TRUE(read_file(from) == source.file);
      fs::remove(to);
    }
  }
}

TEST(ConvertImage, KeepsTheHeaderCommentAndCreatorDataOfA2MGSource) {
  const Bytes blocks = small_volume();
  TwoImgSpec spec;
  spec.creator = "WOOF";
  spec.blocks = 280;
  spec.data_offset = 128;  // a header longer than 64 bytes: only its 64 bytes come along
  spec.comment = "A comment that travels";
  spec.creator_data = {0xDE, 0xAD, 0xBE, 0xEF};
  spec.flags = 0x80000100;  // write-protected, and a volume number flag
  TempDir dir;
  const fs::path from = dir / "src.2mg";
  Bytes source = two_img_file(blocks, spec);
  source[0x0A] = 2;  // version
  write_file(from, source);

  const fs::path to = dir / "copy.2mg";
  ASSERT_EQ(convert(from, to).exit_code, 0);
  Bytes expected = new_two_img_header(280);
  std::copy_n(std::string("WOOF").begin(), 4, expected.begin() + 4);
  expected[0x0A] = 2;
  put32(expected, 0x10, 0x80000100);
  const uint32_t after = 64 + 280 * 512;
  put32(expected, 0x20, after);
  put32(expected, 0x24, static_cast<uint32_t>(spec.comment.size()));
  put32(expected, 0x28, after + static_cast<uint32_t>(spec.comment.size()));
  put32(expected, 0x2C, 4);
  expected.insert(expected.end(), blocks.begin(), blocks.end());
  expected.insert(expected.end(), spec.comment.begin(), spec.comment.end());
  expected.insert(expected.end(), spec.creator_data.begin(), spec.creator_data.end());
  EXPECT_TRUE(read_file(to) == expected);

  // A comment the header places past the end of the file, or over the disk data, is none.
  TwoImgSpec hostile;
  hostile.blocks = 280;
  hostile.comment_offset = 0xFFFFFF00;
  hostile.comment = "x";
  Bytes hostile_file = two_img_file(blocks, hostile);
  put32(hostile_file, 0x24, 0xFFFFFFF0);
  put32(hostile_file, 0x28, 100);  // creator data inside the disk data
  put32(hostile_file, 0x2C, 50);
  write_file(from, hostile_file);
  ASSERT_EQ(convert(from, to).exit_code, 0);
  Bytes plain = new_two_img_header(280);
  std::copy_n(std::string("TEST").begin(), 4, plain.begin() + 4);
  plain.insert(plain.end(), blocks.begin(), blocks.end());
  EXPECT_TRUE(read_file(to) == plain);

  // Into another container the blocks alone go.
  const fs::path po = dir / "plain.po";
  ASSERT_EQ(convert(from, po).exit_code, 0);
  EXPECT_TRUE(read_file(po) == blocks);
}

TEST(ConvertImage, LargerVolumesAndAnExistingTargetFile) {
  TempDir dir;
  const fs::path from = dir / "big.po";
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", from.string(), "Big", "800KB"}).exit_code, 0);
  const Bytes big = read_file(from);
  // An existing target is replaced, as CREATEVOLUME replaces one.
  const fs::path to = dir / "big.2mg";
  write_file(to, pattern_bytes(5000));
  ASSERT_EQ(convert(from, to).exit_code, 0);
  Bytes expected = new_two_img_header(1600);
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_TRUE(read_file(to) == expected);
  RunResult check = run_prodisk({"CHECKVOLUME", to.string()});
  EXPECT_EQ(without_banner(check.out), "  - Check volume '" + to.string() + "'\n");
  // And back.
  const fs::path back = dir / "back.hdv";
  ASSERT_EQ(convert(to, back).exit_code, 0);
  EXPECT_TRUE(read_file(back) == big);
}

TEST(ConvertImage, RefusalsAndHostFailuresLeaveEveryFileAsItWas) {
  TempDir dir;
  const fs::path big = dir / "big.po";
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", big.string(), "Big", "800KB"}).exit_code, 0);
  const fs::path small = dir / "small.po";
  write_file(small, small_volume());
  Bytes cut_bytes = small_volume();
  cut_bytes.resize(100 * 512);
  const fs::path cut = dir / "cut.po";
  write_file(cut, cut_bytes);
  const fs::path text = dir / "notes.po";
  write_text(text, "not a disk image\n");
  const fs::path existing = dir / "old.do";
  write_file(existing, pattern_bytes(143360));
  // A medium of two volumes: one of them converted onto the medium's own file.
  media::Medium medium((64 + 280 + 280) * 512);
  media::write_apm(medium, {{64, 280, "One", "Apple_PRODOS"},
                            {344, 280, "Two", "Apple_PRODOS"},
                            {1, 63, "Apple", "Apple_partition_map"}});
  medium.put_volume(64, media::prodos_volume("ONE", 280, 1));
  medium.put_volume(344, small_volume());
  const fs::path card = dir / "card.hdv";
  medium.save(card);

  struct Case {
    std::string what;
    fs::path from;
    fs::path to;
    std::string error;
    std::vector<std::string> env = {};
  };
  const std::vector<Case> cases = {
      {"too many blocks for a 5.25\" disk", big, existing,
       "  Error : '" + existing.string() +
           "' cannot hold a volume of 1600 blocks (a .do or .dsk "
           "image holds 280).\n"},
      // A container that is not made says why; one that holds other sizes, which.
      {"a Binary II archive", small, dir / "x.bxy",
       "  Error : '" + (dir / "x.bxy").string() +
           "' is not made: a new archive is a .sdk or .shk file, not one in a Binary II file.\n"},
      {"a 5.25\" volume into an 800 KB medium", small, dir / "x.dc",
       "  Error : '" + (dir / "x.dc").string() + "' cannot hold a volume of 280 blocks.\n"},
      {"unknown container", small, dir / "x.raw",
       "  Error, Unknown image file format : '" + (dir / "x.raw").string() + "'.\n"},
      {"onto itself", small, small,
       "  Error : '" + small.string() + "' is the image being converted.\n"},
      {"a partition onto its own medium", card.string() + "@2", card,
       "  Error : '" + card.string() + "' is the image being converted.\n"},
      {"part of a volume", cut, existing,
       "  Error : '" + cut.string() +
           "' holds only part of a ProDOS volume (100 of its 280 "
           "blocks).\n"},
      {"no volume", text, existing, "  Error : '" + text.string() + "' holds no ProDOS volume.\n"},
      {"no source", dir / "none.po", existing,
       "  Error, Impossible to load Image file : '" + (dir / "none.po").string() +
           "' (No such file or directory)\n"},
      {"the new file not written",
       small,
       existing,
       "  Error : Impossible to create file '" + existing.string() +
           "' on disk (No space left on device).\n",
       {"PRODISK_FAULT=write:1:ENOSPC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = files_below(dir.path());
    RunResult r = convert(c.from, c.to, c.env);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(without_banner(r.out), converting(c.from, c.to) + c.error);
    EXPECT_TRUE(files_below(dir.path()) == before);
  }
}

}  // namespace
}  // namespace prodisk::test
