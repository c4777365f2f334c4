// ADDFILE on the real binary: storage layouts block by block, entry bytes, extended files,
// every failure message with the image left byte-identical, folders made on the way, and
// folder growth.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "support/disk_orders.h"
#include "support/image_builder.h"
#include "support/raw_volume.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

// The first block after the bitmap of a fresh 800 KB volume (boot 0-1, directory 2-5, bitmap 6).
constexpr int kFirstFree = 7;
constexpr int kFreshFree = 1600 - kFirstFree;

Bytes with_zero_pieces(size_t size, const std::set<int>& zero_pieces, uint8_t seed = 1) {
  Bytes bytes = pattern_bytes(size, seed);
  for (int p : zero_pieces) {
    for (size_t i = static_cast<size_t>(p) * 512; i < size && i < static_cast<size_t>(p + 1) * 512;
         ++i) {
      bytes[i] = 0;
    }
  }
  return bytes;
}

std::set<int> range(int first, int last) {
  std::set<int> s;
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}

RunResult add(const fs::path& image, const std::string& folder, const fs::path& host,
              const fs::path& cwd = {}) {
  return run_prodisk({"ADDFILE", image.string(), folder, host.string()}, cwd);
}

std::string added(const fs::path& host) {
  return "  - Add file '" + host.string() + "' :\n";
}

// An index block as it must be: entry i low byte at i, high byte at 256 + i.
Bytes index_block(const std::vector<int>& entries) {
  Bytes block(512, 0);
  for (size_t i = 0; i < entries.size() && i < 256; ++i) {
    block[i] = static_cast<uint8_t>(entries[i] & 0xFF);
    block[256 + i] = static_cast<uint8_t>(entries[i] >> 8);
  }
  return block;
}

Bytes block_bytes(const raw::Volume& v, int n) {
  return Bytes(v.block(n), v.block(n) + 512);
}

TEST(AddFileE2E, StorageLayoutsOnAFreshVolume) {
  struct Case {
    std::string what;
    Bytes data;
    int storage;
    int nb_index;          // index blocks: the key block of a sapling; master plus index of a tree
    std::set<int> sparse;  // pieces without a block
    int blocks_used;
  };
  const Case cases[] = {
      {"empty", {}, 1, 0, {}, 1},
      {"512 bytes", pattern_bytes(512), 1, 0, {}, 1},
      {"513 bytes", pattern_bytes(513), 2, 1, {}, 3},
      {"256 pieces", pattern_bytes(131072), 2, 1, {}, 257},
      {"one byte more", pattern_bytes(131073), 3, 3, {}, 260},
      {"200,000 bytes", pattern_bytes(200000), 3, 3, {}, 394},
      {"1 MB of zeros", Bytes(1048576, 0), 1, 0, range(1, 2047), 1},
      {"second of four pieces zero", with_zero_pieces(2048, {1}), 2, 1, {1}, 4},
      {"last piece zero", with_zero_pieces(1500, {2}), 2, 1, {2}, 3},
      // The first piece of a sapling or tree gets a block of zeros; later zero pieces do not.
      {"sapling, first piece zero", with_zero_pieces(1024, {0}), 2, 1, {}, 3},
      {"sapling, first two pieces zero", with_zero_pieces(2048, {0, 1}), 2, 1, {1}, 4},
      {"tree, first piece zero", with_zero_pieces(131073, {0}), 3, 3, {}, 260},
      // A whole index block of zero pieces: its index block is still taken and written.
      {"tree, second index block all zero", with_zero_pieces(600 * 512, range(256, 511)), 3, 4,
       range(256, 511), 348},
      // A large file whose last piece, cut short, holds only zeros: it gets no block either.
      {"sapling, short last piece zero", with_zero_pieces(70000, {136}), 2, 1, {136}, 137},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path image = fresh_volume(dir);
    fs::path host = dir / "F";
    write_file(host, c.data);
    RunResult r = add(image, "/VOL", host);
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(without_banner(r.out), added(host));

    raw::Volume v = raw_volume(image);
    auto e = v.find("/VOL/F");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->storage, c.storage);
    EXPECT_EQ(e->key, kFirstFree);
    EXPECT_EQ(e->eof, static_cast<int>(c.data.size()));
    EXPECT_EQ(e->blocks_used, c.blocks_used);
    EXPECT_EQ(v.free_count(), kFreshFree - c.blocks_used);

    // Blocks in the order taken: index blocks first, then the data blocks of the pieces that
    // have one, in piece order.
    int pieces = static_cast<int>((c.data.size() + 511) / 512);
    std::vector<int> index_blocks;
    for (int i = 0; i < c.nb_index; ++i) index_blocks.push_back(kFirstFree + i);
    std::vector<int> piece_blocks;
    int next = kFirstFree + c.nb_index;
    for (int p = 0; p < std::max(pieces, 1); ++p) {
      piece_blocks.push_back(c.sparse.count(p) != 0 ? 0 : next++);
    }
    if (pieces == 0) piece_blocks.clear();
    raw::Fork f = v.fork(e->storage, e->key, e->eof);
    EXPECT_EQ(f.index_blocks, index_blocks);
    if (c.storage == 1) {
      EXPECT_EQ(f.piece_blocks.empty() ? kFirstFree : f.piece_blocks[0], kFirstFree);
      if (c.data.empty()) {
        EXPECT_EQ(block_bytes(v, kFirstFree), Bytes(512, 0));
      }
    } else {
      EXPECT_EQ(f.piece_blocks, piece_blocks);
    }
    EXPECT_TRUE(f.bytes == c.data);

    // Index blocks byte for byte: entries past the last piece are zero.
    if (c.storage == 2) {
      EXPECT_EQ(block_bytes(v, kFirstFree), index_block(piece_blocks));
    } else if (c.storage == 3) {
      std::vector<int> master(index_blocks.begin() + 1, index_blocks.end());
      EXPECT_EQ(block_bytes(v, kFirstFree), index_block(master));
      for (size_t k = 0; k < master.size(); ++k) {
        std::vector<int> entries;
        for (size_t j = k * 256; j < piece_blocks.size() && j < (k + 1) * 256; ++j) {
          entries.push_back(piece_blocks[j]);
        }
        EXPECT_EQ(block_bytes(v, master[k]), index_block(entries)) << "index block " << k;
      }
    }
    // The zero first piece of a sapling or tree has a real block of zeros.
    if (c.storage >= 2 && c.data[0] == 0) {
      EXPECT_EQ(block_bytes(v, piece_blocks[0]), Bytes(512, 0));
    }
    expect_sound(image);
  }
}

