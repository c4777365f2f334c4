/*
 * Turns ProDOS blocks into the bit streams of 5.25" and 3.5" floppy tracks, wraps those in WOZ or
 * nibble files, writes DiskCopy files straight from the blocks, and decodes all three kinds back.
 * Encoding runs from blocks through lay_out_track, which calls the nibblize functions, to a
 * container writer. Decoding finds each track's stream in the file, latches disk bytes from it and
 * fills a map of sectors, from which the blocks are put together. Both directions share kTable and
 * the block-to-sector rules, so a change to either must keep them agreeing. bits_changed_outside
 * builds on decode to tell which bits of a file belong to given blocks.
 */
#include "support/media_builder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>

namespace prodisk::test::floppy {

namespace {

// ---- tables

// The 64 disk bytes of 6-and-2, by the rule that makes them: top bit set, no three 0 bits in a
// row and at most one pair of adjacent 0 bits, and two adjacent 1 bits below the top bit.
std::array<uint8_t, 64> derive_table() {
  std::array<uint8_t, 64> table{};
  size_t n = 0;
  for (int b = 0x80; b <= 0xFF; ++b) {
    // Three 0 bits in a row count as two pairs, so the single limit zero_pairs <= 1 covers both
    // rules on zeros.
    int zero_pairs = 0;
    bool one_pair = false;
    for (int i = 0; i < 7; ++i) {
      const bool hi = (b >> (i + 1)) & 1, lo = (b >> i) & 1;
      if (!hi && !lo) ++zero_pairs;
      // The bound leaves out the pair made with the top bit. That rejects 0xD5 (11010101), whose
      // only adjacent 1 bits are bits 7 and 6; 0xAA has none at all. The field markers that start
      // with D5 AA therefore cannot turn up inside encoded data.
      if (hi && lo && i + 1 <= 6) one_pair = true;
    }
    if (zero_pairs <= 1 && one_pair) {
      if (n == table.size()) throw std::logic_error("6-and-2 rule gives too many bytes");
      table[n++] = static_cast<uint8_t>(b);
    }
  }
  if (n != table.size()) throw std::logic_error("6-and-2 rule gives too few bytes");
  return table;
}
// The bytes are in ascending order and the index is the 6-bit value: 0x96, the first byte to pass
// the rule, stands for 0.
const std::array<uint8_t, 64> kTable = derive_table();

// Gives -1 for a byte outside the table; the decoders take that as a damaged field. Zero is such a
// byte, so reads past the end of a track, which decode_track turns into 0, fail here too.
int value_of(uint8_t disk_byte) {
  const auto it = std::find(kTable.begin(), kTable.end(), disk_byte);
  return it == kTable.end() ? -1 : static_cast<int>(it - kTable.begin());
}

// ProDOS block k of a 5.25" track: physical sectors of its first and second half.
constexpr int kBlockHalves[8][2] = {{0, 2}, {4, 6}, {8, 10}, {12, 14},
                                    {1, 3}, {5, 7}, {9, 11}, {13, 15}};

// Sectors on a 3.5" track, by zones of 16 tracks; `track` must be 0-79. One side holds 16 * (12 +
// 11 + 10 + 9 + 8) = 800 blocks.
int spt35(int track) {
  static constexpr int zones[5] = {12, 11, 10, 9, 8};
  return zones[track / 16];
}

// ---- sector fields

Bytes nibblize_525(const uint8_t* data) {
  std::vector<int> v(342);
  for (int i = 0; i < 86; ++i) {
    int twos = 0;
    for (int j = 0; j < 3; ++j) {
      const int k = i + 86 * j;
      // 86 * 3 is 258, two more than there are bytes, so values 84 and 85 carry only two bit pairs
      // and leave their top pair 0.
      if (k > 255) continue;
      const int low = data[k] & 3;
      // Each pair goes in with its two bits swapped. A data byte 0x05 has low bits 01, stored as
      // 10, and leaves 1 as its high part; denibblize_525 swaps the pair back.
      twos |= (((low & 1) << 1) | (low >> 1)) << (2 * j);
    }
    v[static_cast<size_t>(i)] = twos;
  }
  for (int k = 0; k < 256; ++k) v[static_cast<size_t>(86 + k)] = data[k] >> 2;
  Bytes out;
  int last = 0;
  // Each value is written XORed with the one before it, and the last one once more by itself. The
  // running XOR of all 343 values thus ends at 0, which is how the decoder checks the field.
  for (int x : v) {
    out.push_back(kTable[static_cast<size_t>(x ^ last)]);
    last = x;
  }
  out.push_back(kTable[static_cast<size_t>(last)]);
  return out;
}

// Undoes nibblize_525; nullopt when a byte is not in the table or the running XOR does not come
// back to 0.
std::optional<Bytes> denibblize_525(const uint8_t* nib) {
  std::vector<int> w(343);
  int acc = 0;
  for (int i = 0; i < 343; ++i) {
    const int v = value_of(nib[i]);
    if (v < 0) return std::nullopt;
    acc ^= v;
    w[static_cast<size_t>(i)] = acc;
  }
  if (acc != 0) return std::nullopt;
  Bytes data(256);
  for (int k = 0; k < 256; ++k) {
    // Byte k has its low bits in value k % 86, at pair k / 86. For k = 200 that is value 28, bits
    // 4 and 5.
    const int t = (w[static_cast<size_t>(k % 86)] >> (2 * (k / 86))) & 3;
    data[static_cast<size_t>(k)] =
        static_cast<uint8_t>((w[static_cast<size_t>(86 + k)] << 2) | ((t & 1) << 1) | (t >> 1));
  }
  return data;
}

// The 3.5" scramble: three running sums c0, c1, c2; before each triple c0 rotates left through
// its own carry; each byte is stored XOR one sum and added into the next.
struct Scrambled {
  std::vector<std::array<int, 3>> triples;  // stored bytes (the last triple has two)
  std::array<int, 3> sums{};                // c2, c1, c0 as written
};

// `plain` must hold 524 bytes: 12 tag bytes, then the 512 of the block. They make 174 full triples
// and a last one of two bytes.
Scrambled scramble(const uint8_t* plain) {
  Scrambled out;
  int c0 = 0, c1 = 0, c2 = 0;
  int n = 0;
  while (n < 524) {
    c0 = (c0 & 0xFF) << 1;
    // Bit 8 is copied into bit 0 but also stays set, as the carry into c2 further down. With c0 =
    // 0x81 the shift gives 0x102, then 0x103: the byte is XORed with 0x03 and c2 gains one extra.
    if (c0 & 0x100) c0 |= 1;
    std::array<int, 3> stored{};
    int x = plain[n++];
    stored[0] = x ^ (c0 & 0xFF);
    c2 += x;
    if (c0 > 0xFF) {
      ++c2;
      c0 &= 0xFF;
    }
    x = plain[n++];
    stored[1] = x ^ (c2 & 0xFF);
    c1 += x;
    if (c2 > 0xFF) {
      ++c1;
      c2 &= 0xFF;
    }
    if (n < 524) {
      x = plain[n++];
      stored[2] = x ^ (c1 & 0xFF);
      // A carry out of this addition goes nowhere: the next round masks c0 before it rotates.
      c0 += x;
      if (c1 > 0xFF) {
        ++c0;
        c1 &= 0xFF;
      }
    }
    out.triples.push_back(stored);
  }
  // The masks matter here, since the last additions may have left c1 or c0 above 0xFF.
  out.sums = {c2 & 0xFF, c1 & 0xFF, c0 & 0xFF};
  return out;
}

// Splits three bytes into four 6-bit values: first the top two bits of each, then the low six bits
// one by one. For C0, 40, 80 the first value is 30 | 04 | 02 = 36 (hex). Without `third`, t[2] is
// 0 and its low bits are not written.
void put_triple(Bytes& out, const std::array<int, 3>& t, bool third) {
  out.push_back(kTable[static_cast<size_t>(((t[0] >> 2) & 0x30) | ((t[1] >> 4) & 0x0C) |
                                           ((t[2] >> 6) & 0x03))]);
  out.push_back(kTable[static_cast<size_t>(t[0] & 0x3F)]);
  out.push_back(kTable[static_cast<size_t>(t[1] & 0x3F)]);
  if (third) out.push_back(kTable[static_cast<size_t>(t[2] & 0x3F)]);
}

Bytes nibblize_35(const uint8_t* plain) {
  const Scrambled s = scramble(plain);
  Bytes out;
  for (size_t g = 0; g < s.triples.size(); ++g)
    put_triple(out, s.triples[g], g + 1 < s.triples.size());
  // The sums go out as a full group of four: 174 * 4 + 3 + 4 = 703.
  put_triple(out, s.sums, true);
  return out;  // 703 bytes
}

// Undoes nibblize_35 and gives tags and block together, 524 bytes; nullopt for a byte outside the
// table or when the recomputed sums differ from the written ones.
std::optional<Bytes> denibblize_35(const uint8_t* nib) {
  std::vector<int> v(703);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = value_of(nib[i]);
    if (v[i] < 0) return std::nullopt;
  }
  // Undo the split into 6-bit values, then unscramble by scrambling guesses byte by byte: the
  // stored byte and the sums so far give the plain one.
  std::vector<int> stored;
  size_t at = 0;
  for (int g = 0; g < 175; ++g) {
    const int twos = v[at++];
    stored.push_back(v[at++] | ((twos << 2) & 0xC0));
    stored.push_back(v[at++] | ((twos << 4) & 0xC0));
    // The last group has only two bytes, so reading a third here would take the first value of the
    // sums instead.
    if (g < 174) stored.push_back(v[at++] | ((twos << 6) & 0xC0));
  }
  const int twos = v[at++];
  const int k2 = v[at++] | ((twos << 2) & 0xC0);
  const int k1 = v[at++] | ((twos << 4) & 0xC0);
  const int k0 = v[at++] | ((twos << 6) & 0xC0);
  Bytes plain(524);
  int c0 = 0, c1 = 0, c2 = 0;
  for (int n = 0; n < 524;) {
    // From here the sums must move exactly as in scramble, carries included. They are fed with the
    // plain byte, not the stored one, so each byte has to be recovered before its sum is updated.
    c0 = (c0 & 0xFF) << 1;
    if (c0 & 0x100) c0 |= 1;
    int x = stored[static_cast<size_t>(n)] ^ (c0 & 0xFF);
    plain[static_cast<size_t>(n++)] = static_cast<uint8_t>(x);
    c2 += x;
    if (c0 > 0xFF) {
      ++c2;
      c0 &= 0xFF;
    }
    x = stored[static_cast<size_t>(n)] ^ (c2 & 0xFF);
    plain[static_cast<size_t>(n++)] = static_cast<uint8_t>(x);
    c1 += x;
    if (c2 > 0xFF) {
      ++c1;
      c2 &= 0xFF;
    }
    // `stored` has exactly 524 entries, so the loop has to leave before the third read of the last
    // round.
    if (n == 524) break;
    x = stored[static_cast<size_t>(n)] ^ (c1 & 0xFF);
    plain[static_cast<size_t>(n++)] = static_cast<uint8_t>(x);
    c0 += x;
    if (c1 > 0xFF) {
      ++c0;
      c1 &= 0xFF;
    }
  }
  if ((c0 & 0xFF) != k0 || (c1 & 0xFF) != k1 || (c2 & 0xFF) != k2) return std::nullopt;
  return plain;
}

// ---- bits

struct BitOut {
  Bytes bytes;
  uint64_t n = 0;
  void bit(bool one) {
    if (n % 8 == 0) bytes.push_back(0);
    if (one) bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> (n % 8)));
    ++n;
  }
  // A width above 8 adds 0 bits after the byte: 0xFF at width 10 becomes 1111111100. A reader
  // skips such zeros between bytes, which lets it fall into step with the byte boundaries during a
  // run of syncs.
  void disk_byte(uint8_t b, int width = 8) {
    for (int i = 0; i < width; ++i) bit(i < 8 && ((b >> (7 - i)) & 1));
  }
  void disk_bytes(const Bytes& bs) {
    for (uint8_t b : bs) disk_byte(b);
  }
};

