// Volumes filled to the brim and past it, with the boot blocks that real disks carry: every
// addition that fits is made, every one that does not is reported and leaves the volume sound,
// and a sound change is never refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "prodos/boot_block.h"

namespace prodisk::test {
namespace {

// The first bytes of the boot block that ProDOS 8 formats a disk with: bytes 2-3 read as a
// directory link name block 944.
const Bytes kProdos8BootStart = {0x01, 0x38, 0xB0, 0x03};

enum class Boot { kZeros, kProdos8, kOwn };

const char* boot_name(Boot boot) {
  switch (boot) {
    case Boot::kZeros:
      return "zeros";
    case Boot::kProdos8:
      return "ProDOS 8";
    case Boot::kOwn:
      return "prodisk";
  }
  return "";
}

// An empty 1,600-block volume laid out by the test builder, with the given boot block.
BuiltVolume empty_volume(Boot boot, VolumeSpec spec = {}) {
  spec.name = "V";
  spec.total_blocks = 1600;
  BuiltVolume built = build_volume(spec);
  if (boot == Boot::kProdos8) built.poke(0, 0, kProdos8BootStart);
  if (boot == Boot::kOwn) {
    built.write_block(0, Bytes(kBootBlocks.begin(), kBootBlocks.begin() + 512));
    built.write_block(1, Bytes(kBootBlocks.begin() + 512, kBootBlocks.end()));
  }
  return built;
}

// The test-side audit finds nothing and the product's own check reports nothing (the fill runs
// many commands: CATALOG, which the other tests check, is left out here).
void expect_checked(const fs::path& image) {
  EXPECT_EQ(raw::audit_text(raw::Volume(read_file(image))), "") << image;
  RunResult r = run_prodisk({"CHECKVOLUME", image.string()});
  EXPECT_EQ(without_banner(r.out), "  - Check volume '" + image.string() + "'\n");
}

bool refused_as_shared(const RunResult& r) {
  return r.out.find("belongs to more than one structure") != std::string::npos;
}

// The files a volume must hold, by full path, and the check that it holds them and no more.
using Contents = std::map<std::string, Bytes>;

void expect_contents(const fs::path& image, const Contents& expected) {
  raw::Volume volume(read_file(image));
  size_t files = 0;
  std::vector<std::pair<int, std::string>> folders = {{2, "/" + volume.volume_name()}};
  while (!folders.empty()) {
    auto [key, path] = folders.back();
    folders.pop_back();
    for (const raw::Entry& e : volume.list(key)) {
      std::string child = path + "/" + e.name;
      if (e.storage == 0xD) {
        folders.emplace_back(e.key, child);
        continue;
      }
      ++files;
      auto found = expected.find(child);
      ASSERT_NE(found, expected.end()) << "unexpected file " << child;
      EXPECT_TRUE(volume.data_fork(e).bytes == found->second) << child;
    }
  }
  EXPECT_EQ(files, expected.size());
}

// Host file contents of every shape: empty, one piece, saplings and trees, with runs of zeros
// that become sparse pieces.
Bytes random_contents(std::mt19937& rng) {
  std::uniform_int_distribution<int> shape(0, 9);
  size_t size = 0;
  switch (shape(rng)) {
    case 0:
      size = 0;
      break;
    case 1:
    case 2:
      size = std::uniform_int_distribution<size_t>(1, 512)(rng);
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      size = std::uniform_int_distribution<size_t>(513, 3000)(rng);
      break;
    case 7:
    case 8:
      size = std::uniform_int_distribution<size_t>(3000, 60000)(rng);
      break;
    default:
      size = std::uniform_int_distribution<size_t>(60000, 200000)(rng);
      break;
  }
  Bytes bytes(size);
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng));
  // Now and then a few pieces of zeros.
  for (size_t piece = 1; piece * 512 < size; ++piece) {
    if (rng() % 6 == 0) {
      std::fill_n(bytes.begin() + static_cast<long>(piece * 512),
                  std::min<size_t>(512, size - piece * 512), uint8_t{0});
    }
  }
  return bytes;
}

