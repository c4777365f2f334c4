// A test-side ProDOS volume builder.
//
// Tests describe a volume declaratively (names, attributes, contents, folders, deleted slots) and
// get the bytes of an image back. The builder lays every byte out itself from the ProDOS on-disk
// tables (directory blocks, volume and subdirectory headers, file entries, index blocks, extended
// key blocks, the volume bitmap) and never calls the product's volume code, so that the product's
// readers are tested on images its writers did not make.
//
// Layout, always the same for the same description:
//   blocks 0-1     boot area (zeros)
//   blocks 2-5     volume directory (a chain of four blocks)
//   blocks 6..     volume bitmap (one block per 4096 blocks of the volume)
//   then           every object in description order, depth first: a file's blocks (key block,
//                  then index blocks each followed by their data blocks), a folder's directory
//                  blocks followed by the objects inside it.
// Where everything went is reported back (BuiltVolume::at / entries) so tests can assert on
// block numbers without hard-coding the layout.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace prodisk::test {

using Bytes = std::vector<uint8_t>;

// ProDOS date and time words, encoded here independently of the product.
uint16_t prodos_date(int year, int month, int day);  // calendar year, 1940-2039 as ProDOS stores it
uint16_t prodos_time(int hour, int minute);

// Lower-case flags word for a displayed name: 0 when the name has no lower-case letter, otherwise
// bit 15 plus bit (14 - i) for every lower-case character i.
uint16_t lowercase_word(const std::string& displayed_name);

// Helpers to make contents.
Bytes text_bytes(const std::string& text);
// `size` bytes of a repeatable non-zero pattern (every 512-byte piece differs from the others).
Bytes pattern_bytes(size_t size, uint8_t seed = 1);

// How a fork is stored. kAuto picks the smallest type that holds the contents.
enum class Storage : int { kAuto = -1, kSeedling = 1, kSapling = 2, kTree = 3 };

inline constexpr uint16_t kDefaultDate = 0xB665;  // 05-Mar-1991
inline constexpr uint16_t kDefaultTime = 0x0E2D;  // 14:45

// One fork's contents and storage.
struct ForkSpec {
  Bytes data;
  Storage storage = Storage::kAuto;
  // Storage type nibble written into the entry or extended key block in place of the laid-out
  // one. A value other than 1, 2 or 3 lays out no block (key 0) unless key_override says more.
  std::optional<int> storage_override;
  // Pieces made entirely of zero bytes get no block (index entry 0); an index block of a tree
  // whose pieces all lack a block gets none either (master entry 0).
  bool sparse = false;
  // Pieces (0-based) that get no block whatever their contents.
  std::set<int> holes;
  std::optional<int> eof_override;  // size written instead of data.size()
};

struct Item;

// One directory slot: a file, a folder, a deleted entry, an empty slot or raw bytes.
struct Item {
  enum class Kind { kFile, kFolder, kDeleted, kEmpty, kRaw };
  Kind kind = Kind::kFile;

  std::string name;                   // displayed name; stored upper case
  std::optional<uint16_t> lowercase;  // flags word written instead of lowercase_word(name)
  std::optional<std::string> stored;  // stored name bytes written instead of upper-cased name
  uint8_t file_type = 0x06;
  uint16_t aux_type = 0x0000;
  uint8_t access_bits = 0xE3;
  uint16_t creation_date = kDefaultDate;
  uint16_t creation_time = kDefaultTime;
  uint16_t modification_date = kDefaultDate;
  uint16_t modification_time = kDefaultTime;

  ForkSpec data_fork;                     // file contents (data fork of an extended file)
  std::optional<ForkSpec> resource_fork;  // set: an extended file (storage type 5)
  std::array<uint8_t, 18> finder_info1{};
  std::array<uint8_t, 18> finder_info2{};

  // Entry fields written instead of the computed ones.
  std::optional<int> key_override;
  std::optional<int> blocks_used_override;
  std::optional<int> eof_override;  // entry EOF (default: data size; 512 for an extended file)
  std::optional<int> storage_nibble_override;
  std::optional<int> header_pointer_override;

  // Folders.
  std::vector<Item> children;  // slots in order, after the header slot
  int min_dir_blocks = 1;      // directory blocks laid out at least
  std::optional<int> header_entry_length;
  std::optional<int> header_entries_per_block;
  std::optional<int> header_file_count;

  // Raw slot: these bytes (at most 39) are the whole entry.
  Bytes raw;

  // Fluent setters.
  Item& type(uint8_t file_type_value, uint16_t aux = 0) {
    file_type = file_type_value;
    aux_type = aux;
    return *this;
  }
  Item& access(uint8_t bits) {
    access_bits = bits;
    return *this;
  }
  Item& created(uint16_t date, uint16_t time) {
    creation_date = date;
    creation_time = time;
    return *this;
  }
  Item& modified(uint16_t date, uint16_t time) {
    modification_date = date;
    modification_time = time;
    return *this;
  }
  Item& flags(uint16_t word) {
    lowercase = word;
    return *this;
  }
  Item& storage(Storage s) {
    data_fork.storage = s;
    return *this;
  }
  Item& sparse(bool on = true) {
    data_fork.sparse = on;
    return *this;
  }
  Item& holes(std::set<int> pieces) {
    data_fork.holes = std::move(pieces);
    return *this;
  }
  Item& finder(std::array<uint8_t, 18> first, std::array<uint8_t, 18> second) {
    finder_info1 = first;
    finder_info2 = second;
    return *this;
  }
  Item& dir_blocks(int n) {
    min_dir_blocks = n;
    return *this;
  }
};

