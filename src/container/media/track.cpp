#include "container/media/track.h"

#include <algorithm>
#include <array>

#include "container/media/gcr.h"

namespace prodisk::media {

namespace {

// How far reading goes on past the end of the track: more than the longest address and data
// field with the gap between them, so that a sector that starts near the end is read whole.
constexpr uint64_t kWrapBits = 12'000;
// How many disk bytes after an address field its data field may start.
constexpr size_t kDataFieldWithin = 64;
// Shorter tracks hold no sector.
constexpr uint32_t kShortestTrack = 256;

struct Latched {
  std::vector<uint8_t> value;
  std::vector<uint64_t> start;  // bit index of the byte's first bit, counting on past the end
};

// The controller's shift register: bits shift in until the top bit is set; leading zeros are
// dropped. The register is empty again after every byte, so reading from a byte's first bit on
// gives the same bytes at the same places as reading the whole track.
//
// The register takes a whole byte of the stream at a time through a table: for each state of the
// register (0 when empty, else the bits so far behind a leading 1) and each byte, the state
// after it, the disk byte it completes (0 for none; at most one can complete in eight bits) and
// where in it a new disk byte starts (-1 for nowhere).
struct Step {
  uint8_t state = 0;
  uint8_t value = 0;
  int8_t start = -1;
};

std::array<Step, 128 * 256> make_steps() {
  std::array<Step, 128 * 256> steps{};
  for (unsigned state = 0; state < 128; ++state) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      Step step;
      unsigned reg = state;
      for (int k = 0; k < 8; ++k) {
        const unsigned bit = (byte >> (7 - k)) & 1;
        if (reg == 0) {
          if (!bit) continue;
          step.start = static_cast<int8_t>(k);
        }
        reg = (reg << 1) | bit;
        if (reg & 0x80) {
          step.value = static_cast<uint8_t>(reg);
          step.start = -1;
          reg = 0;
        }
      }
      step.state = static_cast<uint8_t>(reg);
      steps[state * 256 + byte] = step;
    }
  }
  return steps;
}
// Made on first use, so that a run that reads no medium does not pay for it.
const std::array<Step, 128 * 256>& steps() {
  static const std::array<Step, 128 * 256> table = make_steps();
  return table;
}

// Disk bytes go into arrays sized for the most a reading can give (one per 8 bits), which are
// cut to what was found at the end.
struct Latch {
  const std::array<Step, 128 * 256>& steps = media::steps();
  Latched out;
  size_t count = 0;
  unsigned reg = 0;
  uint64_t first = 0;  // where the disk byte in the register started

  explicit Latch(uint64_t bits) {
    out.value.resize(bits / 8 + 1);
    out.start.resize(bits / 8 + 1);
  }
  void put(uint8_t value, uint64_t start) {
    out.value[count] = value;
    out.start[count++] = start;
  }
  // The byte of the stream whose first bit is bit `base` of the reading.
  void byte(uint8_t bits, uint64_t base) {
    const Step& step = steps[reg * 256 + bits];
    if (step.value) put(step.value, reg == 0 ? base : first);
    if (step.start >= 0) first = base + static_cast<uint64_t>(step.start);
    reg = step.state;
  }
  void bit(unsigned one, uint64_t index) {
    if (reg == 0) {
      if (!one) return;
      first = index;
    }
    reg = (reg << 1) | one;
    if (reg & 0x80) {
      put(static_cast<uint8_t>(reg), first);
      reg = 0;
    }
  }
  Latched done() {
    out.value.resize(count);
    out.start.resize(count);
    return std::move(out);
  }
};

Latched latch(const BitTrack& track) {
  const uint64_t n = track.bit_count;
  // Round again from the start, which is a whole byte of the stream again.
  const uint64_t again = std::min<uint64_t>(n, kWrapBits) / 8;
  Latch l(n + 8 * again);
  const uint64_t whole = n / 8;
  for (uint64_t k = 0; k < whole; ++k) {
    if (l.reg == 0 && track.bytes[k] == 0) continue;  // nothing to shift in
    l.byte(track.bytes[k], 8 * k);
  }
  for (uint64_t i = 8 * whole; i < n; ++i) l.bit((track.bytes[i >> 3] >> (7 - (i & 7))) & 1, i);
  for (uint64_t k = 0; k < again; ++k) {
    if (l.reg == 0 && track.bytes[k] == 0) continue;
    l.byte(track.bytes[k], n + 8 * k);
  }
  return l.done();
}

bool marks_at(const Latched& l, size_t i, const std::array<uint8_t, 3>& mark) {
  return i + 3 <= l.value.size() && l.value[i] == mark[0] && l.value[i + 1] == mark[1] &&
         l.value[i + 2] == mark[2];
}

struct Address {
  int track = 0;
  int side = 0;
  int sector = 0;
  size_t end = 0;  // the disk byte after the field
};

