// Disk media as archivists keep them: WOZ files (the bits of every track, or their flux timings),
// NIB and NB2 files (the disk bytes of every 5.25" track) and DiskCopy 4.2 files (the blocks of a
// 3.5" disk with a checksum). A medium is read whole from its file's bytes and turned into the
// 512-byte blocks of the volume on it; a change to blocks becomes the byte ranges of the file to
// write, which re-encode only the data fields of the sectors that change, inside the bits that
// are there, and make the file's checksums anew.
//
// Blocks of a 5.25" disk are two 256-byte sectors each (block b is on track b / 8, in the sectors
// of the ProDOS skew); blocks of a 3.5" disk are one 524-byte sector each, whose 12 tag bytes are
// kept as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace prodisk::media {

inline constexpr size_t kBlockSize = 512;

enum class Format { kWoz, kNib, kNb2, kDiskCopy };

// The medium a file's first bytes say it is: WOZ by its signature, DiskCopy 4.2 by a header that
// describes the file. NIB and NB2 files have no signature.
std::optional<Format> format_of_signature(std::span<const uint8_t> file);
// The same from the first kSignatureBytes bytes of a file of `file_size` bytes.
inline constexpr size_t kSignatureBytes = 84;
std::optional<Format> format_of_signature(std::span<const uint8_t> head, uint64_t file_size);
// The medium an extension names (".woz", ".nib", ".nb2", ".dc", ".dc42", ".image"; any case).
std::optional<Format> format_of_extension(std::string_view extension);

// Why a file is not read as the medium it was taken for.
enum class OpenError {
  kNone,
  kNoSignature,    // a WOZ file without its signature
  kDamagedChunks,  // a WOZ chunk that runs past the end, or no INFO, TMAP or TRKS chunk
  kUnknownDisk,    // a WOZ disk type other than 5.25" and 3.5"
  kWrongSize,      // a NIB or NB2 file that is not 35 or 40 tracks long
  kNotDiskCopy,    // no DiskCopy 4.2 header that describes the file
};

// Where a sector is on the disk. Sides are 0 on 5.25" disks.
struct Place {
  int track = 0;
  int side = 0;
  int sector = 0;  // the physical sector, as its address field names it
  bool operator==(const Place&) const = default;
};

enum class SectorFault {
  kMissing,      // no address field names it
  kBadChecksum,  // its data field is damaged, or absent after its address field
};

struct Unreadable {
  Place place;
  SectorFault fault = SectorFault::kMissing;
};

// Why a medium may not be changed.
enum class Refusal {
  kNone,
  kWriteProtected,    // a WOZ file whose INFO chunk says so
  kFluxTrack,         // a WOZ track held as flux timings (at `place`: track and side)
  kNonStandardTrack,  // a track whose sectors are not the standard ones (copy protection)
  kUnreadable,        // a sector that cannot be read (at `place`)
};
struct ChangeRefusal {
  Refusal why = Refusal::kNone;
  Place place;
};

// Bytes of the file to write at `offset`.
struct ByteRange {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  std::optional<uint64_t> block;  // the block whose change it writes; none for a checksum
  bool operator==(const ByteRange&) const = default;
};

// What a change writes, or why it is refused (then nothing is written).
struct Written {
  std::vector<ByteRange> ranges;
  ChangeRefusal refusal;
};

struct BlockChange {
  uint64_t block = 0;
  std::span<const uint8_t> bytes;  // 512 bytes
};

struct MediumState;

class Medium {
 public:
  explicit Medium(std::unique_ptr<MediumState> state);
  Medium(Medium&&) noexcept;
  Medium& operator=(Medium&&) noexcept;
  ~Medium();

  Format format() const;
  // e.g. `WOZ 2, 5.25" disk, 35 tracks` or `DiskCopy 4.2, 800 KB GCR disk`.
  const std::string& description() const;
  // What is wrong with the file itself though its volume reads (a stale checksum).
  const std::vector<std::string>& warnings() const;

  uint64_t block_count() const;
  // The block's 512 bytes: zeros in the sectors that cannot be read.
  std::span<const uint8_t> block(uint64_t block) const;
  // The first sector of the block that cannot be read, if any.
  std::optional<Unreadable> unreadable(uint64_t block) const;
  const ChangeRefusal& change_refusal() const;

  // The byte ranges that put `changes` (blocks below block_count(), 512 bytes each) into the
  // file: for each change in its order, the bytes of the data fields of its sectors with their
  // checksums (a block changed twice is written twice, so that writing the ranges in order
  // passes through every step the changes pass through), then the file's own checksum. Every
  // changed track is read back from the new bits first: one that would not read as written
  // refuses the change as not standard.
  Written write_blocks(std::span<const BlockChange> changes) const;

 private:
  std::unique_ptr<MediumState> state_;
};

struct Opened {
  std::optional<Medium> medium;
  OpenError error = OpenError::kNone;
};
Opened open_medium(std::vector<uint8_t> file, Format format);

// A new medium that holds `blocks` (a whole number of 512-byte blocks): WOZ 2 for 280 blocks
// (a 5.25" disk) or 1,600 (a 3.5" disk, two sides), NIB for 280, DiskCopy 4.2 for 1,600. None
// for other sizes (and for NB2, which is only read). `creator` goes into the WOZ INFO and META
// chunks; `name` is the DiskCopy disk name.
struct NewMedium {
  std::string creator;
  std::string name;
};
std::optional<std::vector<uint8_t>> create_medium(Format format, std::span<const uint8_t> blocks,
                                                  const NewMedium& about);
// Whether create_medium makes a medium of `blocks` blocks in this format.
bool can_create(Format format, uint64_t blocks);

}  // namespace prodisk::media
