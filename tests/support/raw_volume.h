// A test-side ProDOS volume reader and auditor.
//
// Reads the bytes of an image straight from the on-disk tables (directory chains, entries,
// index blocks, extended key blocks, the volume bitmap) without the product's volume code, so
// that what the product writes is checked by code it does not share. audit() walks the whole
// tree and lists every structural fault it finds: a block claimed twice, a bitmap bit that
// disagrees with the owners, a file count, blocks-used count, header pointer or parent link that
// does not match the chains.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace prodisk::test::raw {

using Bytes = std::vector<uint8_t>;

struct Entry {
  int storage = 0;
  std::string name;  // stored (upper case)
  uint8_t file_type = 0;
  int key = 0;
  int blocks_used = 0;
  int eof = 0;
  uint16_t creation_date = 0;
  uint16_t creation_time = 0;
  uint16_t lowercase = 0;  // the two version bytes
  uint8_t access = 0;
  uint16_t aux_type = 0;
  uint16_t modification_date = 0;
  uint16_t modification_time = 0;
  int header_pointer = 0;
  int dir_block = 0;  // directory block holding the entry
  int offset = 0;     // byte offset of the entry inside dir_block
  int slot = 0;       // slot number inside dir_block, from 1
};

// One fork as laid out.
struct Fork {
  int storage = 0;
  int key = 0;
  int eof = 0;
  std::vector<int> index_blocks;  // sapling: the key block; tree: master then index blocks
  std::vector<int> piece_blocks;  // one per 512-byte piece of the eof, 0 for a sparse piece
  Bytes bytes;                    // eof bytes, sparse pieces as zeros

  // Blocks the fork occupies: index blocks and every non-zero data block.
  int nb_blocks() const {
    int n = static_cast<int>(index_blocks.size());
    for (int b : piece_blocks) n += b != 0 ? 1 : 0;
    return n;
  }
};

class Volume {
 public:
  explicit Volume(Bytes po) : po_(std::move(po)) {}

  const Bytes& bytes() const { return po_; }
  int nb_block() const { return static_cast<int>(po_.size() / 512); }
  const uint8_t* block(int n) const {
    return n >= 0 && n < nb_block() ? po_.data() + static_cast<size_t>(n) * 512 : nullptr;
  }
  unsigned u8(int b, int at) const { return block(b) ? block(b)[at] : 0; }
  unsigned u16(int b, int at) const { return u8(b, at) | (u8(b, at + 1) << 8); }
  unsigned u24(int b, int at) const { return u16(b, at) | (u8(b, at + 2) << 16); }

  int total_blocks() const { return static_cast<int>(u16(2, 0x29)); }
  int bitmap_block() const { return static_cast<int>(u16(2, 0x27)); }
  int nb_bitmap_blocks() const { return (total_blocks() + 4095) / 4096; }
  std::string volume_name() const { return name_at(2, 4); }
  bool is_free(int b) const {
    int bm = bitmap_block() + b / 4096;
    return (u8(bm, (b % 4096) / 8) & (0x80 >> (b % 8))) != 0;
  }
  int free_count() const {
    int n = 0;
    for (int b = 0; b < total_blocks(); ++b) n += is_free(b) ? 1 : 0;
    return n;
  }
  // File count of the directory whose key block is `key`.
  int file_count(int key) const { return static_cast<int>(u16(key, 0x25)); }

  // Blocks of a directory chain from its key block (stops at 0, out of range or a loop).
  std::vector<int> chain(int key) const {
    std::vector<int> blocks;
    std::set<int> seen;
    for (int b = key; b != 0 && block(b) && seen.insert(b).second;
         b = static_cast<int>(u16(b, 2))) {
      blocks.push_back(b);
    }
    return blocks;
  }

  // Live entries of the directory whose key block is `key`, in chain order.
  std::vector<Entry> list(int key) const {
    std::vector<Entry> entries;
    int entry_length = static_cast<int>(u8(key, 0x23));
    int per_block = static_cast<int>(u8(key, 0x24));
    if (entry_length < 39) return entries;
    bool first = true;
    for (int b : chain(key)) {
      for (int slot = first ? 2 : 1; slot <= per_block; ++slot) {
        int at = 4 + (slot - 1) * entry_length;
        if (at + 39 > 512) break;
        if ((u8(b, at) >> 4) == 0) continue;
        entries.push_back(decode(b, at, slot));
      }
      first = false;
    }
    return entries;
  }