bool bit_at(const Bytes& bytes, uint64_t i) {
  return (bytes[i / 8] >> (7 - i % 8)) & 1;
}

uint32_t le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
         (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t le16(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8));
}
void set_le(Bytes& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void add_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void add_be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t be32(const Bytes& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
         (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

// DiskCopy's checksum: each big-endian 16-bit word is added, then the sum rotates right by one
// bit. The bytes 00 01 give 1, which rotates to 0x80000000.
uint32_t dc_sum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    sum = (sum & 1) ? (sum >> 1) | 0x80000000u : sum >> 1;
  }
  return sum;
}

// Tracks are keyed by track * 2 + side, with side 0 for 5.25" disks; one without its own entry
// takes `every`.
const TrackSpec& spec_of(const DiskSpec& disk, int track, int side) {
  const auto it = disk.tracks.find(track * 2 + side);
  return it == disk.tracks.end() ? disk.every : it->second;
}

// Writes one track, sector by sector in spec.order, each as an address field and a data field
// between runs of sync bytes. `first_block` is the track's first block, and `blocks` must reach to
// the end of the track.
TrackBits lay_out_track(const Bytes& blocks, const DiskSpec& disk, int track, int side,
                        uint64_t first_block) {
  const TrackSpec& spec = spec_of(disk, track, side);
  const int count = disk.three_half ? spt35(track) : 16;
  std::vector<int> order = spec.order;
  if (order.empty()) {
    for (int s = 0; s < count; ++s) order.push_back(s);
  }
  BitOut out;
  const auto sync = [&](int n) {
    for (int i = 0; i < n; ++i) out.disk_byte(0xFF, spec.sync_bits);
  };
  sync(spec.lead_sync);
  for (int s : order) {
    // Neither field is written for a missing sector. Sync bytes take its place, so a reader finds
    // no address at all rather than a damaged one.
    if (spec.missing.count(s)) {
      sync(spec.field_sync + 400);
      continue;
    }
    // Only the address field carries this number; the data still comes from the real track.
    // decode_track skips such a sector because its address names another track.
    const int written_track = spec.track_written.count(s) ? spec.track_written.at(s) : track;
    out.disk_bytes({0xD5, 0xAA, 0x96});
    Bytes data_nibbles;
    if (!disk.three_half) {
      const int fields[4] = {spec.volume, written_track, s, spec.volume ^ written_track ^ s};
      for (int f : fields) {
        // 4-and-4 coding: the odd bits go in the first byte and the even bits in the second, with
        // 1s in between. 0xFE becomes FF FE, and decode_track gets it back as ((FF << 1) | 1) &
        // FE.
        out.disk_byte(static_cast<uint8_t>((f >> 1) | 0xAA));
        out.disk_byte(static_cast<uint8_t>(f | 0xAA));
      }
      out.disk_bytes({0xDE, 0xAA, 0xEB});
      int k = 0, half = 0;
      for (int b = 0; b < 8; ++b) {
        for (int h = 0; h < 2; ++h) {
          // Finds which half of which block lies in physical sector s. Sector 6 is the second half
          // of block 1 of the track, so its data starts 512 + 256 bytes into it.
          if (kBlockHalves[b][h] == s) k = b, half = h;
        }
      }
      data_nibbles = nibblize_525(blocks.data() + (first_block + static_cast<uint64_t>(k)) * 512 +
                                  static_cast<uint64_t>(half) * 256);
    } else {
      // A table value has six bits, so the track number is split: its low six bits here, the rest
      // beside the side bit. Track 70 on side 1 gives t = 6 and sd = 0x21.
      const int t = written_track & 0x3F;
      const int sd = (side << 5) | (written_track >> 6);
      const int format = disk.sides == 2 ? 0x22 : 0x02;
      for (int f : {t, s, sd, format, (t ^ s ^ sd ^ format) & 0x3F}) {
        out.disk_byte(kTable[static_cast<size_t>(f)]);
      }
      out.disk_bytes({0xDE, 0xAA});
      const uint64_t block = first_block + static_cast<uint64_t>(s);
      Bytes plain(524, 0);
      // When given, tags must hold 12 bytes for every block laid out; otherwise the sector's tags
      // stay zero.
      if (!disk.tags.empty()) {
        std::copy_n(disk.tags.begin() + static_cast<std::ptrdiff_t>(block * 12), 12, plain.begin());
      }
      std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(block * 512), 512,
                  plain.begin() + 12);
      data_nibbles = nibblize_35(plain.data());
    }
    if (spec.bad_data.count(s)) {
      // Another valid value in the checksum's place.
      auto& last = data_nibbles.back();
      // The new byte is in the table and differs from the old one, so a reader can reject the
      // field only by its checksum, not by an illegal byte.
      last = kTable[static_cast<size_t>((value_of(last) + 1) % 64)];
    }
    sync(spec.field_sync);
    out.disk_bytes({0xD5, 0xAA, 0xAD});
    if (disk.three_half) out.disk_byte(kTable[static_cast<size_t>(s)]);
    out.disk_bytes(data_nibbles);
    out.disk_bytes({0xDE, 0xAA});
    if (!disk.three_half) out.disk_byte(0xEB);
    sync(spec.gap_sync);
  }
  TrackBits track_bits;
  track_bits.bit_count = static_cast<uint32_t>(out.n);
  // Starts the same circular track `rotate_bits` later. Its start can then fall inside a byte or a
  // field, as on a real disk, while the bit count stays the same.
  BitOut rotated;
  for (uint64_t i = 0; i < out.n; ++i)
    rotated.bit(bit_at(out.bytes, (i + spec.rotate_bits) % out.n));
  track_bits.bits = rotated.bytes;
  return track_bits;
}

