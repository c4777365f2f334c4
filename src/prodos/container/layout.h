// The container of an image file: which bytes of the file hold each 512-byte ProDOS block, and
// whether the file may be read or changed at all. This is the only code that knows file offsets,
// headers and sector orders; everything above it sees blocks numbered from 0.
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
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/host_file.h"
#include "host/host_status.h"
#include "prodos/bytes.h"
#include "prodos/container/dos_order.h"
#include "prodos/container/two_img.h"

namespace prodisk::container {

enum class Kind { kPo, kHdv, k2mg, kDo, kDsk };

// Whether the container is a 5.25" disk image (.do, .dsk): 280 blocks when new, DOS order then.
constexpr bool is_disk_ii(Kind kind) {
  return kind == Kind::kDo || kind == Kind::kDsk;
}

// The container an image path names by its extension: the text from the last "." to the end, in
// any letter case. None for any other path.
std::optional<Kind> kind_of_path(std::string_view path);

enum class Order { kProdos, kDos };

// How the order of the blocks was settled.
enum class OrderSource {
  kExtension,    // .po, .hdv and .do; a .2mg file whose header is not honoured
  kHeader,       // the header of a .2mg file
  kContent,      // a .dsk file whose block 2 holds a volume directory better in this order
  kSizeDefault,  // a .dsk file that holds one as well in both orders: DOS order for 140 KB
};

// Why a file is not read, or not changed.
enum class Refusal {
  kNone,
  kNibbles,    // a 2MG file of disk nibbles: it has no sectors to read
  kWrongSize,  // DOS-order data that is not whole tracks; a .dsk file that is not whole blocks;
               // a new .do or .dsk image of another size than 280 blocks
  kNotProdos,  // DOS-order data whose block 2 holds no volume directory (a DOS 3.3 disk)
  // For changes only:
  kWriteProtected,  // a 2MG file whose header says it is write-protected, honoured or not
  kChunkInData,     // a 2MG file whose comment or creator data lies inside the disk data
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

// Reads `into.size()` bytes of the file from `offset`; false when they cannot be read.
using ReadAt = std::function<bool(uint64_t offset, std::span<uint8_t> into)>;

class Layout {
 public:
  // The layout of an existing file of `file_size` bytes of the given kind. `read_at` is asked
  // for the 2MG header and, to settle a sector order, for the first bytes of two or three blocks;
  // bytes that cannot be read count as zeros.
  static Layout of_file(Kind kind, uint64_t file_size, const ReadAt& read_at);
  // The layout of a new image of `blocks` blocks: ProDOS order for .po, .hdv and .2mg (a new
  // 2MG header, the data right after it), DOS order for .do and .dsk, which have 280 blocks.
  static Layout for_new_image(Kind kind, uint64_t blocks);

  Kind kind() const { return kind_; }
  Order order() const { return order_; }
  OrderSource order_source() const { return order_source_; }
  // The honoured 2MG header, or the header of a new 2MG image.
  const std::optional<two_img::Header>& header() const { return header_; }
  // What a new image of this layout holds in front of its data: the 2MG header, or nothing.
  std::vector<uint8_t> new_image_head() const;

  uint64_t file_size() const { return file_size_; }
  uint64_t data_offset() const { return data_offset_; }
  // Whole blocks of the file; 0 when reading is refused.
  uint64_t block_count() const { return block_count_; }
  // Where the last block ends: a file shorter than this no longer holds every block.
  uint64_t data_end() const { return data_offset_ + block_count_ * kBlockSize; }

  Refusal refusal() const { return refusal_; }
  Refusal refusal_for_changes() const;

  // Where the bytes of `block` (below block_count()) are in the file.
  BlockRuns runs(uint64_t block) const;
  // Calls visit(file offset, offset from the start of block `first`, length) for the bytes of
  // the `count` blocks from `first` (below block_count()): one call in ProDOS order, two a block
  // in DOS order.
  template <typename Visit>
  void visit_runs(uint64_t first, uint64_t count, Visit visit) const {
    if (order_ == Order::kProdos) {
      if (count > 0) visit(data_offset_ + first * kBlockSize, uint64_t{0}, count * kBlockSize);
      return;
    }
    for (uint64_t k = 0; k < count; ++k) {
      for (const Run& run : runs(first + k)) {
        visit(run.file_offset, k * kBlockSize + run.block_offset, uint64_t{run.length});
      }
    }
  }
  // Reads the `count` blocks from `first` (below block_count()) out of `file` into `into`
  // (count × 512 bytes): one read of the file, whatever the order.
  HostStatus read_blocks(const HostFile& file, uint64_t first, uint64_t count, uint8_t* into) const;
  // Copies every block from the bytes of the whole file into `blocks` (block_count() × 512
  // bytes), and back. Runs that either span does not hold whole are left out.
  void gather(std::span<const uint8_t> file, std::span<uint8_t> blocks) const;
  void scatter(std::span<const uint8_t> blocks, std::span<uint8_t> file) const;

 private:
  template <typename Copy>
  void for_each_run(uint64_t file_size, uint64_t blocks_size, Copy copy) const;

  Kind kind_ = Kind::kPo;
  Order order_ = Order::kProdos;
  OrderSource order_source_ = OrderSource::kExtension;
  std::optional<two_img::Header> header_;
  uint64_t file_size_ = 0;
  uint64_t data_offset_ = 0;
  uint64_t block_count_ = 0;
  Refusal refusal_ = Refusal::kNone;
  Refusal change_refusal_ = Refusal::kNone;
};

// Whether `block` (512 bytes) is the key block of a volume directory: storage type $F, no
// previous block, entries of 39 bytes, 13 entries per block.
bool is_volume_key_block(std::span<const uint8_t> block);

}  // namespace prodisk::container
