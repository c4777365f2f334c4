#include "container/archives/lzw.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "container/archives/crc16.h"

namespace prodisk::archives {
namespace {

constexpr unsigned kClear = 0x100;
constexpr unsigned kFirstEntry = 0x101;
constexpr unsigned kTableSize = 0x1000;  // codes are at most 12 bits
// GS/ShrinkIt starts a new table when its next entry would be $FFD; the compressor here does the
// same, so that no reader meets a table fuller than ShrinkIt's own.
constexpr unsigned kClearAt = 0xFFD;

// The width of the next code, from the next free entry: one code earlier than Unix compress.
unsigned code_width(unsigned next_entry) {
  if (next_entry + 1 < 0x200) return 9;
  if (next_entry + 1 < 0x400) return 10;
  if (next_entry + 1 < 0x800) return 11;
  return 12;
}

unsigned le16(std::span<const uint8_t> bytes, size_t at) {
  return bytes[at] | (unsigned{bytes[at + 1]} << 8);
}

std::string hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  return "$" + text;
}

// Codes packed least significant bit first. Each chunk's codes start on a byte boundary.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> bytes, size_t at) : bytes_(bytes), pos_(at) {}
  bool read(unsigned width, unsigned& code) {
    while (count_ < width) {
      if (pos_ >= bytes_.size()) return false;
      bits_ |= uint32_t{bytes_[pos_++]} << count_;
      count_ += 8;
    }
    code = bits_ & ((1u << width) - 1);
    bits_ >>= width;
    count_ -= width;
    return true;
  }
  // Where the next chunk starts: the byte after the last one a code was read from.
  size_t end() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
  uint32_t bits_ = 0;
  unsigned count_ = 0;
};

// The expander's table: each entry is an earlier entry plus one byte.
struct Table {
  Table() {
    for (unsigned i = 0; i < 256; ++i) {
      suffix[i] = first[i] = static_cast<uint8_t>(i);
      length[i] = 1;
    }
  }
  void reset() {
    next = kFirstEntry;
    prev = -1;
  }
  std::array<uint16_t, kTableSize> prefix{};
  std::array<uint16_t, kTableSize> length{};
  std::array<uint8_t, kTableSize> suffix{};
  std::array<uint8_t, kTableSize> first{};
  unsigned next = kFirstEntry;
  int prev = -1;  // the code before, none after a reset
};

// Expands codes into exactly `out.size()` bytes; an empty text when it did.
std::string expand_codes(Lzw kind, BitReader& reader, Table& t, std::span<uint8_t> out) {
  size_t n = 0;
  while (n < out.size()) {
    unsigned code;
    if (!reader.read(code_width(t.next), code)) return "the data ends inside the chunk";
    if (code == kClear) {
      if (kind == Lzw::k1) return "an LZW/1 chunk holds the clear code";
      t.reset();
      continue;
    }
    if (t.prev < 0) {
      if (code > 0xFF) return "the code after a table reset, " + hex(code) + ", is not a byte";
      out[n++] = static_cast<uint8_t>(code);
      t.prev = static_cast<int>(code);
      continue;
    }
    const auto prev = static_cast<unsigned>(t.prev);
    if (code == t.next && code < kTableSize) {
      // The entry about to be made: the previous string and its own first byte.
      t.prefix[code] = static_cast<uint16_t>(prev);
      t.suffix[code] = t.first[prev];
      t.first[code] = t.first[prev];
      t.length[code] = static_cast<uint16_t>(t.length[prev] + 1);
    } else if (code > t.next) {
      return "code " + hex(code) + " is past the table's next entry " + hex(t.next);
    }
    const size_t length = t.length[code];
    if (length > out.size() - n) return "the chunk expands past its length";
    unsigned c = code;
    for (size_t i = n + length; i-- > n;) {
      out[i] = t.suffix[c];
      c = t.prefix[c];
    }
    if (t.next < kTableSize) {
      t.prefix[t.next] = static_cast<uint16_t>(prev);
      t.suffix[t.next] = out[n];
      t.first[t.next] = t.first[prev];
      t.length[t.next] = static_cast<uint16_t>(std::min<unsigned>(t.length[prev] + 1, 0xFFFF));
      ++t.next;
    }
    n += length;
    t.prev = static_cast<int>(code);
  }
  return {};
}

// Expands the run-length encoding of one chunk: escape, value, count stands for count + 1
// copies of value.
std::string expand_runs(std::span<const uint8_t> in, uint8_t escape, std::span<uint8_t> chunk) {
  size_t n = 0;
  for (size_t i = 0; i < in.size();) {
    if (in[i] != escape) {
      if (n == chunk.size()) return "the chunk's runs expand past 4,096 bytes";
      chunk[n++] = in[i++];
      continue;
    }
    if (in.size() - i < 3) return "the chunk's runs end inside a run";
    const size_t count = size_t{in[i + 2]} + 1;
    if (count > chunk.size() - n) return "the chunk's runs expand past 4,096 bytes";
    std::fill_n(chunk.begin() + static_cast<std::ptrdiff_t>(n), count, in[i + 1]);
    n += count;
    i += 3;
  }
  if (n != chunk.size()) {
    return "the chunk's runs expand to " + std::to_string(n) + " bytes, not 4,096";
  }
  return {};
}

