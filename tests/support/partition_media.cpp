/*
 * Builds partitioned disk media in memory for tests and reads their partition tables back. A
 * Medium is sparse: it holds only the blocks that were put, and every other block within its size
 * reads as zeros. The write functions fill a table in a local buffer and hand it to Medium::put,
 * while read_layout fetches blocks through Medium::block and then looks for a volume directory in
 * each partition found. Writers and reader use the same byte offsets without sharing constants, so
 * a layout change has to be made on both sides.
 */
#include "support/partition_media.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/image_builder.h"

namespace prodisk::test::media {
namespace fs = std::filesystem;

namespace {

// Fills from the last byte backwards, so the low byte lands at the highest offset: 0x0200 in width
// 2 gives 02 00. Bits above the width are dropped.
void be(Bytes& b, size_t at, int width, uint64_t value) {
  for (int k = width - 1; k >= 0; --k, value >>= 8) b[at + k] = static_cast<uint8_t>(value);
}
void le(Bytes& b, size_t at, int width, uint64_t value) {
  for (int k = 0; k < width; ++k, value >>= 8) b[at + k] = static_cast<uint8_t>(value);
}
uint64_t get_be(const Bytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int k = 0; k < width; ++k) v = v << 8 | b[at + k];
  return v;
}
uint64_t get_le(const Bytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = v << 8 | b[at + k];
  return v;
}
// Cuts a longer string at the width and pads a shorter one with zeros. A string that fills the
// field has no terminator, which is why get_text also stops at the width.
void text(Bytes& b, size_t at, size_t width, const std::string& s) {
  for (size_t k = 0; k < width; ++k) b[at + k] = k < s.size() ? static_cast<uint8_t>(s[k]) : 0;
}
std::string get_text(const Bytes& b, size_t at, size_t width) {
  std::string s;
  for (size_t k = at; k < at + width && b[k] != 0; ++k) s += static_cast<char>(b[k]);
  return s;
}

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t c) { return c == 0; });
}

}  // namespace

void Medium::put(uint64_t offset, const Bytes& bytes) {
  // The offset is tested first so that the subtraction cannot wrap, and offset + size is never
  // formed, since that sum could overflow.
  if (offset > size_ || bytes.size() > size_ - offset) {
    throw std::out_of_range("piece past the end of the medium");
  }
  for (size_t k = 0; k < bytes.size();) {
    const uint64_t at = offset + k;
    // A block touched for the first time starts as zeros; one already there keeps the bytes
    // outside this piece.
    Bytes& block = blocks_.try_emplace(at / kBlock, kBlock, 0).first->second;
    const size_t n = std::min<size_t>(kBlock - at % kBlock, bytes.size() - k);
    std::copy_n(bytes.begin() + k, n, block.begin() + at % kBlock);
    k += n;
  }
}

// The volume must be a whole number of blocks, as each step reads a full one. Zero blocks are
// skipped to keep the medium sparse, so they do not erase what an earlier put left there.
void Medium::put_volume(uint64_t block, const Bytes& volume) {
  for (uint64_t n = 0; n * kBlock < volume.size(); ++n) {
    const uint8_t* p = volume.data() + n * kBlock;
    if (!all_zero(p, kBlock)) put((block + n) * kBlock, Bytes(p, p + kBlock));
  }
}

bool Medium::read(uint64_t offset, std::span<uint8_t> into) const {
  if (offset > size_ || into.size() > size_ - offset) return false;
  std::fill(into.begin(), into.end(), 0);
  const uint64_t end = offset + into.size();
  // The search starts at the block that contains the offset, not the one after it. With 512-byte
  // blocks, reading 600 bytes at 700 takes bytes 188 to 511 of block 1, then the first 276 of
  // block 2, placed at 324.
  for (auto it = blocks_.lower_bound(offset / kBlock);
       it != blocks_.end() && it->first * kBlock < end; ++it) {
    const uint64_t from = std::max(offset, it->first * kBlock);
    const uint64_t to = std::min(end, (it->first + 1) * kBlock);
    std::copy(it->second.begin() + (from - it->first * kBlock),
              it->second.begin() + (to - it->first * kBlock), into.begin() + (from - offset));
  }
  return true;
}

