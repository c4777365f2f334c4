/*
 * Builds NuFX archives and LZW/1 and LZW/2 threads byte by byte, and takes them apart again, so
 * that tests can check the product against a second implementation. disk_record() and
 * file_record() make records, and build() lays them out and fills in the header CRCs. In the other
 * direction scan() checks those CRCs and notes where records and threads lie, and read_disk() and
 * all_but_the_disk() work from its spans. The LZW coder and expander must reset their tables at
 * the same points, or their code numbers and widths drift apart. Damaged input is reported by
 * throwing std::runtime_error.
 */
#include "container/archives/nufx_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace nufx_test {
namespace {

// Both LZW forms work on pieces of this size. A chunk whose stored length is exactly this has no
// run coding, and a shorter one has.
constexpr size_t kChunk = 4096;

// Low byte first, as in every number of the format; bits above the sixteenth are dropped.
void put16(Bytes& out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Header fields are read through here, so a field beyond the end of a cut archive throws instead
// of reading outside the vector.
unsigned get16(const Bytes& b, size_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("read past the end");
  return b[at] | (b[at + 1] << 8);
}
uint32_t get32(const Bytes& b, size_t at) {
  return get16(b, at) | (uint32_t(get16(b, at + 2)) << 16);
}

// The width the expander uses for its next code, from its next free entry.
int width_for(unsigned entry) {
  // The width grows one entry early. With entry 510 next, codes have 9 bits; with 511 next they
  // have 10, although 511 itself would still fit in 9. Encoder and expander both ask this
  // function, so they switch at the same code.
  if (entry + 1 < 512) return 9;
  if (entry + 1 < 1024) return 10;
  if (entry + 1 < 2048) return 11;
  return 12;
}

// Gathers codes low bit first. Code $41 at width 9 comes out as 41 00, the unused high bits of the
// last byte being zero.
struct Bits {
  Bytes out;
  std::vector<bool> bits;
  void put(unsigned code, int width) {
    for (int i = 0; i < width; ++i) bits.push_back((code >> i) & 1);
  }
  Bytes take() {
    Bytes bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
      if (bits[i]) bytes[i / 8] |= uint8_t(1 << (i % 8));
    }
    bits.clear();
    return bytes;
  }
};

// Classic LZW: the entry for (string, next byte) is made as soon as the next byte is seen.
struct Encoder {
  int kind;
  std::map<std::pair<int, int>, int> table;
  // The two counters differ because the expander learns an entry's last byte only from the
  // following code. After a first code and the next byte, this side has made $101 while the
  // expander is still about to, and code widths must follow the expander.
  int made = 0x101;      // next entry this side makes
  int expander = 0x101;  // next entry the expander will make
  bool fresh = true;     // no code since the last reset
  // For LZW/2 this lives on from one call of codes() to the next, so the first byte of a chunk
  // completes the entry begun at the end of the chunk before.
  int pending = -1;      // the last code written, its entry not made yet