size_t prefix_size(Lzw kind) {
  return kind == Lzw::k1 ? 4 : 2;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(unsigned code, unsigned width) {
    bits_ |= uint32_t{code} << count_;
    count_ += width;
    while (count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void flush() {
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t bits_ = 0;
  unsigned count_ = 0;
};

// The compressor's table, kept entry for entry as the expander builds its own: an entry is made
// when a code is written (the previous code's string plus the first byte of this one), so the
// expander can always follow and the compressor never needs the "code not yet made" case.
class Dictionary {
 public:
  void reset() {
    keys_.fill(0);
    next = kFirstEntry;
    prev = -1;
  }
  int find(unsigned prefix, uint8_t byte) const {
    const uint32_t key = make_key(prefix, byte);
    for (size_t slot = hash(key);; slot = (slot + 1) % kSlots) {
      if (keys_[slot] == key) return codes_[slot];
      if (keys_[slot] == 0) return -1;
    }
  }
  // A string already in the table (cut short by the end of a chunk) keeps its first code.
  void add(unsigned prefix, uint8_t byte, unsigned code) {
    const uint32_t key = make_key(prefix, byte);
    for (size_t slot = hash(key);; slot = (slot + 1) % kSlots) {
      if (keys_[slot] == key) return;
      if (keys_[slot] == 0) {
        keys_[slot] = key;
        codes_[slot] = static_cast<uint16_t>(code);
        return;
      }
    }
  }

  unsigned next = kFirstEntry;
  int prev = -1;

 private:
  static constexpr size_t kSlots = 2 * kTableSize;
  static uint32_t make_key(unsigned prefix, uint8_t byte) { return ((prefix << 8) | byte) + 1; }
  static size_t hash(uint32_t key) { return (key * 2654435761u) >> 19; }
  std::array<uint32_t, kSlots> keys_{};
  std::array<uint16_t, kSlots> codes_{};
};

// LZW codes of `in`, appended to `out`; false as soon as they would take `limit` bytes or more.
bool compress_codes(Lzw kind, std::span<const uint8_t> in, Dictionary& d, std::vector<uint8_t>& out,
                    size_t limit) {
  BitWriter writer(out);
  for (size_t p = 0; p < in.size();) {
    if (kind == Lzw::k2 && d.next == kClearAt) {
      writer.put(kClear, code_width(d.next));
      d.reset();
    }
    unsigned code = in[p];
    size_t length = 1;
    while (p + length < in.size()) {
      const int longer = d.find(code, in[p + length]);
      if (longer < 0) break;
      code = static_cast<unsigned>(longer);
      ++length;
    }
    writer.put(code, code_width(d.next));
    if (d.prev >= 0 && d.next < kTableSize) d.add(static_cast<unsigned>(d.prev), in[p], d.next++);
    d.prev = static_cast<int>(code);
    p += length;
    if (out.size() >= limit) return false;
  }
  writer.flush();
  return out.size() < limit;
}

// Runs of more than three equal bytes, and every escape byte, as escape, value, count - 1; false
// when that does not make the chunk smaller.
bool compress_runs(std::span<const uint8_t> chunk, uint8_t escape, std::vector<uint8_t>& out) {
  out.clear();
  for (size_t i = 0; i < chunk.size();) {
    const uint8_t b = chunk[i];
    size_t run = 1;
    while (i + run < chunk.size() && run < 256 && chunk[i + run] == b) ++run;
    if (run > 3 || b == escape) {
      out.insert(out.end(), {escape, b, static_cast<uint8_t>(run - 1)});
    } else {
      out.insert(out.end(), run, b);
    }
    i += run;
    if (out.size() >= chunk.size()) return false;
  }
  return true;
}

void put16(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

std::optional<LzwPrefix> lzw_prefix(Lzw kind, std::span<const uint8_t> thread) {
  const size_t size = prefix_size(kind);
  if (thread.size() < size) return std::nullopt;
  return LzwPrefix{thread[size - 2], thread[size - 1]};
}

Result<std::vector<uint8_t>> expand_lzw(Lzw kind, std::span<const uint8_t> thread, size_t size) {
  using R = Result<std::vector<uint8_t>>;
  const size_t chunks = (size + kChunkSize - 1) / kChunkSize;
  size_t pos = prefix_size(kind);
  if (thread.size() < pos) return R::failure("the data is shorter than its prefix");
  const uint8_t escape = thread[pos - 1];
  std::vector<uint8_t> out(chunks * kChunkSize);
  auto table = std::make_unique<Table>();
  std::array<uint8_t, kChunkSize> runs;
  for (size_t i = 0; i < chunks; ++i) {
    const std::string where = "chunk " + std::to_string(i + 1) + " of " + std::to_string(chunks);
    const size_t header = kind == Lzw::k1 ? 3 : 2;
    if (thread.size() - pos < header) return R::failure("the data ends before " + where);
    size_t run_length;
    bool lzw;
    if (kind == Lzw::k1) {
      run_length = le16(thread, pos);
      if (thread[pos + 2] > 1) {
        return R::failure(where + " has LZW flag " + hex(thread[pos + 2]) + " (0 or 1)");
      }
      lzw = thread[pos + 2] == 1;
      pos += 3;
      table->reset();
    } else {
      const unsigned word = le16(thread, pos);
      run_length = word & 0x1FFF;
      lzw = (word & 0x8000) != 0;
      pos += 2;
      // The chunk's compressed length that follows is not reliable in every writer's archives:
      // the codes themselves say where the chunk ends.
      if (lzw) {
        if (thread.size() - pos < 2) return R::failure("the data ends inside " + where);
        pos += 2;
      }
    }
    if (run_length == 0 || run_length > kChunkSize) {
      return R::failure(where + " says " + std::to_string(run_length) +
                        " bytes before its runs are expanded (1 to 4,096)");
    }
    const std::span<uint8_t> chunk(out.data() + i * kChunkSize, kChunkSize);
    const std::span<uint8_t> target =
        run_length == kChunkSize ? chunk : std::span<uint8_t>(runs.data(), run_length);
    if (lzw) {
      BitReader reader(thread, pos);
      if (std::string why = expand_codes(kind, reader, *table, target); !why.empty()) {
        return R::failure(where + ": " + why);
      }
      pos = reader.end();
    } else {
      if (thread.size() - pos < run_length) return R::failure("the data ends inside " + where);
      std::copy_n(thread.begin() + static_cast<std::ptrdiff_t>(pos), run_length, target.begin());
      pos += run_length;
      table->reset();
    }
    if (run_length < kChunkSize) {
      if (std::string why = expand_runs(target, escape, chunk); !why.empty()) {
        return R::failure(where + ": " + why);
      }
    }
  }
  if (kind == Lzw::k1) {
    const unsigned stored = le16(thread, 0);
    const unsigned actual = crc16(out, 0);
    if (stored != actual) {
      return R::failure("the LZW/1 CRC is " + hex(stored) + ", the expanded data gives " +
                        hex(actual));
    }
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> compress_lzw(Lzw kind, std::span<const uint8_t> data, uint8_t volume,
                                  uint8_t escape) {
  const size_t chunks = (data.size() + kChunkSize - 1) / kChunkSize;
  std::vector<uint8_t> out;
  out.reserve(data.size() / 2 + 64);
  if (kind == Lzw::k1) put16(out, 0);  // the CRC, known at the end
  out.push_back(volume);
  out.push_back(escape);
  auto dictionary = std::make_unique<Dictionary>();
  dictionary->reset();
  std::array<uint8_t, kChunkSize> chunk;
  std::vector<uint8_t> runs;
  std::vector<uint8_t> codes;
  runs.reserve(kChunkSize);
  codes.reserve(kChunkSize);
  uint16_t crc = 0;
  for (size_t i = 0; i < chunks; ++i) {
    const size_t start = i * kChunkSize;
    const size_t length = std::min(kChunkSize, data.size() - start);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(start), length, chunk.begin());
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(length), chunk.end(), uint8_t{0});
    if (kind == Lzw::k1) crc = crc16(chunk, crc);
    const std::span<const uint8_t> source = compress_runs(chunk, escape, runs)
                                                ? std::span<const uint8_t>(runs)
                                                : std::span<const uint8_t>(chunk);
    codes.clear();
    if (kind == Lzw::k1) {
      dictionary->reset();
      const bool lzw = compress_codes(kind, source, *dictionary, codes, source.size());
      put16(out, static_cast<unsigned>(source.size()));
      out.push_back(lzw ? 1 : 0);
      const auto& body = lzw ? std::span<const uint8_t>(codes) : source;
      out.insert(out.end(), body.begin(), body.end());
    } else if (source.size() > 2 &&
               compress_codes(kind, source, *dictionary, codes, source.size() - 2)) {
      put16(out, static_cast<unsigned>(source.size()) | 0x8000);
      put16(out, static_cast<unsigned>(codes.size() + 4));
      out.insert(out.end(), codes.begin(), codes.end());
    } else {
      dictionary->reset();  // as the expander does after a chunk without LZW
      put16(out, static_cast<unsigned>(source.size()));
      out.insert(out.end(), source.begin(), source.end());
    }
  }
  if (kind == Lzw::k1) {
    out[0] = static_cast<uint8_t>(crc);
    out[1] = static_cast<uint8_t>(crc >> 8);
  }
  return out;
}

}  // namespace prodisk::archives
