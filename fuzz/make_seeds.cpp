// Writes the starting corpora of the fuzz targets into <folder>/<target>/: volumes laid out by
// the test-side builder (sound ones and damaged ones), AppleSingle files, sidecars, sources and
// wildcard pairs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "container/archives/nufx_writer.h"
#include "formats/applesingle.h"
#include "media_seeds.h"
#include "partition_input.h"
#include "support/disk_orders.h"
#include "support/image_builder.h"
#include "support/partition_media.h"

namespace {

using namespace prodisk::test;
namespace fs = std::filesystem;

// Opening the stream does not create folders, so the target's folder must exist before the first
// save. Binary mode keeps \r and \n bytes as they are, and trunc replaces the seed of an earlier
// run.
void save(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Adds no newline or terminator, so control bytes in the text, such as a leading \x01, reach the
// target unchanged.
void save_text(const fs::path& path, const std::string& text) {
  save(path, Bytes(text.begin(), text.end()));
}

// A volume with one of everything: seedling, sapling, tree, sparse, extended, folders, deleted
// slots, lower-case names.
VolumeSpec rich_volume() {
  // volumes() looks up Tree.Bin, SAPLING.BIN, Src, Src/Lib and Empty by path in order to damage
  // them, so a renamed item here needs the same change there.
  VolumeSpec spec;
  spec.name = "Fuzz.Disk";
  spec.total_blocks = 400;
  spec.add(file("ReadMe", text_bytes("Hello\r")).type(0x04));
  spec.add(file("SAPLING.BIN", pattern_bytes(3000)).type(0x06, 0x2000));
  // 140000 bytes take 274 blocks, more than the 256 pointers of one index block, which is what
  // calls for a tree. The 400 blocks of the volume leave room for it.
  spec.add(file("Tree.Bin", pattern_bytes(140000)));
  spec.add(file("SPARSE", Bytes(20000, 0)).sparse());
  spec.add(extended_file("Icons", fork(pattern_bytes(700)), fork(pattern_bytes(300))).type(0xCA));
  spec.add(deleted(file("GONE", text_bytes("x"))));
  // The unused slot sits between live entries, so a reader has to step over it to reach Data. With
  // 513 bytes, Data runs one byte into a second block.
  spec.add(folder("Src", {file("Main.S", text_bytes(" LDA #1\r")).type(0xB0),
                          folder("Lib", {file("Util.S", pattern_bytes(600)).type(0xB0)}),
                          empty_slot(), file("Data", pattern_bytes(513))}));
  spec.add(folder("Empty"));
  return spec;
}

// B's 1100 bytes fill three blocks and so need an index block, while A fits in one data block. The
// shared key block case in volumes() relies on this difference.
VolumeSpec small_volume() {
  VolumeSpec spec;
  spec.name = "SMALL";
  spec.add(file("A", text_bytes("A")));
  spec.add(folder("D", {file("B", pattern_bytes(1100))}));
  return spec;
}

// The position in the result becomes the number in the seed's file name and also feeds the command
// bytes of the change target, so a volume inserted in the middle changes the seeds after it. Each
// damaged case starts from a fresh build, which keeps one damage from mixing with another.
std::vector<BuiltVolume> volumes() {
  std::vector<BuiltVolume> out;
  out.push_back(build_volume(VolumeSpec{}));
  out.push_back(build_volume(small_volume()));
  out.push_back(build_volume(rich_volume()));

  {  // A folder with many slots grows over several blocks.
    VolumeSpec spec;
    spec.name = "MANY";
    std::vector<Item> items;
    // A directory block holds 13 entries and the first gives one to its header, so two blocks
    // offer 25 slots and three offer 38. Thirty files therefore need the third block.
    for (int i = 0; i < 30; ++i) items.push_back(file("F" + std::to_string(i), pattern_bytes(40)));
    spec.add(folder("Full", items).dir_blocks(3));
    out.push_back(build_volume(spec));
  }
  {  // Two files share a key block; a file's key lies past the end.
    BuiltVolume v = build_volume(small_volume());
    int key = v.at("/SMALL/D/B").key_block;
    // Offset 17 of a directory entry is its two-byte key pointer. A is a one-block file, so its
    // data block is now the index block of B.
    v.poke16(v.at("/SMALL/A").dir_block, v.at("/SMALL/A").entry_offset + 17, key);
    out.push_back(v);
    BuiltVolume w = build_volume(small_volume());
    w.poke16(w.at("/SMALL/A").dir_block, w.at("/SMALL/A").entry_offset + 17, 0xFFF0);
    out.push_back(w);
  }
  {  // A directory chain that loops, and a folder that is its own parent.
    BuiltVolume v = build_volume(rich_volume());
    // The volume directory fills blocks 2 to 5. With block 5 pointing back to 3, a walk goes 2, 3,
    // 4, 5, 3 and so on, and meets no end mark.
    v.set_next_link(5, 3);
    out.push_back(v);
    BuiltVolume w = build_volume(rich_volume());
    const Placed& lib = w.at("/Fuzz.Disk/Src/Lib");
    const Placed& src = w.at("/Fuzz.Disk/Src");
    // Entering Lib now lands in the directory of Src, which lists Lib again, so a walk by paths
    // sees Src/Lib/Lib without end unless it notices the repeated block.
    w.poke16(lib.dir_block, lib.entry_offset + 17, src.key_block);
    out.push_back(w);
  }
  {  // Hostile header fields: entry length and entries per block, total blocks 0.
    BuiltVolume v = build_volume(rich_volume());
    // The two bytes replace the usual 0x27 and 0x0D. Entries of 5 bytes are too short for their
    // own fields, and 255 of them would span 1275 bytes, well past a 512-byte block.
    v.poke(2, 0x23, {0x05, 0xFF});
    out.push_back(v);
    BuiltVolume w = build_volume(rich_volume());
    // Only the header's count changes; the image keeps its full length, so the two disagree.
    w.poke16(2, 0x29, 0);
    out.push_back(w);
  }
  {  // An index block full of junk, a bitmap that says everything is free.
    BuiltVolume v = build_volume(rich_volume());
    const Placed& tree = v.at("/Fuzz.Disk/Tree.Bin");
    // An index block keeps the low bytes of its pointers in the first half and the high bytes in
    // the second. The pattern repeats after 256 bytes, so both halves of a pointer are equal:
    // entry 0 is 0x0101, block 257 inside the volume, and entry 1 is 0x0E0E, block 3598 far
    // outside its 400 blocks.
    for (int i = 0; i < 512; ++i) v.block(tree.key_block)[i] = static_cast<uint8_t>(i * 13 + 1);
    out.push_back(v);
    BuiltVolume w = build_volume(small_volume());
    // Blocks in use, the directory and the bitmap among them, now count as free, so an allocation
    // that goes by the bitmap alone may pick one of them.
    for (int b = 0; b < w.nb_block(); ++b) w.set_bitmap(b, true);
    out.push_back(w);
  }
  {  // Folders whose key block is the bitmap, the volume directory or a file's index block, and a
     // folder whose directory chain runs on into the bitmap.
    const std::string empty = "/Fuzz.Disk/Empty";
    // The -1 stands for the index block of SAPLING.BIN, whose number is known only once the volume
    // is built.
    for (int key : {6, 2, -1}) {
      BuiltVolume v = build_volume(rich_volume());
      int block = key > 0 ? key : v.at("/Fuzz.Disk/SAPLING.BIN").key_block;
      v.poke16(v.at(empty).dir_block, v.at(empty).entry_offset + 17, block);
      out.push_back(v);
    }
    BuiltVolume w = build_volume(rich_volume());
    // The entries in the first block of Src stay as they were; the walk goes wrong only when it
    // follows the link and takes bitmap bytes for entries.
    w.set_next_link(w.at("/Fuzz.Disk/Src").key_block, 6);
    out.push_back(w);
  }
  {  // A storage type that does not match the size, an extended fork of storage type 0.
    VolumeSpec spec = small_volume();
    Item wrong = file("WRONG", pattern_bytes(5000));
    // Storage type 1 means a single data block, but 5000 bytes need ten.
    wrong.storage_nibble_override = 1;
    spec.add(wrong);
    ForkSpec none = fork(pattern_bytes(100));
    none.storage_override = 0;
    spec.add(extended_file("NOFORK", none, fork(pattern_bytes(50))));
    out.push_back(build_volume(spec));
  }
  return out;
}

// Encodes with the program's own AppleSingle writer, not a test-side one. Access 0xC3 allows
// destroy, rename, write and read.
Bytes applesingle_of(const Bytes& data, uint8_t type, uint16_t aux) {
  prodisk::FileData record;
  record.data = data;
  record.file_type = type;
  record.file_aux_type = aux;
  record.access = 0xC3;
  return prodisk::build_applesingle(record);
}

}  // namespace

// Partitioned media by the test-side writers, as the partition_map target reads them: the map's
// blocks and the key block of each volume.
void partition_seeds(const fs::path& folder) {
  namespace media = prodisk::test::media;
  // Stores the medium's true size but only the listed blocks, since the target reads blocks
  // without a record as zeros. Numbers past the end are dropped before the block is fetched. The
  // eight blocks of the apm seed give 9 + 8 * 516 = 4137 bytes for a 2 MB medium.
  auto save_medium = [&](const std::string& name, const media::Medium& m,
                         const std::vector<uint64_t>& blocks) {
    std::map<uint64_t, Bytes> kept;
    for (uint64_t b : blocks) {
      if (b < m.blocks()) kept[b] = m.block(b);
    }
    save(folder / name, prodisk::fuzz::encode_medium(m.size(), kept));
  };
  {
    media::Medium m(4096 * 512);
    // The partitions join without gaps: 64 + 1000 = 1064, 1064 + 1600 = 2664, and 2664 + 1432 =
    // 4096, the end of the medium. The map lists its own partition last, although it comes first
    // on the medium.
    media::write_apm(m, {{64, 1000, "Work", "Apple_PRODOS"},
                         {1064, 1600, "Mac", "Apple_HFS"},
                         {2664, 1432, "", "Apple_PRODOS"},
                         {1, 63, "Apple", "Apple_partition_map"}});
    m.put_volume(64, media::prodos_volume("Work.Disk", 1000));
    m.put_volume(1064, media::hfs_volume());
    m.put_volume(2664, media::prodos_volume("SECOND", 1432));
    save_medium("apm", m, {0, 1, 2, 3, 4, 66, 1066, 2666});
  }
  {
    media::Medium m(1916 * 512);
    // The low three bytes of 0x01000190 are 400, just the gap from 656 to 1056. Taken as a whole,
    // the number is 16777616 blocks, far beyond the 1916 of the medium.
    media::write_microdrive(m, {{256, 400}, {656, 0x01000190}}, {{1056, 860}});
    m.put_volume(256, media::prodos_volume("A01", 400));
    m.put_volume(1056, media::prodos_volume("A03", 860));
    save_medium("microdrive", m, {0, 258, 658, 1058});
  }
  {
    media::Medium m(963 * 512);
    // BIG is in the map but gets no volume, so the seed also covers a partition without a
    // directory at its third block.
    media::write_focusdrive(m, {{3, 280, "DIRTEST"}, {283, 280, "BIG"}, {563, 400, "VOL4"}});
    m.put_volume(3, media::prodos_volume("DIRTEST", 280));
    m.put_volume(563, media::prodos_volume("VOL4", 400));
    save_medium("focusdrive", m, {0, 1, 2, 5, 285, 565});
  }
  {
    const uint64_t slot = media::kCffaSlot;
    media::Medium m(uint64_t{4} << 30);
    // Slots 2, 4 and 6 stay without a volume, yet their key blocks are saved below like the
    // others.
    for (uint64_t i : {0, 1, 3, 5, 7}) m.put_volume(i * slot, media::prodos_volume("CARD", 300));
    m.put_volume(4 * slot + media::kCffaLargeSlot, media::prodos_volume("LARGE", 300));
    std::vector<uint64_t> keys;
    for (uint64_t i = 0; i < 8; ++i) keys.push_back(i * slot + 2);
    keys.push_back(4 * slot + media::kCffaLargeSlot + 2);
    save_medium("cffa", m, keys);
  }
  for (const char* words :
       {"cffa8", "apm Work=800KB 2x144KB", "microdrive 9x200KB", "focusdrive A=1MB B=144KB",
        "cffa6 4x1MB Big=32MB 2MB", "cffa4 2x1MB"}) {
    // The odd first byte selects planning mode. It stands in a literal of its own because a hex
    // escape runs on over following hex digits and would swallow the start of a word such as
    // cffa8.
    save_text(folder / ("plan-" + std::string(words).substr(0, std::string(words).find(' '))),
              "\x01" + std::string(words));
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  fs::path root = argv[1];
  for (const char* name : {"image_read", "image_json", "image_extract", "image_change",
                           "image_container", "partition_map", "applesingle", "sidecar", "source",
                           "source_text", "wildcard", "archive"}) {
    // This comes before the saves below. The folders of the medium targets are made by
    // write_media_seeds itself.
    fs::create_directories(root / name);
  }
  partition_seeds(root / "partition_map");

  int n = 0;
  for (const BuiltVolume& volume : volumes()) {
    save(root / "image_read" / ("builder-" + std::to_string(n) + ".po"), volume.po);
    save(root / "image_json" / ("builder-" + std::to_string(n) + ".po"), volume.po);
    save(root / "image_extract" / ("builder-" + std::to_string(n) + ".po"), volume.po);
    // The change target reads its commands from the bytes after the last whole block.
    for (int variant = 0; variant < 3; ++variant) {
      // The 24 bytes are fewer than a block, so they stay a tail behind the last whole one. Volume
      // 2 with variant 1 gets 2, 6, 10 and so on up to 94.
      Bytes with_choices = volume.po;
      for (int i = 0; i < 24; ++i)
        with_choices.push_back(static_cast<uint8_t>(i * (variant + 3) + n));
      save(root / "image_change" / ("builder-" + std::to_string(n) + "-" + std::to_string(variant)),
           with_choices);
    }
    // The container target: the first byte picks 2MG (0), .do (1) or .dsk (2).
    if (volume.po.size() % 4096 == 0) {
      // The size test above admits whole tracks of 16 sectors, 4096 bytes each, because DOS order
      // rearranges sectors within a track.
      auto with_kind = [](uint8_t kind, const Bytes& file) {
        Bytes input{kind};
        input.insert(input.end(), file.begin(), file.end());
        return input;
      };
      const std::string stem = root.string() + "/image_container/builder-" + std::to_string(n);
      TwoImgSpec dos_2mg;
      // Format 0 in a 2MG header means DOS sector order, so the data is reordered to agree with
      // it.
      dos_2mg.format = 0;
      dos_2mg.comment = "comment";
      save(stem + "-dos.2mg", with_kind(0, two_img_file(dos_ordered(volume.po), dos_2mg)));
      save(stem + ".2mg", with_kind(0, two_img_file(volume.po, TwoImgSpec{})));
      save(stem + ".do", with_kind(1, dos_ordered(volume.po)));
      save(stem + ".dsk", with_kind(2, volume.po));
    }
    // Counts volumes that skip the container seeds too, so one number means the same volume in
    // each folder.
    ++n;
  }

  // The archive target: the first byte picks an archive (0) or an LZW/1 (1) or LZW/2 (2) thread,
  // whose size in blocks follows in two bytes.
  {
    const Bytes disk = build_volume(small_volume()).po;
    auto with_mode = [](uint8_t mode, const Bytes& rest) {
      Bytes input{mode};
      input.insert(input.end(), rest.begin(), rest.end());
      return input;
    };
    const fs::path dir = root / "archive";
    // These are NuFX thread formats: 0 is stored plain, 2 is LZW/1 and 3 is LZW/2. Only the last
    // archive is wrapped in Binary II.
    for (uint16_t format : {0, 2, 3}) {
      nufx_test::ArchiveSpec spec;
      spec.records = {nufx_test::file_record("README", text_bytes("read me\r")),
                      nufx_test::disk_record(disk, format, "SMALL", format == 2 ? 1 : 3)};
      spec.binary_ii = format == 3;
      save(dir / ("nufx-" + std::to_string(format)), with_mode(0, nufx_test::build(spec)));
    }
    // The count is stored less one, high byte first: a disk of 280 blocks would give 279, the
    // bytes 01 17.
    const uint16_t blocks = static_cast<uint16_t>(disk.size() / 512 - 1);
    for (int kind : {1, 2}) {
      Bytes thread = {static_cast<uint8_t>(blocks >> 8), static_cast<uint8_t>(blocks)};
      const Bytes codes = nufx_test::lzw_compress(disk, {.kind = kind});
      thread.insert(thread.end(), codes.begin(), codes.end());
      save(dir / ("lzw-" + std::to_string(kind)), with_mode(static_cast<uint8_t>(kind), thread));
    }
  }

  save(root / "applesingle" / "plain", applesingle_of(pattern_bytes(700), 0xB3, 0xDB07));
  save(root / "applesingle" / "empty", applesingle_of({}, 0x04, 0));
  {
    Bytes odd = applesingle_of(text_bytes("abc"), 0x06, 0x2000);
    // The descriptor count is big-endian at bytes 24 and 25, after the magic number, the version
    // and 16 filler bytes. The value depends on the writer giving this record two descriptors.
    odd[25] = 3;  // one more descriptor than the file holds
    save(root / "applesingle" / "short-table", odd);
  }
  save(root / "applesingle" / "text", text_bytes("not an AppleSingle file\n"));

  // The last two lines are the odd ones: one has no key and value, and the other names the first
  // file again in another case with another type.
  save_text(root / "sidecar" / "typical",
            "ReadMe=Type(04),AuxType(0000),VersionCreate(00),MinVersion(00),Access(E3),"
            "FolderInfo1(000000000000000000000000000000000000),"
            "FolderInfo2(000000000000000000000000000000000000)\n"
            "Icons=Type(CA),AuxType(0001),VersionCreate(05),MinVersion(00),Access(C3),"
            "FolderInfo1(0102030405060708090A0B0C0D0E0F101112),"
            "FolderInfo2(FFEEDDCCBBAA99887766554433221100FFEE)\n"
            "no equals sign here\n"
            "readme=Type(06)\n");

  // The lines differ in how fields are parted: by runs of blanks, by tabs, by blanks inside
  // quotes, or not at all, as in a lone label and a line of blanks only.
  save_text(root / "source" / "sample",
            "* A sample\n"
            "; comment\n"
            "START    LDA   #$01     ; load\n"
            "         STA   $C000\n"
            "MSG      ASC   \"HELLO WORLD\"  ; text\n"
            "\tDFB\t$00,$01\n"
            "LOOP  INX  ;no operand\n"
            "  BNE LOOP trailing words here\n"
            "LABEL_ONLY\n"
            "\n"
            "   \t  \n"
            "  LDA 'a b' ; quoted blank\n");
  save_text(root / "source" / "unclosed", "  LDA \"open\n");
  // The in-memory formatters start from the same texts.
  for (const char* name : {"sample", "unclosed"}) {
    fs::copy_file(root / "source" / name, root / "source_text" / name);
  }

  save_text(root / "wildcard" / "suffix", "C:/src/*.s\\xC:/src/lib/main.S");
  save_text(root / "wildcard" / "middle", "*mid*.s\\xsrc/xmidymid.s");
  // To match, the stars take X and Y and the question mark takes the final Z.
  save_text(root / "wildcard" / "question", "a*b*c?\\xaXbYcZ");
  save_text(root / "wildcard" / "plain", "README\\xreadme");
  prodisk::fuzz::write_media_seeds(root);
  return 0;
}
