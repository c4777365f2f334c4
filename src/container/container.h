// The container of a volume: what turns the bytes of an image file into the volume's 512-byte
// blocks and back. Nothing above this layer knows file offsets, headers, sector orders, tracks,
// partitions or compression; it sees blocks numbered from 0.
//
// Every kind of image file is one implementation of Container: the plain files (image_file.h:
// .po, .hdv, .2mg, .do, .dsk) first; a medium that keeps sectors inside track bytes (media/), a
// volume that is a byte range of a larger medium (partitions/) and a disk compressed in an
// archive (archives/) each as a thin adapter of the same four questions:
//
//   read_blocks      the bytes of some blocks, or why and where they could not be read
//   write_blocks     what writing a list of changed blocks does to the file: byte ranges at file
//                    offsets, written in the order given; or, for a layer that cannot patch in
//                    place, a whole new file to be put in place of the old one
//   refusal          whether changes are refused, and why
//   describe         what the file is, for the listing's dump, --json and INFO
//
// A container reads its bytes from a Source (the open image file, or bytes in memory) passed to
// each call: it owns no file, so one container can sit on another (a partition over a medium).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "container/bytes.h"
#include "container/dos_order.h"  // the size of a 5.25" disk image
#include "host/host_file.h"
#include "host/host_status.h"

namespace prodisk::container {

// The bytes a container reads: the image file, bytes in memory (tests, fuzz targets), or a new
// file not written yet, whose bytes are all zeros.
class Source {
 public:
  explicit Source(const HostFile& file) : file_(&file) {}
  explicit Source(std::span<const uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
  static Source zeros(uint64_t size) {
    Source source{std::span<const uint8_t>()};
    source.size_ = size;
    return source;
  }

  // The file's length now.
  HostStatus size(uint64_t& size) const;
  // Exactly `length` bytes from `offset`; a file that ends first gives HostStatus::kEndedEarly.
  HostStatus read_at(uint64_t offset, uint8_t* into, size_t length) const;

 private:
  const HostFile* file_ = nullptr;
  std::span<const uint8_t> bytes_;
  uint64_t size_ = 0;
};

// Why blocks could not be read or written, and where: a host operation that failed, or bytes
// the layer cannot make blocks of (a damaged medium), in the layer's own words.
class Failure {
 public:
  Failure() = default;
  static Failure host(HostStatus status, uint64_t block) {
    Failure failure;
    failure.host_ = std::move(status);
    failure.block_ = block;
    failure.failed_ = true;
    return failure;
  }
  static Failure damaged(std::string why, uint64_t block) {
    Failure failure;
    failure.why_ = std::move(why);
    failure.block_ = block;
    failure.failed_ = true;
    return failure;
  }

  bool ok() const { return !failed_; }
  // The host's failure; ok for damage.
  const HostStatus& host_status() const { return host_; }
  // The reason in words: the host's, or what is damaged.
  std::string reason() const { return why_.empty() ? host_.reason() : why_; }
  // The first block concerned.
  uint64_t block() const { return block_; }

 private:
  HostStatus host_;
  std::string why_;
  uint64_t block_ = 0;
  bool failed_ = false;
};

// Why a file is not read, or not changed.
struct Refusal {
  enum class Kind {
    kNone,
    kNibbles,         // a 2MG file of disk nibbles: it has no sectors to read
    kNotWholeBlocks,  // a .dsk file that is not whole blocks (`length`: its bytes)
    kNotWholeTracks,  // DOS-order data that is not whole tracks (`length`: its bytes)
    // DOS-order data whose block 2 holds no volume directory (a DOS 3.3 disk); a .dsk file that
    // holds one in neither order.
    kNoVolumeInDosOrder,
    kNoVolumeInEitherOrder,
    // For changes only:
    kWriteProtected,  // the file says it is write-protected (a 2MG header's flag)
    kChunkInData,     // a 2MG file whose comment or creator data lies inside the disk data
    // A layer's own reason, in its own words (`why`).
    kOther,
  };
  Kind kind = Kind::kNone;
  uint64_t length = 0;
  std::string why;

