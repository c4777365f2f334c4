// The CRC and the two LZW thread forms: streams of the test-side compressor expand, the
// product's streams expand with the test-side expander, and damaged streams are refused with a
// reason, never read outside their bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "container/archives/crc16.h"
#include "container/archives/lzw.h"
#include "container/archives/nufx_writer.h"

namespace prodisk::archives {
namespace {

using nufx_test::Bytes;

TEST(ArchiveCrc, CheckValuesOfBothSeeds) {
  // The nine ASCII digits are the customary check input of a CRC. One polynomial gives $31C3 from
  // seed 0 and $29B1 from seed $FFFF, so two seeds mixed up show here at once.
  const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16(digits, 0), 0x31C3);
  EXPECT_EQ(crc16(digits, 0xFFFF), 0x29B1);
  EXPECT_EQ(nufx_test::crc(digits, 0), 0x31C3);
  const Bytes noise = nufx_test::noise(10000, 3);
  EXPECT_EQ(crc16(noise, 0xFFFF), nufx_test::crc(noise, 0xFFFF));
}

struct Sample {
  const char* name;
  Bytes data;
};

// Each sample aims at another edge of the 4,096-byte chunk. One byte is nearly all padding, 8,192
// zeros are two whole chunks, and 10,000 bytes of noise end 1,808 bytes into a third. Noise also
// gives LZW nothing to gain, so its chunks end up stored.
std::vector<Sample> samples() {
  Bytes small_alphabet = nufx_test::noise(300000, 9);  // fills the LZW/2 table again and again
  for (auto& b : small_alphabet) b &= 3;
  // A byte equal to the default escape cannot stand for itself in run-coded data, so this sample
  // fails if either side forgets to code it.
  Bytes escapes(5000, 0xDB);
  escapes[100] = 0;
  escapes[101] = 0xDB;
  return {{"one byte", Bytes{0x41}},
          {"zeros", Bytes(8192, 0)},
          {"mixed volume", nufx_test::mixed_volume(280, 1)},
          {"noise, not whole chunks", nufx_test::noise(10000, 2)},
          {"escape bytes", escapes},
          {"small alphabet", small_alphabet}};
}

TEST(ArchiveLzw, ProductStreamsExpandWithTheTestSideExpander) {
  for (const Sample& s : samples()) {
    for (Lzw kind : {Lzw::k1, Lzw::k2}) {
      const int k = kind == Lzw::k1 ? 1 : 2;
      SCOPED_TRACE(std::string(s.name) + ", LZW/" + std::to_string(k));
      // The same thread goes to both expanders. When only the second check fails the product's
      // expander is at fault, and when both fail its compressor is the first suspect.
      const Bytes thread = compress_lzw(kind, s.data);
      EXPECT_EQ(nufx_test::lzw_expand(k, thread, s.data.size()), s.data);
      Result<std::vector<uint8_t>> back = expand_lzw(kind, thread, s.data.size());
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back.value(), s.data);
    }
  }
}

TEST(ArchiveLzw, TestSideStreamsOfEveryChunkKindExpand) {
  struct Variant {
    const char* name;
    nufx_test::LzwOptions options;
  };
  // The options only permit a form. The compressor still stores a chunk raw when neither runs nor
  // LZW make it shorter, so noise is stored under each of these variants.
  const std::vector<Variant> variants = {
      {"runs and LZW", {}},
      {"LZW only", {.runs = false}},
      {"runs only", {.lzw = false}},
      {"stored", {.runs = false, .lzw = false}},
      {"trailing byte, escape $90", {.trailing_byte = true, .escape = 0x90}},
  };
  for (const Sample& s : samples()) {
    for (const Variant& v : variants) {
      for (int k : {1, 2}) {
        SCOPED_TRACE(std::string(s.name) + ", " + v.name + ", LZW/" + std::to_string(k));
        nufx_test::LzwOptions o = v.options;
        o.kind = k;
        const Bytes thread = nufx_test::lzw_compress(s.data, o);
        Result<std::vector<uint8_t>> back =
            expand_lzw(k == 1 ? Lzw::k1 : Lzw::k2, thread, s.data.size());
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back.value(), s.data);
      }
    }
  }
}

TEST(ArchiveLzw, CompressesAtLeastAsWellAsTheTestSideCompressor) {
  const Bytes volume = nufx_test::mixed_volume(1600, 4);
  for (int k : {1, 2}) {
    const size_t ours = compress_lzw(k == 1 ? Lzw::k1 : Lzw::k2, volume).size();
    const size_t theirs = nufx_test::lzw_compress(volume, {.kind = k}).size();
    // An absolute bound as well, since the comparison alone would pass if both compressors did
    // badly. For 819,200 bytes the stream must stay below 614,400.
    EXPECT_LT(ours, volume.size() * 3 / 4);
    // Two percent of slack leaves the product free to choose its chunk forms differently.
    EXPECT_LE(ours, theirs + theirs / 50) << "LZW/" << k;
  }
}