std::optional<Address> read_address(const Latched& l, size_t i, DiskSize size) {
  const auto& v = l.value;
  if (size == DiskSize::k525) {
    // Volume, track, sector and checksum, each 4-and-4, then DE AA.
    if (i + 3 + 8 + 2 > v.size()) return std::nullopt;
    std::array<uint8_t, 4> field{};
    for (size_t k = 0; k < 4; ++k)
      field[k] = gcr::from_four_and_four(v[i + 3 + 2 * k], v[i + 4 + 2 * k]);
    if ((field[0] ^ field[1] ^ field[2]) != field[3]) return std::nullopt;
    if (v[i + 11] != 0xDE || v[i + 12] != 0xAA) return std::nullopt;
    return Address{field[1], 0, field[2], i + 13};
  }
  // Track (low six bits), sector, side and track bit 6, format, checksum; then DE AA.
  if (i + 3 + 5 + 2 > v.size()) return std::nullopt;
  std::array<uint8_t, 5> field{};
  for (size_t k = 0; k < 5; ++k) {
    field[k] = gcr::six_and_two_value(v[i + 3 + k]);
    if (field[k] == gcr::kInvalid) return std::nullopt;
  }
  if (((field[0] ^ field[1] ^ field[2] ^ field[3]) & 0x3F) != field[4]) return std::nullopt;
  if (v[i + 8] != 0xDE || v[i + 9] != 0xAA) return std::nullopt;
  const int track = ((field[2] & 0x1F) << 6) | field[0];
  return Address{track, (field[2] >> 5) & 1, field[1], i + 10};
}

}  // namespace

std::vector<FoundSector> find_sectors(const BitTrack& track, DiskSize size) {
  std::vector<FoundSector> found;
  if (track.bit_count < kShortestTrack || track.bytes.size() < (track.bit_count + 7) / 8) {
    return found;
  }
  const Latched l = latch(track);
  const size_t data_nibbles =
      size == DiskSize::k525 ? gcr::kSector525Nibbles : gcr::kSector35Nibbles;
  // On 3.5" disks the data field repeats the sector number ahead of the data.
  const size_t data_lead = size == DiskSize::k525 ? 0 : 1;
  for (size_t i = 0; i + 3 <= l.value.size(); ++i) {
    // Most disk bytes are not the start of a field.
    if (l.value[i] != 0xD5 || !marks_at(l, i, gcr::kAddressPrologue)) continue;
    const auto address = read_address(l, i, size);
    if (!address) continue;
    const uint32_t address_bit = static_cast<uint32_t>(l.start[i] % track.bit_count);
    const bool seen = std::any_of(found.begin(), found.end(), [&](const FoundSector& s) {
      return s.address_bit == address_bit;
    });
    // Past the end of the track the same copies come round again.
    if (seen) continue;
    if (l.start[i] >= track.bit_count && found.size() > 0 &&
        l.start[i] - track.bit_count > found.front().address_bit) {
      break;
    }
    FoundSector sector;
    sector.track = address->track;
    sector.side = address->side;
    sector.sector = address->sector;
    sector.address_bit = address_bit;
    for (size_t j = address->end; j < address->end + kDataFieldWithin; ++j) {
      if (marks_at(l, j, gcr::kAddressPrologue)) break;
      if (!marks_at(l, j, gcr::kDataPrologue)) continue;
      const size_t first = j + 3 + data_lead;
      const size_t end = first + data_nibbles;
      if (end + 2 > l.value.size()) break;
      sector.has_data_field = true;
      sector.data_bit = static_cast<uint32_t>(l.start[first] % track.bit_count);
      // A field longer than the track would overlap itself.
      const bool fits = l.start[end + 1] - l.start[i] < track.bit_count;
      const bool epilogue = l.value[end] == 0xDE && l.value[end + 1] == 0xAA;
      const bool same_sector =
          data_lead == 0 || gcr::six_and_two_value(l.value[j + 3]) == address->sector;
      if (fits && epilogue && same_sector) {
        const std::span<const uint8_t> field(l.value.data() + first, data_nibbles);
        if (size == DiskSize::k525) {
          if (auto bytes = gcr::decode_525(field.first<gcr::kSector525Nibbles>())) {
            sector.data.emplace(bytes->begin(), bytes->end());
          }
        } else if (auto bytes = gcr::decode_35(field.first<gcr::kSector35Nibbles>())) {
          sector.data.emplace(bytes->begin(), bytes->end());
        }
      }
      break;
    }
    found.push_back(std::move(sector));
  }
  return found;
}

uint32_t write_nibbles(const BitTrack& track, std::span<uint8_t> bits, uint32_t first_bit,
                       std::span<const uint8_t> nibbles) {
  // The places first, from the bits as they are, then the new bytes over them.
  std::vector<uint32_t> starts;
  starts.reserve(nibbles.size());
  unsigned reg = 0;
  uint32_t at = first_bit % track.bit_count;
  uint32_t start = 0;
  for (uint64_t i = 0; i < track.bit_count && starts.size() < nibbles.size(); ++i) {
    const unsigned bit = (track.bytes[at >> 3] >> (7 - (at & 7))) & 1;
    if (reg == 0) {
      if (bit) start = at;
    }
    if (++at == track.bit_count) at = 0;
    if (reg == 0 && !bit) continue;
    reg = (reg << 1) | bit;
    if (reg & 0x80) {
      starts.push_back(start);
      reg = 0;
    }
  }
  uint64_t span = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    uint32_t p = starts[k];
    const uint64_t from_first =
        (uint64_t{p} + track.bit_count - first_bit % track.bit_count) % track.bit_count;
    span = std::max(span, from_first + 8);
    for (int b = 7; b >= 0; --b) {
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (p & 7));
      if ((nibbles[k] >> b) & 1) {
        bits[p >> 3] |= mask;
      } else {
        bits[p >> 3] &= static_cast<uint8_t>(~mask);
      }
      if (++p == track.bit_count) p = 0;
    }
  }
  return static_cast<uint32_t>(std::min<uint64_t>(span, track.bit_count));
}

}  // namespace prodisk::media