Bytes Medium::block(uint64_t n) const {
  Bytes b(kBlock, 0);
  if (!read(n * kBlock, b)) throw std::out_of_range("block past the end of the medium");
  return b;
}

Bytes Medium::bytes() const {
  Bytes all(size_, 0);
  read(0, all);
  return all;
}

// Seeking past the end leaves gaps that read as zeros, so only stored blocks are written. The
// inner scope closes the stream before the resize, which adds the zeros after the last stored
// block.
void Medium::save(const fs::path& path) const {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [n, bytes] : blocks_) {
      out.seekp(static_cast<std::streamoff>(n * kBlock));
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  fs::resize_file(path, size_);
}

Bytes prodos_volume(const std::string& name, int total_blocks, int files) {
  VolumeSpec spec;
  spec.name = name;
  spec.total_blocks = total_blocks;
  for (int k = 0; k < files; ++k) {
    // Names count from 1 but contents from 0: FILE1 holds the volume name followed by " file 0".
    spec.add(file("FILE" + std::to_string(k + 1), text_bytes(name + " file " + std::to_string(k))));
  }
  return build_volume(spec).po;
}

// Only the HFS signature at the start of block 2 is set; the rest is zeros, enough to be
// recognised by signature but not a usable file system.
Bytes hfs_volume() {
  Bytes v(3 * kBlock, 0);
  v[2 * kBlock] = 'B';
  v[2 * kBlock + 1] = 'D';
  return v;
}

// Entry i goes to block i + 1, and each repeats the total number of entries unless it carries its
// own count. Nothing is added for the map itself, so a caller that wants such an entry must list
// it. Without the descriptor, block 0 stays as it was.
void write_apm(Medium& medium, const std::vector<ApmEntry>& entries, bool descriptor) {
  if (descriptor) {
    Bytes b(kBlock, 0);
    text(b, 0, 2, "ER");
    be(b, 2, 2, kBlock);
    be(b, 4, 4, medium.blocks());
    medium.put(0, b);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const ApmEntry& e = entries[i];
    Bytes b(kBlock, 0);
    text(b, 0, 2, e.signature);
    be(b, 4, 4, e.entries.value_or(static_cast<uint32_t>(entries.size())));
    be(b, 8, 4, e.start);
    be(b, 12, 4, e.blocks);
    text(b, 16, 32, e.name);
    text(b, 48, 32, e.type);
    medium.put((i + 1) * kBlock, b);
  }
}

// Starts and lengths sit in separate tables, each with room for 8 values: 0x20 + 4 * 8 is 0x40,
// where the first group's lengths begin. Neither group may be longer than that.
void write_microdrive(Medium& medium, const std::vector<Extent>& first_group,
                      const std::vector<Extent>& second_group) {
  Bytes b(kBlock, 0);
  b[0] = 0xCA;
  b[1] = 0xCC;
  // A geometry of 1 head and 1 sector a track: as many cylinders as blocks (to 65535).
  le(b, 2, 2, std::min<uint64_t>(medium.blocks(), 0xFFFF));
  le(b, 6, 2, 1);
  le(b, 8, 2, 1);
  b[0x0C] = static_cast<uint8_t>(first_group.size());
  b[0x0D] = static_cast<uint8_t>(second_group.size());
  for (size_t i = 0; i < first_group.size(); ++i) {
    le(b, 0x20 + 4 * i, 4, first_group[i].start);
    le(b, 0x40 + 4 * i, 4, first_group[i].blocks);
  }
  for (size_t i = 0; i < second_group.size(); ++i) {
    le(b, 0x80 + 4 * i, 4, second_group[i].start);
    le(b, 0xA0 + 4 * i, 4, second_group[i].blocks);
  }
  medium.put(0, b);
}

void write_focusdrive(Medium& medium, const std::vector<Extent>& partitions,
                      std::optional<unsigned> count) {
  Bytes b(3 * kBlock, 0);
  text(b, 0, 14, "Parsons Engin.");
  // A given count replaces the real one, so a test can make the table disagree with its records.
  b[0x0F] = static_cast<uint8_t>(count.value_or(static_cast<unsigned>(partitions.size())));
  // Record 30 would begin at 0x20 + 16 * 30 = 512, past the first block, so 30 is the most that
  // fit. Names start 32 bytes into the next block.
  for (size_t i = 0; i < partitions.size() && i < 30; ++i) {
    le(b, 0x20 + 16 * i, 4, partitions[i].start);
    le(b, 0x24 + 16 * i, 4, partitions[i].blocks);
    text(b, kBlock + 32 * (i + 1), 32, partitions[i].name);
  }
  medium.put(0, b);
}

