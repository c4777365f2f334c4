/*
 * Builds a ProDOS volume image in memory from a description, and offers helpers to describe its
 * items and to alter the built image. build_volume runs a Layout once: run() reserves the fixed
 * blocks, then lay_directory walks the items depth first, with lay_fork placing contents and
 * write_entry filling slots. Allocation marks blocks as used, and the bitmap is derived from those
 * marks at the end, so it must come after all the laying out. Most overrides change only the
 * fields written and reported, not the blocks that are laid out. The result records where each
 * item went, in the order the slots were visited.
 */
#include "support/image_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace prodisk::test {

namespace {

constexpr int kBlock = 512;
constexpr int kEntry = 39;
constexpr int kPerBlock = 13;
constexpr int kRootBlocks = 4;  // blocks 2-5

// Little-endian; bits above the low 16 are dropped without notice.
void put16(uint8_t* p, int offset, unsigned value) {
  p[offset] = static_cast<uint8_t>(value & 0xFF);
  p[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void put24(uint8_t* p, int offset, unsigned value) {
  put16(p, offset, value);
  p[offset + 2] = static_cast<uint8_t>((value >> 16) & 0xFF);
}

void put32(uint8_t* p, int offset, uint32_t value) {
  put16(p, offset, value & 0xFFFF);
  put16(p, offset + 2, value >> 16);
}

// Rounds up: 0 bytes give 0 pieces, 512 give 1 and 513 give 2.
int pieces_of(size_t size) {
  return static_cast<int>((size + kBlock - 1) / kBlock);
}

std::string upper(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The displayed name for stored bytes and a flags word, by the ProDOS rule.
std::string displayed(const std::string& stored, uint16_t flags) {
  std::string out = stored;
  // Bit 15 tells whether the word holds case flags at all; bit 14 then stands for the first
  // character. Stored "AB" with 0xC000 is shown as "aB".
  if ((flags & 0x8000) == 0) return out;
  for (size_t i = 0; i < out.size() && i < 15; ++i) {
    if ((flags >> (14 - i)) & 1) {
      char& c = out[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

class Layout {
 public:
  explicit Layout(const VolumeSpec& spec) : spec_(spec) {}

  BuiltVolume run();

 private:
  // Returns the start of a block, growing the image with zeros to reach it. Growth may move the
  // storage, so a pointer from an earlier call must not be used after a later blk() or allocate()
  // that can grow the image.
  uint8_t* blk(int number) {
    size_t need = (static_cast<size_t>(number) + 1) * kBlock;
    if (image_.size() < need) image_.resize(need, 0);
    return image_.data() + static_cast<size_t>(number) * kBlock;
  }

  void mark_used(int number) {
    if (used_.size() <= static_cast<size_t>(number)) used_.resize(number + 1, false);
    used_[number] = true;
  }

  // Hands out blocks in ascending order, stepping over the reserved bitmap blocks. The block is
  // marked used and exists, zero-filled, in the image on return. Nothing is ever given back.
  int allocate() {
    while (reserved_.count(next_) != 0) ++next_;
    int b = next_++;
    if (b >= limit_) throw std::invalid_argument("image_builder: the volume is too small");
    mark_used(b);
    blk(b);
    return b;
  }

  // A given stored name is taken as it is, without upper-casing. The limit of 15 comes from the
  // length field, which is only four bits wide.
  std::string stored_name(const Item& item) const {
    std::string s = item.stored ? *item.stored : upper(item.name);
    if (s.size() > 15) throw std::invalid_argument("image_builder: name too long: " + s);
    return s;
  }

  uint16_t flags_of(const Item& item) const {
    return item.lowercase ? *item.lowercase : lowercase_word(item.name);
  }

  ForkPlace lay_fork(const ForkSpec& fork);
  void lay_directory(const std::vector<Item>& items, const std::vector<int>& blocks,
                     const std::string& path, int depth);
  void write_entry(uint8_t* e, const Item& item, int nibble, int key, int blocks_used, int eof,
                   int header_pointer);

  // Held by reference, so the description must outlive the Layout.
  const VolumeSpec& spec_;
  Bytes image_;
  // Grows on demand and may end before the volume does; run() takes the blocks past its end as
  // unused.
  std::vector<bool> used_;
  // The bitmap blocks. They must be entered before the first allocate(), which skips them.
  std::set<int> reserved_;
  int next_ = 0;
  int limit_ = 0;
  // A folder is recorded before its children, and the children before the folder's next sibling.
  std::vector<Placed> placed_;
};

// Chooses a storage type, then allocates the key block first and the other blocks in file order.
// It writes no directory entry; the caller does that from the returned place. An EOF override
// changes only the reported length: the number of pieces still follows the real data.
ForkPlace Layout::lay_fork(const ForkSpec& fork) {
  ForkPlace place;
  const Bytes& data = fork.data;
  place.eof = fork.eof_override ? *fork.eof_override : static_cast<int>(data.size());
  int pieces = pieces_of(data.size());

  int type = 0;
  // A type outside 1 to 3 has no layout here, so only the type and the EOF are filled in and no
  // block is allocated.
  if (fork.storage_override && (*fork.storage_override < 1 || *fork.storage_override > 3)) {
    place.storage_type = *fork.storage_override;
    return place;  // nothing laid out
  }
  if (fork.storage_override) {
    type = *fork.storage_override;
  } else if (fork.storage != Storage::kAuto) {
    type = static_cast<int>(fork.storage);
  } else {
    // Up to 512 bytes, none included, give type 1; 513 to 131072 bytes (2 to 256 pieces) give type
    // 2; anything longer gives type 3.
    type = pieces <= 1 ? 1 : (pieces <= 256 ? 2 : 3);
  }
  place.storage_type = type;

  // A listed hole is absent whatever its bytes are, while the sparse flag drops the pieces that
  // are all zeros. The end is clamped because the last piece may be short.
  auto piece_absent = [&](int i) {
    if (fork.holes.count(i) != 0) return true;
    if (!fork.sparse) return false;
    size_t start = static_cast<size_t>(i) * kBlock;
    size_t end = std::min(data.size(), start + kBlock);
    return std::all_of(data.begin() + static_cast<long>(start),
                       data.begin() + static_cast<long>(end), [](uint8_t b) { return b == 0; });
  };
  // A short last piece leaves the rest of its block at zero, as the block is freshly allocated.
  auto write_piece = [&](int i, int block) {
    size_t start = static_cast<size_t>(i) * kBlock;
    size_t end = std::min(data.size(), start + kBlock);
    std::copy(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(end),
              blk(block));
  };

  // The key block is the data block itself. An empty fork still gets one, and holes and the sparse
  // flag have no effect here.
  if (type == 1) {
    if (pieces > 1) throw std::invalid_argument("image_builder: seedling over 512 bytes");
    place.key_block = allocate();
    if (pieces == 1) write_piece(0, place.key_block);
    place.data_blocks = {place.key_block};
    place.blocks_used = 1;
    return place;
  }

  if (type == 2) {
    if (pieces > 256) throw std::invalid_argument("image_builder: sapling over 256 blocks");
    place.key_block = allocate();
    place.index_blocks = {place.key_block};
    place.blocks_used = 1;
    for (int i = 0; i < pieces; ++i) {
      int b = 0;
      if (!piece_absent(i)) {
        b = allocate();
        write_piece(i, b);
        ++place.blocks_used;
      }
      // An absent piece is recorded as block 0, so that position i in the list stays piece i.
      place.data_blocks.push_back(b);
      // Fetched anew for each piece, since allocate() and write_piece() may have moved the image.
      // The low bytes fill the first half of the index and the high bytes the second: block 300
      // (0x012C) is stored as 0x2C at i and 0x01 at 256 + i.
      uint8_t* index = blk(place.key_block);
      index[i] = static_cast<uint8_t>(b & 0xFF);
      index[256 + i] = static_cast<uint8_t>(b >> 8);
    }
    return place;
  }

  // Tree.
  if (pieces > 256 * 256) throw std::invalid_argument("image_builder: tree too large");
  place.key_block = allocate();
  place.index_blocks = {place.key_block};
  place.blocks_used = 1;
  // One index block covers 256 pieces, so 257 pieces need 2. With no pieces, the master index
  // block stands alone.
  int nb_index = (pieces + 255) / 256;
  for (int k = 0; k < nb_index; ++k) {
    int first = k * 256;
    int last = std::min(pieces, first + 256);
    bool any = false;
    for (int i = first; i < last; ++i) any = any || !piece_absent(i);
    // A group whose pieces are all absent gets no index block, but its zeros are still recorded to
    // keep the list aligned with the pieces.
    if (!any) {
      for (int i = first; i < last; ++i) place.data_blocks.push_back(0);
      continue;  // master entry stays 0
    }
    int index_block = allocate();
    ++place.blocks_used;
    place.index_blocks.push_back(index_block);
    // Fetched after the index block was allocated, because that may have moved the image.
    uint8_t* master = blk(place.key_block);
    master[k] = static_cast<uint8_t>(index_block & 0xFF);
    master[256 + k] = static_cast<uint8_t>(index_block >> 8);
    for (int i = first; i < last; ++i) {
      int b = 0;
      if (!piece_absent(i)) {
        b = allocate();
        write_piece(i, b);
        ++place.blocks_used;
      }
      place.data_blocks.push_back(b);
      uint8_t* index = blk(index_block);
      index[i - first] = static_cast<uint8_t>(b & 0xFF);
      index[256 + i - first] = static_cast<uint8_t>(b >> 8);
    }
  }
  return place;
}

// Fills one 39-byte entry at e, letting the item's overrides win over the values passed in. The
// Placed record is not touched, so the callers apply the same overrides again when they fill it.
void Layout::write_entry(uint8_t* e, const Item& item, int nibble, int key, int blocks_used,
                         int eof, int header_pointer) {
  std::string name = stored_name(item);
  // Storage type in the high half and name length in the low half: type 2 with a five-letter name
  // gives 0x25.
  e[0] = static_cast<uint8_t>(((nibble & 0x0F) << 4) | (name.size() & 0x0F));
  std::copy(name.begin(), name.end(), e + 1);
  e[16] = item.file_type;
  put16(e, 17, static_cast<unsigned>(item.key_override ? *item.key_override : key));
  put16(
      e, 19,
      static_cast<unsigned>(item.blocks_used_override ? *item.blocks_used_override : blocks_used));
  put24(e, 21, static_cast<unsigned>(item.eof_override ? *item.eof_override : eof));
  put16(e, 24, item.creation_date);
  put16(e, 26, item.creation_time);
  put16(e, 28, flags_of(item));
  e[30] = item.access_bits;
  put16(e, 31, item.aux_type);
  put16(e, 33, item.modification_date);
  put16(e, 35, item.modification_time);
  put16(e, 37,
        static_cast<unsigned>(item.header_pointer_override ? *item.header_pointer_override
                                                           : header_pointer));
}

// Lays out the slots of one directory whose blocks are already chosen (slot 0 is the header).
void Layout::lay_directory(const std::vector<Item>& items, const std::vector<int>& blocks,
                           const std::string& path, int depth) {
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    size_t slot = i + 1;
    // Slot 0 of the first block is the header, so item 12 is slot 13: the second block, at offset
    // 4. The caller must supply enough blocks for all the slots.
    int dir_block = blocks[slot / kPerBlock];
    int offset = 4 + kEntry * static_cast<int>(slot % kPerBlock);
    Placed p;
    p.kind = item.kind;
    p.depth = depth;
    p.dir_block = dir_block;
    p.entry_offset = offset;

    // Nothing is written, but the slot is still consumed and recorded.
    if (item.kind == Item::Kind::kEmpty) {
      placed_.push_back(p);
      continue;
    }
    // The bytes go in verbatim, and an entry under 39 bytes leaves zeros behind it. No name or
    // path is recorded.
    if (item.kind == Item::Kind::kRaw) {
      if (item.raw.size() > static_cast<size_t>(kEntry)) {
        throw std::invalid_argument("image_builder: raw entry over 39 bytes");
      }
      std::copy(item.raw.begin(), item.raw.end(), blk(dir_block) + offset);
      placed_.push_back(p);
      continue;
    }

    p.stored_name = stored_name(item);
    p.path = path + "/" + displayed(p.stored_name, flags_of(item));

    // The entry keeps its name and data length, but no block is allocated for its contents. Unless
    // overridden, storage type, key block and block count are 0.
    if (item.kind == Item::Kind::kDeleted) {
      int nibble = item.storage_nibble_override ? *item.storage_nibble_override : 0;
      write_entry(blk(dir_block) + offset, item, nibble, 0, 0,
                  static_cast<int>(item.data_fork.data.size()), blocks[0]);
      p.storage_type = nibble;
      p.key_block = item.key_override ? *item.key_override : 0;
      placed_.push_back(p);
      continue;
    }

    if (item.kind == Item::Kind::kFolder) {
      int slots = 1 + static_cast<int>(item.children.size());
      // The header takes a slot too: 12 children fit in one block, 13 need two. The item may ask
      // for more blocks than that, which leaves empty slots at the end.
      int nb = std::max(item.min_dir_blocks, (slots + kPerBlock - 1) / kPerBlock);
      std::vector<int> dir;
      // All the directory blocks are allocated before any child, since the children need to know
      // where their slots lie.
      for (int k = 0; k < nb; ++k) dir.push_back(allocate());
      for (int k = 0; k < nb; ++k) {
        uint8_t* d = blk(dir[k]);
        // The link to the previous block is at offset 0 and the link to the next at offset 2; 0
        // ends the chain either way.
        put16(d, 0, k == 0 ? 0 : static_cast<unsigned>(dir[k - 1]));
        put16(d, 2, k + 1 < nb ? static_cast<unsigned>(dir[k + 1]) : 0);
      }
      // Subdirectory header.
      uint8_t* h = blk(dir[0]);
      std::string name = p.stored_name;
      h[4] = static_cast<uint8_t>(0xE0 | (name.size() & 0x0F));
      std::copy(name.begin(), name.end(), h + 5);
      h[20] = 0x75;
      put16(h, 28, item.creation_date);
      put16(h, 30, item.creation_time);
      put16(h, 32, flags_of(item));
      h[34] = item.access_bits;
      h[35] = static_cast<uint8_t>(item.header_entry_length ? *item.header_entry_length : kEntry);
      h[36] = static_cast<uint8_t>(item.header_entries_per_block ? *item.header_entries_per_block
                                                                 : kPerBlock);
      // Deleted, empty and raw slots do not count, even if raw bytes happen to form a live entry.
      int live = 0;
      for (const Item& c : item.children) {
        live += c.kind == Item::Kind::kFile || c.kind == Item::Kind::kFolder;
      }
      put16(h, 37, static_cast<unsigned>(item.header_file_count ? *item.header_file_count : live));
      // Points back to this folder's own entry: its block, its number within the block counted
      // from 1, and the entry length. Offset 4 gives number 1 and offset 43 gives 2.
      put16(h, 39, static_cast<unsigned>(dir_block));
      h[41] = static_cast<uint8_t>((offset - 4) / kEntry + 1);
      h[42] = kEntry;

      int nibble = item.storage_nibble_override ? *item.storage_nibble_override : 13;
      write_entry(blk(dir_block) + offset, item, nibble, dir[0], nb, nb * kBlock, blocks[0]);
      p.storage_type = nibble;
      p.key_block = item.key_override ? *item.key_override : dir[0];
      p.blocks_used = item.blocks_used_override ? *item.blocks_used_override : nb;
      p.eof = item.eof_override ? *item.eof_override : nb * kBlock;
      p.dir_blocks = dir;
      // Recorded before the recursion, which appends the children.
      placed_.push_back(p);
      std::string child_path = p.path;
      lay_directory(item.children, dir, child_path, depth + 1);
      continue;
    }

    // Files.
    if (item.resource_fork) {
      int key = allocate();
      ForkPlace data = lay_fork(item.data_fork);
      ForkPlace res = lay_fork(*item.resource_fork);
      // Taken only after both forks are laid out, as their allocations may move the image.
      uint8_t* k = blk(key);
      k[0] = static_cast<uint8_t>(data.storage_type);
      put16(k, 1, static_cast<unsigned>(data.key_block));
      put16(k, 3, static_cast<unsigned>(data.blocks_used));
      put24(k, 5, static_cast<unsigned>(data.eof));
      std::copy(item.finder_info1.begin(), item.finder_info1.end(), k + 8);
      std::copy(item.finder_info2.begin(), item.finder_info2.end(), k + 26);
      // The second half of the key block describes the resource fork with the same fields as the
      // first half does the data fork.
      k[256] = static_cast<uint8_t>(res.storage_type);
      put16(k, 257, static_cast<unsigned>(res.key_block));
      put16(k, 259, static_cast<unsigned>(res.blocks_used));
      put24(k, 261, static_cast<unsigned>(res.eof));
      // The 1 is the extended key block: a data fork of 3 blocks and a resource fork of 1 make 5.
      int blocks_used = 1 + data.blocks_used + res.blocks_used;
      int nibble = item.storage_nibble_override ? *item.storage_nibble_override : 5;
      // The entry's EOF is that of the key block, 512; the real fork lengths are inside that
      // block.
      write_entry(blk(dir_block) + offset, item, nibble, key, blocks_used, kBlock, blocks[0]);
      p.storage_type = nibble;
      p.key_block = item.key_override ? *item.key_override : key;
      p.blocks_used = item.blocks_used_override ? *item.blocks_used_override : blocks_used;
      p.eof = item.eof_override ? *item.eof_override : kBlock;
      p.data = data;
      p.resource = res;
    } else {
      ForkPlace data = lay_fork(item.data_fork);
      int nibble = item.storage_nibble_override ? *item.storage_nibble_override : data.storage_type;
      write_entry(blk(dir_block) + offset, item, nibble, data.key_block, data.blocks_used, data.eof,
                  blocks[0]);
      p.storage_type = nibble;
      p.key_block = item.key_override ? *item.key_override : data.key_block;
      p.blocks_used = item.blocks_used_override ? *item.blocks_used_override : data.blocks_used;
      p.eof = item.eof_override ? *item.eof_override : data.eof;
      p.data = data;
    }
    placed_.push_back(p);
  }
}

// The steps depend on their order: fixed blocks are reserved first, then directories and files
// allocate around them, then the bitmap is written, and last the image is cut or padded to size.
BuiltVolume Layout::run() {
  const int total = spec_.total_blocks;
  const int image_blocks = spec_.image_blocks ? *spec_.image_blocks : total;
  // The larger of the two sizes, so a short image can still be laid out in full before it is cut,
  // and a long one can hold files past the volume's end.
  limit_ = std::max(total, image_blocks);
  const int bitmap_start = spec_.bitmap_block ? *spec_.bitmap_block : 6;
  // One bitmap block has 4096 bits: 280 blocks need one bitmap block, 4097 need two.
  const int nb_bitmap = (total + 4095) / 4096;

  // Four blocks of 13 slots less the header leave room for 51 items. Unlike a folder, the volume
  // directory does not grow.
  if (spec_.items.size() > static_cast<size_t>(kRootBlocks * kPerBlock - 1)) {
    throw std::invalid_argument("image_builder: too many volume directory slots");
  }
  std::string vol_stored = upper(spec_.name);
  if (vol_stored.size() > 15) throw std::invalid_argument("image_builder: volume name too long");
  uint16_t vol_flags = spec_.lowercase ? *spec_.lowercase : lowercase_word(spec_.name);

  // Fixed areas.
  for (int b = 0; b < 2 + kRootBlocks; ++b) {
    mark_used(b);
    blk(b);
  }
  for (int k = 0; k < nb_bitmap; ++k) {
    // Reserved wherever the bitmap lies, so that files flow around it even when it sits in the
    // middle of the file blocks.
    reserved_.insert(bitmap_start + k);
    mark_used(bitmap_start + k);
    blk(bitmap_start + k);
  }
  next_ = 2 + kRootBlocks;

  std::vector<int> root = {2, 3, 4, 5};
  for (int k = 0; k < kRootBlocks; ++k) {
    uint8_t* d = blk(root[k]);
    put16(d, 0, k == 0 ? 0 : static_cast<unsigned>(root[k - 1]));
    put16(d, 2, k + 1 < kRootBlocks ? static_cast<unsigned>(root[k + 1]) : 0);
  }

  // Volume directory header.
  {
    uint8_t* h = blk(2);
    h[4] = static_cast<uint8_t>(0xF0 | (vol_stored.size() & 0x0F));
    std::copy(vol_stored.begin(), vol_stored.end(), h + 5);
    put16(h, 22, spec_.modification_date);
    put16(h, 24, spec_.modification_time);
    put16(h, 26, vol_flags);
    put16(h, 28, spec_.creation_date);
    put16(h, 30, spec_.creation_time);
    h[32] = spec_.version_created;
    h[33] = spec_.min_version;
    h[34] = spec_.access_bits;
    h[35] = static_cast<uint8_t>(spec_.header_entry_length ? *spec_.header_entry_length : kEntry);
    h[36] = static_cast<uint8_t>(spec_.header_entries_per_block ? *spec_.header_entries_per_block
                                                                : kPerBlock);
    int live = 0;
    for (const Item& c : spec_.items) {
      live += c.kind == Item::Kind::kFile || c.kind == Item::Kind::kFolder;
    }
    // Header overrides stop at the header: the bitmap below still follows the real total and
    // start.
    put16(h, 37, static_cast<unsigned>(spec_.header_file_count ? *spec_.header_file_count : live));
    put16(h, 39, static_cast<unsigned>(bitmap_start));
    put16(h, 41,
          static_cast<unsigned>(spec_.header_total_blocks ? *spec_.header_total_blocks : total));
  }

  std::string vol_path = "/" + displayed(vol_stored, vol_flags);
  lay_directory(spec_.items, root, vol_path, 1);

  BuiltVolume out;
  out.total_blocks = total;
  out.volume_dir_blocks = root;
  for (int k = 0; k < nb_bitmap; ++k) out.bitmap_blocks.push_back(bitmap_start + k);
  out.bitmap_start = bitmap_start;
  out.next_free_block = next_;
  out.entries = std::move(placed_);

  // The bitmap: 1 = free, for every block of the volume; bits past the volume stay 0.
  for (int b = 0; b < total; ++b) {
    bool in_use = static_cast<size_t>(b) < used_.size() && used_[b];
    // Applied in this order, so a block in both sets ends up marked as used.
    if (spec_.mark_free.count(b) != 0) in_use = false;
    if (spec_.mark_used.count(b) != 0) in_use = true;
    if (!in_use) {
      uint8_t* bm = blk(bitmap_start + b / 4096);
      // The highest bit of a byte is its first block: block 10 is bit 0x20 of byte 1.
      bm[(b % 4096) / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
    }
  }

  // Drops or adds blocks at the end, whatever they hold.
  image_.resize(static_cast<size_t>(image_blocks) * kBlock, 0);
  out.po = std::move(image_);
  int free_count = 0;
  // Counted from the finished image, after po and bitmap_start are set, because bitmap_free reads
  // both. Blocks whose bitmap block was cut off count as not free.
  for (int b = 0; b < total; ++b) free_count += out.bitmap_free(b) ? 1 : 0;
  out.free_blocks = free_count;
  return out;
}

}  // namespace

// Seven bits of year, four of month, five of day: 17 May 2024 is 24, 5, 17, or 0x30B1. The century
// is not kept, so 1924 gives the same word.
uint16_t prodos_date(int year, int month, int day) {
  int y = year >= 2000 ? year - 2000 : year - 1900;
  return static_cast<uint16_t>(((y & 0x7F) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
}

// The hour goes in the high byte and the minute in the low one: 13:45 is 0x0D2D.
uint16_t prodos_time(int hour, int minute) {
  return static_cast<uint16_t>(((hour & 0x1F) << 8) | (minute & 0x3F));
}

// The reverse of displayed(): "Ab" sets bit 13 and the marker bit 15, giving 0xA000. A name
// without lowercase letters gives 0, not 0x8000, and characters past the fifteenth are ignored.
uint16_t lowercase_word(const std::string& name) {
  uint16_t word = 0;
  for (size_t i = 0; i < name.size() && i < 15; ++i) {
    if (name[i] >= 'a' && name[i] <= 'z') word |= static_cast<uint16_t>(1u << (14 - i));
  }
  return word == 0 ? 0 : static_cast<uint16_t>(word | 0x8000);
}

Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The bytes run from 1 to 251 and are never 0, so no piece can be taken for a sparse one. From one
// piece to the next the pattern shifts by 512 * 7 + 13 = 3597, or 83 modulo 251, so a misplaced
// block shows up; full pieces repeat only after 251 of them.
Bytes pattern_bytes(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    size_t piece = i / kBlock;
    out[i] = static_cast<uint8_t>(((i * 7 + piece * 13 + seed) % 251) + 1);
  }
  return out;
}

ForkSpec fork(Bytes data, Storage storage) {
  ForkSpec f;
  f.data = std::move(data);
  f.storage = storage;
  return f;
}

// A fork that fits in one block keeps that block even if it is all zeros, as zero pieces are
// dropped only under an index.
ForkSpec sparse_fork(Bytes data) {
  ForkSpec f = fork(std::move(data));
  f.sparse = true;
  return f;
}

Item file(std::string name, Bytes data) {
  Item item;
  item.kind = Item::Kind::kFile;
  item.name = std::move(name);
  item.data_fork.data = std::move(data);
  return item;
}

Item extended_file(std::string name, ForkSpec data, ForkSpec resource) {
  Item item;
  item.kind = Item::Kind::kFile;
  item.name = std::move(name);
  item.data_fork = std::move(data);
  item.resource_fork = std::move(resource);
  return item;
}

Item folder(std::string name, std::vector<Item> children) {
  Item item;
  item.kind = Item::Kind::kFolder;
  item.name = std::move(name);
  item.file_type = 0x0F;
  item.access_bits = 0xE3;
  item.children = std::move(children);
  return item;
}

// Only the kind changes, so the name, dates and data size of the former item still reach the
// entry. The children of a former folder are not laid out.
Item deleted(Item former) {
  former.kind = Item::Kind::kDeleted;
  return former;
}

Item empty_slot() {
  Item item;
  item.kind = Item::Kind::kEmpty;
  return item;
}

Item raw_entry(Bytes bytes) {
  Item item;
  item.kind = Item::Kind::kRaw;
  item.raw = std::move(bytes);
  return item;
}

// Leaves out the zeros that stand for absent pieces. A key block appears once: among the data
// blocks for type 1, among the index blocks otherwise.
std::vector<int> ForkPlace::used_blocks() const {
  std::vector<int> out;
  for (int b : data_blocks) {
    if (b != 0) out.push_back(b);
  }
  for (int b : index_blocks) {
    if (b != 0) out.push_back(b);
  }
  return out;
}

std::vector<int> Placed::used_blocks() const {
  if (kind == Item::Kind::kFolder) return dir_blocks;
  if (kind != Item::Kind::kFile) return {};
  // Goes by the recorded storage type, in which an override has already replaced the laid-out one;
  // the same holds for the key block.
  if (storage_type == 5) {
    std::vector<int> out = {key_block};
    for (int b : data.used_blocks()) out.push_back(b);
    for (int b : resource.used_blocks()) out.push_back(b);
    return out;
  }
  return data.used_blocks();
}

// The path starts with the volume name and is compared in its displayed case. Deleted, raw and
// empty slots are passed over. The reference points into entries and lasts only as long as that
// list is unchanged.
const Placed& BuiltVolume::at(const std::string& path) const {
  for (const Placed& p : entries) {
    if ((p.kind == Item::Kind::kFile || p.kind == Item::Kind::kFolder) && p.path == path) return p;
  }
  throw std::invalid_argument("image_builder: no entry " + path);
}

bool BuiltVolume::has(const std::string& path) const {
  for (const Placed& p : entries) {
    if ((p.kind == Item::Kind::kFile || p.kind == Item::Kind::kFolder) && p.path == path) {
      return true;
    }
  }
  return false;
}

Bytes BuiltVolume::to_2mg() const {
  Bytes out(64 + po.size(), 0);
  const char magic[] = "2IMGTEST";
  // Eight characters fill both the magic and the creator field; the terminating zero is left out.
  std::copy(magic, magic + 8, out.begin());
  put16(out.data(), 8, 64);
  put16(out.data(), 10, 1);
  put32(out.data(), 12, 1);  // ProDOS block order
  put32(out.data(), 16, 0);
  put32(out.data(), 20, static_cast<uint32_t>(nb_block()));
  put32(out.data(), 24, 64);
  put32(out.data(), 28, static_cast<uint32_t>(po.size()));
  std::copy(po.begin(), po.end(), out.begin() + 64);
  return out;
}

namespace {
void save(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since the stream then stays in its failed state.
  if (!out) throw std::runtime_error("image_builder: cannot write " + path.string());
}
}  // namespace

void BuiltVolume::save_po(const std::filesystem::path& path) const {
  save(path, po);
}
void BuiltVolume::save_2mg(const std::filesystem::path& path) const {
  save(path, to_2mg());
}

// Null for a number outside the image. The pointer goes straight into po, so changes through it
// are changes to the image.
uint8_t* BuiltVolume::block(int number) {
  if (number < 0 || number >= nb_block()) return nullptr;
  return po.data() + static_cast<size_t>(number) * kBlock;
}

// Replaces the whole block: short input is followed by zeros and anything over 512 bytes is
// dropped. A block outside the image is ignored.
void BuiltVolume::write_block(int number, const Bytes& bytes) {
  uint8_t* b = block(number);
  if (b == nullptr) return;
  std::fill(b, b + kBlock, 0);
  std::copy(bytes.begin(), bytes.begin() + std::min<long>(kBlock, static_cast<long>(bytes.size())),
            b);
}

// Unlike write_block, keeps the bytes around the written ones. Bytes that would fall past the end
// of the block are dropped rather than spilled into the next.
void BuiltVolume::poke(int number, int offset, const Bytes& bytes) {
  uint8_t* b = block(number);
  if (b == nullptr) return;
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t at = static_cast<size_t>(offset) + i;
    if (at < static_cast<size_t>(kBlock)) b[at] = bytes[i];
  }
}

void BuiltVolume::poke16(int number, int offset, unsigned value) {
  poke(number, offset,
       {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF)});
}

void BuiltVolume::set_next_link(int number, unsigned next) {
  poke16(number, 2, next);
}

// Writes the two halves of the block number 256 bytes apart, as lay_fork does; a value of 0 makes
// the entry a hole.
void BuiltVolume::set_index_entry(int index_block, int entry, unsigned value) {
  poke(index_block, entry, {static_cast<uint8_t>(value & 0xFF)});
  poke(index_block, 256 + entry, {static_cast<uint8_t>((value >> 8) & 0xFF)});
}

void BuiltVolume::set_bitmap(int block_number, bool free) {
  uint8_t* bm = block(bitmap_start + block_number / 4096);
  if (bm == nullptr) return;
  uint8_t bit = static_cast<uint8_t>(0x80 >> (block_number % 8));
  uint8_t& byte = bm[(block_number % 4096) / 8];
  bool was_free = (byte & bit) != 0;
  if (free) {
    byte |= bit;
  } else {
    byte &= static_cast<uint8_t>(~bit);
  }
  // The count moves only when the bit really changes and the block belongs to the volume, so
  // freeing a block twice adds 1 once.
  if (block_number < total_blocks && was_free != free) free_blocks += free ? 1 : -1;
}

bool BuiltVolume::bitmap_free(int block_number) const {
  int number = bitmap_start + block_number / 4096;
  // A block whose bitmap block lies outside the image is reported as not free.
  if (number < 0 || number >= nb_block()) return false;
  const uint8_t* bm = po.data() + static_cast<size_t>(number) * kBlock;
  return (bm[(block_number % 4096) / 8] & (0x80 >> (block_number % 8))) != 0;
}

BuiltVolume build_volume(const VolumeSpec& spec) {
  // One Layout serves one run, because run() moves its image and its records into the result.
  Layout layout(spec);
  return layout.run();
}

}  // namespace prodisk::test
