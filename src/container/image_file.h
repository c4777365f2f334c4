// The plain image files: which bytes of the file hold each 512-byte block, and whether the file
// may be read or changed at all.
//
//   .po, .hdv  the blocks alone, in ProDOS order, from byte 0
//   .2mg       a header, then the disk data where the header says, in the order it says; a header
//              that does not describe the file is not read (the blocks follow 64 bytes of it)
//   .do        256-byte sectors, track by track, in DOS 3.3 order (see dos_order.h)
//   .dsk       either order, told apart by what block 2 holds in each
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "container/bytes.h"
#include "container/container.h"
#include "container/dos_order.h"
#include "container/two_img.h"

namespace prodisk::container {

// How the order of the blocks was settled.
enum class OrderSource {
  kExtension,    // .po, .hdv and .do; a .2mg file whose header is not honoured
  kHeader,       // the header of a .2mg file
  kContent,      // a .dsk file whose block 2 holds a volume directory better in this order
  kSizeDefault,  // a .dsk file that holds one as well in both orders: DOS order for 140 KB
};

// Bytes of one block in the file.
struct Run {
  uint64_t file_offset = 0;
  uint32_t block_offset = 0;  // where they belong in the block
  uint32_t length = 0;
};

// The bytes of one block: one 512-byte run in ProDOS order, two 256-byte runs in DOS order.
class BlockRuns {
 public:
  BlockRuns() = default;
  explicit BlockRuns(Run whole) : runs_{whole, Run{}}, count_(1) {}
  BlockRuns(Run first, Run second) : runs_{first, second}, count_(2) {}
  const Run* begin() const { return runs_.data(); }
  const Run* end() const { return runs_.data() + count_; }
  size_t size() const { return count_; }
  const Run& operator[](size_t i) const { return runs_[i]; }

 private:
  std::array<Run, 2> runs_{};
  size_t count_ = 0;
};

class ImageFile : public Container {
 public:
  // The file of `kind` that `source` reads, or why its blocks are not read. `probe` settles the
  // order of a .dsk file and tells a DOS 3.3 disk from a ProDOS volume in DOS order; it reads
  // the first bytes of two or three blocks. Bytes that cannot be read count as zeros.
  static Opened open(Kind kind, const Source& source, const VolumeProbe& probe);
  // A new image of `blocks` blocks: ProDOS order for .po, .hdv and .2mg (a new 2MG header, the
  // data right after it), DOS order for .do and .dsk, which have 280 blocks.
  static NewImage create(Kind kind, uint64_t blocks);

  uint64_t block_count() const override { return block_count_; }
  Failure read_blocks(const Source& source, uint64_t first, uint64_t count,
                      uint8_t* into) const override;
  Failure write_blocks(const Source& source, std::span<const BlockWrite> writes,
                       FileChange& change) const override;
  Refusal refusal() const override { return change_refusal_; }
  Description describe() const override;

  Kind kind() const { return kind_; }
  Order order() const { return order_; }
  OrderSource order_source() const { return order_source_; }
  // The honoured 2MG header, or the header of a new 2MG image.
  const std::optional<two_img::Header>& header() const { return header_; }
  uint64_t data_offset() const { return data_offset_; }
  // Where the last block ends: a file shorter than this no longer holds every block.
  uint64_t data_end() const { return data_offset_ + block_count_ * kBlockSize; }
  // Where the bytes of `block` (below block_count()) are in the file.
  BlockRuns runs(uint64_t block) const;

 private:
  Kind kind_ = Kind::kPo;
  Order order_ = Order::kProdos;
  OrderSource order_source_ = OrderSource::kExtension;
  std::optional<two_img::Header> header_;
  uint64_t data_offset_ = 0;
  uint64_t block_count_ = 0;
  Refusal change_refusal_;
};

}  // namespace prodisk::container
