// A volume kept compressed in a ShrinkIt archive (.sdk, .shk, .bxy): the whole file is read and
// its disk expanded when it opens, and a change writes a whole new archive in place of the old
// one, the disk compressed anew and every other record kept (archives/nufx.h has the format).
#pragma once

#include <cstdint>
#include <vector>

#include "container/archives/nufx.h"
#include "container/container.h"

namespace prodisk::container {

class ArchiveFile : public Container {
 public:
  // The archive that `source` reads, or why its disk is not read (in the words of the archive
  // layer: an archive of files only, a compression not read, a CRC that does not match, ...).
  static Opened open(Kind kind, const Source& source);
  // A new archive of one volume of `blocks` blocks (140 KB to 32 MB), written whole by the first
  // write of its blocks. A .bxy file is not made.
  static NewImage create(Kind kind, uint64_t blocks);

  uint64_t block_count() const override { return volume_.size() / kBlockSize; }
  Failure read_blocks(const Source& source, uint64_t first, uint64_t count,
                      uint8_t* into) const override;
  Failure write_blocks(const Source& source, std::span<const BlockWrite> writes,
                       FileChange& change) const override;
  Refusal refusal() const override { return {}; }
  Description describe() const override;

 private:
  Kind kind_ = Kind::kSdk;
  std::vector<uint8_t> archive_;  // the file as it was read; empty for a new archive
  std::vector<uint8_t> volume_;
  archives::Description description_;
};

}  // namespace prodisk::container
