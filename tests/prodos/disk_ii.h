// A Disk II drive and controller, and a stand-in for the controller's boot ROM, for running boot
// loaders in tests. Written from the documented behaviour of the hardware, with their own tables
// of the 5.25" 16-sector format (address and data fields, 4-and-4, 6-and-2, the sector skews),
// never from the product's code:
//   - a disk is 35 tracks of sixteen 256-byte sectors in physical order, each track laid out as
//     a controller formats it: sync bytes, an address field (D5 AA 96, volume, track, sector,
//     checksum in 4-and-4, DE AA EB), sync bytes, a data field (D5 AA AD, 342 6-and-2 values
//     chained by XOR, the checksum value, DE AA EB);
//   - the soft switches $C080-$C08F + slot * 16: stepper phases 0-3 off and on, motor off and on,
//     drive 1 and 2, Q6 and Q7; reading $C08C in read mode gives the data latch, which holds the
//     next nibble of the track under the head (bit 7 set) after a read in which it is not ready
//     yet (bit 7 clear), the disk turning one nibble per nibble read;
//   - switching on the phase next to the head's one pulls it half a track that way; a whole
//     track lies under even half tracks only;
//   - the boot ROM: at $Cn00 it keeps slot * 16 in $2B, builds its nibble table ($0356 + nibble
//     AND $7F, the 6-bit value of each valid nibble), moves the head to track 0, switches the
//     motor and drive 1 on and reads physical sector 0 of track 0 to $0800 through its sector
//     reader; that reader, at $Cn5C (entered with X = slot * 16), waits for the address field of
//     sector $3D on track $41, reads its data field to the page at $26-$27 (its twos at
//     $0300-$0355, decoded through its table), then adds one to $27 and to $3D and reads again
//     while $3D is below the byte at $0800, and at last jumps to $0801 with X = the byte at $2B
//     and A = $3D, as its last comparison with the byte at $0800 left them.
//     It never gives up on a sector: here a sector not found in 40 turns of the disk is a hang.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cpu6502.h"
#include "support/disk_orders.h"

namespace prodisk::test {

inline constexpr int kDiskTracks = 35;
inline constexpr int kSectorsPerTrack = 16;

// The disk byte of each 6-bit value.
inline constexpr std::array<uint8_t, 64> kSixAndTwo = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// 35 tracks of 16 sectors by physical sector number.
struct FloppyDisk {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kDiskTracks * kSectorsPerTrack * 256);
  uint8_t* sector(int track, int physical) {
    return bytes.data() + (track * kSectorsPerTrack + physical) * 256;
  }
  const uint8_t* sector(int track, int physical) const {
    return bytes.data() + (track * kSectorsPerTrack + physical) * 256;
  }
};

// A 143,360-byte image whose tracks hold their sectors in the order `physical_of` maps from.
inline FloppyDisk floppy_of(const Bytes& image, const std::array<int, 16>& physical_of) {
  FloppyDisk disk;
  for (int track = 0; track < kDiskTracks; ++track) {
    for (int s = 0; s < kSectorsPerTrack; ++s) {
      const size_t at = static_cast<size_t>((track * kSectorsPerTrack + s) * 256);
      std::copy_n(image.begin() + static_cast<long>(at), 256,
                  disk.sector(track, physical_of[static_cast<size_t>(s)]));
    }
  }
  return disk;
}
// A .po image (blocks in order) and a .do image (DOS 3.3 sectors in order) as the disk they
// were taken from.
inline FloppyDisk floppy_of_prodos_order(const Bytes& image) {
  return floppy_of(image, kPhysicalOfProdosSector);
}
inline FloppyDisk floppy_of_dos_order(const Bytes& image) {
  return floppy_of(image, kPhysicalOfDosSector);
}

