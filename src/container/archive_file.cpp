/*
 * Keeps a compressed disk expanded in memory and serves its blocks from there, so the source is
 * read only in open. A write patches a copy of the disk and compresses it into a complete new
 * file, handed back in `change.whole_file`. Whether `archive_` is empty decides the path: an
 * opened archive is rewritten, a new one is created from nothing. Neither member changes on a
 * write, so the object goes on holding the disk as it was opened or created.
 */
#include "container/archive_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace prodisk::container {

namespace {

// An archive is read whole: a disk of 32 MB stored uncompressed and a few more records fit.
constexpr uint64_t kMaxArchiveBytes = uint64_t{128} << 20;
// In blocks of 512 bytes: 280 of them are 140 KB.
constexpr uint64_t kMinNewBlocks = 280;
constexpr uint64_t kMaxNewBlocks = archives::kMaxDiskBytes / kBlockSize;

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kShk:
      return "shk";
    case Kind::kBxy:
      return "bxy";
    default:
      return "sdk";
  }
}

// The text continues a sentence that begins with the file, so `why` should read on after the
// colon.
Refusal not_read(std::string why) {
  Refusal refusal;
  refusal.kind = Refusal::Kind::kOther;
  refusal.why = "is not read: " + std::move(why);
  return refusal;
}

// The name a new archive gives its disk: the volume's, as block 2 stores it.
std::string volume_name(const std::vector<uint8_t>& volume) {
  constexpr size_t kKeyBlock = 2 * kBlockSize;
  if (volume.size() < kKeyBlock + kBlockSize) return "DISK";
  // The low four bits of this byte are the name's length, the high four the storage type: $F5
  // means five characters, taken from byte 1,029 of the volume on. At most 15 can follow, so the
  // name stays inside block 2.
  const size_t length = volume[kKeyBlock + 4] & 0x0F;
  std::string name(volume.begin() + kKeyBlock + 5, volume.begin() + kKeyBlock + 5 + length);
  return name.empty() ? "DISK" : name;
}

}  // namespace

Opened ArchiveFile::open(Kind kind, const Source& source) {
  Opened opened;
  uint64_t size = 0;
  // A host error goes into `failure`, while a file that was read but cannot be used goes into
  // `refusal`; in both cases `container` stays empty.
  if (opened.failure = source.size(size); !opened.failure.ok()) return opened;
  // Checked before the buffer is sized, so an oversized file costs no memory. Exactly 128 MB still
  // passes.
  if (size > kMaxArchiveBytes) {
    opened.refusal =
        not_read("the archive is larger than " + std::to_string(kMaxArchiveBytes >> 20) + " MB");
    return opened;
  }
  auto archive = std::make_unique<ArchiveFile>();
  archive->kind_ = kind;
  archive->archive_.resize(static_cast<size_t>(size));
  if (opened.failure = source.read_at(0, archive->archive_.data(), archive->archive_.size());
      !opened.failure.ok()) {
    return opened;
  }
  archives::Result<archives::DiskArchive> read = archives::read_disk_archive(archive->archive_);
  if (!read) {
    opened.refusal = not_read(read.error());
    return opened;
  }
  // Only the disk and its description are moved out of the result; `archive_` keeps the original
  // bytes, which a later write needs to carry over the other records.
  archive->volume_ = std::move(read.value().volume);
  archive->description_ = std::move(read.value().description);
  opened.container = std::move(archive);
  return opened;
}

NewImage ArchiveFile::create(Kind kind, uint64_t blocks) {
  NewImage made;
  if (kind == Kind::kBxy) {
    made.refusal.kind = Refusal::Kind::kOther;
    made.refusal.why =
        "is not made: a new archive is a .sdk or .shk file, not one in a Binary II file";
    return made;
  }
  if (blocks < kMinNewBlocks || blocks > kMaxNewBlocks) {
    made.refusal.kind = Refusal::Kind::kOther;
    made.refusal.why = "holds 140 KB to 32 MB";
    return made;
  }
  auto archive = std::make_unique<ArchiveFile>();
  archive->kind_ = kind;
  // The disk starts as all zeros and `archive_` is left empty, which tells write_blocks to create
  // an archive and describe to give the kind alone.
  archive->volume_.assign(static_cast<size_t>(blocks) * kBlockSize, 0);
  made.container = std::move(archive);
  return made;
}

// The range must lie within block_count(): the copy takes it as given. Block 2 starts at byte
// 1,024 of the expanded disk.
Failure ArchiveFile::read_blocks(const Source&, uint64_t first, uint64_t count,
                                 uint8_t* into) const {
  std::memcpy(into, volume_.data() + first * kBlockSize, count * kBlockSize);
  return Failure();
}

Failure ArchiveFile::write_blocks(const Source&, std::span<const BlockWrite> writes,
                                  FileChange& change) const {
  try {
    // The writes go to a copy, so a bad block number or a failed compression leaves `volume_` and
    // `change` as they were.
    std::vector<uint8_t> volume = volume_;
    for (const BlockWrite& write : writes) {
      if (write.block >= block_count()) return Failure::damaged("no such block", write.block);
      std::memcpy(volume.data() + write.block * kBlockSize, write.bytes, kBlockSize);
    }
    archives::Result<std::vector<uint8_t>> made = [&] {
      if (!archive_.empty()) return archives::rewrite_disk_archive(archive_, volume);
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      const bool dated = localtime_r(&now, &local) != nullptr;
      // The name is read from the patched copy, so a volume header written by this same call
      // already names the disk. If the local time cannot be had, the archive is made without a
      // date.
      return archives::create_disk_archive(volume, volume_name(volume), dated ? &local : nullptr);
    }();
    if (!made) return Failure::damaged(made.error(), 0);
    change.whole_file = std::move(made.value());
  } catch (const std::bad_alloc&) {
    // Covers both the copy of the disk and the compression, and reaches the caller as a host write
    // error.
    return Failure::host(HostStatus(HostOp::kWrite, ENOMEM), 0);
  }
  return Failure();
}

Description ArchiveFile::describe() const {
  Description description;
  description.kind = kind_name(kind_);
  if (archive_.empty()) return description;
  const archives::Description& d = description_;
  std::string text = "NuFX (ShrinkIt)";
  if (d.binary_ii) text += " in Binary II";
  text += ", record " + std::to_string(d.disk_record) + " of " + std::to_string(d.records) +
          " (version " + std::to_string(d.record_version) + ")";
  if (!d.disk_name.empty()) text += " '" + d.disk_name + "'";
  text += ", " + archives::format_name(d.format);
  description.archive = text;
  // The same details as single facts; unlike the sentence above, they list the disk name even when
  // it is empty.
  description.facts = {{"archive", d.binary_ii ? "NuFX in Binary II" : "NuFX"},
                       {"master version", std::to_string(d.master_version)},
                       {"records", std::to_string(d.records)},
                       {"disk record", std::to_string(d.disk_record)},
                       {"record version", std::to_string(d.record_version)},
                       {"disk name", d.disk_name},
                       {"compression", archives::format_name(d.format)},
                       {"compressed size", std::to_string(d.compressed_size)}};
  return description;
}

}  // namespace prodisk::container