// Bits to flux timings of 125 ns ticks, 32 a cell, with a little jitter.
Bytes to_flux(const TrackBits& t) {
  Bytes flux;
  int cells = 0;
  int jitter = 0;
  static constexpr int kJitter[] = {0, 3, -2, 1, -3, 2};
  for (uint64_t i = 0; i < t.bit_count; ++i) {
    ++cells;
    if (!bit_at(t.bits, i)) continue;
    // Only a 1 bit is a flux change; the 0 bits before it lengthen the wait. The jitter stays far
    // below half a cell (16 ticks), so flux_bits rounds back to the same number of cells.
    int ticks = cells * 32 + kJitter[jitter++ % 6];
    cells = 0;
    // 255 means that the count goes on in the next byte, so the closing byte must be below 255,
    // even 0. Ten cells are 320 ticks before jitter: 255, then 65.
    while (ticks >= 255) {
      flux.push_back(255);
      ticks -= 255;
    }
    flux.push_back(static_cast<uint8_t>(ticks));
  }
  return flux;
}

}  // namespace

std::vector<TrackBits> lay_out_tracks(const Bytes& blocks, const DiskSpec& disk) {
  std::vector<TrackBits> tracks;
  uint64_t block = 0;
  if (!disk.three_half) {
    for (int t = 0; t < static_cast<int>(blocks.size() / 4096); ++t, block += 8) {
      tracks.push_back(lay_out_track(blocks, disk, t, 0, block));
    }
    return tracks;
  }
  // Both sides of a track come before the next track, so entry k of the result is track k / sides,
  // side k % sides. woz_file relies on that order.
  for (int t = 0; t < 80; ++t) {
    for (int side = 0; side < disk.sides; ++side) {
      tracks.push_back(lay_out_track(blocks, disk, t, side, block));
      block += static_cast<uint64_t>(spt35(t));
    }
  }
  return tracks;
}