  void reset() {
    table.clear();
    made = expander = 0x101;
    fresh = true;
    pending = -1;
  }
  Bytes codes(const Bytes& in) {
    Bits bits;
    size_t p = 0;
    while (p < in.size()) {
      // LZW/2 clears its table shortly before it is full. The clear code still goes out at the old
      // width, 12 bits, and only then does the table start again at $101.
      if (kind == 2 && expander == 0xFFD) {
        bits.put(0x100, width_for(expander));
        reset();
      }
      if (pending >= 0) {
        // LZW/1 has no clear code, so a full table stays in use and takes no more entries.
        if (made < 0x1000) {
          // When the last chunk ended in the middle of a match, this pair may already have a code.
          // emplace keeps the older one, but the number is still used up, because the expander
          // makes the duplicate entry too.
          table.emplace(std::make_pair(pending, int(in[p])), made);
          ++made;
        }
        pending = -1;
      }
      // Takes the longest string the table knows. For "AAA" the first round writes $41; the second
      // makes $101 for "AA", finds it at once and writes it, before the expander has that entry.
      int code = in[p];
      size_t length = 1;
      while (p + length < in.size()) {
        auto it = table.find({code, int(in[p + length])});
        if (it == table.end()) break;
        code = it->second;
        ++length;
      }
      bits.put(code, width_for(expander));
      // The first code after a reset has no predecessor, so the expander makes no entry for it.
      if (!fresh && expander < 0x1000) ++expander;
      fresh = false;
      pending = code;
      p += length;
    }
    return bits.take();
  }
};

Bytes runs_of(const Bytes& chunk, uint8_t escape) {
  Bytes out;
  for (size_t i = 0; i < chunk.size();) {
    // The run stops at 256 because its length less one must fit in a byte.
    size_t n = 1;
    while (i + n < chunk.size() && n < 256 && chunk[i + n] == chunk[i]) ++n;
    // A run costs three bytes, so it pays from four on: five zeros become escape, 00, 04. The
    // escape byte itself is coded even when single, which turns one byte into three and can make
    // the result longer than the chunk.
    if (n >= 4 || chunk[i] == escape) {
      out.push_back(escape);
      out.push_back(chunk[i]);
      out.push_back(uint8_t(n - 1));
    } else {
      for (size_t k = 0; k < n; ++k) out.push_back(chunk[i]);
    }
    i += n;
  }
  return out;
}

struct Decoder {
  std::vector<Bytes> table;
  int prev = -1;
  void reset() {
    // Slot 256 stays empty for the clear code, so that a string's index is its code and the first
    // new one gets $101.
    table.assign(257, Bytes{});
    for (int i = 0; i < 256; ++i) table[i] = Bytes{uint8_t(i)};
    prev = -1;
  }
};

struct BitSource {
  const Bytes& in;
  // Counted from the start of the whole thread and not of the chunk, so the caller can find the
  // next chunk from it. The thread must outlive this object, which holds only a reference.
  size_t bit;
  unsigned get(int width) {
    unsigned v = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      if (bit / 8 >= in.size()) throw std::runtime_error("codes end early");
      if ((in[bit / 8] >> (bit % 8)) & 1) v |= 1u << i;
    }
    return v;
  }
};

Bytes unruns(const Bytes& in, uint8_t escape) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == escape) {
      if (i + 2 >= in.size()) throw std::runtime_error("run cut short");
      // The count byte is one less than the run, so FF gives 256 bytes.
      out.insert(out.end(), size_t(in[i + 2]) + 1, in[i + 1]);
      i += 3;
    } else {
      out.push_back(in[i++]);
    }
  }
  // A run may not cross a chunk: the result must be 4,096 bytes exactly, neither more nor less.
  if (out.size() != kChunk) throw std::runtime_error("runs do not make a chunk");
  return out;
}

}  // namespace

// The CRC with polynomial $1021, high bit first and with nothing done to the result. Headers and
// LZW/1 threads start from 0, and the contents of files and disks from $FFFF.
uint16_t crc(const Bytes& bytes, uint16_t seed) {
  unsigned c = seed;
  for (uint8_t b : bytes) {
    c ^= unsigned(b) << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    // The shifts above push bits past the sixteenth, and these must go before the next byte.
    c &= 0xFFFF;
  }
  return uint16_t(c);
}

Bytes lzw_compress(const Bytes& data, const LzwOptions& o) {
  Bytes padded = data;
  // Rounds up to whole chunks with zeros: 10,000 bytes become 12,288. Empty input makes no chunk
  // at all, only the prefix.
  padded.resize((data.size() + kChunk - 1) / kChunk * kChunk, 0);
  Bytes out;
  // The LZW/1 CRC includes the padding, so an expander has to check it before it cuts the data to
  // size.
  if (o.kind == 1) put16(out, crc(padded, 0));
  out.push_back(o.volume);
  out.push_back(o.escape);
  Encoder encoder{o.kind, {}, 0x101, 0x101, true, -1};
  for (size_t at = 0; at < padded.size(); at += kChunk) {
    const Bytes chunk(padded.begin() + at, padded.begin() + at + kChunk);
    Bytes source = chunk;
    if (o.runs) {
      Bytes r = runs_of(chunk, o.escape);
      // The run form is used only when it is really shorter, because a length of 4,096 tells the
      // expander that there are no runs to undo.
      if (r.size() < kChunk) source = r;
    }
    Encoder saved = encoder;
    // LZW/1 starts every chunk with an empty table. LZW/2 keeps its table as long as LZW chunks
    // follow one another.
    if (o.kind == 1) encoder.reset();
    Bytes codes = encoder.codes(source);
    // An LZW/2 chunk with codes has a header two bytes longer, and the gain must cover that as
    // well.
    const bool use = o.lzw && codes.size() + (o.kind == 2 ? 2 : 0) < source.size();
    if (o.kind == 1) {
      put16(out, unsigned(source.size()));
      out.push_back(use ? 1 : 0);
    } else if (use) {
      put16(out, unsigned(source.size()) | 0x8000);
      // The second word counts the four header bytes too. A chunk of 4,096 bytes with 1,000 bytes
      // of codes gets the header 00 90 EC 03.
      put16(out, unsigned(codes.size() + 4));
    } else {
      put16(out, unsigned(source.size()));
    }
    const Bytes& body = use ? codes : source;
    out.insert(out.end(), body.begin(), body.end());
    // The expander clears its table at a stored chunk, so the codes tried above must leave no
    // trace in the encoder.
    if (!use) {
      encoder = saved;
      encoder.reset();
    }
  }
  if (o.trailing_byte) out.push_back(0);
  return out;
}

