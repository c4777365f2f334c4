/*
 * Finds the one disk image in a ShrinkIt (NuFX) archive and reads it, replaces it, or builds a new
 * archive around a disk. Reading and rewriting share one path: locate() checks the master header
 * and the record headers, picks the record with the disk and works out the disk's size from it.
 * What it returns holds byte offsets into the input, so they only mean something together with
 * that same span. Both writers fill in headers inside a growing vector and compute each CRC after
 * the fields it covers. Failures come back as a Result with a message for the user.
 */
#include "container/archives/nufx.h"

#include <algorithm>
#include <array>
#include <optional>

#include "container/archives/crc16.h"
#include "container/archives/lzw.h"

namespace prodisk::archives {
namespace {

constexpr std::array<uint8_t, 6> kMasterSignature = {0x4E, 0xF5, 0x46, 0xE9, 0x6C, 0xE5};
constexpr std::array<uint8_t, 4> kRecordSignature = {0x4E, 0xF5, 0x46, 0xD8};
constexpr size_t kMasterSize = 48;
constexpr size_t kThreadHeaderSize = 16;
constexpr size_t kBlockSize = 512;

// Offsets in the master header.
namespace master {
constexpr size_t kCrc = 0x06;      // of bytes $08-$2F
constexpr size_t kRecords = 0x08;  // 4 bytes
constexpr size_t kCreated = 0x0C;
constexpr size_t kModified = 0x14;
constexpr size_t kVersion = 0x1C;
constexpr size_t kLength = 0x26;  // 4 bytes, from the master header to the end (version 1 on)
}  // namespace master

// Offsets in a record header.
namespace record {
constexpr size_t kCrc = 0x04;          // of every byte from $06 to the end of the thread headers
constexpr size_t kAttribCount = 0x06;  // bytes up to and including the name length
constexpr size_t kVersion = 0x08;
constexpr size_t kThreads = 0x0A;  // 4 bytes
constexpr size_t kFileSystem = 0x0E;
constexpr size_t kSeparator = 0x10;
constexpr size_t kAccess = 0x12;
constexpr size_t kExtraType = 0x1A;    // 4 bytes; of a disk: its number of blocks
constexpr size_t kStorageType = 0x1E;  // of a disk: its block size
constexpr size_t kCreated = 0x20;
constexpr size_t kModified = 0x28;
constexpr size_t kArchived = 0x30;
// The dates end at $38, so with the shortest header the name length sits at $38-$39 and the count
// is $3A.
constexpr size_t kMinAttribCount = 0x3A;  // the fields above, then the name length
// Two more bytes at $38 give the option list's size, here zero, which moves the name length to
// $3A.
constexpr size_t kNewAttribCount = 0x3C;  // with an empty option list
constexpr uint16_t kFileSystemDos33 = 2;
}  // namespace record

// Offsets in a thread header.
namespace thread {
constexpr size_t kClass = 0x00;
constexpr size_t kFormat = 0x02;
constexpr size_t kKind = 0x04;
constexpr size_t kCrc = 0x06;
constexpr size_t kLength = 0x08;      // uncompressed
constexpr size_t kCompLength = 0x0C;  // bytes in the archive
constexpr uint16_t kClassData = 2;
constexpr uint16_t kKindDisk = 1;
constexpr uint16_t kClassFilename = 3;
// The least space create_disk_archive() sets aside for a name; a longer name gets exactly its own
// length.
constexpr uint32_t kFilenameRoom = 32;
}  // namespace thread

// The Binary II header in front of a .bxy archive.
namespace binary_ii {
constexpr size_t kSize = 128;
constexpr size_t kIdByte = 18;       // always $02
constexpr size_t kLength = 20;       // 3 bytes
constexpr size_t kLengthHigh = 116;  // the fourth byte
}  // namespace binary_ii

// Reads little-endian: bytes $18 $01 give $0118, or 280. Nothing is checked here, so the caller
// must know that at + 1 lies inside the span.
uint32_t le16(std::span<const uint8_t> b, size_t at) {
  return b[at] | (uint32_t{b[at + 1]} << 8);
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}
void set16(std::span<uint8_t> b, size_t at, uint32_t value) {
  b[at] = static_cast<uint8_t>(value);
  b[at + 1] = static_cast<uint8_t>(value >> 8);
}
void set32(std::span<uint8_t> b, size_t at, uint32_t value) {
  set16(b, at, value & 0xFFFF);
  set16(b, at + 2, value >> 16);
}

// Fills the four digits from the right, taking the low four bits each time, so $2F becomes
// "$002F". Bits above the lowest 16 are dropped, which suits the CRCs and format numbers passed
// in.
std::string hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "$0000";
  for (size_t i = 4; i > 0; --i, value >>= 4) text[i] = kDigits[value & 15];
  return text;
}

// One thread header, plus two absolute file offsets. The archive does not store data_at:
// scan_record() derives it by adding up the compressed lengths of the threads before this one.
struct Thread {
  uint16_t klass = 0;
  uint16_t format = 0;
  uint16_t kind = 0;
  uint16_t crc = 0;
  uint32_t length = 0;
  uint32_t comp_length = 0;
  size_t header_at = 0;  // of its thread header, in the file
  size_t data_at = 0;    // of its data, in the file
};

// One record as laid out in the file: the header takes header_size bytes from `at`, the threads'
// data follows in header order, and `end` is where the next record starts.
struct Record {
  size_t at = 0;
  size_t header_size = 0;  // through the thread headers
  uint16_t version = 0;
  uint16_t file_system = 0;
  uint32_t extra_type = 0;
  uint16_t storage_type = 0;
  // Taken from the record header, then replaced by a filename thread if there is one.
  std::string name;
  std::vector<Thread> threads;
  size_t end = 0;

