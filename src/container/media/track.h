// Tracks as a disk controller sees them: a circular stream of bits, latched into disk bytes, in
// which every sector is found by its address field wherever it lies. The same code reads the bit
// tracks of a WOZ file and the byte tracks of a NIB file (whose bytes are their own bits).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace prodisk::media {

enum class DiskSize { k525, k35 };

// A track's bits, most significant bit of each byte first. Reading runs past the end into the
// start again: where the stream starts is only where the capture began.
struct BitTrack {
  std::span<const uint8_t> bytes;  // holds (bit_count + 7) / 8 bytes or more
  uint32_t bit_count = 0;

  bool bit(uint64_t index) const {
    const uint64_t at = index % bit_count;
    return (bytes[at >> 3] >> (7 - (at & 7))) & 1;
  }
};

// A sector as its address field names it, and its data field when one follows.
struct FoundSector {
  int track = 0;  // 5.25": the track byte; 3.5": the full track number
  int side = 0;
  int sector = 0;
  uint32_t address_bit = 0;  // where the address prologue starts, which tells copies apart
  uint32_t data_bit = 0;     // the first disk byte that writing the sector rewrites
  bool has_data_field = false;
  // The sector's bytes (256 on 5.25", 12 tag bytes and 512 on 3.5"), when the data field decodes
  // and its checksum holds.
  std::optional<std::vector<uint8_t>> data;
};

// Every address field with a sound checksum on the track, in the order they pass the head,
// each copy once.
std::vector<FoundSector> find_sectors(const BitTrack& track, DiskSize size);

// Writes `nibbles` over the disk bytes that the latch reads from `first_bit` on, each over the
// eight bits of the one it replaces, so that sync bits between them, and every other bit of the
// track, stay as they are. `bits` is the track's writable copy of `track.bytes`. Gives how many
// bits from `first_bit` on (round the end of the track) the written bytes span.
uint32_t write_nibbles(const BitTrack& track, std::span<uint8_t> bits, uint32_t first_bit,
                       std::span<const uint8_t> nibbles);

}  // namespace prodisk::media