// Factories.
ForkSpec fork(Bytes data, Storage storage = Storage::kAuto);
ForkSpec sparse_fork(Bytes data);  // pieces of zeros get no block
Item file(std::string name, Bytes data = {});
Item extended_file(std::string name, ForkSpec data, ForkSpec resource);
Item folder(std::string name, std::vector<Item> children = {});
// A slot whose storage nibble is 0 but whose other bytes are those of `former` (no block is laid
// out for it; its key pointer is former.key_override or 0).
Item deleted(Item former);
Item empty_slot();
Item raw_entry(Bytes bytes);

struct VolumeSpec {
  std::string name = "TEST";        // displayed name; stored upper case
  int total_blocks = 280;           // the volume's size, written into the header
  std::optional<int> image_blocks;  // blocks in the image file (default total_blocks)
  std::optional<uint16_t> lowercase;
  uint16_t creation_date = kDefaultDate;
  uint16_t creation_time = kDefaultTime;
  uint16_t modification_date = kDefaultDate;
  uint16_t modification_time = kDefaultTime;
  uint8_t version_created = 0;
  uint8_t min_version = 0;
  uint8_t access_bits = 0xC3;
  std::vector<Item> items;  // volume directory slots in order (at most 51)

  std::optional<int> bitmap_block;  // where the bitmap goes and what the header names (default 6)
  std::optional<int> header_entry_length;
  std::optional<int> header_entries_per_block;
  std::optional<int> header_file_count;
  std::optional<int> header_total_blocks;  // written instead of total_blocks

  // Bitmap knobs, applied after the computed bitmap.
  std::set<int> mark_free;
  std::set<int> mark_used;

  VolumeSpec& add(Item item) {
    items.push_back(std::move(item));
    return *this;
  }
};

// Where one fork went.
struct ForkPlace {
  int storage_type = 0;
  int key_block = 0;
  int eof = 0;
  int blocks_used = 0;
  std::vector<int> data_blocks;   // one per 512-byte piece, 0 for a piece without a block
  std::vector<int> index_blocks;  // key block first (sapling, tree), then existing index blocks

  // Non-zero data blocks, then index blocks: the physical blocks of the fork.
  std::vector<int> used_blocks() const;
};

// Where one entry went.
struct Placed {
  Item::Kind kind = Item::Kind::kFile;
  std::string path;  // "/" + volume name + "/" ... displayed names, as the product builds them
  std::string stored_name;
  int depth = 1;
  int storage_type = 0;  // nibble written into the entry
  int dir_block = 0;     // directory block holding the entry
  int entry_offset = 0;  // byte offset of the entry inside dir_block
  int key_block = 0;
  int blocks_used = 0;          // as written
  int eof = 0;                  // as written
  ForkPlace data;               // plain files: the file; extended files: the data fork
  ForkPlace resource;           // extended files only
  std::vector<int> dir_blocks;  // folders: directory blocks in chain order

  // Every block laid out for this object, in the order the product lists them:
  // files: data blocks then index blocks; extended: key block, data fork, resource fork;
  // folders: directory blocks.
  std::vector<int> used_blocks() const;
};

class BuiltVolume {
 public:
  Bytes po;  // the image bytes, block 0 first

  int nb_block() const { return static_cast<int>(po.size() / 512); }
  int total_blocks = 0;
  std::vector<int> volume_dir_blocks;  // 2, 3, 4, 5
  std::vector<int> bitmap_blocks;
  int next_free_block = 0;      // first block after everything laid out
  int free_blocks = 0;          // blocks the written bitmap marks free (within the volume)
  std::vector<Placed> entries;  // every slot laid out (deleted ones too), in layout order

  // The live entry with this path; throws when there is none.
  const Placed& at(const std::string& path) const;
  bool has(const std::string& path) const;

  // 2MG container: a 64-byte header followed by the blocks.
  Bytes to_2mg() const;
  void save_po(const std::filesystem::path& path) const;
  void save_2mg(const std::filesystem::path& path) const;

  // Escape hatches for hostile images; all of them ignore writes past the end of the image.
  uint8_t* block(int number);                        // nullptr past the end
  void write_block(int number, const Bytes& bytes);  // up to 512 bytes, the rest zero
  void poke(int number, int offset, const Bytes& bytes);
  void poke16(int number, int offset, unsigned value);
  void set_next_link(int number, unsigned next);                     // bytes 2-3
  void set_index_entry(int index_block, int entry, unsigned value);  // split low/high halves
  // Flips one volume bitmap bit (true = free) in the bitmap laid out by the builder.
  void set_bitmap(int block_number, bool free);
  bool bitmap_free(int block_number) const;

  int bitmap_start = 6;  // first bitmap block (what the header names)
};

// Lays the volume out. Throws std::invalid_argument when the description cannot be laid out
// (too many root slots, a name longer than 15 characters, too little room).
BuiltVolume build_volume(const VolumeSpec& spec);

}  // namespace prodisk::test