// The nibbles of one track of `disk`, every track the same length.
inline std::vector<uint8_t> nibble_track(const FloppyDisk& disk, int track, uint8_t volume = 254) {
  constexpr size_t kTrackNibbles = 6400;
  std::vector<uint8_t> out(48, 0xFF);
  auto four_and_four = [&out](uint8_t value) {
    out.push_back(static_cast<uint8_t>((value >> 1) | 0xAA));
    out.push_back(static_cast<uint8_t>(value | 0xAA));
  };
  for (int physical = 0; physical < kSectorsPerTrack; ++physical) {
    out.insert(out.end(), {0xD5, 0xAA, 0x96});
    four_and_four(volume);
    four_and_four(static_cast<uint8_t>(track));
    four_and_four(static_cast<uint8_t>(physical));
    four_and_four(static_cast<uint8_t>(volume ^ track ^ physical));
    out.insert(out.end(), {0xDE, 0xAA, 0xEB});
    out.insert(out.end(), 6, 0xFF);
    out.insert(out.end(), {0xD5, 0xAA, 0xAD});
    const uint8_t* data = disk.sector(track, physical);
    std::array<uint8_t, 342> values{};
    auto swapped = [](uint8_t b) { return static_cast<uint8_t>(((b & 1) << 1) | ((b >> 1) & 1)); };
    for (int i = 0; i < 86; ++i) {
      uint8_t twos = swapped(data[i]);
      twos |= static_cast<uint8_t>(swapped(data[i + 86]) << 2);
      if (i + 172 < 256) twos |= static_cast<uint8_t>(swapped(data[i + 172]) << 4);
      values[static_cast<size_t>(i)] = twos;
    }
    for (int k = 0; k < 256; ++k) values[static_cast<size_t>(86 + k)] = data[k] >> 2;
    uint8_t previous = 0;
    for (uint8_t value : values) {
      out.push_back(kSixAndTwo[value ^ previous]);
      previous = value;
    }
    out.push_back(kSixAndTwo[previous]);
    out.insert(out.end(), {0xDE, 0xAA, 0xEB});
    out.insert(out.end(), 16, 0xFF);
  }
  out.resize(kTrackNibbles, 0xFF);
  return out;
}

// The drive and its controller in one slot.
class DiskII {
 public:
  DiskII(const FloppyDisk& disk, int slot) : slot_(slot) {
    for (int track = 0; track < kDiskTracks; ++track) tracks_.push_back(nibble_track(disk, track));
    // Between tracks and past the last one nothing is written: no field ever passes.
    blank_.assign(tracks_[0].size(), 0xFF);
  }
  // A disk of nibble tracks as they were captured.
  DiskII(std::vector<std::vector<uint8_t>> tracks, int slot)
      : slot_(slot), tracks_(std::move(tracks)) {
    blank_.assign(tracks_[0].size(), 0xFF);
  }

  int slot() const { return slot_; }
  int half_track() const { return half_track_; }
  bool motor_on() const { return motor_; }
  // Whether anything switched the controller to writing: a boot loader never should.
  bool wrote() const { return wrote_; }
  // Fewest cycles between two moves of the head, and between a move and the next sector read
  // of the ROM (how long the head was left to settle).
  long long shortest_step() const { return shortest_step_; }
  long long shortest_settle() const { return shortest_settle_; }

  // An access to $C080 + slot * 16 + `offset` at `cycle`; gives the byte read.
  uint8_t access(int offset, long long cycle) {
    if (offset < 8) {
      const int phase = offset >> 1;
      if ((offset & 1) != 0) {
        if (phase == ((half_track_ + 1) & 3) && half_track_ < 2 * 39) {
          move(half_track_ + 1, cycle);
        } else if (phase == ((half_track_ + 3) & 3) && half_track_ > 0) {
          move(half_track_ - 1, cycle);
        }
      }
      return 0;
    }
    switch (offset) {
      case 0x8:
        motor_ = false;
        return 0;
      case 0x9:
        motor_ = true;
        return 0;
      case 0xA:
        drive_ = 1;
        return 0;
      case 0xB:
        drive_ = 2;
        return 0;
      case 0xC:
        q6_ = false;
        if (q7_) return 0;
        return latch();
      case 0xD:
        q6_ = true;
        return 0;
      case 0xE:
        q7_ = false;
        return 0;
      default:
        q7_ = true;
        wrote_ = true;
        return 0;
    }
  }