Bytes woz_file(const Bytes& blocks, const DiskSpec& disk, const WozSpec& woz) {
  std::vector<TrackBits> tracks = lay_out_tracks(blocks, disk);
  if (!woz.only_tracks.empty()) {
    for (size_t k = 0; k < tracks.size(); ++k) {
      const int t = disk.three_half ? static_cast<int>(k) / disk.sides : static_cast<int>(k);
      // Blanked rather than removed, so that the index of every later track, which goes into TMAP,
      // stays the same.
      if (!woz.only_tracks.count(t)) tracks[k] = TrackBits{};
    }
  }
  const bool v1 = woz.version == 1;
  Bytes f = {'W', 'O', 'Z', static_cast<uint8_t>(v1 ? '1' : '2'), 0xFF, 0x0A, 0x0D, 0x0A, 0,
             0,   0,   0};
  // INFO
  f.insert(f.end(), {'I', 'N', 'F', 'O', 60, 0, 0, 0});
  const size_t info = f.size();
  f.resize(info + 60, 0);
  f[info + 0] = static_cast<uint8_t>(woz.version);
  f[info + 1] = disk.three_half ? 2 : 1;
  f[info + 2] = woz.write_protected ? 1 : 0;
  const std::string creator = "test-side encoder               ";
  std::copy_n(creator.begin(), 32, f.begin() + static_cast<std::ptrdiff_t>(info + 5));
  if (!v1) {
    f[info + 37] = static_cast<uint8_t>(disk.three_half ? disk.sides : 1);
    f[info + 39] = disk.three_half ? 16 : 32;
  }
  // TMAP: which track entry serves each head position.
  f.insert(f.end(), {'T', 'M', 'A', 'P', 160, 0, 0, 0});
  const size_t tmap = f.size();
  f.resize(tmap + 160, 0xFF);
  std::vector<uint8_t> flux_map(160, 0xFF);
  for (size_t k = 0; k < tracks.size(); ++k) {
    const int t = disk.three_half ? static_cast<int>(k) / disk.sides : static_cast<int>(k);
    const int side = disk.three_half ? static_cast<int>(k) % disk.sides : 0;
    const bool flux = woz.flux_tracks.count(t) > 0;
    if (tracks[k].bit_count == 0) continue;
    std::vector<size_t> positions;
    if (!disk.three_half) {
      // The map works in quarter tracks: a 5.25" track is found at its own position, 4 * t, and at
      // the quarter on either side. Track 0 has no quarter below it.
      positions = {static_cast<size_t>(4 * t), static_cast<size_t>(4 * t + 1)};
      if (t > 0) positions.push_back(static_cast<size_t>(4 * t - 1));
    } else {
      positions = {static_cast<size_t>(v1 ? t + 80 * side : 2 * t + side)};
    }
    for (size_t p : positions) {
      // A flux track is entered only in the FLUX map and leaves 0xFF in TMAP, so no position names
      // both kinds.
      if (flux) {
        flux_map[p] = static_cast<uint8_t>(k);
      } else {
        f[tmap + p] = static_cast<uint8_t>(k);
      }
    }
  }
  // TRKS
  f.insert(f.end(), {'T', 'R', 'K', 'S', 0, 0, 0, 0});
  const size_t trks = f.size();
  if (v1) {
    for (const TrackBits& t : tracks) {
      // Version 1 has records of fixed size found by index, so a blanked track still gets one. The
      // bits have to fit in the 6646 bytes ahead of the length fields.
      Bytes record(6656, 0);
      std::copy(t.bits.begin(), t.bits.end(), record.begin());
      set_le(record, 6646, t.bits.size(), 2);
      set_le(record, 6648, t.bit_count, 2);
      set_le(record, 6650, 0xFFFF, 2);
      f.insert(f.end(), record.begin(), record.end());
    }
  } else {
    f.resize(trks + 1280, 0);
    // The headers and chunks before TRKS end at byte 256, and 160 entries of 8 bytes take 1280
    // more. That is 1536 bytes, so track data begins at block 3.
    uint64_t block = 3;
    Bytes data;
    for (size_t k = 0; k < tracks.size(); ++k) {
      const int t = disk.three_half ? static_cast<int>(k) / disk.sides : static_cast<int>(k);
      const bool flux = woz.flux_tracks.count(t) > 0;
      if (tracks[k].bit_count == 0) continue;
      Bytes bytes = flux ? to_flux(tracks[k]) : tracks[k].bits;
      const uint64_t count = (bytes.size() + 511) / 512;
      set_le(f, trks + k * 8, block, 2);
      set_le(f, trks + k * 8 + 2, count, 2);
      // The length is in bytes for flux timings but in bits for a bit stream; the blocks that hold
      // either are padded with zeros.
      set_le(f, trks + k * 8 + 4, flux ? bytes.size() : tracks[k].bit_count, 4);
      bytes.resize(count * 512, 0);
      data.insert(data.end(), bytes.begin(), bytes.end());
      block += count;
    }
    f.insert(f.end(), data.begin(), data.end());
    if (!v1) set_le(f, info + 44, 19, 2);
  }
  // The chunk's length is filled in before any other chunk is appended, because it is taken from
  // the size of the file so far.
  set_le(f, trks - 4, f.size() - trks, 4);
  if (!woz.flux_tracks.empty()) {
    // Names the block where the FLUX chunk starts, so it must be computed before the chunk is
    // added.
    set_le(f, info + 46, f.size() / 512, 2);
    set_le(f, info + 48, 30, 2);
    f.insert(f.end(), {'F', 'L', 'U', 'X', 160, 0, 0, 0});
    f.insert(f.end(), flux_map.begin(), flux_map.end());
  }
  if (woz.extra_chunk) {
    f.insert(f.end(), {'X', 'T', 'R', 'A', 5, 0, 0, 0, 1, 2, 3, 4, 5});
  }
  if (!woz.meta.empty()) {
    f.insert(f.end(), {'M', 'E', 'T', 'A'});
    add_le(f, woz.meta.size(), 4);
    f.insert(f.end(), woz.meta.begin(), woz.meta.end());
  }
  // Has to come last, as it covers everything after the 12-byte header. Left out, the field stays
  // 0, which decode accepts as no checksum.
  if (woz.crc) set_le(f, 8, crc32(0, f.data() + 12, static_cast<uInt>(f.size() - 12)), 4);
  return f;
}

