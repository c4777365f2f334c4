// A fork that stays in the host file it comes from. The file is read through once to find the
// 512-byte pieces that hold only zeros (they get no block); the other pieces go from the file
// into the image when the image is written, copied from file to file, so that a large file
// never lies in memory whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/host_file.h"
#include "host/host_status.h"
#include "prodos/bytes.h"

namespace prodisk {

class StreamedFork {
 public:
  // The first `length` bytes of `file`, read through now. With `scan` false nothing is read and
  // no piece counts as empty (for a fork that is refused by its size alone).
  static HostStatus open(HostFile file, uint64_t length, bool scan,
                         std::shared_ptr<const StreamedFork>& fork);

  uint64_t length() const { return length_; }
  const HostFile& file() const { return file_; }
  // Whether piece `number` holds only zeros.
  bool piece_is_empty(int number) const {
    return number >= 0 && static_cast<size_t>(number) < empty_.size() &&
           empty_[static_cast<size_t>(number)] != 0;
  }
  // The first and the last piece are kept in memory from the read-through (512 bytes, the last
  // one padded with zeros), so that only whole pieces are ever copied from the file; nullptr for
  // the other pieces.
  const uint8_t* kept_piece(int number) const {
    if (number == 0) return first_.data();
    return number == nb_piece() - 1 ? last_.data() : nullptr;
  }
  int nb_piece() const { return static_cast<int>((length_ + kBlockSize - 1) / kBlockSize); }

 private:
  HostFile file_;
  uint64_t length_ = 0;
  std::vector<uint8_t> empty_;  // per piece: 1 when it holds only zeros
  std::array<uint8_t, kBlockSize> first_{};
  std::array<uint8_t, kBlockSize> last_{};
};

}  // namespace prodisk
