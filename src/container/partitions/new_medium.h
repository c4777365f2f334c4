// A new partitioned medium: the layout and the volumes asked for on the command line, where each
// partition goes, and the bytes of its map.
//
//   prodisk CREATEPARTITIONS MEDIUM LAYOUT [VOLUME...]
//     LAYOUT  apm, microdrive, focusdrive, cffa4, cffa6 or cffa8 (any letter case)
//     VOLUME  SIZE, COUNTxSIZE or NAME=SIZE; SIZE as CREATEVOLUME takes it (140KB, or 144KB to
//             32MB)
//
// A CFFA card without volumes gets a 32 MB volume in each of its slots, and needs two at least
// (a card of one slot would read as a plain volume); the other layouts need one. Volumes without a
// name are named VOL1, VOL2... after their partition's number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/partitions/partition_map.h"

namespace prodisk::partitions {

struct NewVolume {
  std::string name;     // empty: VOL<n>
  uint64_t blocks = 0;  // the partition's size asked for
};

struct MediumRequest {
  Scheme scheme = Scheme::kNone;
  std::vector<NewVolume> volumes;
};

enum class RequestError {
  kNone,
  kUnknownLayout,   // the layout word is none of the six
  kBadVolume,       // not SIZE, COUNTxSIZE or NAME=SIZE
  kBadSize,         // a size that is not 140KB, or 144KB to 32MB
  kTooManyVolumes,  // more volumes than the layout has partitions
  kNoVolumes,       // a layout with a map, and no volume
  kOneVolumeCard,   // a CFFA card of one volume, which would read as a plain volume
};

struct ParsedRequest {
  MediumRequest request;
  RequestError error = RequestError::kNone;
  std::string offending;  // the argument the error is about
};

// The request of the arguments after the medium's path: the layout word, then the volumes.
ParsedRequest parse_medium_request(std::span<const std::string_view> arguments);
std::string request_error_text(const ParsedRequest& parsed);

// The most volumes of a layout, and the largest ProDOS volume, in blocks.
unsigned most_volumes(Scheme scheme);
inline constexpr uint64_t kLargestVolume = 65535;

// Bytes to write at `offset` of the new medium.
struct MapPiece {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct MediumPlan {
  Scheme scheme = Scheme::kNone;
  uint64_t size = 0;  // bytes of the whole medium; what no piece covers is zeros
  // Every partition, with the name and blocks of the ProDOS volume to make in it (volume_name,
  // volume_blocks: at most kLargestVolume and at most the partition's blocks).
  std::vector<Partition> partitions;
  std::vector<MapPiece> map;
};

// Where the volumes of a request that parse_medium_request accepted go.
MediumPlan plan_medium(const MediumRequest& request);

}  // namespace prodisk::partitions