Bytes nibble_file(const Bytes& blocks, const DiskSpec& disk, size_t track_size) {
  Bytes f;
  for (const TrackBits& t : lay_out_tracks(blocks, disk)) {
    if (t.bit_count % 8 != 0) throw std::logic_error("nibble tracks need 8-bit syncs");
    const size_t n = t.bit_count / 8;
    // Fills the fixed track size by going round the track: a shorter one starts again from its
    // first byte, a longer one is cut at track_size.
    for (size_t i = 0; i < track_size; ++i) f.push_back(t.bits[i % n]);
  }
  return f;
}

Bytes disk_copy_file(const Bytes& blocks, const DiskCopySpec& spec) {
  Bytes f(64, 0);
  // The name is a length byte and its characters inside a 64-byte field, so it can have at most
  // 63.
  f[0] = static_cast<uint8_t>(spec.name.size());
  std::copy(spec.name.begin(), spec.name.end(), f.begin() + 1);
  const size_t tag_size = spec.tags ? blocks.size() / 512 * 12 : 0;
  Bytes tags = spec.tag_bytes;
  // Given tag bytes are cut or filled with zeros to 12 per block; without tags there are none.
  tags.resize(tag_size, 0);
  add_be32(f, static_cast<uint32_t>(blocks.size()));
  add_be32(f, static_cast<uint32_t>(tag_size));
  add_be32(f, dc_sum(blocks.data(), blocks.size()) ^ (spec.stale_checksum ? 0x1234u : 0u));
  // The tag checksum leaves out the first block's 12 bytes, and decode does the same.
  add_be32(f, tag_size > 12 ? dc_sum(tags.data() + 12, tag_size - 12) : 0);
  f.push_back(static_cast<uint8_t>(spec.encoding));
  f.push_back(spec.encoding == 1 ? 0x24 : 0x22);
  f.insert(f.end(), {0x01, 0x00});
  f.insert(f.end(), blocks.begin(), blocks.end());
  f.insert(f.end(), tags.begin(), tags.end());
  return f;
}