// Little-endian LZW codes of the given widths, as a chunk's data.
Bytes codes(std::initializer_list<std::pair<unsigned, int>> list) {
  // Codes fill each byte from its low bit. {'A', 9}, {0x100, 9} gives 41 00 02: the first code
  // leaves one bit over, the second joins above it, and the last two bits go out alone. At most 7
  // bits wait between codes, so 32 bits are ample for codes of up to 12.
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  for (auto [code, width] : list) {
    bits |= code << count;
    count += width;
    while (count >= 8) {
      out.push_back(uint8_t(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out.push_back(uint8_t(bits));
  return out;
}

// An LZW/2 thread of one chunk: prefix, header, data.
Bytes lzw2_chunk(unsigned run_length, bool lzw, const Bytes& data) {
  // Filled by index: GCC 12 at -O3 reports a false overflow in vector::insert here.
  const size_t header = lzw ? 6 : 4;
  Bytes t(header + data.size(), 0);
  t[0] = 0xFE;
  t[1] = 0xDB;
  t[2] = uint8_t(run_length);
  // Bit 15 of the length word marks LZW data. A length of 4,096 gives 00 10 without it and 00 90
  // with it. The length is not checked, so that the cases below can pass 0 or 5,000.
  t[3] = uint8_t((run_length >> 8) | (lzw ? 0x80 : 0));
  if (lzw) {
    // This second length counts the four header bytes too: three bytes of codes are written as 7.
    t[4] = uint8_t(data.size() + 4);
    t[5] = uint8_t((data.size() + 4) >> 8);
  }
  for (size_t i = 0; i < data.size(); ++i) t[header + i] = data[i];
  return t;
}

TEST(ArchiveLzw, DamagedStreamsAreRefusedWithTheirReason) {
  Bytes runs_over;  // 17 runs of 256 bytes: past 4,096
  for (int i = 0; i < 17; ++i) runs_over.insert(runs_over.end(), {0xDB, 0x00, 0xFF});
  Bytes runs_short;  // 2 runs: 512 bytes
  for (int i = 0; i < 2; ++i) runs_short.insert(runs_short.end(), {0xDB, 0x00, 0xFF});
  Bytes lzw1 = compress_lzw(Lzw::k1, nufx_test::mixed_volume(16, 5));
  Bytes lzw1_bad_flag = lzw1;
  // Byte 6 is the first chunk's LZW flag, after the CRC (2 bytes), the volume, the escape and the
  // chunk's length (2 bytes).
  lzw1_bad_flag[6] = 2;
  Bytes lzw1_bad_crc = lzw1;
  lzw1_bad_crc[0] ^= 1;
  // A hand-made LZW/1 thread: CRC, volume, escape, length $1000, flag 1. Its codes are 'A' and
  // then $100, the clear code that belongs to LZW/2.
  Bytes lzw1_clear = {0, 0, 0xFE, 0xDB, 0x00, 0x10, 0x01};
  for (uint8_t b : codes({{'A', 9}, {0x100, 9}})) lzw1_clear.push_back(b);
  const Bytes lzw2 = compress_lzw(Lzw::k2, nufx_test::mixed_volume(16, 5));
  struct Case {
    const char* name;
    Lzw kind;
    Bytes thread;
    size_t size;
    const char* reason;
  };
  // After the first code the next free entry is $0101, so $01FF cannot be valid yet. In the
  // overlong case $0101 stands for "AB", and A, B, AB make 4 bytes where the header says 3. The
  // missing chunk comes from asking 12,288 bytes of a stream that holds 8,192.
  const std::vector<Case> cases = {
      {"no prefix", Lzw::k2, {0xFE}, 4096, "shorter than its prefix"},
      {"no chunk header", Lzw::k2, {0xFE, 0xDB}, 4096, "ends before chunk 1 of 1"},
      {"code past the table", Lzw::k2, lzw2_chunk(4096, true, codes({{'A', 9}, {0x1FF, 9}})), 4096,
       "code $01FF is past the table's next entry $0101"},
      {"first code not a byte", Lzw::k2, lzw2_chunk(4096, true, codes({{0x105, 9}})), 4096,
       "is not a byte"},
      {"expands past its length", Lzw::k2,
       lzw2_chunk(3, true, codes({{'A', 9}, {'B', 9}, {0x101, 9}})), 4096,
       "expands past its length"},
      {"codes end early", Lzw::k2, lzw2_chunk(4096, true, codes({{'A', 9}})), 4096,
       "ends inside the chunk"},
      {"runs past 4 KB", Lzw::k2, lzw2_chunk(unsigned(runs_over.size()), false, runs_over), 4096,
       "past 4,096 bytes"},
      {"runs short of 4 KB", Lzw::k2, lzw2_chunk(unsigned(runs_short.size()), false, runs_short),
       4096, "expand to 512 bytes"},
      {"run cut short", Lzw::k2, lzw2_chunk(2, false, {0xDB, 0x00}), 4096, "inside a run"},
      {"run length zero", Lzw::k2, lzw2_chunk(0, false, {}), 4096, "says 0 bytes"},
      {"run length past a chunk", Lzw::k2, lzw2_chunk(5000, false, Bytes(5000, 0)), 4096,
       "says 5000 bytes"},
      {"stored chunk cut short", Lzw::k2, lzw2_chunk(4096, false, Bytes(100, 0)), 4096,
       "ends inside chunk 1"},
      {"second chunk missing", Lzw::k2, lzw2, 16 * 512 + 4096, "ends before chunk 3 of 3"},
      {"LZW/1 flag 2", Lzw::k1, lzw1_bad_flag, 16 * 512, "LZW flag $0002"},
      {"LZW/1 CRC", Lzw::k1, lzw1_bad_crc, 16 * 512, "the LZW/1 CRC is"},
      {"LZW/1 clear code", Lzw::k1, lzw1_clear, 4096, "clear code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<uint8_t>> r = expand_lzw(c.kind, c.thread, c.size);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
  }
  // Every prefix of a sound stream is refused or, cut only in its last byte of padding, read.
  for (size_t cut = 0; cut < lzw2.size(); cut += 7) {
    // The span views the whole vector, so an expander that read past the cut would find the true
    // bytes there and succeed, which the check below would catch. Cut 0 is the empty stream.
    Result<std::vector<uint8_t>> r =
        expand_lzw(Lzw::k2, std::span<const uint8_t>(lzw2.data(), cut), 16 * 512);
    EXPECT_FALSE(r) << cut;
  }
}

}  // namespace
}  // namespace prodisk::archives