Bytes lzw_expand(int kind, const Bytes& thread, size_t size) {
  // LZW/1 puts its CRC before the volume and escape bytes, so its prefix has 4 bytes and that of
  // LZW/2 has 2. The escape is the last byte in both.
  size_t pos = kind == 1 ? 4 : 2;
  if (thread.size() < pos) throw std::runtime_error("no prefix");
  const uint8_t escape = thread[pos - 1];
  Bytes out;
  Decoder d;
  d.reset();
  while (out.size() < size) {
    size_t length;
    bool lzw;
    if (kind == 1) {
      length = get16(thread, pos);
      if (pos + 2 >= thread.size()) throw std::runtime_error("cut short");
      lzw = thread[pos + 2] != 0;
      pos += 3;
      d.reset();
    } else {
      const unsigned w = get16(thread, pos);
      // The mask removes the LZW flag and still leaves room for the full length of 4,096, which is
      // $1000.
      length = w & 0x1FFF;
      lzw = w & 0x8000;
      // The second word of an LZW/2 chunk is skipped: the end of the codes is found by counting
      // expanded bytes.
      pos += lzw ? 4 : 2;
    }
    Bytes body;
    if (lzw) {
      BitSource src{thread, pos * 8};
      while (body.size() < length) {
        // The size of the table is also the number of its next free entry, which sets the width of
        // the next code.
        const unsigned entry = unsigned(d.table.size());
        const unsigned code = src.get(width_for(d.prev < 0 ? entry : entry));
        if (code == 0x100) {
          d.reset();
          continue;
        }
        Bytes s;
        if (code < d.table.size() && code != 0x100) {
          s = d.table[code];
        } else if (code == d.table.size() && d.prev >= 0) {
          // The code names the entry that is only now being made, so its string is the previous
          // one followed by its own first byte. Codes $41, $101 give "A" and "AA".
          s = d.table[d.prev];
          s.push_back(s[0]);
        } else {
          throw std::runtime_error("bad code");
        }
        // The limit must match the encoder's, which also stops counting entries at $1000.
        if (d.prev >= 0 && d.table.size() < 0x1000) {
          Bytes e = d.table[d.prev];
          e.push_back(s[0]);
          d.table.push_back(e);
        }
        body.insert(body.end(), s.begin(), s.end());
        d.prev = int(code);
      }
      if (body.size() != length) throw std::runtime_error("chunk overshoots");
      // Codes are padded to a whole byte at the end of a chunk, and the next header starts there.
      pos = (src.bit + 7) / 8;
    } else {
      if (pos + length > thread.size()) throw std::runtime_error("cut short");
      body.assign(thread.begin() + pos, thread.begin() + pos + length);
      pos += length;
      // A stored LZW/2 chunk drops the table, just as lzw_compress() resets its encoder after one.
      if (kind == 2) d.reset();
    }
    const Bytes chunk = length == kChunk ? body : unruns(body, escape);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  // Checked while the last chunk still has its padding, because the CRC was taken over it. For a
  // one-byte sample it covers 4,096 bytes, and only then is the result cut to one.
  if (kind == 1 && crc(out, 0) != get16(thread, 0)) throw std::runtime_error("LZW/1 CRC");
  out.resize(size);
  return out;
}

Bytes build(const ArchiveSpec& spec) {
  Bytes body;
  for (const RecordSpec& r : spec.records) {
    // The last two bytes hold the place of the CRC, which can be computed only when the rest of
    // the header is known.
    Bytes h = {0x4E, 0xF5, 0x46, 0xD8, 0, 0};
    put16(h, r.attrib_count);
    put16(h, r.version);
    put32(h, uint32_t(r.threads.size()));
    put16(h, r.file_system);
    h.push_back(':');
    h.push_back(0);
    h.push_back(r.access);
    h.insert(h.end(), 3, 0);
    put32(h, r.file_type);
    put32(h, r.extra_type);
    put16(h, r.storage_type);
    for (int d = 0; d < 3; ++d) {
      h.insert(h.end(), {0x28, 0x16, 0x0A, 0x7B, 0x12, 0x03, 0x00, 0x04});
    }
    // Brings the name length to offset attrib_count - 2, where scan() looks for it. 56 bytes are
    // written by now, so attrib_count must be at least 58 or the dates would be cut.
    h.resize(r.attrib_count - 2, 0);  // an empty option list, or the old header's reserved room
    put16(h, unsigned(r.old_name.size()));
    h.insert(h.end(), r.old_name.begin(), r.old_name.end());
    for (const ThreadSpec& t : r.threads) {
      put16(h, t.klass);
      put16(h, t.format);
      put16(h, t.kind);
      put16(h, t.crc.value_or(0));
      put32(h, t.length);
      put32(h, uint32_t(t.data.size()));
    }
    // Covers the attributes, the name and the 16-byte thread headers, but not the thread data that
    // follows.
    const uint16_t c = crc(Bytes(h.begin() + 6, h.end()), 0);
    h[4] = c & 0xFF;
    h[5] = c >> 8;
    body.insert(body.end(), h.begin(), h.end());
    for (const ThreadSpec& t : r.threads) {
      body.insert(body.end(), t.data.begin(), t.data.end());
    }
  }
  Bytes m = {0x4E, 0xF5, 0x46, 0xE9, 0x6C, 0xE5, 0, 0};
  // A spec may give its own count, so that a test can make a header that disagrees with its
  // records.
  put32(m, spec.record_count.value_or(uint32_t(spec.records.size())));
  for (int d = 0; d < 2; ++d) m.insert(m.end(), {0x28, 0x16, 0x0A, 0x7B, 0x12, 0x03, 0x00, 0x04});
  put16(m, spec.master_version);
  m.insert(m.end(), 8, 0);
  // The archive's length with its 48-byte master header, but without the Binary II wrapper or the
  // bytes added at the end.
  put32(m, uint32_t(48 + body.size()));
  m.insert(m.end(), 6, 0);
  const uint16_t c = crc(Bytes(m.begin() + 8, m.end()), 0);
  m[6] = c & 0xFF;
  m[7] = c >> 8;
  m.insert(m.end(), body.begin(), body.end());
  Bytes out;
  if (spec.binary_ii) {
    out.assign(128, 0);
    out[0] = 0x0A;
    out[1] = 0x47;
    out[2] = 0x4C;
    out[3] = 0xC3;
    out[4] = 0xE0;
    out[5] = 0x02;
    out[6] = 0x80;
    out[18] = 0x02;
    // The length of the archive inside the wrapper, in three bytes with the lowest first.
    out[20] = m.size() & 0xFF;
    out[21] = (m.size() >> 8) & 0xFF;
    out[22] = (m.size() >> 16) & 0xFF;
    out[23] = 8;
    const char* name = "DISK.SHK";
    for (int i = 0; i < 8; ++i) out[24 + i] = uint8_t(name[i]);
    out.insert(out.end(), m.begin(), m.end());
    // The wrapped archive is filled with zeros to a multiple of 128 bytes.
    out.resize((out.size() + 127) / 128 * 128, 0);
  } else {
    out = m;
  }
  out.insert(out.end(), spec.after.begin(), spec.after.end());
  return out;
}

// Makes a record of three threads: filename, comment and disk. Tests reach the disk as threads[2],
// so the order must stay.
RecordSpec disk_record(const Bytes& volume, uint16_t format, const std::string& name,
                       uint16_t version) {
  RecordSpec r;
  r.version = version;
  // For a disk this field is the number of 512-byte blocks, and read_disk() gets the size from it:
  // 819,200 bytes give 1,600.
  r.extra_type = uint32_t(volume.size() / 512);
  r.storage_type = 512;
  ThreadSpec filename{
      3, 0, 0, std::nullopt, uint32_t(name.size()), Bytes(name.begin(), name.end())};
  // The name has at least 32 bytes of room, while the thread's length keeps the true size of the
  // name.
  filename.data.resize(std::max<size_t>(32, name.size()), 0);
  ThreadSpec comment{0, 0, 1, std::nullopt, 0, Bytes(200, 0)};
  ThreadSpec disk{2, format, 1, std::nullopt, uint32_t(volume.size()), {}};
  if (format == 0) {
    disk.data = volume;
  } else {
    LzwOptions o;
    o.kind = format == 2 ? 1 : 2;
    disk.data = lzw_compress(volume, o);
  }
  // Taken over the plain volume, before compression and padding. Other versions leave it out, and
  // build() then writes 0.
  if (version == 3) disk.crc = crc(volume, 0xFFFF);
  r.threads = {filename, comment, disk};
  return r;
}

// The data is stored as it is, in format 0, so its stored and its expanded length are the same.
RecordSpec file_record(const std::string& name, const Bytes& data, uint32_t file_type) {
  RecordSpec r;
  r.file_type = file_type;
  r.extra_type = 0x2000;
  r.storage_type = 1;
  ThreadSpec filename{
      3, 0, 0, std::nullopt, uint32_t(name.size()), Bytes(name.begin(), name.end())};
  filename.data.resize(std::max<size_t>(32, name.size()), 0);
  ThreadSpec fork{2, 0, 0, crc(data, 0xFFFF), uint32_t(data.size()), data};
  r.threads = {filename, fork};
  return r;
}

Scanned scan(const Bytes& a) {
  Scanned s;
  // A Binary II wrapper moves everything by 128 bytes, and all offsets below count from s.start.
  if (a.size() >= 128 && a[0] == 0x0A && a[1] == 0x47 && a[2] == 0x4C && a[18] == 2) s.start = 128;
  if (a.size() < s.start + 48 || a[s.start] != 0x4E || a[s.start + 3] != 0xE9) {
    throw std::runtime_error("no master header");
  }
  if (crc(Bytes(a.begin() + s.start + 8, a.begin() + s.start + 48), 0) != get16(a, s.start + 6)) {
    throw std::runtime_error("master CRC");
  }
  const uint32_t count = get32(a, s.start + 8);
  s.master_length = get32(a, s.start + 0x26);
  size_t at = s.start + 48;
  for (uint32_t i = 0; i < count; ++i) {
    if (get32(a, at) != 0xD846F54E) throw std::runtime_error("no record header");
    const unsigned attribs = get16(a, at + 6);
    const unsigned name_length = get16(a, at + attribs - 2);
    const uint32_t threads = get32(a, at + 10);
    // attribs already includes the two bytes of the name length, so only the name and the thread
    // headers are added.
    const size_t header = attribs + name_length + 16 * threads;
    if (crc(Bytes(a.begin() + at + 6, a.begin() + at + header), 0) != get16(a, at + 4)) {
      throw std::runtime_error("record CRC");
    }
    // The size begins as that of the header and grows with each thread. At any moment at +
    // span.size is therefore where the next thread's data starts.
    RecordSpan span{at, header, uint16_t(get16(a, at + 8)), false, {}};
    for (uint32_t t = 0; t < threads; ++t) {
      const size_t th = at + attribs + name_length + 16 * t;
      ThreadSpan ts{uint16_t(get16(a, th)), uint16_t(get16(a, th + 2)), uint16_t(get16(a, th + 4)),
                    at + span.size, get32(a, th + 12)};
      if (ts.klass == 2 && ts.kind == 1) span.disk = true;
      span.threads.push_back(ts);
      span.size += ts.size;
    }
    if (at + span.size > a.size()) throw std::runtime_error("record past the end");
    s.records.push_back(span);
    at += span.size;
  }
  return s;
}

Bytes read_disk(const Bytes& a) {
  // scan() runs first, so wrong header CRCs throw before any disk is expanded. The first record
  // with a disk decides the result.
  for (const RecordSpan& r : scan(a).records) {
    if (!r.disk) continue;
    const unsigned attribs = get16(a, r.at + 6);
    const unsigned name_length = get16(a, r.at + attribs - 2);
    const uint32_t threads = get32(a, r.at + 10);
    const size_t size = size_t(get32(a, r.at + 0x1A)) * 512;
    size_t data = r.at + attribs + name_length + 16 * threads;
    for (uint32_t t = 0; t < threads; ++t) {
      const size_t th = r.at + attribs + name_length + 16 * t;
      const uint32_t comp = get32(a, th + 12);
      if (get16(a, th) == 2 && get16(a, th + 4) == 1) {
        const Bytes thread(a.begin() + data, a.begin() + data + comp);
        const unsigned format = get16(a, th + 2);
        Bytes disk = format == 0 ? Bytes(thread.begin(), thread.begin() + size)
                                 : lzw_expand(format == 2 ? 1 : 2, thread, size);
        // Records before version 3 carry no CRC of their data, so nothing is compared for them.
        if (get16(a, r.at + 8) >= 3 && crc(disk, 0xFFFF) != get16(a, th + 6)) {
          throw std::runtime_error("thread CRC");
        }
        return disk;
      }
      data += comp;
    }
  }
  throw std::runtime_error("no disk");
}

// Gives the parts a change of the disk must leave alone. Other records are taken whole with their
// headers. Of the disk's record only the data of the other threads is taken, since its header
// holds the disk's new length and CRC.
std::vector<Bytes> all_but_the_disk(const Bytes& archive) {
  std::vector<Bytes> parts;
  for (const RecordSpan& r : scan(archive).records) {
    if (!r.disk) {
      parts.emplace_back(archive.begin() + r.at, archive.begin() + r.at + r.size);
      continue;
    }
    for (const ThreadSpan& t : r.threads) {
      if (t.klass == 2 && t.kind == 1) continue;
      parts.emplace_back(archive.begin() + t.at, archive.begin() + t.at + t.size);
    }
  }
  return parts;
}

Bytes noise(size_t size, uint32_t seed) {
  Bytes out(size);
  // The added 1 starts seed 0 at 1; from a state of 0 the shifts below would yield nothing but
  // zeros. Equal seeds give equal bytes, so a failure can be repeated.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x >> 24);
  }
  return out;
}