// Throws when a block it needs lies past the end of the medium or an APM entry lacks its
// signature.
std::vector<FoundPartition> read_layout(const Medium& medium, Layout layout) {
  std::vector<FoundPartition> found;
  const Bytes zero = medium.block(0);
  switch (layout) {
    case Layout::kApm: {
      // The first entry's count decides how many blocks are read.
      const uint64_t n = get_be(medium.block(1), 4, 4);
      for (uint64_t i = 1; i <= n; ++i) {
        const Bytes e = medium.block(i);
        if (get_text(e, 0, 2) != "PM") throw std::runtime_error("entry without PM");
        found.push_back(
            {get_be(e, 8, 4), get_be(e, 12, 4), get_text(e, 16, 32), get_text(e, 48, 32), "", 0});
      }
      break;
    }
    case Layout::kMicroDrive:
      for (size_t i = 0; i < zero[0x0C]; ++i) {
        // Only the low 3 bytes of the length are taken; the fourth does not count towards the
        // size.
        found.push_back(
            {get_le(zero, 0x20 + 4 * i, 4), get_le(zero, 0x40 + 4 * i, 3), "", "", "", 0});
      }
      for (size_t i = 0; i < zero[0x0D]; ++i) {
        found.push_back(
            {get_le(zero, 0x80 + 4 * i, 4), get_le(zero, 0xA0 + 4 * i, 3), "", "", "", 0});
      }
      break;
    case Layout::kFocusDrive: {
      Bytes names = medium.block(1);
      const Bytes second = medium.block(2);
      // The names run on across the block boundary: with 512-byte blocks, the one at index 15
      // starts at 32 * 16 = 512, so both blocks are joined first.
      names.insert(names.end(), second.begin(), second.end());
      for (size_t i = 0; i < zero[0x0F]; ++i) {
        found.push_back({get_le(zero, 0x20 + 16 * i, 4), get_le(zero, 0x24 + 16 * i, 4),
                         get_text(names, 32 * (i + 1), 32), "", "", 0});
      }
      break;
    }
    case Layout::kCffa4:
    case Layout::kCffa6:
    case Layout::kCffa8: {
      // This layout has no table to read: the slots follow from the layout alone, and the medium's
      // size decides how many exist and where the last one is cut short.
      std::vector<std::pair<uint64_t, uint64_t>> slots;
      const int small = layout == Layout::kCffa8 ? 8 : 4;
      for (int i = 0; i < small; ++i) slots.push_back({i * kCffaSlot, kCffaSlot});
      if (layout == Layout::kCffa6) {
        slots.push_back({4 * kCffaSlot, kCffaLargeSlot});
        slots.push_back({4 * kCffaSlot + kCffaLargeSlot, kCffaLargeSlot});
      }
      for (auto [start, blocks] : slots) {
        if (start >= medium.blocks()) break;
        found.push_back({start, std::min(blocks, medium.blocks() - start), "", "", "", 0});
      }
      break;
    }
  }
  // A volume directory key block: no previous block, storage type $F, 39-byte entries, 13 a
  // block; its name in the low nibble and the bytes after it, its size at byte 41.
  for (FoundPartition& p : found) {
    // The directory key is the third block of a volume, so a shorter partition, or one whose third
    // block is off the medium, keeps an empty volume name.
    if (p.blocks < 3 || p.start + 2 >= medium.blocks()) continue;
    const Bytes key = medium.block(p.start + 2);
    if (get_le(key, 0, 2) == 0 && key[4] >> 4 == 0xF && key[0x23] == 0x27 && key[0x24] == 0x0D) {
      p.volume = get_text(key, 5, key[4] & 0x0F);
      p.volume_blocks = get_le(key, 0x29, 2);
    }
  }
  return found;
}

}  // namespace prodisk::test::media
