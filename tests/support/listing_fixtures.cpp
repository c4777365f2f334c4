/*
 * Pairs small ProDOS volumes with the exact text expected when they are listed or checked. The
 * volume functions return descriptions still to be passed to build_volume, except the hostile one,
 * which builds its image itself because it patches an index block afterwards. The strings quote
 * block numbers, free counts and dates that follow from the builder's depth-first layout and its
 * defaults. Adding, resizing or reordering an item therefore shifts the numbers of what follows
 * it, and the matching string has to change with it.
 */
#include "support/listing_fixtures.h"

namespace prodisk::test {

// No items, so only the fixed areas take room: blocks 0-1 boot, 2-5 directory, 6 bitmap. With the
// default 280 blocks that leaves 280 - 7 = 273 free, the figure in kEmptyCatalog, which also shows
// the volume name in upper case.
VolumeSpec empty_catalog_volume() {
  VolumeSpec spec;
  spec.name = "Empty";
  return spec;
}

// Covers three folder levels, seedling, sapling and extended files, and an empty file. The layout
// ends at block 23, so 280 - 24 = 256 blocks are free in kTreeCatalog. The items are added out of
// alphabetical order, so the expected text also pins the sorting.
VolumeSpec tree_catalog_volume() {
  VolumeSpec spec;
  spec.name = "Disk";
  // Five bytes fit one block, block 7. Only the modification stamp is set; the creation stamp
  // keeps the default, so the two date columns of this row differ.
  spec.add(file("ReadMe", text_bytes("hello"))
               .type(0x04)
               .modified(prodos_date(2024, 12, 31), prodos_time(23, 59)));
  // Takes blocks 8-15: the Games directory is 8, Chess has index 9 and data 10-11, the Old
  // directory is 12, the inner Games file 13, the Deep directory 14 and z.s 15. The name Games is
  // used by a folder and by a file two levels down, so only the full path tells them apart. z.s
  // has no contents but still occupies one block, which the free count includes.
  spec.add(folder("Games", {file("Chess", pattern_bytes(1000)).type(0xFF, 0x2000),
                            folder("Old", {file("Games", text_bytes("x")).type(0x04),
                                           folder("Deep", {file("z.s").type(0xB0)})})}));
  // Each fork has its own storage: 100 bytes make a seedling, while 600 bytes exceed 512 and need
  // an index block and two data blocks. With the extended key block first, the item fills blocks
  // 16-20. The type and aux type belong to the entry, not to either fork.
  spec.add(
      extended_file("Icon", fork(pattern_bytes(100)), fork(pattern_bytes(600))).type(0xC1, 0x0001));
  // Added last, at blocks 21-23, yet listed first because the catalog sorts by name.
  spec.add(file("A.BIN", pattern_bytes(600)).type(0x06, 0x2000));
  return spec;
}

// Small enough for every entry to be dumped in full in kVerboseCatalog: one root file, one folder
// and one file inside it. ReadMe is block 7, Src is block 8 and Main.S takes 9-11, leaving 280 -
// 12 = 268 free.
VolumeSpec verbose_catalog_volume() {
  VolumeSpec spec;
  spec.name = "Dump";
  spec.add(file("ReadMe", text_bytes("hello")).type(0x04));
  // The two stamps differ in year, month, day, hour and minute, so a swapped field or a swapped
  // pair shows in the output. Access 0xC3 lacks the 0x20 bit of the default 0xE3, which is why the
  // listing has a gap where B stands for the other entries.
  spec.add(folder("Src", {file("Main.S", pattern_bytes(600))
                              .type(0xB0, 0x0005)
                              .access(0xC3)
                              .created(prodos_date(2001, 1, 2), prodos_time(3, 4))
                              .modified(prodos_date(1999, 12, 31), prodos_time(23, 59))}));
  return spec;
}

// A consistent volume whose check ends with an empty error list. A is block 7, the Src directory
// is 8, and Main.s has index block 9 followed by data blocks 10 and 11.
VolumeSpec sound_check_volume() {
  VolumeSpec spec;
  spec.name = "Chk";
  spec.add(file("A", pattern_bytes(10)));
  spec.add(folder("Src", {file("Main.s", pattern_bytes(600))}));
  return spec;
}

// Each damaged entry produces one claim error, and the block it gave up produces a bitmap error. A
// key_override changes only the pointer written in the entry: the file's own block is still laid
// out and marked used, so B pointing at 7 leaves block 8 in use with no owner. The block numbers
// in the overrides depend on the order of the add calls below, so inserting or moving an item
// means recomputing them.
BuiltVolume hostile_check_image() {
  VolumeSpec spec;
  spec.name = "V";
  Item b = file("B", pattern_bytes(10));
  b.key_override = 7;  // A's block; its own block 8 is left to nobody
  Item v3 = file("V3", pattern_bytes(10));
  v3.key_override = 3;  // a volume directory block; block 9 left to nobody
  Item f_dir = file("F.DIR", pattern_bytes(10));
  f_dir.key_override = 10;  // the folder's directory block; block 12 left to nobody
  Item far = file("FAR", pattern_bytes(10));
  far.key_override = 0x1000;                             // past the volume; block 16 left to nobody
  spec.add(file("A", pattern_bytes(10)))                 // block 7
      .add(b)                                            // block 8
      .add(v3)                                           // block 9
      .add(folder("D", {file("IN", pattern_bytes(5))}))  // blocks 10, 11
      .add(f_dir)                                        // block 12
      .add(file("TWICE", pattern_bytes(1000)))           // index 13, data 14 and 15
      .add(far);                                         // block 16
  // Block 11 holds the contents of IN, so the bitmap now calls a referenced block free.
  spec.mark_free = {11};
  // Block 100 (hex 64) lies beyond the last block laid out, 16, so no object refers to it.
  spec.mark_used = {100};
  // The index patch has to follow the build, since the key block of TWICE is known only once the
  // layout exists. The bitmap is already computed by then, so block 15 stays marked used after its
  // index entry is redirected.
  BuiltVolume built = build_volume(spec);
  // TWICE names its first data block again in place of its second (block 15 left to nobody).
  built.set_index_entry(built.at("/V/TWICE").key_block, 1, 14);
  return built;
}

// An empty volume that needs more than one bitmap block and has its bitmap away from the usual
// block 6.
VolumeSpec big_check_volume() {
  VolumeSpec spec;
  spec.name = "Big";
  // One block more than two full bitmap blocks can describe (2 * 4096 = 8192), so a third is
  // needed for the last block, number 8192 or hex 2000.
  spec.total_blocks = 8193;
  // The three bitmap blocks become 20-22, hex 14-16 in kBigCheckVerbose.
  spec.bitmap_block = 20;
  return spec;
}

// The same separator follows the totals and each entry dump inside kVerboseCatalog, while the
// other two catalogs end at their totals. Like the strings below it is initialised at run time, so
// namespace-scope initialisers in other source files cannot rely on it being ready.
const std::string kCatalogRule =
    "----------------------------------------------------------------------\n";

// With no entries, only the column header, the volume line and the totals remain.
const std::string kEmptyCatalog =
    "  Name                Type   Aux      Size     Data     Res  Data   Res  Sparse Index  Struct "
    " Access    Creation Date     Modification Date\n"
    "/EMPTY/\n"
    "            Block : 280     Free : 273     File : 0     Directory : 0\n";
// At each level files come before folders, each group by name: Games precedes Deep inside Old.
// Folder lines are upper case while file names keep their displayed case. The Icon row adds both
// forks for its size, 100 + 600 = 700, and counts one index block, leaving out the extended key
// block. The name column is wider here than in the shallower catalogs.
const std::string kTreeCatalog =
    "  Name                    Type   Aux      Size     Data     Res  Data   Res  Sparse Index  "
    "Struct  Access    Creation Date     Modification Date\n"
    "/DISK/\n"
    "  A.BIN                   BIN   $2000      600      600       0     2    0      0     1     "
    "Sapl   RWBND    05-Mar-1991 14:45   05-Mar-1991 14:45  \n"
    "  Icon                    PIC+  $0001      700      100     600     1    2      0     1     "
    "Fork   RWBND    05-Mar-1991 14:45   05-Mar-1991 14:45  \n"
    "  ReadMe                  TXT   $0000        5        5       0     1    0      0     0     "
    "Seed   RWBND    05-Mar-1991 14:45   31-Dec-2024 23:59  \n"
    "  /GAMES/\n"
    "    Chess                 SYS   $2000     1000     1000       0     2    0      0     1     "
    "Sapl   RWBND    05-Mar-1991 14:45   05-Mar-1991 14:45  \n"
    "    /OLD/\n"
    "      Games               TXT   $0000        1        1       0     1    0      0     0     "
    "Seed   RWBND    05-Mar-1991 14:45   05-Mar-1991 14:45  \n"
    "      /DEEP/\n"
    "        z.s               SRC   $0000        0        0       0     1    0      0     0     "
    "Seed   RWBND    05-Mar-1991 14:45   05-Mar-1991 14:45  \n"
    "                Block : 280     Free : 256     File : 6     Directory : 3\n";
// The catalog comes first, then one dump per entry, with the fields of depth 2 indented further
// but not the short dashes. Lower Case sets bit 15 plus bit 14 - i per lower-case letter: ReadMe
// has them at 1, 2, 3 and 5, giving BA00. Min Version shows the high byte of that same word, BA =
// 186, so renaming an entry changes both. Entry offsets count 4 link bytes and 39 bytes per slot,
// header included: 43, then 82.
const std::string kVerboseCatalog =
    "  Name                Type   Aux      Size     Data     Res  Data   Res  Sparse Index  Struct "
    " Access    Creation Date     Modification Date\n"
    "/DUMP/\n"
    "  ReadMe              TXT   $0000        5        5       0     1    0      0     0     Seed  "
    " RWBND    05-Mar-1991 14:45   05-Mar-1991 14:45  \n"
    "  /SRC/\n"
    "    Main.S            SRC   $0005      600      600       0     2    0      0     1     Sapl  "
    " RW ND    02-Jan-2001 03:04   31-Dec-1999 23:59  \n"
    "            Block : 280     Free : 268     File : 2     Directory : 1\n"
    "----------------------------------------------------------------------\n"
    "  File Path                  : /Dump/ReadMe\n"
    "  Name Length                : 6\n"
    "  File Name                  : README\n"
    "  File Name Case             : ReadMe\n"
    "  Lower Case                 : BA00\n"
    "-----\n"
    "  Storage Type               : 01\n"
    "  Storage Type Ascii         : Seedling (1 data block)\n"
    "  Storage Type Ascii Short   : Seed\n"
    "-----\n"
    "  File Type                  : 04\n"
    "  File Aux Type              : 0000\n"
    "  File Type Ascii            : TXT\n"
    "-----\n"
    "  File Creation Date         : 05-Mar-1991\n"
    "  File Creation Time         : 14:45\n"
    "  File Modification Date     : 05-Mar-1991\n"
    "  File Modification Time     : 14:45\n"
    "  Version Created            : 0\n"
    "  Min Version                : 186\n"
    "-----\n"
    "  Access                     : E3\n"
    "  Access Ascii               : RWBND \n"
    "-----\n"
    "  Blocks Used                : 1\n"
    "  EOF Location               : 5\n"
    "  Data Block                 : 1\n"
    "  Data Size                  : 5\n"
    "  Resource Block             : 0\n"
    "  Resource Size              : 0\n"
    "  Sparse Block               : 0\n"
    "  Index Block                : 0\n"
    "-----\n"
    "  Depth                      : 1\n"
    "  Struct Size                : 39\n"
    "  Entry Offset [this block]  : 43\n"
    "  Key Pointer Block [Data]   : 7  0007\n"
    "  Header Pointer Block [Dir] : 2  0002\n"
    "  Block Location [Entry]     : 2  0002\n"
    "  Parent Directory           : /Dump\n"
    "----------------------------------------------------------------------\n"
    "  File Path                  : /Dump/Src\n"
    "  Name Length                : 3\n"
    "  File Name                  : SRC\n"
    "  File Name Case             : Src\n"
    "  Lower Case                 : B000\n"
    "-----\n"
    "  Storage Type               : 0D\n"
    "  Storage Type Ascii         : Subdirectory\n"
    "  Storage Type Ascii Short   : Dir \n"
    "-----\n"
    "  File Type                  : 0F\n"
    "  File Aux Type              : 0000\n"
    "  File Type Ascii            : DIR\n"
    "-----\n"
    "  File Creation Date         : 05-Mar-1991\n"
    "  File Creation Time         : 14:45\n"
    "  File Modification Date     : 05-Mar-1991\n"
    "  File Modification Time     : 14:45\n"
    "  Version Created            : 0\n"
    "  Min Version                : 176\n"
    "-----\n"
    "  Access                     : E3\n"
    "  Access Ascii               : RWBND \n"
    "-----\n"
    "  Blocks Used                : 1\n"
    "  EOF Location               : 512\n"
    "  Data Block                 : 0\n"
    "  Data Size                  : 0\n"
    "  Resource Block             : 0\n"
    "  Resource Size              : 0\n"
    "  Sparse Block               : 0\n"
    "  Index Block                : 0\n"
    "-----\n"
    "  Depth                      : 1\n"
    "  Struct Size                : 39\n"
    "  Entry Offset [this block]  : 82\n"
    "  Key Pointer Block [Data]   : 8  0008\n"
    "  Header Pointer Block [Dir] : 2  0002\n"
    "  Block Location [Entry]     : 2  0002\n"
    "  Parent Directory           : /Dump\n"
    "----------------------------------------------------------------------\n"
    "    File Path                  : /Dump/Src/Main.S\n"
    "    Name Length                : 6\n"
    "    File Name                  : MAIN.S\n"
    "    File Name Case             : Main.S\n"
    "    Lower Case                 : B800\n"
    "-----\n"
    "    Storage Type               : 02\n"
    "    Storage Type Ascii         : Sapling (2-256 data blocks)\n"
    "    Storage Type Ascii Short   : Sapl\n"
    "-----\n"
    "    File Type                  : B0\n"
    "    File Aux Type              : 0005\n"
    "    File Type Ascii            : SRC\n"
    "-----\n"
    "    File Creation Date         : 02-Jan-2001\n"
    "    File Creation Time         : 03:04\n"
    "    File Modification Date     : 31-Dec-1999\n"
    "    File Modification Time     : 23:59\n"
    "    Version Created            : 0\n"
    "    Min Version                : 184\n"
    "-----\n"
    "    Access                     : C3\n"
    "    Access Ascii               : RW ND \n"
    "-----\n"
    "    Blocks Used                : 3\n"
    "    EOF Location               : 600\n"
    "    Data Block                 : 2\n"
    "    Data Size                  : 600\n"
    "    Resource Block             : 0\n"
    "    Resource Size              : 0\n"
    "    Sparse Block               : 0\n"
    "    Index Block                : 1\n"
    "-----\n"
    "    Depth                      : 2\n"
    "    Struct Size                : 39\n"
    "    Entry Offset [this block]  : 43\n"
    "    Key Pointer Block [Data]   : 9  0009\n"
    "    Header Pointer Block [Dir] : 8  0008\n"
    "    Block Location [Entry]     : 8  0008\n"
    "    Parent Directory           : /Dump/Src\n"
    "----------------------------------------------------------------------\n";
// A File line gives data blocks before index blocks, so Main.s reads 000A;000B;0009 although the
// index block comes first on disk. The block list merges neighbours with the same owner and ends
// at 0117, which is block 279.
const std::string kSoundCheckVerbose =
    "; ---------------------  Boot  ----------------------\n"
    "Boot;0000\n"
    "Boot;0001\n"
    "; ---------------  Volume Directory  ----------------\n"
    "Volume;0002\n"
    "Volume;0003\n"
    "Volume;0004\n"
    "Volume;0005\n"
    "; --------------------  Bitmap  ---------------------\n"
    "Bitmap;0006;\n"
    "; ------------------  Folder List  ------------------\n"
    "Folder;/Chk/Src;0008\n"
    "; -------------------  File List  -------------------\n"
    "File;/Chk/A;0007\n"
    "File;/Chk/Src/Main.s;000A;000B;0009\n"
    "; ------------------  Block List  -------------------\n"
    "0000-0001;Boot\n"
    "0002-0005;Volume\n"
    "0006     ;Bitmap\n"
    "0007     ;File;/Chk/A\n"
    "0008     ;Folder;/Chk/Src\n"
    "0009-000B;File;/Chk/Src/Main.s\n"
    "000C-0117;Free\n"
    "; ------------------  Error List  -------------------\n";
// Claim errors come first, in file order, followed by bitmap disagreements in ascending block
// order. The same lines end kHostileCheckVerbose, so the two strings must change together.
const std::string kHostileCheckErrors =
    "    => Block 0007 is claimed by File /V/B but it is already used by File;/V/A\n"
    "    => Block 0003 is claimed by File /V/V3 but it is already used by Volume\n"
    "    => Block 000A is claimed by File /V/F.DIR but it is already used by Folder;/V/D\n"
    "    => Block 000E is claimed by File /V/TWICE but it is already used by File;/V/TWICE\n"
    "    => Block 1000 is claimed by File /V/FAR but it is outside the volume\n"
    "    => Block 0008 is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 0009 is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 000B is declared FREE in the Bitmap, but used by File;/V/D/IN\n"
    "    => Block 000C is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 000F is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 0010 is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 0064 is declared IN USE in the Bitmap, but it not referenced by any object\n";
// The file list repeats the pointers as stored, including 1000 for FAR and 000E twice for TWICE.
// In the block list the first claimant keeps the block, so 0007 belongs to A alone. Free there
// means that no object claims the block, whatever the bitmap says: 0008 and 0009 are shown as free
// and also reported as in use.
const std::string kHostileCheckVerbose =
    "; ---------------------  Boot  ----------------------\n"
    "Boot;0000\n"
    "Boot;0001\n"
    "; ---------------  Volume Directory  ----------------\n"
    "Volume;0002\n"
    "Volume;0003\n"
    "Volume;0004\n"
    "Volume;0005\n"
    "; --------------------  Bitmap  ---------------------\n"
    "Bitmap;0006;\n"
    "; ------------------  Folder List  ------------------\n"
    "Folder;/V/D;000A\n"
    "; -------------------  File List  -------------------\n"
    "File;/V/A;0007\n"
    "File;/V/B;0007\n"
    "File;/V/V3;0003\n"
    "File;/V/F.DIR;000A\n"
    "File;/V/TWICE;000E;000E;000D\n"
    "File;/V/FAR;1000\n"
    "File;/V/D/IN;000B\n"
    "; ------------------  Block List  -------------------\n"
    "0000-0001;Boot\n"
    "0002-0005;Volume\n"
    "0006     ;Bitmap\n"
    "0007     ;File;/V/A\n"
    "0008-0009;Free\n"
    "000A     ;Folder;/V/D\n"
    "000B     ;File;/V/D/IN\n"
    "000C     ;Free\n"
    "000D-000E;File;/V/TWICE\n"
    "000F-0117;Free\n"
    "; ------------------  Error List  -------------------\n"
    "    => Block 0007 is claimed by File /V/B but it is already used by File;/V/A\n"
    "    => Block 0003 is claimed by File /V/V3 but it is already used by Volume\n"
    "    => Block 000A is claimed by File /V/F.DIR but it is already used by Folder;/V/D\n"
    "    => Block 000E is claimed by File /V/TWICE but it is already used by File;/V/TWICE\n"
    "    => Block 1000 is claimed by File /V/FAR but it is outside the volume\n"
    "    => Block 0008 is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 0009 is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 000B is declared FREE in the Bitmap, but used by File;/V/D/IN\n"
    "    => Block 000C is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 000F is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 0010 is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 0064 is declared IN USE in the Bitmap, but it not referenced by any object\n";
// The bitmap is listed at blocks 6-8 while the bits compared are those of the map laid out at
// block 20. That gives six errors: 6-8 are marked free but claimed, and 20-22 are marked used but
// unclaimed.
const std::string kBigCheckVerbose =
    "; ---------------------  Boot  ----------------------\n"
    "Boot;0000\n"
    "Boot;0001\n"
    "; ---------------  Volume Directory  ----------------\n"
    "Volume;0002\n"
    "Volume;0003\n"
    "Volume;0004\n"
    "Volume;0005\n"
    "; --------------------  Bitmap  ---------------------\n"
    "Bitmap;0006;\n"
    "Bitmap;0007;\n"
    "Bitmap;0008;\n"
    "; ------------------  Folder List  ------------------\n"
    "; -------------------  File List  -------------------\n"
    "; ------------------  Block List  -------------------\n"
    "0000-0001;Boot\n"
    "0002-0005;Volume\n"
    "0006-0008;Bitmap\n"
    "0009-2000;Free\n"
    "; ------------------  Error List  -------------------\n"
    "    => Block 0006 is declared FREE in the Bitmap, but used by Bitmap\n"
    "    => Block 0007 is declared FREE in the Bitmap, but used by Bitmap\n"
    "    => Block 0008 is declared FREE in the Bitmap, but used by Bitmap\n"
    "    => Block 0014 is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 0015 is declared IN USE in the Bitmap, but it not referenced by any object\n"
    "    => Block 0016 is declared IN USE in the Bitmap, but it not referenced by any object\n";
// For an image of five blocks, numbered 0-4. The upper sections still name blocks 5 and 6, but the
// block list stops at 0004 and no error is expected.
const std::string kFiveBlockCheckVerbose =
    "; ---------------------  Boot  ----------------------\n"
    "Boot;0000\n"
    "Boot;0001\n"
    "; ---------------  Volume Directory  ----------------\n"
    "Volume;0002\n"
    "Volume;0003\n"
    "Volume;0004\n"
    "Volume;0005\n"
    "; --------------------  Bitmap  ---------------------\n"
    "Bitmap;0006;\n"
    "; ------------------  Folder List  ------------------\n"
    "; -------------------  File List  -------------------\n"
    "; ------------------  Block List  -------------------\n"
    "0000-0001;Boot\n"
    "0002-0004;Volume\n"
    "; ------------------  Error List  -------------------\n";
// With no blocks at all, the boot and volume directory lines still appear because their numbers
// are fixed. The bitmap section is empty, since its length follows the block count, and so is the
// block list.
const std::string kEmptyImageCheckVerbose =
    "; ---------------------  Boot  ----------------------\n"
    "Boot;0000\n"
    "Boot;0001\n"
    "; ---------------  Volume Directory  ----------------\n"
    "Volume;0002\n"
    "Volume;0003\n"
    "Volume;0004\n"
    "Volume;0005\n"
    "; --------------------  Bitmap  ---------------------\n"
    "; ------------------  Folder List  ------------------\n"
    "; -------------------  File List  -------------------\n"
    "; ------------------  Block List  -------------------\n"
    "; ------------------  Error List  -------------------\n";

}  // namespace prodisk::test
