/*
 * Puts the media layer behind the container interface. Opening reads the source whole, has
 * media::open_medium decode it, and keeps both the decoded medium and the raw bytes it came from.
 * Reads, descriptions and refusals are answered from that copy in memory. Writing goes back to the
 * source, decodes it again if its bytes differ, and hands back old and new bytes for each range
 * instead of storing them itself. The word helpers turn the media layer's error codes into phrases
 * for failures and refusals.
 */
#include "container/media/medium_file.h"

#include <algorithm>

namespace prodisk::container {

namespace {

// Widens to 64 bits so that sums of two such lengths cannot wrap. The bytes 00 0C 80 00 give
// 819200.
uint64_t read_be32(const uint8_t* b) {
  return (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
}

// Media are floppy disks: a file larger than this is none.
constexpr uint64_t kLargestMedium = 16u << 20;

Failure read_whole(const Source& source, std::vector<uint8_t>& bytes) {
  uint64_t size = 0;
  HostStatus status = source.size(size);
  // Checked before the resize, so an oversized source is never allocated or read. Exactly 16 MiB
  // still passes.
  if (status.ok() && size > kLargestMedium) status = HostStatus(HostOp::kRead, EFBIG);
  if (status.ok()) {
    bytes.resize(static_cast<size_t>(size));
    status = source.read_at(0, bytes.data(), bytes.size());
  }
  return status.ok() ? Failure() : Failure::host(status, 0);
}

// The side is given only when the description's text contains 3.5", so a change to that wording
// changes this message too.
std::string place_words(const media::Medium& medium, const media::Place& place) {
  std::string words = "track " + std::to_string(place.track);
  // 3.5" disks have two sides; 5.25" disks one.
  if (medium.description().find("3.5\"") != std::string::npos) {
    words += ", side " + std::to_string(place.side);
  }
  return words + ", sector " + std::to_string(place.sector);
}

std::string unreadable_words(const media::Medium& medium, const media::Unreadable& u) {
  return place_words(medium, u.place) +
         (u.fault == media::SectorFault::kMissing ? " is missing" : " has a bad checksum");
}

// Each phrase starts with a verb because write_blocks puts "the medium " in front of it; a new
// case must read on from there.
std::string refusal_words(const media::Medium& medium, const media::ChangeRefusal& refusal) {
  switch (refusal.why) {
    case media::Refusal::kNone:
      return {};
    case media::Refusal::kWriteProtected:
      return "is write-protected (WOZ INFO chunk)";
    case media::Refusal::kFluxTrack: {
      std::string where = "track " + std::to_string(refusal.place.track);
      if (medium.description().find("3.5\"") != std::string::npos) {
        where += ", side " + std::to_string(refusal.place.side);
      }
      return "holds " + where + " as flux timings, which are only read";
    }
    case media::Refusal::kNonStandardTrack:
      return "holds a track whose sectors are not the standard ones (track " +
             std::to_string(refusal.place.track) + ": copy protection?)";
    case media::Refusal::kUnreadable:
      return "has a sector that cannot be read (" + place_words(medium, refusal.place) + ")";
  }
  return {};
}

std::string open_words(media::OpenError error, uint64_t size, Kind kind) {
  switch (error) {
    case media::OpenError::kNone:
      break;
    case media::OpenError::kNoSignature:
      return "does not start with a WOZ signature";
    case media::OpenError::kDamagedChunks:
      return "is a WOZ file without whole INFO, TMAP and TRKS chunks";
    case media::OpenError::kUnknownDisk:
      return "is a WOZ file of a disk other than 5.25\" and 3.5\"";
    case media::OpenError::kWrongSize:
      // The track lengths repeat those open_nib divides by and must stay equal to them. A NIB file
      // of 143360 bytes is refused because 143360 is not a multiple of 6656.
      return "is " + std::to_string(size) + " bytes long, not 35 or 40 tracks of " +
             (kind == Kind::kNib ? "6656" : "6384") + " bytes";
    case media::OpenError::kNotDiskCopy:
      return "has no DiskCopy 4.2 header that describes it";
  }
  return {};
}

}  // namespace

// open, create and write_blocks dereference the result unchecked, so they may be called only with
// one of these four kinds.
std::optional<media::Format> medium_format(Kind kind) {
  switch (kind) {
    case Kind::kWoz:
      return media::Format::kWoz;
    case Kind::kNib:
      return media::Format::kNib;
    case Kind::kNb2:
      return media::Format::kNb2;
    case Kind::kDiskCopy:
      return media::Format::kDiskCopy;
    default:
      return std::nullopt;
  }
}

std::optional<Kind> medium_of_contents(const Source& source) {
  uint64_t size = 0;
  std::vector<uint8_t> head(media::kSignatureBytes);
  // A source shorter than the head, or one that fails to read, counts as no medium rather than as
  // an error.
  if (!source.size(size).ok() || size < head.size() ||
      !source.read_at(0, head.data(), head.size()).ok()) {
    return std::nullopt;
  }
  // No signature becomes kNib, which has none of its own and so lands in the default branch.
  switch (media::format_of_signature(head, size).value_or(media::Format::kNib)) {
    case media::Format::kWoz:
      return Kind::kWoz;
    case media::Format::kDiskCopy: {
      // A file named otherwise is taken for a DiskCopy file only when its header describes its
      // length (a few hundred bytes may follow the tags).
      const uint64_t described = 84 + read_be32(head.data() + 0x40) + read_be32(head.data() + 0x44);
      // The first test keeps the unsigned subtraction from wrapping when the file is shorter than
      // its header says.
      if (size >= described && size - described <= kBlockSize) return Kind::kDiskCopy;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

Opened MediumFile::open(Kind kind, const Source& source) {
  Opened opened;
  std::vector<uint8_t> file;
  if (Failure failure = read_whole(source, file); !failure.ok()) {
    opened.failure = failure.host_status();
    return opened;
  }
  // Passes a copy, since the container keeps the same bytes to compare with the source at write
  // time.
  media::Opened medium = media::open_medium(file, *medium_format(kind));
  if (!medium.medium) {
    opened.refusal = {Refusal::Kind::kOther, 0, open_words(medium.error, file.size(), kind)};
    return opened;
  }
  opened.container = std::make_unique<MediumFile>(kind, std::move(*medium.medium), std::move(file));
  return opened;
}

NewImage MediumFile::create(Kind kind, uint64_t blocks) {
  NewImage made;
  const media::Format format = *medium_format(kind);
  // Other sizes: no container and no reason of its own, which CREATEVOLUME words as the size.
  if (!media::can_create(format, blocks)) return made;
  const std::vector<uint8_t> zeros(static_cast<size_t>(blocks) * kBlockSize, 0);
  std::optional<std::vector<uint8_t>> file =
      media::create_medium(format, zeros, {std::string("prodisk ") + PRODISK_VERSION, ""});
  // Decoding the new file gives the container the same state as one that was opened. The
  // can_create test above is what allows the dereference.
  media::Opened medium = media::open_medium(*file, format);
  made.file_size = file->size();
  // Must come before the next statement, which moves the bytes away.
  made.head = *file;
  made.container = std::make_unique<MediumFile>(kind, std::move(*medium.medium), std::move(*file));
  return made;
}

// An unreadable block does not stop the loop: the whole range is filled, with zeros for the lost
// sectors, and the first bad block is the one reported. `into` must have room for `count` blocks.
Failure MediumFile::read_blocks(const Source&, uint64_t first, uint64_t count,
                                uint8_t* into) const {
  Failure failure;
  for (uint64_t b = first; b < first + count; ++b) {
    const auto block = medium_.block(b);
    std::copy(block.begin(), block.end(), into + (b - first) * kBlockSize);
    if (const auto u = medium_.unreadable(b); u && failure.ok()) {
      failure = Failure::damaged(unreadable_words(medium_, *u), b);
    }
  }
  return failure;
}

// The medium and bytes held here stay as they were opened, so a later call finds the source
// changed by an earlier write-back and decodes it afresh.
Failure MediumFile::write_blocks(const Source& source, std::span<const BlockWrite> writes,
                                 FileChange& change) const {
  // The bits the file holds now: the ones read at the start unless another write-back came
  // since. A source of zeros is the new file whose whole medium this container made.
  std::vector<uint8_t> now;
  if (Failure failure = read_whole(source, now); !failure.ok()) return failure;
  std::optional<media::Medium> reread;
  // Also true for an empty source.
  const bool zeros = std::all_of(now.begin(), now.end(), [](uint8_t b) { return b == 0; });
  if (now != file_ && !zeros) {
    media::Opened opened = media::open_medium(now, *medium_format(kind_));
    if (!opened.medium) return Failure::damaged("the medium changed since it was read", 0);
    reread = std::move(opened.medium);
  }
  const media::Medium& medium = reread ? *reread : medium_;
  // Must be the bytes `medium` was decoded from, because the range offsets and the old contents
  // below refer to them.
  const std::vector<uint8_t>& bytes = reread ? now : file_;
  // In the order given, a block written twice included: the ranges keep the write-back's order.
  std::vector<media::BlockChange> changes;
  for (const BlockWrite& write : writes) {
    changes.push_back({write.block, std::span<const uint8_t>(write.bytes, kBlockSize)});
  }
  media::Written written = medium.write_blocks(changes);
  // A refusal covers the whole batch and returns before `change` is touched.
  if (written.refusal.why != media::Refusal::kNone) {
    return Failure::damaged("the medium " + refusal_words(medium, written.refusal), 0);
  }
  // Two entries for each range: the bytes it replaces, then the new ones.
  change.made.reserve(change.made.size() + 2 * written.ranges.size());
  for (media::ByteRange& range : written.ranges) {
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(range.offset);
    // The old bytes are as many as the new, since a range overwrites in place and never changes
    // the file's length.
    change.made.emplace_back(from, from + static_cast<std::ptrdiff_t>(range.bytes.size()));
    change.old.push_back({range.offset, change.made.back()});
    change.made.push_back(std::move(range.bytes));
    change.ranges.push_back({range.offset, change.made.back()});
  }
  return Failure();
}

// Judged on the medium as opened; write_blocks can still refuse after decoding a changed source.
Refusal MediumFile::refusal() const {
  const media::ChangeRefusal& refusal = medium_.change_refusal();
  if (refusal.why == media::Refusal::kNone) return {};
  return {Refusal::Kind::kOther, 0, refusal_words(medium_, refusal)};
}

Description MediumFile::describe() const {
  Description description;
  // Indexed by media::Format, so the names must keep the order of that enum.
  static constexpr const char* kNames[] = {"woz", "nib", "nb2", "dc42"};
  description.kind = kNames[static_cast<int>(medium_.format())];
  description.medium = medium_.description();
  for (const std::string& warning : medium_.warnings())
    description.facts.emplace_back("warning", warning);
  return description;
}

// Block numbers come out ascending, each once even if both of its sectors are lost.
std::vector<uint64_t> MediumFile::unreadable_blocks() const {
  std::vector<uint64_t> blocks;
  for (uint64_t b = 0; b < medium_.block_count(); ++b) {
    if (medium_.unreadable(b)) blocks.push_back(b);
  }
  return blocks;
}

}  // namespace prodisk::container