TEST(AddFileE2E, EntryBytesTakeNameCaseSidecarAttributesAndHostTimes) {
  TempDir dir;
  fs::path image = fresh_volume(dir);
  fs::path host = dir / "Hello.txt";
  write_text(host, "Hello");
  set_known_time(host);
  write_text(
      dir / "_FileInformation.txt",
      sidecar_line("HELLO.TXT", "04", "2000", "C3", std::string(36, '1'), std::string(36, '2')) +
          "\n");
  RunResult r = add(image, "VOL/", host);
  ASSERT_EQ(without_banner(r.out), added(host));

  raw::Volume v = raw_volume(image);
  auto e = v.find("/VOL/HELLO.TXT");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->dir_block, 2);
  EXPECT_EQ(e->slot, 2);
  const uint8_t* at = v.block(2) + e->offset;
  Bytes entry(at, at + 39);
  Bytes expected = {0x19, 'H',  'E',  'L',  'L',    'O',    '.',    'T',    'X',  'T',
                    0,    0,    0,    0,    0,      0,      0x04,   7,      0,    1,
                    0,    5,    0,    0,    at[24], at[25], at[26], at[27], 0xC0, 0xBD,
                    0xC3, 0x00, 0x20, 0xE4, 0x1A,   0x05,   0x0E,   2,      0};
  EXPECT_EQ(entry, expected);
  EXPECT_NE(e->creation_date, 0);
  EXPECT_EQ(v.file_count(2), 1);
  Bytes data = block_bytes(v, 7);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), (Bytes{'H', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(Bytes(data.begin() + 5, data.end()), Bytes(507, 0));
  expect_sound(image);
}

TEST(AddFileE2E, TypeSuffixAndAppleSingleInput) {
  TempDir dir;
  fs::path image = fresh_volume(dir);
  fs::path thing = dir / "THING.S16#B30000";
  write_file(thing, pattern_bytes(40));
  write_text(dir / "_FileInformation.txt", sidecar_line("THING.S16", "04", "1234", "21") + "\n");
  RunResult r = add(image, "/VOL", thing);
  EXPECT_EQ(without_banner(r.out), added(thing));
  fs::path lower = dir / "lower#b3db07";  // hexadecimal digits in either case
  write_file(lower, pattern_bytes(4));
  EXPECT_EQ(without_banner(add(image, "/VOL", lower).out), added(lower));

  // AppleSingle: header, two descriptors, the fork, then access C3, type 06, aux 0x2000.
  Bytes as = {0, 5, 0x16, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0,
              0, 1, 0, 0, 0, 50, 0, 0, 0, 3,         // data fork: offset
                                                     // 50, 3 bytes
              0, 0, 0, 11, 0, 0, 0, 53, 0, 0, 0, 8,  // ProDOS info: offset 53
              'a', 'b', 'c', 0, 0xC3, 0, 0x06, 0, 0, 0x20, 0};
  fs::path single = dir / "Single";
  write_file(single, as);
  r = add(image, "/VOL", single);
  EXPECT_EQ(without_banner(r.out), added(single) + "      AppleSingle format detected!\n");

  raw::Volume v = raw_volume(image);
  auto t = v.find("/VOL/THING.S16");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->file_type, 0xB3);
  EXPECT_EQ(t->aux_type, 0x0000);
  EXPECT_EQ(t->access, 0x21);  // the sidecar still gives the access
  EXPECT_EQ(t->lowercase, 0x8000);
  auto l = v.find("/VOL/LOWER");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->file_type, 0xB3);
  EXPECT_EQ(l->aux_type, 0xDB07);
  auto s = v.find("/VOL/SINGLE");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->file_type, 0x06);
  EXPECT_EQ(s->aux_type, 0x2000);
  EXPECT_EQ(s->access, 0xC3);
  EXPECT_EQ(s->eof, 3);
  EXPECT_EQ(v.data_fork(*s).bytes, (Bytes{'a', 'b', 'c'}));
  expect_sound(image);
}