// ADDFOLDER's progress lines: each file is named, and the error that follows (if any) is its.
std::vector<std::pair<std::string, bool>> added_by_folder_run(const std::string& out) {
  std::vector<std::pair<std::string, bool>> files;
  std::istringstream lines(out);
  std::string line;
  const std::string marker = "      o Add File   : ";
  while (std::getline(lines, line)) {
    if (line.rfind(marker, 0) == 0) {
      files.emplace_back(line.substr(marker.size()), true);
    } else if (line.rfind("  Error", 0) == 0 && !files.empty()) {
      files.back().second = false;
    }
  }
  return files;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(FillVolume, AdditionsPastFullOnEveryBootBlockKeepTheVolumeSoundAndComplete) {
  for (Boot boot : {Boot::kZeros, Boot::kProdos8, Boot::kOwn}) {
    SCOPED_TRACE(boot_name(boot));
    TempDir dir;
    fs::path image = dir / "fill.po";
    // A first file ends at block 943: the next structure lands on block 944, the block that
    // the ProDOS 8 boot block's bytes 2-3 name.
    VolumeSpec spec;
    spec.add(file("BASE", pattern_bytes(477184)));
    empty_volume(boot, spec).save_po(image);
    std::mt19937 rng(20261214u + static_cast<unsigned>(boot));
    Contents expected = {{"/V/BASE", pattern_bytes(477184)}};
    int name = 0;
    int refused_for_space = 0;
    constexpr int kSteps = 40;
    for (int step = 0; step < kSteps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (step % 5 == 1 && !expected.empty()) {
        // Blocks given back in the middle of the volume are taken again by later structures.
        auto victim = std::next(expected.begin(), static_cast<long>(rng() % expected.size()));
        RunResult r = run_prodisk({"DELETEFILE", image.string(), victim->first});
        ASSERT_EQ(without_banner(r.out), "  - Delete file '" + victim->first + "' :\n");
        expected.erase(victim);
      } else if (step % 5 == 0) {
        RunResult r = run_prodisk({"CREATEFOLDER", image.string(),
                                   "/V/A/N" + std::to_string(step) + "/M" + std::to_string(step)});
        ASSERT_EQ(r.exit_code, 0);
        ASSERT_FALSE(refused_as_shared(r)) << r.out;
      } else if (step % 5 == 4 || step == kSteps - 1) {
        // A host folder of a few files and a subfolder, into a new folder of the volume; the
        // last one holds more than an 800 KB volume, so that the volume ends up full.
        fs::path host = dir / ("H" + std::to_string(step));
        fs::create_directories(host / "SUB");
        std::map<std::string, Bytes> made;
        const int count = step == kSteps - 1 ? 24 : 5;
        for (int k = 0; k < count; ++k) {
          std::string file = (k % 2 == 0 ? "" : "SUB/") + ("F" + std::to_string(name++));
          made[file] =
              step == kSteps - 1 ? Bytes(40000, static_cast<uint8_t>(k + 1)) : random_contents(rng);
          write_file(host / file, made[file]);
        }
        std::string target = "/V/D" + std::to_string(step);
        RunResult r = run_prodisk({"ADDFOLDER", image.string(), target, host.string()});
        ASSERT_EQ(r.exit_code, 0);
        ASSERT_FALSE(refused_as_shared(r)) << r.out;
        for (const auto& [path, ok] : added_by_folder_run(r.out)) {
          std::string relative = path.substr(target.size() + 1);
          if (ok) expected[upper(path)] = made.at(relative);
        }
        // The files that found no room, or the folder itself when the volume was full already.
        if (r.out.find("  Error") != std::string::npos) ++refused_for_space;
      } else {
        std::string file = "F" + std::to_string(name++);
        Bytes contents = random_contents(rng);
        write_file(dir / file, contents);
        RunResult r = run_prodisk({"ADDFILE", image.string(), "/V/A", (dir / file).string()});
        ASSERT_EQ(r.exit_code, 0);
        ASSERT_FALSE(refused_as_shared(r)) << r.out;
        if (r.out.find("Error") == std::string::npos) {
          expected["/V/A/" + file] = contents;
        } else {
          EXPECT_NE(r.out.find("No enough space in the image"), std::string::npos) << r.out;
          ++refused_for_space;
        }
      }
      expect_checked(image);
      expect_contents(image, expected);
    }
    // The volume was filled: some additions had to be refused for lack of room.
    EXPECT_GT(refused_for_space, 0);
  }
}

// A blank 800 KB disk with the ProDOS 8 boot block: once a file ends at block 943, the next
// structure written lands on block 944, which the boot block's bytes 2-3 happen to name.
TEST(FillVolume, StructureOnTheBlockABootBlockNamesIsWritten) {
  TempDir dir;
  fs::path image = dir / "blank.po";
  empty_volume(Boot::kProdos8).save_po(image);
  write_file(dir / "BIG", pattern_bytes(477184));
  write_file(dir / "SMALL", pattern_bytes(1000));
  ASSERT_EQ(run_prodisk({"ADDFILE", image.string(), "/V", (dir / "BIG").string()}).exit_code, 0);
  RunResult folder = run_prodisk({"CREATEFOLDER", image.string(), "/V/NEW"});
  EXPECT_EQ(without_banner(folder.out), "  - Create folder '/V/NEW' :\n");
  RunResult small = run_prodisk({"ADDFILE", image.string(), "/V", (dir / "SMALL").string()});
  EXPECT_EQ(without_banner(small.out), "  - Add file '" + (dir / "SMALL").string() + "' :\n");
  expect_sound(image);
  expect_contents(image, {{"/V/BIG", pattern_bytes(477184)}, {"/V/SMALL", pattern_bytes(1000)}});
  EXPECT_EQ(raw::Volume(read_file(image)).find("/V/NEW")->key, 944);
}

// A folder whose directory is block 944, on a volume with the ProDOS 8 boot block.
TEST(FillVolume, FolderOnTheBlockABootBlockNamesTakesChanges) {
  VolumeSpec spec;
  spec.add(file("BIG", pattern_bytes(477184))).add(folder("D", {file("X", text_bytes("x"))}));
  BuiltVolume built = empty_volume(Boot::kProdos8, spec);
  ASSERT_EQ(built.at("/V/D").key_block, 944);
  TempDir dir;
  fs::path image = dir / "d.po";
  built.save_po(image);
  write_file(dir / "NEW", text_bytes("new"));
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"ADDFILE", image.string(), "/V/D", (dir / "NEW").string()},
           {"RENAMEFILE", image.string(), "/V/D/X", "Y"},
           {"DELETEFILE", image.string(), "/V/D/Y"}}) {
    SCOPED_TRACE(command[0]);
    RunResult r = run_prodisk(command);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    expect_sound(image);
  }
  expect_contents(image, {{"/V/BIG", pattern_bytes(477184)}, {"/V/D/NEW", text_bytes("new")}});
}

