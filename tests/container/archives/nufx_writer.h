// Test-side ShrinkIt archives, written from the format notes alone and sharing no code with the
// product: a bit-at-a-time CRC, an LZW compressor and expander of their own (the compressor makes
// its table entries one code ahead, as classic LZW does, so its streams use the "code not yet
// made" case the product's compressor never writes), and a record writer with knobs for the odd
// and hostile archives real writers and damage make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nufx_test {

using Bytes = std::vector<uint8_t>;

uint16_t crc(const Bytes& bytes, uint16_t seed);

struct LzwOptions {
  int kind = 2;                // 1 or 2
  bool runs = true;            // run-length encode chunks where it helps
  bool lzw = true;             // LZW-compress chunks where it helps
  bool trailing_byte = false;  // one byte after the last chunk, as ShrinkIt writes
  uint8_t volume = 0xFE;
  uint8_t escape = 0xDB;
};
Bytes lzw_compress(const Bytes& data, const LzwOptions& options);
// Throws std::runtime_error on damage.
Bytes lzw_expand(int kind, const Bytes& thread, size_t size);

struct ThreadSpec {
  uint16_t klass = 2;
  uint16_t format = 0;
  uint16_t kind = 0;
  std::optional<uint16_t> crc;  // else 0
  uint32_t length = 0;          // thread_eof
  Bytes data;                   // comp_thread_eof bytes
};

struct RecordSpec {
  uint16_t version = 3;
  uint16_t file_system = 1;
  uint8_t access = 0xE3;
  uint32_t file_type = 0;
  uint32_t extra_type = 0;
  uint16_t storage_type = 0;
  uint16_t attrib_count = 0x3C;  // 0x40 in version 0 records
  Bytes old_name;                // the name in the header itself
  std::vector<ThreadSpec> threads;
};

struct ArchiveSpec {
  uint16_t master_version = 2;
  std::optional<uint32_t> record_count;  // else the number of records
  bool binary_ii = false;
  Bytes after;  // bytes after the archive (after the padding of a Binary II file)
  std::vector<RecordSpec> records;
};

Bytes build(const ArchiveSpec& spec);

// A disk record as ShrinkIt lays it out: filename thread, empty comment, disk thread.
// format 0, 2 or 3; version 3 gets the CRC of the disk.
RecordSpec disk_record(const Bytes& volume, uint16_t format, const std::string& name,
                       uint16_t version = 3);
RecordSpec file_record(const std::string& name, const Bytes& data, uint32_t file_type = 4);

// The test-side reader: where each record lies, and the disk of an archive expanded.
struct ThreadSpan {
  uint16_t klass = 0;
  uint16_t format = 0;
  uint16_t kind = 0;
  size_t at = 0;  // of its data
  size_t size = 0;
};
struct RecordSpan {
  size_t at = 0;
  size_t size = 0;  // header, thread headers and data
  uint16_t version = 0;
  bool disk = false;
  std::vector<ThreadSpan> threads;
};
struct Scanned {
  size_t start = 0;
  uint32_t master_length = 0;
  std::vector<RecordSpan> records;
};
Scanned scan(const Bytes& archive);     // throws std::runtime_error
Bytes read_disk(const Bytes& archive);  // throws std::runtime_error
// Every record of an archive other than the disk's, and every thread of the disk's record but
// the disk, as bytes: what a rewrite of the disk keeps.
std::vector<Bytes> all_but_the_disk(const Bytes& archive);

// Test volumes: a mix of text, runs, zeros and noise that exercises every chunk kind.
Bytes mixed_volume(size_t blocks, uint32_t seed);
Bytes noise(size_t size, uint32_t seed);

}  // namespace nufx_test