// A field that a sidecar line leaves out takes the value a file without a line gets: a line
// giving only the type leaves the file readable and writable.
TEST(AddFileE2E, SidecarFieldsMissingKeepTheDefaults) {
  TempDir dir;
  fs::path image = fresh_volume(dir);
  fs::path bar = dir / "BAR";
  write_file(bar, pattern_bytes(5));
  write_text(dir / "_FileInformation.txt", "BAR=Type(04)\n");
  EXPECT_EQ(without_banner(add(image, "/VOL", bar).out), added(bar));
  auto entry = raw_volume(image).find("/VOL/BAR");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->file_type, 0x04);
  EXPECT_EQ(entry->aux_type, 0x0000);
  EXPECT_EQ(entry->access, 0xE3);
  expect_sound(image);
}

TEST(AddFileE2E, BareNameTakesItsSidecarFromTheCurrentFolder) {
  // The sidecar that extraction writes beside the file, not one named after the whole path.
  TempDir dir;
  fs::path image = fresh_volume(dir);
  write_file(dir / "x.bin", pattern_bytes(10));
  write_text(dir / "_FileInformation.txt", sidecar_line("x.bin", "04", "1000", "C3") + "\n");
  write_text(dir / "x.bin_FileInformation.txt", sidecar_line("x.bin", "06", "0800", "E1") + "\n");
  RunResult r = run_prodisk({"ADDFILE", image.string(), "/VOL", "x.bin"}, dir.path());
  EXPECT_EQ(without_banner(r.out), "  - Add file 'x.bin' :\n");
  auto e = raw_volume(image).find("/VOL/X.BIN");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->file_type, 0x04);
  EXPECT_EQ(e->aux_type, 0x1000);
  EXPECT_EQ(e->access, 0xC3);
}