// ---- decoding

std::vector<int> Decoded::sectors_of(uint64_t block) const {
  if (!three_half) {
    const int t = static_cast<int>(block / 8), k = static_cast<int>(block % 8);
    return {t * 2 * 16 + kBlockHalves[k][0], t * 2 * 16 + kBlockHalves[k][1]};
  }
  uint64_t first = 0;
  for (int t = 0; t < 80; ++t) {
    for (int side = 0; side < sides; ++side) {
      const uint64_t n = static_cast<uint64_t>(spt35(t));
      if (block < first + n) return {(t * 2 + side) * 16 + static_cast<int>(block - first)};
      first += n;
    }
  }
  return {};
}

namespace {

struct Nibble {
  uint8_t value;
  // Counted over both turns, so it can reach 2n - 1; users reduce it modulo the track length.
  uint64_t start;
};

// Latches two turns of the track: every disk byte with the bit it starts at.
std::vector<Nibble> latch_twice(const Bytes& bits, uint64_t n) {
  std::vector<Nibble> out;
  int reg = 0;
  uint64_t start = 0;
  // The second turn makes whole any field that runs across the end of the track, and gives a
  // reader that began out of step time to fall in.
  for (uint64_t i = 0; i < 2 * n; ++i) {
    const bool b = bit_at(bits, i % n);
    // Zeros before a byte's leading 1 are skipped, which absorbs the extra bits of wide syncs.
    if (reg == 0 && !b) continue;
    if (reg == 0) start = i;
    reg = (reg << 1) | b;
    if (reg >= 0x80) {
      out.push_back({static_cast<uint8_t>(reg), start});
      reg = 0;
    }
  }
  return out;
}

// Collects the sectors of one track: for each sound address field that names this track and side,
// it takes the first data field that follows. Bad sectors are left out of d.sectors, and decode
// then marks their blocks bad.
void decode_track(Decoded& d, size_t stream, const Bytes& bits, uint64_t n, int track, int side,
                  bool is_flux) {
  const std::vector<Nibble> nib = latch_twice(bits, n);
  std::map<int, std::vector<uint64_t>> seen;  // sector -> address starts taken
  const auto at = [&](size_t i) { return i < nib.size() ? nib[i].value : 0; };
  for (size_t i = 0; i + 3 < nib.size(); ++i) {
    if (at(i) != 0xD5 || at(i + 1) != 0xAA || at(i + 2) != 0x96) continue;
    int t = -1, s = -1, sd = side;
    size_t j = 0;
    if (!d.three_half) {
      int f[4];
      for (int k = 0; k < 4; ++k) f[k] = ((at(i + 3 + 2 * k) << 1) | 1) & at(i + 4 + 2 * k);
      if ((f[0] ^ f[1] ^ f[2]) != f[3] || at(i + 11) != 0xDE || at(i + 12) != 0xAA) continue;
      t = f[1], s = f[2], j = i + 13;
    } else {
      int f[5];
      bool ok = true;
      // Stops reading at the first illegal byte, which leaves later values unset; `ok` must
      // therefore be tested before the checksum below.
      for (int k = 0; k < 5; ++k) ok = ok && (f[k] = value_of(at(i + 3 + k))) >= 0;
      if (!ok || ((f[0] ^ f[1] ^ f[2] ^ f[3]) & 0x3F) != f[4]) continue;
      t = ((f[2] & 0x1F) << 6) | f[0], s = f[1], sd = (f[2] >> 5) & 1, j = i + 10;
    }
    if (t != track || sd != side) continue;
    // The same address comes round again in the second turn. Its position modulo n tells that
    // repeat from a real second copy elsewhere on the track.
    const uint64_t where = nib[i].start % n;
    auto& taken = seen[s];
    if (std::find(taken.begin(), taken.end(), where) != taken.end()) continue;
    taken.push_back(where);
    // The data marker must start within 64 disk bytes of the address, so that an address without
    // data does not take the field of a later sector.
    for (size_t k = j; k < j + 64 && k + 3 < nib.size(); ++k) {
      if (at(k) != 0xD5 || at(k + 1) != 0xAA || at(k + 2) != 0xAD) continue;
      const size_t lead = d.three_half ? 1 : 0;
      const size_t count = d.three_half ? 703 : 343;
      const size_t first = k + 3 + lead;
      if (first + count + 2 > nib.size()) break;
      std::vector<uint8_t> field;
      for (size_t m = 0; m < count; ++m) field.push_back(nib[first + m].value);
      const auto data = d.three_half ? denibblize_35(field.data()) : denibblize_525(field.data());
      const bool epilogue = at(first + count) == 0xDE && at(first + count + 1) == 0xAA;
      if (!data || !epilogue) break;
      DecodedSector& sector = d.sectors[(track * 2 + side) * 16 + s];
      if (!sector.good) {
        sector.good = true;
        sector.data = *data;
      } else if (sector.data != *data) {
        throw std::runtime_error("two good copies of a sector differ");
      }
      // The span runs from the first data byte through the checksum and may end past n. Flux
      // tracks record none, because their decoded bits have no place of their own in the file.
      if (!is_flux) {
        sector.copies.push_back(
            {stream, nib[first].start % n,
             nib[first].start % n + (nib[first + count - 1].start + 8 - nib[first].start)});
      }
      break;
    }
  }
}

std::optional<Bytes> flux_bits(const Bytes& flux, uint64_t& n) {
  BitOut out;
  int ticks = 0;
  for (uint8_t b : flux) {
    ticks += b;
    if (b == 255) continue;
    // Rounds to the nearest cell: 320 ticks are 10 cells, written as nine 0 bits and a 1. A very
    // short time still counts as one cell, so no flux change is lost.
    int cells = (ticks + 16) / 32;
    if (cells < 1) cells = 1;
    for (int i = 1; i < cells; ++i) out.bit(false);
    out.bit(true);
    ticks = 0;
  }
  n = out.n;
  return out.bytes;
}

}  // namespace

