// Test-side containers: a ProDOS-order image laid out in DOS 3.3 sector order and back, and 2MG
// files with any header, built from the format's documented tables and never by the product.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace prodisk::test {

using Bytes = std::vector<uint8_t>;

// The physical sector (0-15, in the order the sectors pass the head) of each DOS 3.3 logical
// sector, and of each ProDOS sector of a track (block n of the track is ProDOS sectors 2n and
// 2n + 1).
inline constexpr std::array<int, 16> kPhysicalOfDosSector = {0,  13, 11, 9, 7, 5, 3, 1,
                                                             14, 12, 10, 8, 6, 4, 2, 15};
inline constexpr std::array<int, 16> kPhysicalOfProdosSector = {0, 2, 4, 6, 8, 10, 12, 14,
                                                                1, 3, 5, 7, 9, 11, 13, 15};

// The DOS 3.3 logical sector that holds half `half` of block `block_of_track` (0-7) of a track.
int dos_sector_of(int block_of_track, int half);

// A ProDOS-order image (whole tracks: a multiple of 4096 bytes) in DOS 3.3 order, and back.
Bytes dos_ordered(const Bytes& prodos_order);
Bytes prodos_ordered(const Bytes& dos_order);

// A 2MG file: a header, `data` at the data offset, then the comment and the creator data.
struct TwoImgSpec {
  std::string magic = "2IMG";
  std::string creator = "TEST";
  uint32_t header_length = 64;
  uint32_t format = 1;  // 0 DOS order, 1 ProDOS order, 2 nibbles
  uint32_t flags = 0;
  uint32_t blocks = 0;                     // written as given
  uint32_t data_offset = 64;               // the data is placed there (zeros in between)
  std::optional<uint32_t> data_length;     // written instead of data.size()
  std::string comment;                     // placed right after the data
  Bytes creator_data;                      // placed after the comment
  std::optional<uint32_t> comment_offset;  // written instead of where the comment went
};
Bytes two_img_file(const Bytes& data, const TwoImgSpec& spec);

}  // namespace prodisk::test