  bool holds_disk() const { return disk_thread() != nullptr; }
  // Returns the first disk thread, or null. The pointer leads into `threads`, so it stays good
  // only while this record and its vector are left alone.
  const Thread* disk_thread() const {
    for (const Thread& t : threads) {
      if (t.klass == thread::kClassData && t.kind == thread::kKindDisk) return &t;
    }
    return nullptr;
  }
};

struct Archive {
  bool binary_ii = false;
  size_t start = 0;  // of the master header
  uint16_t master_version = 0;
  std::vector<Record> records;
  size_t end = 0;  // after the last record
};

// A name as it may be printed: Mac OS Roman beyond ASCII is shown as "?".
std::string printable(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes) text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
  return text;
}

// Takes the zero-based index and shows it counted from 1, so index 0 named GAMES reads "record 1
// (GAMES)".
std::string label(size_t index, const Record& r) {
  std::string text = "record " + std::to_string(index + 1);
  if (!r.name.empty()) text += " (" + r.name + ")";
  return text;
}

// Needs at <= bytes.size(), since the unsigned subtraction would otherwise wrap to a huge number
// and let the comparison run past the end.
bool starts_with(std::span<const uint8_t> bytes, size_t at, std::span<const uint8_t> signature) {
  return bytes.size() - at >= signature.size() &&
         std::equal(signature.begin(), signature.end(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

bool has_binary_ii_header(std::span<const uint8_t> bytes) {
  return bytes.size() >= binary_ii::kSize && bytes[0] == 0x0A && bytes[1] == 0x47 &&
         bytes[2] == 0x4C && bytes[binary_ii::kIdByte] == 0x02;
}

// Reads the record at `at`, which must not be past the end of the bytes. Each length is checked
// against the remaining bytes before it is used to reach further, and the CRC comes last because
// the extent it covers is only known once the name length and thread count are read.
Result<Record> scan_record(std::span<const uint8_t> bytes, size_t at, size_t index) {
  using R = Result<Record>;
  const std::string where = "record " + std::to_string(index + 1);
  if (at == bytes.size()) return R::failure("the archive ends before " + where);
  if (!starts_with(bytes, at, kRecordSignature) || bytes.size() - at < record::kMinAttribCount) {
    return R::failure(where + " at byte " + std::to_string(at) + " is not a NuFX record");
  }
  Record r;
  r.at = at;
  const std::span<const uint8_t> rest = bytes.subspan(at);
  const size_t attrib_count = le16(rest, record::kAttribCount);
  // The lower bound keeps the fixed fields and the name length inside the attributes; the upper
  // bound makes the read at attrib_count - 2 stay within the archive.
  if (attrib_count < record::kMinAttribCount || attrib_count > rest.size()) {
    return R::failure(where + ": its attribute count " + std::to_string(attrib_count) +
                      " is out of bounds");
  }
  const size_t name_length = le16(rest, attrib_count - 2);
  // Held in 64 bits so that the product with the thread header size cannot overflow, even with the
  // largest 32-bit count.
  const uint64_t threads = le32(rest, record::kThreads);
  const uint64_t header_size = attrib_count + name_length + threads * kThreadHeaderSize;
  if (header_size > rest.size()) {
    return R::failure(where + ": its header (" + std::to_string(threads) +
                      " threads) runs past the end of the archive");
  }
  r.header_size = static_cast<size_t>(header_size);
  r.version = static_cast<uint16_t>(le16(rest, record::kVersion));
  r.file_system = static_cast<uint16_t>(le16(rest, record::kFileSystem));
  r.extra_type = le32(rest, record::kExtraType);
  r.storage_type = static_cast<uint16_t>(le16(rest, record::kStorageType));
  r.name = printable(rest.subspan(attrib_count, name_length));
  // The first thread's data begins right after the last thread header. For a record at 48 with a
  // 92-byte header that is byte 140.
  uint64_t data_at = at + header_size;
  for (size_t i = 0; i < threads; ++i) {
    const size_t h = attrib_count + name_length + i * kThreadHeaderSize;
    Thread t;
    t.klass = static_cast<uint16_t>(le16(rest, h + thread::kClass));
    t.format = static_cast<uint16_t>(le16(rest, h + thread::kFormat));
    t.kind = static_cast<uint16_t>(le16(rest, h + thread::kKind));
    t.crc = static_cast<uint16_t>(le16(rest, h + thread::kCrc));
    t.length = le32(rest, h + thread::kLength);
    t.comp_length = le32(rest, h + thread::kCompLength);
    t.header_at = at + h;
    t.data_at = static_cast<size_t>(data_at);
    data_at += t.comp_length;
    // Checked after every addition, so the sum never gets far past the file's size and the
    // subspans taken from these offsets, here and in the callers, stay in bounds.
    if (data_at > bytes.size()) {
      return R::failure(where + ": the data of its thread " + std::to_string(i + 1) +
                        " runs past the end of the archive");
    }
    // The thread's space may be larger than the name: a length of 5 in 32 bytes yields 5
    // characters. Taking the smaller number also keeps a length above the stored size from reading
    // into the next thread.
    if (t.klass == thread::kClassFilename) {
      r.name = printable(bytes.subspan(t.data_at, std::min(t.length, t.comp_length)));
    }
    r.threads.push_back(t);
  }
  r.end = static_cast<size_t>(data_at);
  const unsigned stored = le16(rest, record::kCrc);
  // The span starts after the signature and the CRC field itself, and ends with the last thread
  // header; the threads' data is not covered.
  const unsigned actual =
      crc16(rest.subspan(record::kAttribCount, r.header_size - record::kAttribCount), 0);
  if (stored != actual) {
    return R::failure(label(index, r) + ": the header's CRC is " + hex(stored) +
                      ", its bytes give " + hex(actual));
  }
  return r;
}

// The master header and every record header, their CRCs checked; no thread is expanded.
Result<Archive> scan(std::span<const uint8_t> bytes) {
  using R = Result<Archive>;
  Archive a;
  // A recognised Binary II header implies at least 128 bytes, so the subtraction of a.start below
  // cannot wrap.
  a.binary_ii = has_binary_ii_header(bytes);
  a.start = a.binary_ii ? binary_ii::kSize : 0;
  if (bytes.size() - a.start < kMasterSize || !starts_with(bytes, a.start, kMasterSignature)) {
    return R::failure(std::string("not a ShrinkIt archive: no NuFX master header") +
                      (a.binary_ii ? " after its Binary II header" : ""));
  }
  const std::span<const uint8_t> m = bytes.subspan(a.start, kMasterSize);
  const unsigned stored = le16(m, master::kCrc);
  const unsigned actual = crc16(m.subspan(master::kRecords), 0);
  if (stored != actual) {
    return R::failure("the master header's CRC is " + hex(stored) + ", its bytes give " +
                      hex(actual));
  }
  a.master_version = static_cast<uint16_t>(le16(m, master::kVersion));
  const uint32_t count = le32(m, master::kRecords);
  size_t at = a.start + kMasterSize;
  // Records can only be found in turn, as each starts where the previous one's data ends. An
  // overstated count ends in a failure from scan_record() at the first place without a valid
  // record.
  for (uint32_t i = 0; i < count; ++i) {
    Result<Record> r = scan_record(bytes, at, i);
    if (!r) return R::failure(r.error());
    at = r.value().end;
    a.records.push_back(std::move(r.value()));
  }
  a.end = at;
  return a;
}

// The one record that holds a disk.
Result<size_t> find_disk(const Archive& a) {
  using R = Result<size_t>;
  std::vector<size_t> disks;
  for (size_t i = 0; i < a.records.size(); ++i) {
    if (a.records[i].holds_disk()) disks.push_back(i);
  }
  if (disks.empty()) {
    if (a.records.empty()) return R::failure("the archive holds no disk image: it has no records");
    return R::failure("the archive holds no disk image, only files (" +
                      std::to_string(a.records.size()) +
                      (a.records.size() == 1 ? " record)" : " records)"));
  }
  if (disks.size() > 1) {
    std::string list;
    for (size_t i : disks) list += (list.empty() ? "" : ", ") + std::to_string(i + 1);
    return R::failure("the archive holds " + std::to_string(disks.size()) +
                      " disk images (records " + list + "): only an archive of one disk is read");
  }
  return disks.front();
}

// The disk's size from its record header: blocks × block size, where a "block size" of 13 or
// less (a ProDOS storage type, written so by one ShrinkIt) and 256 on a 280-block DOS 3.3 disk
// (an old GS/ShrinkIt) both mean 512-byte blocks.
Result<size_t> disk_size(const Record& r, size_t index) {
  using R = Result<size_t>;
  uint64_t block = r.storage_type;
  if (block <= 13 ||
      (block == 256 && r.extra_type == 280 && r.file_system == record::kFileSystemDos33)) {
    block = kBlockSize;
  }
  // Multiplied in 64 bits, so a large block count cannot wrap round to a size that passes the
  // checks below.
  const uint64_t size = uint64_t{r.extra_type} * block;
  const std::string sizes =
      std::to_string(r.extra_type) + " blocks of " + std::to_string(block) + " bytes";
  if (size == 0) return R::failure(label(index, r) + ": the disk image is empty (" + sizes + ")");
  // Other block sizes are accepted if the total fits: 560 blocks of 256 bytes make 280 whole
  // blocks, while 561 leave half a block and fail.
  if (size % kBlockSize != 0) {
    return R::failure(label(index, r) + ": the disk image (" + sizes +
                      ") is not whole 512-byte blocks");
  }
  if (size > kMaxDiskBytes) {
    return R::failure(label(index, r) + ": the disk image (" + sizes +
                      ") is larger than a ProDOS volume");
  }
  return static_cast<size_t>(size);
}

// The archive's headers, the one record that holds a disk, and the disk's size.
struct Located {
  Archive archive;
  size_t index = 0;
  size_t size = 0;
  const Record& record() const { return archive.records[index]; }
  // The dereference relies on find_disk() having chosen a record whose disk_thread() is not null.
  const Thread& thread() const { return *record().disk_thread(); }
  std::string label() const { return archives::label(index, record()); }
};

// The order matters: the size can only be worked out once the disk's record is known, and the
// record only once the whole archive has been scanned.
Result<Located> locate(std::span<const uint8_t> bytes) {
  using R = Result<Located>;
  Result<Archive> scanned = scan(bytes);
  if (!scanned) return R::failure(scanned.error());
  Located found{std::move(scanned.value())};
  Result<size_t> index = find_disk(found.archive);
  if (!index) return R::failure(index.error());
  found.index = index.value();
  Result<size_t> size = disk_size(found.record(), found.index);
  if (!size) return R::failure(size.error());
  found.size = size.value();
  return found;
}

// Uncompressed data also gives no value here, so callers test for Format::kNone first.
std::optional<Lzw> lzw_kind(uint16_t format) {
  if (format == static_cast<uint16_t>(Format::kLzw1)) return Lzw::k1;
  if (format == static_cast<uint16_t>(Format::kLzw2)) return Lzw::k2;
  return std::nullopt;
}

std::string unsupported(size_t index, const Record& r, uint16_t format) {
  return label(index, r) + ": the disk image is compressed with " + format_name(format) +
         ", which is not read (only uncompressed, LZW/1 and LZW/2 disk images are)";
}

// Writes eight bytes, all zero when there is no date. The day of the month is stored from 0 and
// the weekday from 1, so the 1st becomes 0 and Sunday, 0 in std::tm, becomes 1; the month is
// already counted from 0 and the year from 1900. Byte 6 stays zero.
void put_date(std::span<uint8_t> at, const std::tm* when) {
  std::fill(at.begin(), at.begin() + 8, uint8_t{0});
  if (when == nullptr) return;
  at[0] = static_cast<uint8_t>(when->tm_sec);
  at[1] = static_cast<uint8_t>(when->tm_min);
  at[2] = static_cast<uint8_t>(when->tm_hour);
  at[3] = static_cast<uint8_t>(when->tm_year);
  at[4] = static_cast<uint8_t>(when->tm_mday - 1);
  at[5] = static_cast<uint8_t>(when->tm_mon);
  at[7] = static_cast<uint8_t>(when->tm_wday + 1);
}

// Call this after the last change to bytes $08-$2F, the length included, or scan() will reject the
// archive.
void seal_master(std::span<uint8_t> m) {
  set16(m, master::kCrc, crc16(m.subspan(master::kRecords, kMasterSize - master::kRecords), 0));
}

// The CRC runs to the end of the span, so the span must stop exactly after the last thread header.
void seal_record_header(std::span<uint8_t> header) {
  set16(header, record::kCrc, crc16(header.subspan(record::kAttribCount), 0));
}

}  // namespace

std::string format_name(uint16_t format) {
  switch (static_cast<Format>(format)) {
    case Format::kNone:
      return "uncompressed";
    case Format::kSqueeze:
      return "Huffman squeeze";
    case Format::kLzw1:
      return "LZW/1";
    case Format::kLzw2:
      return "LZW/2";
    case Format::kLzc12:
      return "12-bit Unix compress";
    case Format::kLzc16:
      return "16-bit Unix compress";
    case Format::kDeflate:
      return "Deflate";
    case Format::kBzip2:
      return "bzip2";
    case Format::kZx0:
      return "ZX0";
  }
  // Reached by any number that matches no case above, so an unknown format still gets a readable
  // name.
  return "format " + hex(format);
}

// Returns the expanded disk with a description of its archive. The size comes from the record's
// block count, not from the thread's own length, and the volume always has exactly that many
// bytes.
Result<DiskArchive> read_disk_archive(std::span<const uint8_t> bytes) {
  using R = Result<DiskArchive>;
  Result<Located> located = locate(bytes);
  if (!located) return R::failure(located.error());
  const Located& at = located.value();
  const Archive& a = at.archive;
  const Record& r = at.record();
  const Thread& t = at.thread();
  const size_t index = at.index;
  const std::span<const uint8_t> data = bytes.subspan(t.data_at, t.comp_length);

  DiskArchive disk;
  if (t.format == static_cast<uint16_t>(Format::kNone)) {
    // Data longer than the disk is accepted and its tail ignored; only a shortfall is an error.
    if (data.size() < at.size) {
      return R::failure(label(index, r) + ": the disk image's data is " +
                        std::to_string(data.size()) + " bytes, short of its " +
                        std::to_string(at.size));
    }
    disk.volume.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at.size));
  } else if (const std::optional<Lzw> kind = lzw_kind(t.format)) {
    Result<std::vector<uint8_t>> expanded = expand_lzw(*kind, data, at.size);
    if (!expanded) {
      return R::failure(label(index, r) +
                        ": the disk image's data is damaged: " + expanded.error());
    }
    disk.volume = std::move(expanded.value());
  } else {
    return R::failure(unsupported(index, r, t.format));
  }
  // Records of version 3 carry the CRC of the uncompressed disk; older ones carry none (LZW/1
  // has its own, checked as it expands) or, in version 2, one whose form is not settled.
  if (r.version >= 3) {
    // This CRC starts from $FFFF, whereas the header CRCs start from 0; the writers below use the
    // same seed for the disk.
    const unsigned actual = crc16(disk.volume, 0xFFFF);
    if (actual != t.crc) {
      return R::failure(label(index, r) + ": the disk image's CRC is " + hex(t.crc) +
                        ", its data gives " + hex(actual));
    }
  }
  Description& d = disk.description;
  d.binary_ii = a.binary_ii;
  d.master_version = a.master_version;
  d.records = static_cast<uint32_t>(a.records.size());
  d.disk_record = static_cast<uint32_t>(index + 1);
  d.record_version = r.version;
  d.format = t.format;
  d.disk_name = r.name;
  // Exact, because disk_size() refuses anything that is not whole 512-byte blocks.
  d.blocks = static_cast<uint32_t>(at.size / kBlockSize);
  d.compressed_size = t.comp_length;
  return disk;
}