TEST(AddFileE2E, ExtendedFilesWithAResourceCompanion) {
  std::string info1 = "0102030405060708090A0B0C0D0E0F101112";
  std::string info2 = "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2";
  struct Case {
    std::string what;
    Bytes resource;
    int resource_storage;
    int resource_blocks;
  };
  const Case cases[] = {
      {"100-byte resource fork", pattern_bytes(100, 7), 1, 1},
      {"empty companion", {}, 1, 1},
      {"sapling resource fork", pattern_bytes(1100, 9), 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path image = fresh_volume(dir);
    Bytes data = pattern_bytes(700);
    write_file(dir / "x.bin", data);
    write_file(dir / "x.bin_ResourceFork.bin", c.resource);
    write_text(dir / "_FileInformation.txt",
               sidecar_line("x.bin", "B3", "0000", "E3", info1, info2) + "\n");
    RunResult r = add(image, "/VOL", dir / "x.bin");
    ASSERT_EQ(without_banner(r.out), added(dir / "x.bin"));

    raw::Volume v = raw_volume(image);
    auto e = v.find("/VOL/X.BIN");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->storage, 5);
    EXPECT_EQ(e->key, 7);  // the extended key block is taken first
    EXPECT_EQ(e->eof, 512);
    EXPECT_EQ(e->blocks_used, 1 + 3 + c.resource_blocks);

    // Data fork: sapling at 8 with data 9 and 10; resource fork from 11.
    Bytes key(512, 0);
    key[0x00] = 2;
    key[0x01] = 8;
    key[0x03] = 3;
    key[0x05] = 700 & 0xFF;
    key[0x06] = 700 >> 8;
    for (int i = 0; i < 18; ++i) {
      key[static_cast<size_t>(0x08 + i)] = static_cast<uint8_t>(i + 1);
      key[static_cast<size_t>(0x1A + i)] = static_cast<uint8_t>(0xA1 + i);
    }
    key[0x100] = static_cast<uint8_t>(c.resource_storage);
    key[0x101] = 11;
    key[0x103] = static_cast<uint8_t>(c.resource_blocks);
    key[0x105] = static_cast<uint8_t>(c.resource.size() & 0xFF);
    key[0x106] = static_cast<uint8_t>(c.resource.size() >> 8);
    EXPECT_EQ(block_bytes(v, 7), key);
    EXPECT_EQ(v.data_fork(*e).bytes, data);
    raw::Fork res = v.resource_fork(*e);
    EXPECT_EQ(res.bytes, c.resource);
    if (c.resource.empty()) {
      EXPECT_EQ(block_bytes(v, 11), Bytes(512, 0));
    }
    if (c.resource_storage == 2) {
      EXPECT_EQ(res.piece_blocks, (std::vector<int>{12, 13, 14}));
    }
    expect_sound(image);
  }
}

TEST(AddFileE2E, FoldersMissingOnThePathAreMadeFirst) {
  TempDir dir;
  fs::path image = fresh_volume(dir);
  write_file(dir / "f.txt", pattern_bytes(3));
  ASSERT_EQ(run_prodisk({"CREATEFOLDER", image.string(), "/VOL/A"}).exit_code, 0);
  RunResult r = add(image, "/vol/a/Bb/c", dir / "f.txt");
  EXPECT_EQ(without_banner(r.out), added(dir / "f.txt") +
                                       "      + Add Folder : /VOL/A/Bb\n"
                                       "      + Add Folder : /VOL/A/Bb/c\n");
  raw::Volume v = raw_volume(image);
  auto c = v.find("/VOL/A/BB/C");
  ASSERT_TRUE(c);
  auto f = v.find("/VOL/A/BB/C/F.TXT");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->header_pointer, c->key);
  expect_sound(image);
}

TEST(AddFileE2E, ThirteenthFileGrowsItsFolder) {
  TempDir dir;
  VolumeSpec spec;
  spec.name = "VOL";
  spec.total_blocks = 400;
  std::vector<Item> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(file("F" + std::to_string(i), pattern_bytes(9)));
  spec.add(folder("Full", twelve));
  BuiltVolume built = build_volume(spec);
  fs::path image = dir / "disk.po";
  built.save_po(image);
  int folder_key = built.at("/VOL/Full").key_block;

  write_file(dir / "last", pattern_bytes(20));
  RunResult r = add(image, "/VOL/Full", dir / "last");
  EXPECT_EQ(without_banner(r.out), added(dir / "last"));
  raw::Volume v = raw_volume(image);
  auto full = v.find("/VOL/FULL");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->blocks_used, 2);
  EXPECT_EQ(full->eof, 1024);
  std::vector<int> chain = v.chain(folder_key);
  ASSERT_EQ(chain.size(), 2u);
  // The lowest free block grows the folder; the file takes the next one.
  EXPECT_EQ(chain[1], built.next_free_block);
  auto last = v.find("/VOL/FULL/LAST");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->dir_block, chain[1]);
  EXPECT_EQ(last->slot, 1);
  EXPECT_EQ(last->key, built.next_free_block + 1);
  EXPECT_EQ(v.file_count(folder_key), 13);
  expect_sound(image);
}

