/*
 * Reads and writes volumes stored as plain sectors, with or without a 2MG header in front. Opening
 * settles three things that the other methods rely on: where the data starts, how many whole
 * blocks it has and in which order they lie. From these, each block is turned into one or two
 * runs, pairs of a file offset and a place in the block, and both scoring a candidate order and
 * moving data go through that mapping. Writing touches no file: it adds ranges to a change that
 * the caller applies.
 */
#include "container/image_file.h"

#include <algorithm>
#include <cstring>

namespace prodisk::container {

namespace {

// 143,360 / 512 = 280 blocks.
constexpr uint64_t kNewDiskIIBlocks = kDiskIIImageSize / kBlockSize;

// In DOS order the halves of a block can lie in the file in reverse. Block 2 uses sectors B and A,
// so its first half is at 2816 and its second at 2560, both counted from data_offset.
BlockRuns runs_in(Order order, uint64_t data_offset, uint64_t block) {
  if (order == Order::kProdos) {
    return BlockRuns(Run{data_offset + block * kBlockSize, 0, kBlockSize});
  }
  return BlockRuns(Run{data_offset + dos_order_offset(block, 0), 0, kSectorSize},
                   Run{data_offset + dos_order_offset(block, 1), kSectorSize, kSectorSize});
}

// How well the data read in `order` from `data_offset` holds a volume, as `probe` judges it.
int score(const Source& source, const VolumeProbe& probe, Order order, uint64_t data_offset,
          uint64_t block_count) {
  // The reader refers to this call's arguments, so a probe may use it only until it returns.
  BlockReader read_block = [&](uint64_t block) {
    std::vector<uint8_t> bytes(kBlockSize, 0);
    if (block >= block_count) return bytes;
    for (const Run& run : runs_in(order, data_offset, block)) {
      if (!source.read_at(run.file_offset, bytes.data() + run.block_offset, run.length).ok()) {
        // A failed read may have left some bytes behind, so this half is cleared again; the other
        // half keeps what was read.
        std::fill_n(bytes.begin() + run.block_offset, run.length, 0);
      }
    }
    return bytes;
  };
  return probe(read_block, block_count);
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kPo:
      return "po";
    case Kind::kHdv:
      return "hdv";
    case Kind::k2mg:
      return "2mg";
    case Kind::kDo:
      return "do";
    case Kind::kDsk:
      return "dsk";
    case Kind::kSdk:
    case Kind::kShk:
    case Kind::kBxy:
      break;  // archives are not image files
    default:
      break;  // media are not plain image files
  }
  return "unknown";
}

}  // namespace

