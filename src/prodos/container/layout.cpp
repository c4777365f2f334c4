/*
 * Works out where an image file keeps its 512-byte blocks, then moves block bytes by that map. A
 * Layout is built once, from an existing file's size, header and contents or for a new image, and
 * settles the data offset, the sector order, the block count and any refusal. Its block mapping
 * rests on one function that turns a block number into one or two file runs, and reads and
 * whole-image copies follow the same order and offset. The data offset and order must be settled
 * before blocks are counted, because the checks on the data use both.
 */
#include "prodos/container/layout.h"

#include <algorithm>

#include "host/host.h"
#include "prodos/bytes.h"
#include "prodos/container/dos_order.h"
#include "prodos/layout.h"
#include "prodos/records.h"

namespace prodisk::container {

namespace {

constexpr uint64_t kNewDiskIIBlocks = kDiskIIImageSize / kBlockSize;

// Does no bounds check: callers make sure the block exists, as runs() does against the block
// count.
BlockRuns runs_in(Order order, uint64_t data_offset, uint64_t block) {
  if (order == Order::kProdos) {
    return BlockRuns(Run{data_offset + block * kBlockSize, 0, kBlockSize});
  }
  return BlockRuns(Run{data_offset + dos_order_offset(block, 0), 0, kSectorSize},
                   Run{data_offset + dos_order_offset(block, 1), kSectorSize, kSectorSize});
}

// The halves of a DOS-order block are read separately, so an unreadable half becomes zeros while
// the other still counts. The fill also wipes whatever a failed read left behind.
std::array<uint8_t, kBlockSize> read_block(const ReadAt& read_at, Order order, uint64_t data_offset,
                                           uint64_t block) {
  std::array<uint8_t, kBlockSize> bytes{};
  for (const Run& run : runs_in(order, data_offset, block)) {
    std::span<uint8_t> part(bytes.data() + run.block_offset, run.length);
    if (!read_at(run.file_offset, part)) std::fill(part.begin(), part.end(), 0);
  }
  return bytes;
}

// How well block 2 holds a volume directory when the data is read in `order`: 0 not at all,
// 1 a key block, 2 a key block that ends the chain or whose next block links back to it.
int volume_directory_score(const ReadAt& read_at, Order order, uint64_t data_offset,
                           uint64_t block_count) {
  // Block 2 must exist before it is read: data of 2 blocks or fewer scores 0.
  if (block_count <= static_cast<uint64_t>(kVolumeKeyBlock)) return 0;
  std::array<uint8_t, kBlockSize> key = read_block(read_at, order, data_offset, kVolumeKeyBlock);
  if (!is_volume_key_block(key)) return 0;
  const uint64_t next = read_le16(key.data(), kDirNext);
  if (next == 0) return 2;
  // A link past the end cannot be followed, but the key block itself was recognised, so the score
  // is 1 and not 0.
  if (next >= block_count) return 1;
  std::array<uint8_t, kBlockSize> following = read_block(read_at, order, data_offset, next);
  return read_le16(following.data(), kDirPrevious) == static_cast<unsigned>(kVolumeKeyBlock) ? 2
                                                                                             : 1;
}

}  // namespace

std::optional<Kind> kind_of_path(std::string_view path) {
  // Only the last dot counts: "disk.po.bak" gives ".bak" and no kind. A dot in a folder name, as
  // in "a.b/c", gives ".b/c", which matches nothing either.
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = path.substr(dot);
  static constexpr std::pair<std::string_view, Kind> kExtensions[] = {
      {".PO", Kind::kPo}, {".HDV", Kind::kHdv}, {".2MG", Kind::k2mg},
      {".DO", Kind::kDo}, {".DSK", Kind::kDsk},
  };
  for (const auto& [name, kind] : kExtensions) {
    if (equals_ignoring_case(extension, name)) return kind;
  }
  return std::nullopt;
}

bool is_volume_key_block(std::span<const uint8_t> block) {
  // The size test comes first because the fields below are read without further checks.
  if (block.size() < kBlockSize) return false;
  const uint8_t* bytes = block.data();
  return read_le16(bytes, kDirPrevious) == 0 &&
         (bytes[volume_field::kStorageAndLength] >> 4) == storage::kVolumeHeader &&
         bytes[volume_field::kEntryLength] == kEntryLength &&
         bytes[volume_field::kEntriesPerBlock] == kEntriesPerBlock;
}

Layout Layout::of_file(Kind kind, uint64_t file_size, const ReadAt& read_at) {
  Layout layout;
  layout.kind_ = kind;
  layout.file_size_ = file_size;
  uint64_t data_length = file_size;
  // Returns a copy that keeps the kind, order and header found so far, but has 0 blocks, so runs()
  // gives nothing for it.
  auto refused = [&layout](Refusal why) {
    layout.refusal_ = why;
    layout.block_count_ = 0;
    return layout;
  };

  switch (kind) {
    case Kind::kPo:
    case Kind::kHdv:
      break;
    case Kind::k2mg: {
      std::array<uint8_t, two_img::kHeaderSize> head{};
      if (file_size >= head.size() && read_at(0, head)) {
        layout.header_ = two_img::decode(head, file_size);
        // Tested on the raw header bytes, before knowing whether decode accepted them, so a
        // rejected header can still forbid changes.
        if (two_img::marked_write_protected(head)) {
          layout.change_refusal_ = Refusal::kWriteProtected;
        }
      }
      if (!layout.header_) {
        // The minimum keeps the subtraction below from wrapping: a 40-byte file gets offset 40,
        // length 0 and thus no blocks.
        layout.data_offset_ = std::min(file_size, two_img::kHeaderSize);
        data_length = file_size - layout.data_offset_;
        break;
      }
      const two_img::Header& header = *layout.header_;
      layout.order_source_ = OrderSource::kHeader;
      layout.data_offset_ = header.data.offset;
      data_length = header.data.length;
      if (header.format == two_img::kFormatNibbles) return refused(Refusal::kNibbles);
      if (header.format == two_img::kFormatDos) layout.order_ = Order::kDos;
      break;
    }
    case Kind::kDo:
      layout.order_ = Order::kDos;
      break;
    case Kind::kDsk: {
      if (file_size == 0 || file_size % kBlockSize != 0) return refused(Refusal::kWrongSize);
      const uint64_t blocks = file_size / kBlockSize;
      const int prodos = volume_directory_score(read_at, Order::kProdos, 0, blocks);
      // DOS order scatters a block's halves within a track, so it is scored only when the file is
      // whole tracks.
      const int dos =
          file_size % kTrackSize == 0 ? volume_directory_score(read_at, Order::kDos, 0, blocks) : 0;
      // Scores of 2 for ProDOS and 1 for DOS settle on ProDOS by content. Equal scores say
      // nothing, so the size decides.
      if (prodos != dos) {
        layout.order_ = dos > prodos ? Order::kDos : Order::kProdos;
        layout.order_source_ = OrderSource::kContent;
      } else {
        layout.order_ = file_size == kDiskIIImageSize ? Order::kDos : Order::kProdos;
        layout.order_source_ = OrderSource::kSizeDefault;
      }
      if (prodos == 0 && dos == 0) return refused(Refusal::kNotProdos);
      break;
    }
  }

  // ProDOS-order data is not tested here, so a .po file without a volume directory still gets its
  // blocks. A .dsk file that settled on DOS order has already met both conditions.
  if (layout.order_ == Order::kDos) {
    if (data_length == 0 || data_length % kTrackSize != 0) return refused(Refusal::kWrongSize);
    if (volume_directory_score(read_at, Order::kDos, layout.data_offset_,
                               data_length / kBlockSize) == 0) {
      return refused(Refusal::kNotProdos);
    }
  }
  // The division drops a partial last block: 1,300 bytes give 2 blocks, and the last 276 bytes
  // belong to none.
  layout.block_count_ = data_length / kBlockSize;

  if (layout.header_) {
    const two_img::Header& header = *layout.header_;
    // Only whole blocks count as disk data, so a chunk in the leftover tail does not prevent
    // changes. Write protection, if already noted, stays the reason given.
    const uint64_t used = layout.block_count_ * kBlockSize;
    if (layout.change_refusal_ == Refusal::kNone &&
        (header.comment.overlaps(layout.data_offset_, used) ||
         header.creator_data.overlaps(layout.data_offset_, used))) {
      layout.change_refusal_ = Refusal::kChunkInData;
    }
  }
  return layout;
}

Layout Layout::for_new_image(Kind kind, uint64_t blocks) {
  Layout layout;
  layout.kind_ = kind;
  layout.block_count_ = blocks;
  layout.file_size_ = blocks * kBlockSize;
  switch (kind) {
    case Kind::kPo:
    case Kind::kHdv:
      break;
    case Kind::k2mg: {
      layout.file_size_ += two_img::kHeaderSize;
      layout.data_offset_ = two_img::kHeaderSize;
      layout.order_source_ = OrderSource::kHeader;
      // Decoding the freshly encoded header gives header() the same form as for a loaded file. The
      // file size must already include the header, since decode is given it.
      layout.header_ =
          two_img::decode(two_img::encode_new(static_cast<uint32_t>(blocks)), layout.file_size_);
      break;
    }
    case Kind::kDo:
    case Kind::kDsk:
      layout.order_ = Order::kDos;
      // Any other size leaves a refused layout with no blocks and a file size of 0.
      if (blocks != kNewDiskIIBlocks) {
        layout.refusal_ = Refusal::kWrongSize;
        layout.block_count_ = 0;
        layout.file_size_ = 0;
      }
      break;
  }
  return layout;
}

std::vector<uint8_t> Layout::new_image_head() const {
  if (kind_ != Kind::k2mg) return {};
  std::array<uint8_t, two_img::kHeaderSize> head =
      two_img::encode_new(static_cast<uint32_t>(block_count_));
  return std::vector<uint8_t>(head.begin(), head.end());
}

Refusal Layout::refusal_for_changes() const {
  // The reason against reading wins, since a file that cannot be read cannot be changed either.
  return refusal_ != Refusal::kNone ? refusal_ : change_refusal_;
}

BlockRuns Layout::runs(uint64_t block) const {
  if (block >= block_count_) return BlockRuns();
  return runs_in(order_, data_offset_, block);
}

HostStatus Layout::read_blocks(const HostFile& file, uint64_t first, uint64_t count,
                               uint8_t* into) const {
  // Must come before the track arithmetic: with both values 0, first + count - 1 would wrap.
  if (count == 0) return HostStatus();
  if (order_ == Order::kProdos) {
    return file.read_at(data_offset_ + first * kBlockSize, into,
                        static_cast<size_t>(count * kBlockSize));
  }
  // The whole tracks that hold the blocks, then each half block to its place.
  const uint64_t first_track = first / kBlocksPerTrack;
  // One past the last track needed. With 8 blocks a track, blocks 6 to 9 touch tracks 0 and 1, so
  // end_track is 2 and two whole tracks are read.
  const uint64_t end_track = (first + count - 1) / kBlocksPerTrack + 1;
  const uint64_t base = data_offset_ + first_track * kTrackSize;
  std::vector<uint8_t> tracks(static_cast<size_t>((end_track - first_track) * kTrackSize));
  // On failure nothing has been copied yet, so the caller's buffer is unchanged.
  if (HostStatus status = file.read_at(base, tracks.data(), tracks.size()); !status.ok()) {
    return status;
  }
  visit_runs(first, count, [&](uint64_t file_offset, uint64_t at, uint64_t length) {
    // File offsets from visit_runs count from the start of the file, so base is taken off to index
    // the buffer.
    std::copy_n(tracks.data() + (file_offset - base), length, into + at);
  });
  return HostStatus();
}

// Calls copy(file offset, block-order offset, length) for each run that both a file of
// `file_size` bytes and `blocks_size` bytes of blocks hold whole: one call for all the blocks in
// ProDOS order.
template <typename Copy>
void Layout::for_each_run(uint64_t file_size, uint64_t blocks_size, Copy copy) const {
  if (order_ == Order::kProdos) {
    // Without this test the subtraction below would wrap for a file that ends before its data.
    if (data_offset_ >= file_size) return;
    copy(data_offset_, 0,
         std::min({block_count_ * kBlockSize, file_size - data_offset_, blocks_size}));
    return;
  }
  for (uint64_t block = 0; block < block_count_; ++block) {
    for (const Run& run : runs(block)) {
      const uint64_t at = block * kBlockSize + run.block_offset;
      // Each half is judged alone: in a truncated file one half of a block may be copied and the
      // other skipped.
      if (run.file_offset + run.length <= file_size && at + run.length <= blocks_size) {
        copy(run.file_offset, at, run.length);
      }
    }
  }
}

// Bytes of blocks that are skipped keep what the caller had there.
void Layout::gather(std::span<const uint8_t> file, std::span<uint8_t> blocks) const {
  for_each_run(file.size(), blocks.size(), [&](uint64_t from, uint64_t to, uint64_t length) {
    std::copy_n(file.data() + from, length, blocks.data() + to);
  });
}

// The same walk with the roles swapped: the file offset is now the target. Bytes outside the runs,
// such as a 2MG header, are left untouched.
void Layout::scatter(std::span<const uint8_t> blocks, std::span<uint8_t> file) const {
  for_each_run(file.size(), blocks.size(), [&](uint64_t to, uint64_t from, uint64_t length) {
    std::copy_n(blocks.data() + from, length, file.data() + to);
  });
}

}  // namespace prodisk::container