TEST(AddFileE2E, EveryFailureLeavesTheImageUntouched) {
  TempDir dir;
  // The common volume: a file Hello.txt and a folder Docs.
  VolumeSpec common;
  common.name = "VOL";
  common.total_blocks = 1600;
  common.add(file("Hello.txt", pattern_bytes(10)));
  common.add(folder("Docs"));

  // A volume whose directory is full: 51 entries.
  VolumeSpec full_root;
  full_root.name = "VOL";
  for (int i = 0; i < 51; ++i) full_root.add(file("F" + std::to_string(i), pattern_bytes(1)));

  // A small volume without room for 200,000 bytes.
  VolumeSpec small;
  small.name = "VOL";
  small.total_blocks = 280;

  // A folder of 12 entries and a single free block: the file fits until the folder must grow.
  VolumeSpec tight;
  tight.name = "VOL";
  tight.total_blocks = 280;
  std::vector<Item> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(file("F" + std::to_string(i), pattern_bytes(1)));
  tight.add(folder("Full", twelve));
  int tight_next = build_volume(tight).next_free_block;
  for (int b = tight_next; b < 279; ++b) tight.mark_used.insert(b);

  // The bitmap calls a file's block free: the free count promises one block more than there is,
  // so the data blocks of a sapling cannot be had once its index block is taken.
  VolumeSpec lying;
  lying.name = "VOL";
  lying.total_blocks = 280;
  lying.add(file("Used", pattern_bytes(10)));
  BuiltVolume lying_built = build_volume(lying);
  for (int b = lying_built.next_free_block; b < 278; ++b) lying.mark_used.insert(b);
  lying.mark_free.insert(lying_built.at("/VOL/Used").key_block);

  write_file(dir / "NAME#12", pattern_bytes(5));
  for (const char* name : {"X#GG0000", "O#O62000", "N#-12345", "S#06 200", "P#+12345", "baz"}) {
    write_file(dir / name, pattern_bytes(5));
  }
  write_text(dir / "_FileInformation.txt", "baz=Type(ZZ),AuxType(12)\n");
  write_file(dir / "three", pattern_bytes(513));
  write_file(dir / "9lives", pattern_bytes(5));
  write_file(dir / "ABCDEFGHIJKLMNOP", pattern_bytes(5));
  write_file(dir / "hello.TXT", pattern_bytes(5));
  write_file(dir / "docs", pattern_bytes(5));
  write_file(dir / "ok.txt", pattern_bytes(5));
  write_file(dir / "big", pattern_bytes(200000));
  write_file(dir / "huge", Bytes(16777216, 1));
  write_file(dir / "two", Bytes(16777215, 1));
  write_file(dir / "two_ResourceFork.bin", Bytes(2, 1));
  std::string missing = (dir / "missing").string();

  struct Case {
    std::string what;
    const VolumeSpec* spec;
    std::string folder;
    std::string host;
    std::string message;
  };
  const Case cases[] = {
      {"host file missing", &common, "/VOL", missing,
       "  Error : Cannot load file " + missing + " (No such file or directory)\n"},
      {"two characters after #", &common, "/VOL", "NAME#12",
       "  Error : Invalid Prodos File name 'NAME#12'.\n"},
      // Six characters after "#" that are not six hexadecimal digits.
      {"type suffix not hexadecimal", &common, "/VOL", "X#GG0000",
       "  Error : Invalid Prodos File type suffix '#GG0000' (6 hexadecimal digits expected).\n"},
      {"letter O for a zero", &common, "/VOL", "O#O62000",
       "  Error : Invalid Prodos File type suffix '#O62000' (6 hexadecimal digits expected).\n"},
      {"a sign", &common, "/VOL", "N#-12345",
       "  Error : Invalid Prodos File type suffix '#-12345' (6 hexadecimal digits expected).\n"},
      {"a plus sign", &common, "/VOL", "P#+12345",
       "  Error : Invalid Prodos File type suffix '#+12345' (6 hexadecimal digits expected).\n"},
      {"a blank", &common, "/VOL", "S#06 200",
       "  Error : Invalid Prodos File type suffix '#06 200' (6 hexadecimal digits expected).\n"},
      {"sidecar values not hexadecimal", &common, "/VOL", "baz",
       "  Error : Invalid file information 'baz=Type(ZZ),AuxType(12)' in "
       "'_FileInformation.txt'.\n"},
      {"digit first", &common, "/VOL", "9lives", "  Error : Invalid Prodos File name '9LIVES'.\n"},
      {"16 characters", &common, "/VOL", "ABCDEFGHIJKLMNOP",
       "  Error : Invalid Prodos File name 'ABCDEFGHIJKLMNOP'.\n"},
      {"16 MB fork", &common, "/VOL", "huge",
       "  Error : Invalid Prodos File size '16777216' bytes (limit is 16 MB).\n"},
      {"forks above 16 MB together", &common, "/VOL", "two",
       "  Error : Invalid Prodos File size '16777217' bytes (limit is 16 MB).\n"},
      {"no room", &small, "/VOL", "big",
       "  Error : No enough space in the image : '201728' bytes required ('139776' bytes "
       "available).\n"},
      {"no room once the folder grew", &tight, "/VOL/Full", "ok.txt",
       "  Error : No enough space in the image : '512' bytes required ('0' bytes available).\n"},
      {"wrong volume", &common, "/OTHER/Docs", "ok.txt",
       "  Error : Invalid Prodos Volume name : OTHER\n"},
      {"bad folder name after a new folder", &common, "/VOL/New/1BAD", "ok.txt",
       "      + Add Folder : /VOL/New\n  Error : Invalid Prodos Folder name '1BAD'.\n"},
      {"folder path through a file", &common, "/VOL/hello.txt/Sub", "ok.txt",
       "  Error : Invalid Prodos Folder name. The name is already used by a File 'hello.txt'.\n"},
      {"file of the same name", &common, "/VOL", "hello.TXT",
       "  Error : Invalid target location. A file already exist with the same name "
       "'HELLO.TXT'.\n"},
      {"folder of the same name", &common, "/VOL", "docs",
       "  Error : Invalid target location. A folder already exist with the same name 'DOCS'.\n"},
      {"volume directory full", &full_root, "/VOL", "ok.txt",
       "  Error : Volume Directory is full.\n"},
      {"allocation fails while writing", &lying, "/VOL", "three",
       "  Error : Impossible to allocate 2 blocks. No space left on image.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path image = dir / "disk.po";
    build_volume(*c.spec).save_po(image);
    Bytes before = read_file(image);
    RunResult r = run_prodisk({"ADDFILE", image.string(), c.folder, c.host}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), "  - Add file '" + c.host + "' :\n" + c.message);
    EXPECT_TRUE(read_file(image) == before);
  }
}