// Reads a whole file into blocks. DiskCopy holds them plainly and returns early, with no streams
// or sectors; the other kinds first list a source for each track and side, then decode those
// together at the end.
Decoded decode(const Bytes& file, Kind kind) {
  Decoded d;
  if (kind == Kind::kDiskCopy) {
    const uint32_t size = be32(file, 64), tags = be32(file, 68);
    d.blocks = size / 512;
    d.data.assign(file.begin() + 84, file.begin() + 84 + size);
    d.checksums_ok =
        be32(file, 72) == dc_sum(file.data() + 84, size) &&
        be32(file, 76) == (tags > 12 ? dc_sum(file.data() + 84 + size + 12, tags - 12) : 0);
    d.checksum_bytes = {{72, 80}};
    return d;
  }
  struct Source {
    int track, side;
    std::optional<size_t> stream;
    Bytes flux_bits;
    uint64_t flux_n = 0;
  };
  std::vector<Source> sources;
  if (kind == Kind::kNib || kind == Kind::kNb2) {
    const size_t size = kind == Kind::kNib ? 6656 : 6384;
    for (size_t t = 0; t < file.size() / size; ++t) {
      d.streams.push_back({t * size, size * 8});
      sources.push_back({static_cast<int>(t), 0, t, {}, 0});
    }
    d.checksums_ok = true;
  } else {
    const bool v1 = file[3] == '1';
    d.checksums_ok =
        le32(file, 8) == 0 ||
        le32(file, 8) == crc32(0, file.data() + 12, static_cast<uInt>(file.size() - 12));
    d.checksum_bytes = {{8, 12}};
    std::map<std::string, size_t> chunks;
    // Steps from chunk to chunk by the length in each header, so unknown chunks are passed over.
    // The map keeps where each chunk's contents start; a required one that is absent makes `at`
    // throw.
    for (size_t at = 12; at + 8 <= file.size(); at += 8 + le32(file, at + 4)) {
      chunks[std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 4))] = at + 8;
    }
    const size_t info = chunks.at("INFO"), tmap = chunks.at("TMAP"), trks = chunks.at("TRKS");
    d.three_half = file[info + 1] == 2;
    const bool flux = file[info] >= 3 && chunks.count("FLUX");
    std::map<int, size_t> stream_of_entry;
    const auto entry_stream = [&](int entry) {
      // Map positions that name the same entry share one stream, so it is listed only once.
      if (!stream_of_entry.count(entry)) {
        if (v1) {
          const size_t rec = trks + static_cast<size_t>(entry) * 6656;
          d.streams.push_back({rec, le16(file, rec + 6648)});
        } else {
          const size_t e = trks + static_cast<size_t>(entry) * 8;
          d.streams.push_back({le16(file, e) * 512ull, le32(file, e + 4)});
        }
        stream_of_entry[entry] = d.streams.size() - 1;
      }
      return stream_of_entry[entry];
    };
    const auto add = [&](int track, int side, size_t index) {
      Source src{track, side, std::nullopt, {}, 0};
      // Flux is tried first and wins over TMAP. A position with neither still adds a source, which
      // the loop below passes over, leaving its sectors absent.
      if (flux && file[chunks.at("FLUX") + index] != 0xFF) {
        const size_t e = trks + file[chunks.at("FLUX") + index] * 8ull;
        const size_t start = le16(file, e) * 512ull;
        const Bytes timings(file.begin() + static_cast<std::ptrdiff_t>(start),
                            file.begin() + static_cast<std::ptrdiff_t>(start + le32(file, e + 4)));
        src.flux_bits = *flux_bits(timings, src.flux_n);
      } else if (file[tmap + index] != 0xFF) {
        src.stream = entry_stream(file[tmap + index]);
      }
      sources.push_back(std::move(src));
    };
    if (!d.three_half) {
      for (int t = 0; t < 35; ++t) add(t, 0, static_cast<size_t>(4 * t));
    } else {
      // Version 1 has no side count to read, so a second side is inferred from a mapped track 0 on
      // side 1.
      d.sides = v1 ? (file[tmap + 80] != 0xFF ? 2 : 1) : file[info + 37];
      for (int t = 0; t < 80; ++t) {
        for (int s = 0; s < d.sides; ++s)
          add(t, s, static_cast<size_t>(v1 ? t + 80 * s : 2 * t + s));
      }
    }
  }
  for (const Source& src : sources) {
    if (src.stream) {
      const auto& place = d.streams[*src.stream];
      const Bytes bits(
          file.begin() + static_cast<std::ptrdiff_t>(place.offset),
          file.begin() + static_cast<std::ptrdiff_t>(place.offset + (place.bit_count + 7) / 8));
      decode_track(d, *src.stream, bits, place.bit_count, src.track, src.side, false);
    } else if (src.flux_n > 0) {
      decode_track(d, 0, src.flux_bits, src.flux_n, src.track, src.side, true);
    }
  }
  d.blocks = d.three_half ? static_cast<uint64_t>(d.sides) * 800 : 280;
  d.data.assign(d.blocks * 512, 0);
  for (uint64_t b = 0; b < d.blocks; ++b) {
    const auto keys = d.sectors_of(b);
    for (size_t h = 0; h < keys.size(); ++h) {
      const auto it = d.sectors.find(keys[h]);
      if (it == d.sectors.end() || !it->second.good) {
        // One bad half marks the whole block bad, but the other half is still copied; the bad part
        // stays zero.
        d.bad_blocks.insert(b);
        continue;
      }
      const Bytes& data = it->second.data;
      if (d.three_half) {
        // Skips the 12 tag bytes that come before the block in a 3.5" sector.
        std::copy(data.begin() + 12, data.end(),
                  d.data.begin() + static_cast<std::ptrdiff_t>(b * 512));
      } else {
        std::copy(data.begin(), data.end(),
                  d.data.begin() + static_cast<std::ptrdiff_t>(b * 512 + h * 256));
      }
    }
  }
  return d;
}

