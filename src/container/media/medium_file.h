// The container of a disk medium (a WOZ, NIB, NB2 or DiskCopy 4.2 file): the medium layer's
// blocks, unreadable sectors and refusals behind the container interface. The medium is read
// whole when the file is opened (media are small); a write reads the file again, so that it
// re-encodes the sectors inside the bits the file holds at that moment.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "container/container.h"
#include "container/media/medium.h"

namespace prodisk::container {

class MediumFile : public Container {
 public:
  static Opened open(Kind kind, const Source& source);
  // A new medium of `blocks` zero blocks; its whole file is the head. None for other sizes.
  static NewImage create(Kind kind, uint64_t blocks);

  uint64_t block_count() const override { return medium_.block_count(); }
  Failure read_blocks(const Source& source, uint64_t first, uint64_t count,
                      uint8_t* into) const override;
  Failure write_blocks(const Source& source, std::span<const BlockWrite> writes,
                       FileChange& change) const override;
  Refusal refusal() const override;
  Description describe() const override;
  std::vector<uint64_t> unreadable_blocks() const override;

  MediumFile(Kind kind, media::Medium medium, std::vector<uint8_t> file)
      : kind_(kind), medium_(std::move(medium)), file_(std::move(file)) {}

 private:
  Kind kind_;
  media::Medium medium_;
  std::vector<uint8_t> file_;  // the bytes the medium was read from
};

// The medium format of a kind, if it is one.
std::optional<media::Format> medium_format(Kind kind);
// The kind of a file whose first bytes say it is a medium (a WOZ signature, a DiskCopy 4.2 header
// that describes the file), whatever its name.
std::optional<Kind> medium_of_contents(const Source& source);

}  // namespace prodisk::container