  bool refused() const { return kind != Kind::kNone; }
  friend bool operator==(const Refusal& a, Refusal::Kind kind) { return a.kind == kind; }
};

// The order of the 512-byte blocks in the data: ProDOS order, or two 256-byte sectors each in
// DOS 3.3 order.
enum class Order { kProdos, kDos };

// What the file is, as a reader is told: for the listing's dump, --json and INFO.
struct Description {
  // The container's short name: "po", "hdv", "2mg", "do", "dsk", or a medium's, partition's or
  // archive's own.
  std::string kind;
  Order order = Order::kProdos;
  // Bytes of the file in front of the disk data (a 2MG header and what follows it).
  uint64_t header_size = 0;
  // For a 5.25" disk image: the sector order and why it was taken, as the dump prints it.
  std::optional<std::string> sector_order;
  // For a disk in an archive: the archive, the disk's record and its compression, as the dump
  // prints them.
  std::optional<std::string> archive;
  // For a disk medium (a WOZ, NIB or DiskCopy file): what it is, in words, e.g.
  // `WOZ 2, 5.25" disk, 35 tracks`.
  std::optional<std::string> medium;
  // Further facts of the file, in order (header fields, a partition's place, an archive's
  // entry), each a name and its value as text.
  std::vector<std::pair<std::string, std::string>> facts;
};

// One changed block to be written: its 512 new bytes, and the 512 bytes the file held for it
// before the change when they are known (nullptr otherwise).
struct BlockWrite {
  uint64_t block = 0;
  const uint8_t* bytes = nullptr;
  const uint8_t* old = nullptr;
};

// Bytes at a file offset.
struct FileRange {
  uint64_t offset = 0;
  std::span<const uint8_t> bytes;
};

// What a write-back does to the file.
struct FileChange {
  // Written in this order, all or nothing.
  std::vector<FileRange> ranges;
  // The bytes the file holds now at some of those places, where they are known (the others are
  // read before the first write, to be put back after a failure).
  std::vector<FileRange> old;
  // Bytes that the ranges point into which the layer made (re-encoded tracks, headers); the
  // others point into the blocks given.
  std::vector<std::vector<uint8_t>> made;
  // Instead of ranges: the whole new file, put in place of the old one (a layer that cannot
  // patch the file in place).
  std::optional<std::vector<uint8_t>> whole_file;
};

class Container {
 public:
  virtual ~Container() = default;

  // The whole blocks the container holds.
  virtual uint64_t block_count() const = 0;
  // The `count` blocks from `first` (below block_count()) into `into` (count × 512 bytes), as
  // `source` holds them now.
  virtual Failure read_blocks(const Source& source, uint64_t first, uint64_t count,
                              uint8_t* into) const = 0;
  // Adds to `change` what writing `writes` (in this order; a block may come more than once, the
  // last bytes win) does to the file that `source` reads.
  virtual Failure write_blocks(const Source& source, std::span<const BlockWrite> writes,
                               FileChange& change) const = 0;
  // Why the file is not changed; none when it may be.
  virtual Refusal refusal() const = 0;
  virtual Description describe() const = 0;
  // The blocks the container knows it cannot give (the damaged sectors of a medium), in
  // increasing order; read_blocks says why for each.
  virtual std::vector<uint64_t> unreadable_blocks() const { return {}; }
};

// The kinds of image file, by their extension: plain images, archives (archives/) and disk media
// (media/).
enum class Kind { kPo, kHdv, k2mg, kDo, kDsk, kSdk, kShk, kBxy, kWoz, kNib, kNb2, kDiskCopy };

// The container an image path names by its extension: the text from the last "." to the end, in
// any letter case. None for any other path.
std::optional<Kind> kind_of_path(std::string_view path);

// Whether the kind is a 5.25" disk image (.do, .dsk): 280 blocks when new, DOS order then.
constexpr bool is_disk_ii(Kind kind) {
  return kind == Kind::kDo || kind == Kind::kDsk;
}

// Whether the kind is a ShrinkIt archive (.sdk, .shk, and .bxy inside a Binary II file), whose
// disk is compressed: changes write a whole new file.
constexpr bool is_archive(Kind kind) {
  return kind == Kind::kSdk || kind == Kind::kShk || kind == Kind::kBxy;
}

// How well the data, read through `read_block` (512 bytes of a block of `block_count`, zeros
// where the file has none), holds a volume: 0 not at all, more for better. The volume layer
// judges; a container asks it to settle an order it cannot tell from the file alone.
using BlockReader = std::function<std::vector<uint8_t>(uint64_t block)>;
using VolumeProbe = std::function<int(const BlockReader& read_block, uint64_t block_count)>;

// What opening a file gives: its container, or why its blocks are not read (the refusal, or a
// read of the file that failed).
struct Opened {
  std::unique_ptr<Container> container;
  Refusal refusal;
  HostStatus failure;
};
// A WOZ or DiskCopy 4.2 file is opened as such whatever `kind` its name says.
Opened open(Kind kind, const Source& source, const VolumeProbe& probe);
// The kind of a file whose name says none, from its first bytes: a WOZ or DiskCopy 4.2 file.
std::optional<Kind> kind_of_contents(const Source& source);

// A new image of `blocks` blocks: its container (none with a refusal), the file's length and
// its first bytes (the 2MG header; nothing for the other kinds). The rest of a new file is
// zeros until blocks are written into it.
struct NewImage {
  std::unique_ptr<Container> container;
  Refusal refusal;
  uint64_t file_size = 0;
  std::vector<uint8_t> head;
};
NewImage create(Kind kind, uint64_t blocks);

// The bytes of `file` (a copy of the file that `source` read) after `change`: each range
// written, the file growing to hold it, or the whole new file.
void apply(const FileChange& change, std::vector<uint8_t>& file);

}  // namespace prodisk::container