Bytes mixed_volume(size_t blocks, uint32_t seed) {
  Bytes v(blocks * 512, 0);
  const Bytes n = noise(v.size(), seed);
  static const char kText[] =
      "         LDA   #$00        ; clear the screen\r         JSR   HOME\r";
  for (size_t block = 0; block < blocks; ++block) {
    uint8_t* b = v.data() + block * 512;
    // Since 7 leaves 1 when divided by 6, the kinds simply follow one another, starting at the
    // seed. With seed 4 blocks 0, 1 and 2 get case 4, the default and case 0.
    switch ((block * 7 + seed) % 6) {
      case 0:
        break;  // zeros
      case 1:
        // The text starts one character later in each such step of the block number and wraps
        // before its closing zero byte, so text blocks are not all alike.
        for (size_t i = 0; i < 512; ++i) b[i] = uint8_t(kText[(i + block) % (sizeof kText - 1)]);
        break;
      case 2:
        std::copy_n(n.begin() + block * 512, 512, b);
        break;  // noise
      case 3:
        // Runs of 37 bytes that alternate with the default escape byte, to exercise run coding.
        for (size_t i = 0; i < 512; ++i) b[i] = (i / 37) % 2 ? 0xDB : uint8_t(block);
        break;
      case 4:
        // Noise of only 16 different values: it has few runs, but LZW can still shorten it.
        for (size_t i = 0; i < 512; ++i) b[i] = uint8_t(n[block * 512 + i] & 0x0F);
        break;
      default:
        for (size_t i = 0; i < 512; ++i) b[i] = uint8_t(i * block);
        break;
    }
  }
  return v;
}

}  // namespace nufx_test