// What cannot be read as a host file says why: a device or a pipe is no ordinary file, a folder
// is a folder.
TEST(AddFileE2E, HostFilesThatCannotBeReadSayWhy) {
  SKIP_ON_WINDOWS("devices and pipes of POSIX hosts");
  TempDir dir;
  fs::path image = fresh_volume(dir);
  const Bytes before = read_file(image);
  fs::create_directory(dir / "folder");
  for (const auto& [host, reason] :
       {std::pair<std::string, std::string>{"/dev/null", "not an ordinary file"},
        {(dir / "folder").string(), "Is a directory"}}) {
    RunResult r = run_prodisk({"ADDFILE", image.string(), "/VOL", host});
    EXPECT_EQ(without_banner(r.out), "  - Add file '" + host + "' :\n  Error : Cannot load file " +
                                         host + " (" + reason + ")\n");
    EXPECT_TRUE(read_file(image) == before);
  }
}

// Large files stay in the host file until the write-back copies their blocks from there: into
// every kind of container, from another file system (where the host cannot copy from file to
// file, the bytes go through memory), and from more host files at once than are ever kept open.
TEST(AddFileE2E, LargeFilesReachEveryContainerWhole) {
  const Bytes data = with_zero_pieces(70000, range(20, 40), 5);
  struct Case {
    std::string what;
    std::string image;
    std::string size;
    fs::path host_folder;  // empty: the image's folder
  };
  std::vector<Case> cases = {
      {"ProDOS order", "disk.po", "800KB", {}},
      {"2MG", "disk.2mg", "800KB", {}},
      {"DOS order", "disk.do", "140KB", {}},
  };
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) {
    cases.push_back({"from another file system", "disk.po", "800KB", "/dev/shm"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path image = fresh_volume(dir, c.image, "VOL", c.size);
    fs::path folder = dir.path();
    if (!c.host_folder.empty()) {
      folder = c.host_folder / ("prodisk-test-" + dir.path().filename().string());
      fs::create_directories(folder);
    }
    struct Removed {
      fs::path path;
      ~Removed() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
      }
    } removed{c.host_folder.empty() ? fs::path() : folder};
    fs::path host = folder / "Big";
    write_file(host, data);
    RunResult r = add(image, "/VOL", host);
    ASSERT_EQ(without_banner(r.out), added(host));
    Bytes bytes = read_file(image);
    if (c.image == "disk.2mg") bytes.erase(bytes.begin(), bytes.begin() + 64);
    if (c.image == "disk.do") bytes = prodos_ordered(bytes);
    raw::Volume v(bytes);
    auto e = v.find("/VOL/BIG");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->blocks_used, 137 - 21 + 1);
    EXPECT_TRUE(v.data_fork(*e).bytes == data);
    EXPECT_EQ(raw::audit_text(v), "");
  }

  // Seventy large files in one ADDFOLDER: more than are kept open at once.
  TempDir dir;
  fs::path image = fresh_volume(dir, "disk.po", "VOL", "32MB");
  fs::create_directories(dir / "in");
  for (int i = 0; i < 70; ++i) {
    write_file(dir / "in" / ("F" + std::to_string(i)),
               pattern_bytes(66000 + static_cast<size_t>(i), static_cast<uint8_t>(i)));
  }
  RunResult r = run_prodisk({"ADDFOLDER", image.string(), "/VOL/IN", (dir / "in").string()});
  ASSERT_NE(r.out.find("    => File(s) : 70,  Folder(s) : 1,  Error(s) : 0\n"), std::string::npos)
      << r.out;
  raw::Volume v = raw_volume(image);
  for (int i = 0; i < 70; ++i) {
    auto e = v.find("/VOL/IN/F" + std::to_string(i));
    ASSERT_TRUE(e) << i;
    EXPECT_TRUE(v.data_fork(*e).bytes ==
                pattern_bytes(66000 + static_cast<size_t>(i), static_cast<uint8_t>(i)))
        << i;
  }
  expect_sound(image);
}