// Builds a new archive with the disk replaced and the same format kept. Bytes are copied from the
// original except the disk's data, the lengths and CRCs that depend on it, the version of a
// version 2 record, and the Binary II length and padding.
Result<std::vector<uint8_t>> rewrite_disk_archive(std::span<const uint8_t> original,
                                                  std::span<const uint8_t> volume) {
  using R = Result<std::vector<uint8_t>>;
  Result<Located> located = locate(original);
  if (!located) return R::failure(located.error());
  const Located& at = located.value();
  const Archive& a = at.archive;
  const Record& r = at.record();
  const Thread& disk = at.thread();
  const size_t index = at.index;
  // With the size unchanged, the record's block count and block size remain right and need no
  // update.
  if (volume.size() != at.size) {
    return R::failure("the new disk is " + std::to_string(volume.size()) + " bytes, the one in " +
                      at.label() + " " + std::to_string(at.size));
  }

  // Compressed before anything is written, since the thread header in front of the data needs its
  // length.
  std::vector<uint8_t> data;
  if (disk.format == static_cast<uint16_t>(Format::kNone)) {
    data.assign(volume.begin(), volume.end());
  } else if (const std::optional<Lzw> kind = lzw_kind(disk.format)) {
    // The volume number and escape byte are carried over from the old thread, so the new one does
    // not fall back to the defaults.
    const auto prefix = lzw_prefix(*kind, original.subspan(disk.data_at, disk.comp_length));
    if (!prefix) return R::failure(label(index, r) + ": the disk image's data is damaged");
    data = compress_lzw(*kind, volume, prefix->volume, prefix->escape);
  } else {
    return R::failure(unsupported(index, r, disk.format));
  }

  // Copies whatever precedes the record: any Binary II header, the master header and earlier
  // records.
  std::vector<uint8_t> out(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(r.at));
  const size_t header_at = out.size();
  out.insert(out.end(), original.begin() + static_cast<std::ptrdiff_t>(r.at),
             original.begin() + static_cast<std::ptrdiff_t>(r.at + r.header_size));
  // This span points into `out` and is stale once the vector grows, so the header must be finished
  // and sealed before any data is appended.
  const std::span<uint8_t> header(out.data() + header_at, r.header_size);
  const size_t h = disk.header_at - r.at;
  // The CRC written next is in the form that read_disk_archive() checks from version 3 on.
  // r.version still holds the old number, so a version 2 record passes the next test too; versions
  // 0 and 1 keep their CRC field as it was.
  if (r.version == 2) set16(header, record::kVersion, 3);
  if (r.version >= 2) set16(header, h + thread::kCrc, crc16(volume, 0xFFFF));
  set32(header, h + thread::kLength, static_cast<uint32_t>(volume.size()));
  set32(header, h + thread::kCompLength, static_cast<uint32_t>(data.size()));
  seal_record_header(header);
  // Data must follow in the order of the thread headers, because a reader finds each thread by
  // adding up the lengths before it.
  for (const Thread& t : r.threads) {
    // Compares addresses, which works because `disk` is a reference into this same vector; a copy
    // would never match, and the old data would be kept.
    if (&t == &disk) {
      out.insert(out.end(), data.begin(), data.end());
    } else {
      const auto from = original.begin() + static_cast<std::ptrdiff_t>(t.data_at);
      out.insert(out.end(), from, from + t.comp_length);
    }
  }
  // Later records can be copied as they are: they hold no position of their own that scan_record()
  // depends on.
  out.insert(out.end(), original.begin() + static_cast<std::ptrdiff_t>(r.end),
             original.begin() + static_cast<std::ptrdiff_t>(a.end));

  // Measured from the master header, and before padding and trailing bytes are added, so neither
  // is counted.
  const size_t length = out.size() - a.start;
  if (length > UINT32_MAX) return R::failure("the new archive is larger than 4 GB");
  const std::span<uint8_t> m(out.data() + a.start, kMasterSize);
  if (a.master_version >= 1) set32(m, master::kLength, static_cast<uint32_t>(length));
  // Has to come before the resize below, which may move the vector's storage and leave `m`
  // pointing at the old one.
  seal_master(m);
  size_t rest = a.end;  // the original bytes after the archive, kept as they were
  if (a.binary_ii) {
    // A length of 143,488, or $23080, is stored as $80, $30 and $02 from byte 20 on, with $00 in
    // byte 116.
    out[binary_ii::kLength] = static_cast<uint8_t>(length);
    out[binary_ii::kLength + 1] = static_cast<uint8_t>(length >> 8);
    out[binary_ii::kLength + 2] = static_cast<uint8_t>(length >> 16);
    out[binary_ii::kLengthHigh] = static_cast<uint8_t>(length >> 24);
    // The wrapped file is padded with zeros to whole 128-byte blocks.
    out.resize((out.size() + binary_ii::kSize - 1) / binary_ii::kSize * binary_ii::kSize, 0);
    // Skips the old padding, as new padding has just been added: an archive ending at 1,000
    // resumes at 1,024. The minimum covers a file that stops before its last block is full.
    rest = std::min(original.size(),
                    (a.end + binary_ii::kSize - 1) / binary_ii::kSize * binary_ii::kSize);
  }
  out.insert(out.end(), original.begin() + static_cast<std::ptrdiff_t>(rest), original.end());
  return out;
}

