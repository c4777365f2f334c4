// ShrinkIt (NuFX) archives that hold a disk: the bytes of a .sdk, .shk or .bxy file in, the
// volume's blocks out, and back.
//
//   [Binary II header, 128 bytes, .bxy only]
//   master header (48 bytes): "NuFile", CRC, number of records, dates, version, length
//   record: header ("NuFX", CRC, attributes, name), thread headers (16 bytes each), their data
//   record: ...
//
// A disk is a record with a disk-image thread (class 2, kind 1): its blocks in ProDOS order,
// stored uncompressed or compressed with LZW/1 or LZW/2. Its size comes from the record header
// (block count and block size), never from the thread's own length, which writers leave 0 or
// fill with other values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/archives/result.h"

namespace prodisk::archives {

// The compression of a thread, as its header numbers it.
enum class Format : uint16_t {
  kNone = 0,
  kSqueeze = 1,
  kLzw1 = 2,
  kLzw2 = 3,
  kLzc12 = 4,
  kLzc16 = 5,
  kDeflate = 6,
  kBzip2 = 7,
  kZx0 = 8,
};

// "uncompressed", "LZW/2", "Deflate", ...; "format $0009" for a number no writer uses.
std::string format_name(uint16_t format);

// What an archive is, for listings.
struct Description {
  bool binary_ii = false;        // inside a Binary II wrapper
  uint16_t master_version = 0;   // of the master header
  uint32_t records = 0;          // records in the archive
  uint32_t disk_record = 0;      // which one holds the disk, from 1
  uint16_t record_version = 0;   // of the disk's record
  uint16_t format = 0;           // compression of the disk thread (see Format)
  std::string disk_name;         // the record's name ("" when it has none)
  uint32_t blocks = 0;           // of 512 bytes
  uint32_t compressed_size = 0;  // bytes of the disk thread in the archive
};

struct DiskArchive {
  std::vector<uint8_t> volume;  // blocks × 512 bytes, block n at byte 512 × n
  Description description;
};

// The largest disk read or written: a ProDOS volume of 65,535 blocks, rounded up.
constexpr size_t kMaxDiskBytes = size_t{65536} * 512;

// Reads the disk an archive holds, checking every header CRC and the disk thread's CRCs. The
// error names the record and says what is wrong: an archive of files only, a compression this
// code does not expand (named), a CRC that does not match, a size or length out of bounds.
Result<DiskArchive> read_disk_archive(std::span<const uint8_t> bytes);

// The archive with its disk replaced by `volume` (as many bytes as the disk it holds): the disk
// thread compressed anew the way it was (uncompressed, LZW/1 or LZW/2, so that an archive an
// 8-bit ShrinkIt could read stays readable to it), every other record, thread and byte as it
// was, the disk record's thread header, the header CRCs, the archive's length and the Binary II
// wrapper's length made anew. A record of version 2, whose thread CRC form few readers check,
// becomes version 3 (CRC of the uncompressed disk). Dates are left as they were.
Result<std::vector<uint8_t>> rewrite_disk_archive(std::span<const uint8_t> original,
                                                  std::span<const uint8_t> volume);

// A new archive of one disk: master header version 2, one record of version 3 named `name`
// (a filename thread, then the disk compressed with LZW/2), dated `when` (none when null).
// `volume` is whole 512-byte blocks, at most kMaxDiskBytes.
Result<std::vector<uint8_t>> create_disk_archive(std::span<const uint8_t> volume,
                                                 std::string_view name, const std::tm* when);

}  // namespace prodisk::archives
