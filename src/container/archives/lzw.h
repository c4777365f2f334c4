// The two compressed forms of ShrinkIt threads. Both cut the data into 4,096-byte chunks (the
// last one padded with zeros), run-length encode each chunk and then LZW-compress it, skipping
// either step where it does not make the chunk smaller.
//
//   LZW/1  prefix: CRC-16 (seed 0) of the padded chunks, volume number, RLE escape byte; each
//          chunk: length after RLE (2 bytes), LZW flag (1 byte), data; the LZW table starts
//          afresh in every chunk.
//   LZW/2  prefix: volume number, RLE escape byte; each chunk: length after RLE in bits 0-12
//          and the LZW flag in bit 15, then (with LZW) the chunk's compressed length; the table
//          carries over from chunk to chunk, restarted by a clear code or a chunk without LZW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/archives/result.h"

namespace prodisk::archives {

constexpr size_t kChunkSize = 4096;

enum class Lzw { k1, k2 };

// Expands a thread to exactly `size` bytes. The error says what is wrong with the data (a
// length, a code past the table, a chunk that expands past its length, the end of the data
// inside a chunk, the LZW/1 CRC), so that the caller can name the record in front of it.
Result<std::vector<uint8_t>> expand_lzw(Lzw kind, std::span<const uint8_t> thread, size_t size);

// Compresses `data` into a thread of that kind. The volume number and the escape byte go into its
// prefix (ShrinkIt writes 254 and $DB).
std::vector<uint8_t> compress_lzw(Lzw kind, std::span<const uint8_t> data, uint8_t volume = 254,
                                  uint8_t escape = 0xDB);

// The volume number and escape byte of a thread's prefix; none when the thread is too short.
struct LzwPrefix {
  uint8_t volume;
  uint8_t escape;
};
std::optional<LzwPrefix> lzw_prefix(Lzw kind, std::span<const uint8_t> thread);

}  // namespace prodisk::archives
