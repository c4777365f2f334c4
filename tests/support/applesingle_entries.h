// A test-side reader of AppleSingle files (RFC 1740), written from the format's tables and
// sharing nothing with the product: the entries of a file by their IDs, in file order; and the
// format's dates.
#pragma once

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace prodisk::test {

struct AppleSingleEntry {
  uint32_t id = 0;
  std::vector<uint8_t> bytes;
};

inline uint32_t big_endian_at(const std::vector<uint8_t>& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | bytes.at(at + static_cast<size_t>(i));
  return value;
}

// The entries of an AppleSingle file; throws std::out_of_range for one that is not whole, and
// gives nothing for bytes without the magic number 00 05 16 00 and version 00 02 00 00.
inline std::vector<AppleSingleEntry> applesingle_entries(const std::vector<uint8_t>& file) {
  std::vector<AppleSingleEntry> entries;
  if (big_endian_at(file, 0, 4) != 0x00051600 || big_endian_at(file, 4, 4) != 0x00020000) {
    return entries;
  }
  const uint32_t count = big_endian_at(file, 24, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t descriptor = 26 + 12 * static_cast<size_t>(i);
    const uint32_t offset = big_endian_at(file, descriptor + 4, 4);
    const uint32_t length = big_endian_at(file, descriptor + 8, 4);
    if (offset > file.size() || length > file.size() - offset) throw std::out_of_range("entry");
    entries.push_back(
        {big_endian_at(file, descriptor, 4),
         std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + length)});
  }
  return entries;
}

// The IDs of the entries, in file order.
inline std::vector<uint32_t> applesingle_ids(const std::vector<AppleSingleEntry>& entries) {
  std::vector<uint32_t> ids;
  for (const AppleSingleEntry& e : entries) ids.push_back(e.id);
  return ids;
}

// The bytes of entry `id` (the first of that ID); empty when there is none.
inline std::vector<uint8_t> applesingle_entry(const std::vector<AppleSingleEntry>& entries,
                                              uint32_t id) {
  for (const AppleSingleEntry& e : entries) {
    if (e.id == id) return e.bytes;
  }
  return {};
}

// An AppleSingle date: the seconds from 1 January 2000, 00:00 UTC, of a local date and time.
inline uint32_t applesingle_seconds(int year, int month, int day, int hour, int minute) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;
  return static_cast<uint32_t>(static_cast<int32_t>(std::mktime(&local) - 946684800));
}

}  // namespace prodisk::test