// Builds a master header and one version 3 record with two threads, the name and then the LZW/2
// disk. A null `when` leaves all the dates zero.
Result<std::vector<uint8_t>> create_disk_archive(std::span<const uint8_t> volume,
                                                 std::string_view name, const std::tm* when) {
  using R = Result<std::vector<uint8_t>>;
  if (volume.empty() || volume.size() % kBlockSize != 0 || volume.size() > kMaxDiskBytes) {
    return R::failure("a disk of " + std::to_string(volume.size()) +
                      " bytes is not 1 to 65,536 blocks of 512 bytes");
  }
  if (name.size() > 0xFFFF) return R::failure("the disk's name is too long");
  const std::vector<uint8_t> data = compress_lzw(Lzw::k2, volume);
  const uint32_t name_room =
      std::max<uint32_t>(thread::kFilenameRoom, static_cast<uint32_t>(name.size()));

  // The vector starts out as zeros, and the fields not set below rely on that, among them the
  // option list size, the name length in the record header, and the name thread's format and kind.
  // The size is 48 + 60 + 2 × 16 = 140 bytes.
  std::vector<uint8_t> out(kMasterSize + record::kNewAttribCount + 2 * kThreadHeaderSize);
  const std::span<uint8_t> m(out.data(), kMasterSize);
  std::copy(kMasterSignature.begin(), kMasterSignature.end(), m.begin());
  set32(m, master::kRecords, 1);
  put_date(m.subspan(master::kCreated), when);
  put_date(m.subspan(master::kModified), when);
  set16(m, master::kVersion, 2);

  const std::span<uint8_t> header(out.data() + kMasterSize, out.size() - kMasterSize);
  std::copy(kRecordSignature.begin(), kRecordSignature.end(), header.begin());
  set16(header, record::kAttribCount, record::kNewAttribCount);
  set16(header, record::kVersion, 3);
  set32(header, record::kThreads, 2);
  set16(header, record::kFileSystem, 1);  // ProDOS
  header[record::kSeparator] = ':';
  header[record::kAccess] = 0xE3;
  set32(header, record::kExtraType, static_cast<uint32_t>(volume.size() / kBlockSize));
  // Being above 13, this is read back by disk_size() as a real block size.
  set16(header, record::kStorageType, kBlockSize);
  put_date(header.subspan(record::kCreated), when);
  put_date(header.subspan(record::kModified), when);
  put_date(header.subspan(record::kArchived), when);
  const std::span<uint8_t> name_thread = header.subspan(record::kNewAttribCount, kThreadHeaderSize);
  set16(name_thread, thread::kClass, thread::kClassFilename);
  // The real length goes here and the reserved space in the compressed length: GAMES gives 5 and
  // 32, and a reader uses the first to cut off the zeros.
  set32(name_thread, thread::kLength, static_cast<uint32_t>(name.size()));
  set32(name_thread, thread::kCompLength, name_room);
  const std::span<uint8_t> disk_thread =
      header.subspan(record::kNewAttribCount + kThreadHeaderSize, kThreadHeaderSize);
  set16(disk_thread, thread::kClass, thread::kClassData);
  set16(disk_thread, thread::kFormat, static_cast<uint16_t>(Format::kLzw2));
  set16(disk_thread, thread::kKind, thread::kKindDisk);
  set16(disk_thread, thread::kCrc, crc16(volume, 0xFFFF));
  set32(disk_thread, thread::kLength, static_cast<uint32_t>(volume.size()));
  set32(disk_thread, thread::kCompLength, static_cast<uint32_t>(data.size()));
  // Sealed before the appends below, which can move the storage that `header` points into.
  seal_record_header(header);

  out.insert(out.end(), name.begin(), name.end());
  // Fills up the reserved space, so that the disk's data starts where the name thread's compressed
  // length says: at 172 for a name of up to 32 bytes.
  out.resize(out.size() + (name_room - name.size()), 0);
  out.insert(out.end(), data.begin(), data.end());
  // The total is known only now. New spans are made here because `m` may have gone stale with the
  // appends, and the length is set before the seal because the master CRC covers it.
  set32(std::span<uint8_t>(out), master::kLength, static_cast<uint32_t>(out.size()));
  seal_master(std::span<uint8_t>(out.data(), kMasterSize));
  return out;
}

}  // namespace prodisk::archives