// prodisk's own 32 MB volume filled with two files: the second takes the last blocks of the
// volume, and never the block past the 65,535 the header declares.
TEST(FillVolume, ThirtyTwoMegabyteVolumeFillsToItsLastBlock) {
  TempDir dir;
  fs::path image = fresh_volume(dir, "big.po", "Big", "32MB");
  Bytes ones(16777215, 0x01);
  // 31,250 pieces that each begin 01 01 14 00: read as directory links they name block 257,
  // then block 20.
  Bytes pieces(31250 * 512, 0x01);
  for (size_t p = 0; p < 31250; ++p) pieces[p * 512 + 2] = 0x14, pieces[p * 512 + 3] = 0x00;
  write_file(dir / "ONES", ones);
  write_file(dir / "PIECES", pieces);
  ASSERT_EQ(run_prodisk({"ADDFILE", image.string(), "/Big", (dir / "ONES").string()}).exit_code, 0);
  RunResult r = run_prodisk({"ADDFILE", image.string(), "/Big", (dir / "PIECES").string()});
  EXPECT_EQ(without_banner(r.out), "  - Add file '" + (dir / "PIECES").string() + "' :\n");
  expect_sound(image);
  expect_contents(image, {{"/BIG/ONES", ones}, {"/BIG/PIECES", pieces}});

  // The rest of the volume takes one more file, to its 65,535th block and no further.
  const int left = raw::Volume(read_file(image)).free_count();
  size_t rest = 0;
  for (size_t n = 257; n < static_cast<size_t>(left); ++n) {
    if (n + (n + 255) / 256 + 1 == static_cast<size_t>(left)) rest = n;
  }
  ASSERT_GT(rest, 0u);
  write_file(dir / "REST", Bytes(rest * 512, 0x03));
  write_file(dir / "MORE", Bytes(1, 0x04));
  r = run_prodisk({"ADDFILE", image.string(), "/Big", (dir / "REST").string()});
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  r = run_prodisk({"ADDFILE", image.string(), "/Big", (dir / "MORE").string()});
  EXPECT_NE(r.out.find("  Error : No enough space in the image : '512' bytes required ('0' bytes "
                       "available).\n"),
            std::string::npos)
      << r.out;
  raw::Volume full(read_file(image));
  EXPECT_EQ(full.free_count(), 0);
  EXPECT_FALSE(full.is_free(65535));
  expect_sound(image);
  RunResult listing = run_prodisk({"CATALOG", image.string()});
  EXPECT_NE(listing.out.find("Block : 65535     Free : 0     File : 3"), std::string::npos)
      << listing.out;
}

}  // namespace
}  // namespace prodisk::test
