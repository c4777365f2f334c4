/*
 * Routes an image file to the archive, medium or plain image code by its kind, and supplies the
 * bytes those layers read. Opening and creating test the kinds in the same sequence, archives
 * first and plain images last. Before falling back to a plain image, opening also looks at the
 * contents, so these can overrule the extension there but not for an archive or medium kind. What
 * a layer wants written comes back as a FileChange, which apply carries out on a copy in memory.
 */
#include "container/container.h"

#include <algorithm>
#include <cstring>

#include "container/archive_file.h"
#include "container/image_file.h"
#include "container/media/medium_file.h"
#include "host/host.h"

namespace prodisk::container {

HostStatus Source::size(uint64_t& size) const {
  if (file_ != nullptr) return file_->length(size);
  size = size_;
  return HostStatus();
}

HostStatus Source::read_at(uint64_t offset, uint8_t* into, size_t length) const {
  if (file_ != nullptr) return file_->read_at(offset, into, length);
  // Subtracting instead of adding offset and length keeps the test from overflowing. With a size
  // of 1024, offset 1000 leaves 24 bytes, so a length of 100 fails.
  if (offset > size_ || length > size_ - offset) {
    return HostStatus(HostOp::kRead, HostStatus::kEndedEarly);
  }
  // A source from zeros() has a size but no bytes behind it. A truly empty source also comes here,
  // but the check above lets through a length of 0 only.
  if (bytes_.empty()) {
    std::memset(into, 0, length);
  } else {
    std::memcpy(into, bytes_.data() + offset, length);
  }
  return HostStatus();
}

std::optional<Kind> kind_of_path(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The dot stays in the extension, as in the table. A path whose last dot is in a folder name,
  // such as "a.b/disk", gives ".b/disk" and matches nothing.
  const std::string_view extension = path.substr(dot);
  static constexpr std::pair<std::string_view, Kind> kExtensions[] = {
      {".PO", Kind::kPo},         {".HDV", Kind::kHdv},        {".2MG", Kind::k2mg},
      {".DO", Kind::kDo},         {".DSK", Kind::kDsk},        {".SDK", Kind::kSdk},
      {".SHK", Kind::kShk},       {".BXY", Kind::kBxy},        {".WOZ", Kind::kWoz},
      {".NIB", Kind::kNib},       {".NB2", Kind::kNb2},        {".DC", Kind::kDiskCopy},
      {".DC42", Kind::kDiskCopy}, {".IMAGE", Kind::kDiskCopy},
  };
  for (const auto& [name, kind] : kExtensions) {
    if (equals_ignoring_case(extension, name)) return kind;
  }
  return std::nullopt;
}

Opened open(Kind kind, const Source& source, const VolumeProbe& probe) {
  if (is_archive(kind)) return ArchiveFile::open(kind, source);
  if (medium_format(kind)) return MediumFile::open(kind, source);
  // A WOZ or DiskCopy file is read as what its first bytes say, whatever its name.
  if (const std::optional<Kind> medium = medium_of_contents(source)) {
    return MediumFile::open(*medium, source);
  }
  return ImageFile::open(kind, source, probe);
}

std::optional<Kind> kind_of_contents(const Source& source) {
  return medium_of_contents(source);
}

NewImage create(Kind kind, uint64_t blocks) {
  if (is_archive(kind)) return ArchiveFile::create(kind, blocks);
  if (medium_format(kind)) return MediumFile::create(kind, blocks);
  return ImageFile::create(kind, blocks);
}

void apply(const FileChange& change, std::vector<uint8_t>& file) {
  // A whole new file takes precedence; ranges in the same change are then ignored.
  if (change.whole_file) {
    file = *change.whole_file;
    return;
  }
  // Where ranges overlap, the later one wins, so the order must be kept. A range that starts past
  // the end leaves zeros in the gap.
  for (const FileRange& range : change.ranges) {
    if (range.offset + range.bytes.size() > file.size())
      file.resize(range.offset + range.bytes.size());
    std::copy(range.bytes.begin(), range.bytes.end(),
              file.begin() + static_cast<long>(range.offset));
  }
}

}  // namespace prodisk::container