// Picks offset, length and order by kind, then checks DOS order for all kinds together, then
// counts blocks. The container is set only at the very end, so each earlier return leaves it null
// beside a refusal or a failure.
Opened ImageFile::open(Kind kind, const Source& source, const VolumeProbe& probe) {
  Opened opened;
  uint64_t file_size = 0;
  if (opened.failure = source.size(file_size); !opened.failure.ok()) return opened;
  auto image = std::make_unique<ImageFile>();
  image->kind_ = kind;
  uint64_t data_length = file_size;
  // Moves `opened` out, so its result must be returned at once.
  auto refused = [&opened](Refusal::Kind why, uint64_t length = 0) {
    opened.refusal = Refusal{why, length, {}};
    return std::move(opened);
  };

  switch (kind) {
    case Kind::kPo:
    case Kind::kHdv:
    case Kind::kSdk:  // archives open through ArchiveFile, never here
    case Kind::kShk:
    case Kind::kBxy:
    default:  // media open through MediumFile, never here
      break;
    case Kind::k2mg: {
      std::array<uint8_t, two_img::kHeaderSize> head{};
      if (file_size >= head.size() && source.read_at(0, head.data(), head.size()).ok()) {
        image->header_ = two_img::decode(head, file_size);
        // The flag is looked at even when decoding gave no header, so a file with an unusable
        // header can still refuse changes.
        if (two_img::marked_write_protected(head)) {
          image->change_refusal_.kind = Refusal::Kind::kWriteProtected;
        }
      }
      if (!image->header_) {
        // The minimum keeps the subtraction below from wrapping: a file of 40 bytes gets offset 40
        // and length 0, hence no blocks.
        image->data_offset_ = std::min(file_size, two_img::kHeaderSize);
        data_length = file_size - image->data_offset_;
        break;
      }
      const two_img::Header& header = *image->header_;
      image->order_source_ = OrderSource::kHeader;
      image->data_offset_ = header.data.offset;
      data_length = header.data.length;
      if (header.format == two_img::kFormatNibbles) return refused(Refusal::Kind::kNibbles);
      if (header.format == two_img::kFormatDos) image->order_ = Order::kDos;
      break;
    }
    case Kind::kDo:
      image->order_ = Order::kDos;
      break;
    case Kind::kDsk: {
      if (file_size == 0 || file_size % kBlockSize != 0) {
        return refused(Refusal::Kind::kNotWholeBlocks, file_size);
      }
      const uint64_t blocks = file_size / kBlockSize;
      const int prodos = score(source, probe, Order::kProdos, 0, blocks);
      // DOS order spreads a block over its track, so a partial last track would place sectors past
      // the end of the file. Such a file scores 0 here without a probe.
      const int dos =
          file_size % kTrackSize == 0 ? score(source, probe, Order::kDos, 0, blocks) : 0;
      // The higher score wins. On a tie the size decides: 143,360 bytes is taken as DOS order,
      // anything else as ProDOS order.
      if (prodos != dos) {
        image->order_ = dos > prodos ? Order::kDos : Order::kProdos;
        image->order_source_ = OrderSource::kContent;
      } else {
        image->order_ = file_size == kDiskIIImageSize ? Order::kDos : Order::kProdos;
        image->order_source_ = OrderSource::kSizeDefault;
      }
      // Two zeros also count as a tie above; the order chosen there is then discarded with the
      // image.
      if (prodos == 0 && dos == 0) return refused(Refusal::Kind::kNoVolumeInEitherOrder);
      break;
    }
  }

  if (image->order_ == Order::kDos) {
    if (data_length == 0 || data_length % kTrackSize != 0) {
      return refused(Refusal::Kind::kNotWholeTracks, data_length);
    }
    // For a .do file or a 2MG file in DOS order this is the first look at the contents; a .dsk
    // file was already scored above.
    if (score(source, probe, Order::kDos, image->data_offset_, data_length / kBlockSize) == 0) {
      return refused(kind == Kind::kDsk ? Refusal::Kind::kNoVolumeInEitherOrder
                                        : Refusal::Kind::kNoVolumeInDosOrder);
    }
  }
  // A partial block at the end is left out: 1300 bytes of ProDOS-order data give 2 blocks, and the
  // last 276 bytes are not reachable.
  image->block_count_ = data_length / kBlockSize;

  // Write protection found earlier is kept as the reason. Only the bytes of whole blocks are
  // compared, since writes go nowhere else.
  if (image->header_ && !image->change_refusal_.refused()) {
    const two_img::Header& header = *image->header_;
    const uint64_t used = image->block_count_ * kBlockSize;
    if (header.comment.overlaps(image->data_offset_, used) ||
        header.creator_data.overlaps(image->data_offset_, used)) {
      image->change_refusal_.kind = Refusal::Kind::kChunkInData;
    }
  }
  opened.container = std::move(image);
  return opened;
}

NewImage ImageFile::create(Kind kind, uint64_t blocks) {
  NewImage made;
  auto image = std::make_unique<ImageFile>();
  image->kind_ = kind;
  image->block_count_ = blocks;
  made.file_size = blocks * kBlockSize;
  switch (kind) {
    case Kind::kPo:
    case Kind::kHdv:
    case Kind::kSdk:  // archives open through ArchiveFile, never here
    case Kind::kShk:
    case Kind::kBxy:
    default:  // media open through MediumFile, never here
      break;
    case Kind::k2mg: {
      // The header takes a 32-bit count, so `blocks` must fit in it.
      const std::array<uint8_t, two_img::kHeaderSize> head =
          two_img::encode_new(static_cast<uint32_t>(blocks));
      made.file_size += two_img::kHeaderSize;
      made.head.assign(head.begin(), head.end());
      image->data_offset_ = two_img::kHeaderSize;
      image->order_source_ = OrderSource::kHeader;
      // Decoding the new header lets describe() list its fields as for an opened file. The file
      // size must include the header by now, since decode is given it.
      image->header_ = two_img::decode(head, made.file_size);
      break;
    }
    case Kind::kDo:
    case Kind::kDsk:
      image->order_ = Order::kDos;
      // The refusal carries the size asked for, in bytes, and the file size set above goes back to
      // 0 because no file is to be made.
      if (blocks != kNewDiskIIBlocks) {
        made.refusal = Refusal{Refusal::Kind::kNotWholeTracks, blocks * kBlockSize, {}};
        made.file_size = 0;
        return made;
      }
      break;
  }
  made.container = std::move(image);
  return made;
}

// A block past the end gives no runs, so loops over them do nothing.
BlockRuns ImageFile::runs(uint64_t block) const {
  if (block >= block_count_) return BlockRuns();
  return runs_in(order_, data_offset_, block);
}

