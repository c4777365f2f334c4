// Integers of partition maps: big-endian in the Apple Partition Map, little-endian in the
// MicroDrive and FocusDrive tables. Every access names its width and stays inside the block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace prodisk::partitions {

inline constexpr uint64_t kBlock = 512;
using Block = std::array<uint8_t, kBlock>;

enum class Endian { kBig, kLittle };

// The unsigned integer of `width` bytes (1 to 4) at `offset`; 0 for a field outside `bytes`.
template <Endian endian>
uint32_t get_uint(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  if (offset > bytes.size() || width > bytes.size() - offset) return 0;
  uint32_t value = 0;
  for (size_t k = 0; k < width; ++k) {
    const size_t at = endian == Endian::kBig ? offset + k : offset + width - 1 - k;
    value = (value << 8) | bytes[at];
  }
  return value;
}

template <Endian endian>
void put_uint(std::span<uint8_t> bytes, size_t offset, size_t width, uint32_t value) {
  if (offset > bytes.size() || width > bytes.size() - offset) return;
  for (size_t k = 0; k < width; ++k) {
    const size_t at = endian == Endian::kBig ? offset + width - 1 - k : offset + k;
    bytes[at] = static_cast<uint8_t>(value >> (8 * k));
  }
}

// A fixed text field up to its first NUL, as printable ASCII: any other byte (Mac OS Roman
// letters, control codes) reads as '?', so a name can go to a terminal or a JSON document.
inline std::string get_text(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  std::string text;
  for (size_t k = offset; k < offset + width && k < bytes.size() && bytes[k] != 0; ++k) {
    text += (bytes[k] >= 0x20 && bytes[k] < 0x7F) ? static_cast<char>(bytes[k]) : '?';
  }
  return text;
}

// `text` into a fixed field, NUL-padded (a text of the field's width has no NUL).
inline void put_text(std::span<uint8_t> bytes, size_t offset, size_t width, std::string_view text) {
  for (size_t k = 0; k < width && offset + k < bytes.size(); ++k) {
    bytes[offset + k] = k < text.size() ? static_cast<uint8_t>(text[k]) : 0;
  }
}

inline bool starts_with(std::span<const uint8_t> bytes, std::string_view magic) {
  if (bytes.size() < magic.size()) return false;
  for (size_t k = 0; k < magic.size(); ++k) {
    if (bytes[k] != static_cast<uint8_t>(magic[k])) return false;
  }
  return true;
}

}  // namespace prodisk::partitions