// Counts the bits that differ outside the data fields of `blocks` and the checksum bytes, with the
// fields located in `before`. A changed sync, address or other block therefore counts. Files of
// different sizes give UINT64_MAX.
uint64_t bits_changed_outside(const Bytes& before, const Bytes& after, Kind kind,
                              const std::set<uint64_t>& blocks) {
  if (before.size() != after.size()) return UINT64_MAX;
  const Decoded d = decode(before, kind);
  std::vector<bool> allowed(before.size() * 8, false);
  const auto allow_bytes = [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin * 8; i < end * 8; ++i) allowed[i] = true;
  };
  for (const auto& [begin, end] : d.checksum_bytes) allow_bytes(begin, end);
  for (uint64_t b : blocks) {
    if (kind == Kind::kDiskCopy) {
      // Block 2, for instance, is bytes 1108 to 1619 of the file.
      allow_bytes(84 + b * 512, 84 + (b + 1) * 512);
      continue;
    }
    for (int key : d.sectors_of(b)) {
      const auto it = d.sectors.find(key);
      if (it == d.sectors.end()) continue;
      // Each good copy of the sector may change, not only the first one.
      for (const Field& field : it->second.copies) {
        const auto& place = d.streams[field.stream];
        for (uint64_t i = field.first_bit; i < field.end_bit; ++i) {
          // The modulo brings a field that crosses the end of the track back to its start, where
          // its last bits are.
          allowed[place.offset * 8 + i % place.bit_count] = true;
        }
      }
    }
  }
  uint64_t changed = 0;
  for (uint64_t i = 0; i < allowed.size(); ++i) {
    if (!allowed[i] && bit_at(before, i) != bit_at(after, i)) ++changed;
  }
  return changed;
}

// The contents of a file, unpacked when it is gzipped; nullopt when it does not exist, cannot be
// opened or fails while being read. An empty file gives empty bytes instead.
std::optional<Bytes> read_medium(const std::string& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  // gzread reads a file that is not gzipped as it is.
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return std::nullopt;
  Bytes out;
  std::array<uint8_t, 65536> buffer{};
  int got = 0;
  while ((got = gzread(in, buffer.data(), buffer.size())) > 0) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  gzclose(in);
  // A negative count is a read error, so what was unpacked up to then is dropped rather than
  // returned as a shorter file.
  if (got < 0) return std::nullopt;
  return out;
}

}  // namespace prodisk::test::floppy