// The image added into itself is the image as it was before the change, even where the change
// takes for the new file free blocks that still hold the bytes of a deleted one.
TEST(AddFileE2E, ImageAddedIntoItselfIsTheImageAsItWas) {
  TempDir dir;
  fs::path image = fresh_volume(dir);
  write_file(dir / "Old", pattern_bytes(3000, 4));
  ASSERT_EQ(without_banner(add(image, "/VOL", dir / "Old").out), added(dir / "Old"));
  ASSERT_EQ(run_prodisk({"DELETEFILE", image.string(), "/VOL/OLD"}).exit_code, 0);
  const Bytes before = read_file(image);
  RunResult r = add(image, "/VOL", image);
  ASSERT_EQ(without_banner(r.out), added(image));
  raw::Volume v = raw_volume(image);
  auto e = v.find("/VOL/DISK.PO");
  ASSERT_TRUE(e);
  EXPECT_TRUE(v.data_fork(*e).bytes == before);
  expect_sound(image);
}

TEST(AddFileE2E, AddsInto2mgContainers) {
  TempDir dir;
  fs::path image = fresh_volume(dir, "disk.2mg", "Two", "144KB");
  Bytes before = read_file(image);
  write_file(dir / "f", pattern_bytes(1000));
  RunResult r = add(image, "/TWO/SUB", dir / "f");
  EXPECT_EQ(without_banner(r.out), added(dir / "f") + "      + Add Folder : /Two/SUB\n");
  Bytes after = read_file(image);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 64, after.begin()));
  raw::Volume v(Bytes(after.begin() + 64, after.end()));
  auto f = v.find("/TWO/SUB/F");
  ASSERT_TRUE(f);
  EXPECT_EQ(v.data_fork(*f).bytes, pattern_bytes(1000));
  expect_sound(image);
}

}  // namespace
}  // namespace prodisk::test