  // The next nibble under the head, the disk turning by one.
  uint8_t next_nibble() {
    const std::vector<uint8_t>& track = current_track();
    const uint8_t nibble = track[position_ % track.size()];
    position_++;
    return nibble;
  }
  size_t track_length() const { return tracks_[0].size(); }

  // The ROM's sector reads, for the settle time.
  void note_rom_read(long long cycle) {
    if (last_move_ >= 0) shortest_settle_ = std::min(shortest_settle_, cycle - last_move_);
    last_move_ = -1;
  }
  void place_head(int half_track) { half_track_ = half_track; }
  void recalibrate() {
    half_track_ = 0;
    motor_ = true;
    drive_ = 1;
    q6_ = q7_ = false;
  }

 private:
  const std::vector<uint8_t>& current_track() const {
    if (drive_ != 1 || half_track_ % 2 != 0 || half_track_ / 2 >= kDiskTracks) return blank_;
    return tracks_[static_cast<size_t>(half_track_ / 2)];
  }
  uint8_t latch() {
    if (!motor_ || drive_ != 1) return 0;
    ready_ = !ready_;
    if (!ready_) return 0x2A;  // bits still shifting in
    return next_nibble();
  }
  void move(int half_track, long long cycle) {
    if (previous_move_ >= 0) shortest_step_ = std::min(shortest_step_, cycle - previous_move_);
    previous_move_ = cycle;
    last_move_ = cycle;
    half_track_ = half_track;
  }

  int slot_;
  std::vector<std::vector<uint8_t>> tracks_;
  std::vector<uint8_t> blank_;
  int half_track_ = 12;  // wherever the last user left it
  bool motor_ = false;
  int drive_ = 1;
  bool q6_ = false;
  bool q7_ = false;
  bool ready_ = false;
  bool wrote_ = false;
  size_t position_ = 0;
  long long previous_move_ = -1;
  long long last_move_ = -1;
  long long shortest_step_ = std::numeric_limits<long long>::max();
  long long shortest_settle_ = std::numeric_limits<long long>::max();
};

// The boot ROM of the controller, as C++ run when the processor reaches its entries.
class DiskIIBootRom {
 public:
  static constexpr uint8_t kBootEntry = 0x00;
  static constexpr uint8_t kReadEntry = 0x5C;

  explicit DiskIIBootRom(DiskII& drive) : drive_(drive) {}

  // The processor is at `pc` in the slot's ROM page at `cycle`: does what the ROM does and
  // sets pc where it goes; false with `why` when nothing is there or the ROM would hang.
  bool run(Cpu6502& cpu, long long& cycle, std::string& why) {
    const uint8_t entry = static_cast<uint8_t>(cpu.pc & 0xFF);
    const uint8_t unit = static_cast<uint8_t>(drive_.slot() * 16);
    if (entry == kBootEntry) {
      cpu.mem[0x2B] = unit;
      for (int value = 0; value < 64; ++value) {
        cpu.mem[0x0356 + (kSixAndTwo[static_cast<size_t>(value)] & 0x7F)] =
            static_cast<uint8_t>(value);
      }
      drive_.recalibrate();
      cycle += 80 * 20000;  // stepping out past track 0
      cpu.mem[0x26] = 0x00;
      cpu.mem[0x27] = 0x08;
      cpu.mem[0x3D] = 0;
      cpu.mem[0x41] = 0;
      cpu.x = unit;
    } else if (entry != kReadEntry) {
      why = "no firmware at the ROM address reached";
      return false;
    }
    if (cpu.x != unit) {
      why = "the sector reader was entered without X = slot * 16";
      return false;
    }
    do {
      if (!read_sector(cpu, cycle, why)) return false;
      cpu.mem[0x27]++;
      cpu.mem[0x3D]++;
    } while (cpu.mem[0x3D] < cpu.mem[0x0800]);
    // A and the flags as that last comparison left them.
    cpu.a = cpu.mem[0x3D];
    cpu.c = true;
    cpu.z = cpu.a == cpu.mem[0x0800];
    cpu.n = ((cpu.a - cpu.mem[0x0800]) & 0x80) != 0;
    cpu.x = cpu.mem[0x2B];
    cpu.pc = 0x0801;
    sectors_read_++;
    return true;
  }

