/*
 * Builds a fork in a single pass over the host file and gives it to the caller only once that pass
 * has succeeded, so a failed read leaves the caller's `fork` as it was.
 */
#include "prodos/streamed_fork.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace prodisk {

namespace {

// Read at a time when the file is read through: small enough to stay in the processor's cache.
constexpr size_t kScanChunk = 128 * 1024;

constexpr uint8_t kZeroPiece[kBlockSize] = {};

}  // namespace

HostStatus StreamedFork::open(HostFile file, uint64_t length, bool scan,
                              std::shared_ptr<const StreamedFork>& fork) {
  auto made = std::make_shared<StreamedFork>();
  made->length_ = length;
  if (scan) {
    const size_t nb_piece = static_cast<size_t>((length + kBlockSize - 1) / kBlockSize);
    made->empty_.assign(nb_piece, 0);
    // The chunk is 256 pieces or the whole file, so each read starts on a piece boundary and only
    // the file's last piece can be short.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kScanChunk)));
    for (uint64_t offset = 0; offset < length;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(length - offset, chunk.size()));
      if (HostStatus status = file.read_at(offset, chunk.data(), count); !status.ok()) {
        return status;
      }
      for (size_t at = 0; at < count; at += kBlockSize) {
        const size_t size = std::min<size_t>(kBlockSize, count - at);
        const size_t number = static_cast<size_t>((offset + at) / kBlockSize);
        made->empty_[number] = std::memcmp(chunk.data() + at, kZeroPiece, size) == 0 ? 1 : 0;
        if (number == 0) std::memcpy(made->first_.data(), chunk.data() + at, size);
        // For 1000 bytes, piece 1 copies 488 bytes and the rest of `last_` keeps its initial
        // zeros; a one-piece file fills both arrays.
        if (number + 1 == nb_piece) std::memcpy(made->last_.data(), chunk.data() + at, size);
      }
      offset += count;
    }
  }
  made->file_ = std::move(file);
  fork = std::move(made);
  return HostStatus();
}

}  // namespace prodisk