  // The live entry at "/VOL/A/B" (names compared ignoring case), or none.
  std::optional<Entry> find(const std::string& path) const {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
      if (path[i] == '/') {
        ++i;
        continue;
      }
      size_t end = path.find('/', i);
      if (end == std::string::npos) end = path.size();
      parts.push_back(upper(path.substr(i, end - i)));
      i = end;
    }
    if (parts.empty() || parts[0] != volume_name()) return std::nullopt;
    int dir = 2;
    std::optional<Entry> found;
    for (size_t k = 1; k < parts.size(); ++k) {
      found.reset();
      for (const Entry& e : list(dir)) {
        if (e.name == parts[k]) {
          found = e;
          break;
        }
      }
      if (!found) return std::nullopt;
      dir = found->key;
    }
    return found;
  }

  // The fork of a seedling, sapling or tree.
  Fork fork(int storage, int key, int eof) const {
    Fork f;
    f.storage = storage;
    f.key = key;
    f.eof = eof;
    int pieces = (eof + 511) / 512;
    if (storage == 1) {
      f.piece_blocks.push_back(key);
      for (int p = 1; p < pieces; ++p) f.piece_blocks.push_back(0);
    } else if (storage == 2) {
      f.index_blocks.push_back(key);
      for (int p = 0; p < pieces; ++p) f.piece_blocks.push_back(p < 256 ? index_entry(key, p) : 0);
    } else if (storage == 3) {
      f.index_blocks.push_back(key);
      int nb_index = (pieces + 255) / 256;
      for (int k = 0; k < nb_index && k < 128; ++k) {
        int index = index_entry(key, k);
        if (index != 0) f.index_blocks.push_back(index);
        for (int j = 0; j < 256 && k * 256 + j < pieces; ++j) {
          f.piece_blocks.push_back(index != 0 ? index_entry(index, j) : 0);
        }
      }
    }
    f.bytes.assign(static_cast<size_t>(eof), 0);
    for (size_t p = 0; p < f.piece_blocks.size(); ++p) {
      const uint8_t* data = block(f.piece_blocks[p]);
      if (f.piece_blocks[p] == 0 || data == nullptr) continue;
      size_t start = p * 512;
      for (size_t i = 0; i < 512 && start + i < f.bytes.size(); ++i) f.bytes[start + i] = data[i];
    }
    return f;
  }
  // The data fork of a plain or extended file.
  Fork data_fork(const Entry& e) const {
    if (e.storage == 5) {
      return fork(static_cast<int>(u8(e.key, 0)), static_cast<int>(u16(e.key, 1)),
                  static_cast<int>(u24(e.key, 5)));
    }
    return fork(e.storage, e.key, e.eof);
  }
  // The resource fork of an extended file.
  Fork resource_fork(const Entry& e) const {
    return fork(static_cast<int>(u8(e.key, 0x100)), static_cast<int>(u16(e.key, 0x101)),
                static_cast<int>(u24(e.key, 0x105)));
  }
  // Entry i (0-255) of an index block: low byte at i, high byte at 256 + i.
  int index_entry(int index_block, int i) const {
    return static_cast<int>(u8(index_block, i) | (u8(index_block, 256 + i) << 8));
  }

  // Every structural fault of the volume, as text; empty for a sound volume.
  std::vector<std::string> audit() const {
    std::vector<std::string> problems;
    auto problem = [&problems](const std::string& text) { problems.push_back(text); };
    int total = total_blocks();
    if (total <= 0 || total > nb_block()) {
      problem("total blocks " + std::to_string(total) + " outside the image");
      return problems;
    }
    std::vector<std::string> owner(static_cast<size_t>(total));
    auto claim = [&](int b, const std::string& who) {
      if (b <= 0 || b >= total) {
        problem(who + " names block " + std::to_string(b) + " outside the volume");
        return;
      }
      if (!owner[static_cast<size_t>(b)].empty()) {
        problem(who + " claims block " + std::to_string(b) + " of " +
                owner[static_cast<size_t>(b)]);
        return;
      }
      owner[static_cast<size_t>(b)] = who;
    };
    owner[0] = owner[1] = "boot";
    for (int b : chain(2)) claim(b, "volume directory");
    for (int k = 0; k < nb_bitmap_blocks(); ++k) claim(bitmap_block() + k, "bitmap");

    std::function<void(int, const std::string&)> walk = [&](int key, const std::string& path) {
      std::vector<int> blocks = chain(key);
      for (size_t i = 0; i < blocks.size(); ++i) {
        int previous = static_cast<int>(u16(blocks[i], 0));
        if (previous != (i == 0 ? 0 : blocks[i - 1])) {
          problem(path + ": block " + std::to_string(blocks[i]) + " has previous link " +
                  std::to_string(previous));
        }
      }
      std::vector<Entry> entries = list(key);
      if (file_count(key) != static_cast<int>(entries.size())) {
        problem(path + ": file count " + std::to_string(file_count(key)) + " but " +
                std::to_string(entries.size()) + " entries");
      }
      std::set<std::string> names;
      for (const Entry& e : entries) {
        std::string child = path + "/" + e.name;
        if (!names.insert(e.name).second) problem(child + ": name used twice");
        if (e.header_pointer != key) {
          problem(child + ": header pointer " + std::to_string(e.header_pointer));
        }
        if (e.storage == 0xD) {
          std::vector<int> dir = chain(e.key);
          for (int b : dir) claim(b, child);
          if (e.blocks_used != static_cast<int>(dir.size()) ||
              e.eof != 512 * static_cast<int>(dir.size())) {
            problem(child + ": folder blocks used " + std::to_string(e.blocks_used) + ", eof " +
                    std::to_string(e.eof) + " for " + std::to_string(dir.size()) + " blocks");
          }
          if ((u8(e.key, 4) >> 4) != 0xE || static_cast<int>(u16(e.key, 0x27)) != e.dir_block ||
              static_cast<int>(u8(e.key, 0x29)) != e.slot || u8(e.key, 0x2A) != 0x27) {
            problem(child + ": folder header does not point back at its entry");
          }
          walk(e.key, child);
        } else if (e.storage >= 1 && e.storage <= 3) {
          Fork f = fork(e.storage, e.key, e.eof);
          claim_fork(f, child, claim);
          if (e.blocks_used != f.nb_blocks()) {
            problem(child + ": blocks used " + std::to_string(e.blocks_used) + " but " +
                    std::to_string(f.nb_blocks()) + " blocks");
          }
        } else if (e.storage == 5) {
          claim(e.key, child);
          Fork d = data_fork(e);
          Fork r = resource_fork(e);
          claim_fork(d, child, claim);
          claim_fork(r, child, claim);
          if (e.eof != 512) problem(child + ": extended eof " + std::to_string(e.eof));
          if (static_cast<int>(u16(e.key, 3)) != d.nb_blocks() ||
              static_cast<int>(u16(e.key, 0x103)) != r.nb_blocks()) {
            problem(child + ": fork blocks used do not match the forks");
          }
          if (e.blocks_used != 1 + d.nb_blocks() + r.nb_blocks()) {
            problem(child + ": blocks used " + std::to_string(e.blocks_used));
          }
        } else {
          problem(child + ": storage type " + std::to_string(e.storage));
        }
      }
    };
    walk(2, "/" + volume_name());

    for (int b = 0; b < total; ++b) {
      bool owned = !owner[static_cast<size_t>(b)].empty();
      if (is_free(b) && owned) {
        problem("block " + std::to_string(b) + " free in the bitmap but used by " +
                owner[static_cast<size_t>(b)]);
      } else if (!is_free(b) && !owned) {
        problem("block " + std::to_string(b) + " in use in the bitmap but owned by nobody");
      }
    }
    return problems;
  }

  static std::string upper(std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }

 private:
  std::string name_at(int b, int at) const {
    std::string name;
    int length = static_cast<int>(u8(b, at) & 0x0F);
    for (int i = 0; i < length; ++i) name.push_back(static_cast<char>(u8(b, at + 1 + i)));
    return name;
  }

  Entry decode(int b, int at, int slot) const {
    Entry e;
    e.storage = static_cast<int>(u8(b, at) >> 4);
    e.name = name_at(b, at);
    e.file_type = static_cast<uint8_t>(u8(b, at + 0x10));
    e.key = static_cast<int>(u16(b, at + 0x11));
    e.blocks_used = static_cast<int>(u16(b, at + 0x13));
    e.eof = static_cast<int>(u24(b, at + 0x15));
    e.creation_date = static_cast<uint16_t>(u16(b, at + 0x18));
    e.creation_time = static_cast<uint16_t>(u16(b, at + 0x1A));
    e.lowercase = static_cast<uint16_t>(u16(b, at + 0x1C));
    e.access = static_cast<uint8_t>(u8(b, at + 0x1E));
    e.aux_type = static_cast<uint16_t>(u16(b, at + 0x1F));
    e.modification_date = static_cast<uint16_t>(u16(b, at + 0x21));
    e.modification_time = static_cast<uint16_t>(u16(b, at + 0x23));
    e.header_pointer = static_cast<int>(u16(b, at + 0x25));
    e.dir_block = b;
    e.offset = at;
    e.slot = slot;
    return e;
  }

  template <typename Claim>
  static void claim_fork(const Fork& f, const std::string& who, Claim& claim) {
    for (int b : f.index_blocks) claim(b, who);
    for (int b : f.piece_blocks) {
      if (b != 0) claim(b, who);
    }
  }

  Bytes po_;
};

// Every fault of the volume joined into one text, for test failure messages.
inline std::string audit_text(const Volume& volume) {
  std::string text;
  for (const std::string& p : volume.audit()) text += p + "\n";
  return text;
}

}  // namespace prodisk::test::raw