  int sectors_read() const { return sectors_read_; }

 private:
  uint8_t nibble(long long& cycle) {
    cycle += 32;  // four microseconds a bit, eight bits a nibble
    return drive_.next_nibble();
  }
  // Waits for `a b c` and gives true, or false when `limit` nibbles passed first.
  bool find(uint8_t a, uint8_t b, uint8_t c, size_t limit, long long& cycle) {
    uint8_t seen[3] = {0, 0, 0};
    for (size_t i = 0; i < limit; ++i) {
      seen[0] = seen[1];
      seen[1] = seen[2];
      seen[2] = nibble(cycle);
      if (seen[0] == a && seen[1] == b && seen[2] == c) return true;
    }
    return false;
  }
  uint8_t decode44(long long& cycle) {
    const uint8_t odd = nibble(cycle);
    const uint8_t even = nibble(cycle);
    return static_cast<uint8_t>(((odd << 1) | 1) & even);
  }

  bool read_sector(Cpu6502& cpu, long long& cycle, std::string& why) {
    drive_.note_rom_read(cycle);
    if (!drive_.motor_on()) {
      why = "the sector reader was entered with the motor off";
      return false;
    }
    const long long limit = cycle + 40 * 32 * static_cast<long long>(drive_.track_length());
    while (cycle < limit) {
      if (!find(0xD5, 0xAA, 0x96, static_cast<size_t>((limit - cycle) / 32), cycle)) break;
      decode44(cycle);  // volume
      const uint8_t track = decode44(cycle);
      const uint8_t sector = decode44(cycle);
      cpu.mem[0x40] = track;
      if (sector != cpu.mem[0x3D] || track != cpu.mem[0x41]) continue;
      if (!find(0xD5, 0xAA, 0xAD, 32, cycle)) continue;
      std::array<uint8_t, 343> values{};
      uint8_t chained = 0;
      for (uint8_t& value : values) {
        // Through the table in memory, as the ROM decodes: a loader that wrote over it reads
        // nothing good.
        value = static_cast<uint8_t>(cpu.mem[0x02D6 + nibble(cycle)] ^ chained);
        chained = value;
      }
      if (chained != 0 || nibble(cycle) != 0xDE) continue;  // the XOR of all 343 values
      // values[i] now holds the plain value of position i (the chain undone); the last is 0.
      const uint16_t buffer = static_cast<uint16_t>(cpu.mem[0x26] | (cpu.mem[0x27] << 8));
      for (int i = 0; i < 86; ++i) cpu.mem[0x0300 + i] = values[static_cast<size_t>(i)];
      for (int k = 0; k < 256; ++k) {
        const uint8_t twos =
            static_cast<uint8_t>(values[static_cast<size_t>(k % 86)] >> (2 * (k / 86)));
        const uint8_t low = static_cast<uint8_t>(((twos & 1) << 1) | ((twos >> 1) & 1));
        cpu.mem[static_cast<uint16_t>(buffer + k)] =
            static_cast<uint8_t>((values[static_cast<size_t>(86 + k)] << 2) | low);
      }
      return true;
    }
    why = "sector " + std::to_string(cpu.mem[0x3D]) + " of track " + std::to_string(cpu.mem[0x41]) +
          " never passed under the head (half track " + std::to_string(drive_.half_track()) + ")";
    return false;
  }

  DiskII& drive_;
  int sectors_read_ = 0;
};

}  // namespace prodisk::test