Failure ImageFile::read_blocks(const Source& source, uint64_t first, uint64_t count,
                               uint8_t* into) const {
  // Without this return, first + count - 1 below would wrap around for first = 0.
  if (count == 0) return Failure();
  if (order_ == Order::kProdos) {
    HostStatus status = source.read_at(data_offset_ + first * kBlockSize, into,
                                       static_cast<size_t>(count * kBlockSize));
    // One read covers the whole request, so a failure names the first block asked for, even if a
    // later one is missing.
    return status.ok() ? Failure() : Failure::host(status, first);
  }
  // The whole tracks that hold the blocks in one read, then each half block to its place.
  const uint64_t first_track = first / kBlocksPerTrack;
  // One past the last track needed. Blocks 6 to 9 span tracks 0 and 1: 9 / 8 + 1 = 2, so 8192
  // bytes are read.
  const uint64_t end_track = (first + count - 1) / kBlocksPerTrack + 1;
  const uint64_t base = data_offset_ + first_track * kTrackSize;
  std::vector<uint8_t> tracks(static_cast<size_t>((end_track - first_track) * kTrackSize));
  if (HostStatus status = source.read_at(base, tracks.data(), tracks.size()); !status.ok()) {
    return Failure::host(status, first);
  }
  for (uint64_t k = 0; k < count; ++k) {
    for (const Run& run : runs(first + k)) {
      // Both offsets include data_offset_, so their difference is a position in the buffer.
      std::memcpy(into + k * kBlockSize + run.block_offset,
                  tracks.data() + (run.file_offset - base), run.length);
    }
  }
  return Failure();
}

// The ranges point into the callers' block bytes, old and new, without copying them; those buffers
// must outlive the change.
Failure ImageFile::write_blocks(const Source& source, std::span<const BlockWrite> writes,
                                FileChange& change) const {
  // The file must still hold every block: another program may have cut it short since it was
  // read.
  uint64_t size = 0;
  if (HostStatus status = source.size(size); !status.ok()) return Failure::host(status, 0);
  if (size < data_end()) {
    // The block named is one past the last, as the shortfall is not traced to a particular block.
    return Failure::host(HostStatus(HostOp::kWrite, HostStatus::kEndedEarly), block_count_);
  }
  for (const BlockWrite& write : writes) {
    if (write.block >= block_count_) continue;
    for (const Run& run : runs(write.block)) {
      const uint8_t* bytes = write.bytes + run.block_offset;
      // Bytes that follow the last range's in the file and in memory join it.
      FileRange* last = change.ranges.empty() ? nullptr : &change.ranges.back();
      // A range is a single span, so both conditions are needed. In ProDOS order, blocks 5 and 6
      // from one buffer become a range of 1024 bytes. In DOS order, block 7 ends at 4096 in the
      // data, where block 8 begins, so those halves can join too.
      if (last != nullptr && last->offset + last->bytes.size() == run.file_offset &&
          last->bytes.data() + last->bytes.size() == bytes) {
        last->bytes = std::span<const uint8_t>(last->bytes.data(), last->bytes.size() + run.length);
      } else {
        change.ranges.push_back({run.file_offset, std::span<const uint8_t>(bytes, run.length)});
      }
      // Old bytes are recorded run by run and not joined, so `old` need not match `ranges` entry
      // for entry.
      if (write.old != nullptr) {
        change.old.push_back(
            {run.file_offset, std::span<const uint8_t>(write.old + run.block_offset, run.length)});
      }
    }
  }
  return Failure();
}

Description ImageFile::describe() const {
  Description description;
  description.kind = kind_name(kind_);
  description.order = order_;
  // A 2MG file whose header is not honoured has its blocks after the first 64 bytes, however
  // short the file.
  description.header_size = kind_ == Kind::k2mg && !header_ ? two_img::kHeaderSize : data_offset_;
  // Other kinds leave sector_order unset.
  if (is_disk_ii(kind_)) {
    std::string text = order_ == Order::kDos ? "DOS 3.3" : "ProDOS";
    const char* why = "a .do image";
    if (order_source_ == OrderSource::kContent) {
      why = "block 2 holds the volume directory in this order only";
    } else if (order_source_ == OrderSource::kSizeDefault) {
      why =
          order_ == Order::kDos
              ? "both orders hold a volume directory, DOS 3.3 is taken for 140 KB"
              : "both orders hold a volume directory, ProDOS is taken for a size other than 140 KB";
    }
    description.sector_order = text + " (" + why + ")";
  }
  if (header_) {
    const two_img::Header& header = *header_;
    auto fact = [&description](const char* name, std::string value) {
      description.facts.emplace_back(name, std::move(value));
    };
    fact("2MG creator", std::string(header.creator.begin(), header.creator.end()));
    fact("2MG version", std::to_string(header.version));
    fact("2MG format", std::to_string(header.format));
    fact("2MG flags", std::to_string(header.flags));
    fact("2MG blocks", std::to_string(header.blocks));
    // Offset and length as text, such as "64+819200".
    fact("2MG data", std::to_string(header.data.offset) + "+" + std::to_string(header.data.length));
  }
  return description;
}

}  // namespace prodisk::container
