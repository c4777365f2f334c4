// What an operation on a volume can fail on: model code returns a Status (or an Outcome that
// holds either its result or a Status) and prints nothing; messages.h words it for the user.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace prodisk {

enum class Problem : uint8_t {
  kNone,
  kNoMemory,
  kNoSpace,               // count: the blocks asked for
  kNotEnoughRoom,         // count: the bytes a file needs, other_count: the bytes free
  kVolumeDirectoryFull,   // the volume directory cannot take one more entry
  kInvalidFolder,         // subject: the path of a folder whose directory is damaged
  kFileNameTaken,         // subject: the stored name of the file that has the name
  kFolderNameTaken,       // subject: the stored name of the folder that has the name
  kMovedToItsOwnPlace,    // subject: the target\'s name
  kMovedUnderItself,      // subject: the target\'s name
  kInvalidPath,           // subject: a ProDOS path as the user gave it
  kInvalidFolderPath,     // subject: a ProDOS folder path as the user gave it
  kInvalidName,           // subject: a name ProDOS does not accept
  kInvalidFolderName,     // subject: the same for a new folder
  kFolderNameUsedByFile,  // subject: a new folder's name, which a file of its parent has
  kFolderTooDeep,         // subject: a new folder's path; count: the deepest a folder may be
  kMovedTooDeep,          // subject: the target's name; count: the same
  // A file looked up by its path: another volume name, no such name in the volume directory,
  // none deeper (or no name at all), a folder of that name.
  kFileWrongVolume,
  kFileNotFound,
  kFileNotReached,
  kFileIsFolder,
  // The same for a folder; the last: a file of that name.
  kFolderWrongVolume,
  kFolderNotFound,
  kFolderNotReached,
  kFolderIsFile,
  // Loading a damaged or hostile volume, which goes on with what it has: more entries or blocks
  // than the volume can hold, folders nested deeper than `count` levels.
  kOverLoadBudget,
  kTooDeep,
  // The image file (subject: its path). Loading: an extension that names no container, a lock or
  // a read that failed (detail: the host's reason), memory.
  kUnknownFormat,
  kLockFailed,
  kDeviceMounted,  // a block device the host has mounted
  // An image that a prodisk mount holds (subject: the image path, detail: the mount point,
  // count: the process).
  kImageMounted,
  kLoadFailed,
  kNoMemoryForImage,
  // Containers that are not read, or not changed (left_unchanged): nibbles, a length that is not
  // whole blocks or, in DOS order, whole tracks (count: the bytes), no ProDOS volume in DOS order
  // (in a .do) or in either order (in a .dsk), a write-protected or inconsistent 2MG header.
  kNibbles,
  kNotWholeBlocks,
  kNotWholeTracks,
  kNoVolumeInDosOrder,
  kNoVolumeInEitherOrder,
  kWriteProtected,
  kChunkInData,
  // A container's own reason not to read or change the file (detail: its words).
  kContainerRefused,
  // What the file holds: part of a volume (count of other_count blocks), no volume.
  kPartialVolume,
  kNoVolume,
  // The write-back: refused before any write (a volume not read whole, a bitmap block that is
  // not the bitmap's alone (count), a block in two structures (count)); the file not opened for
  // writing; a block that could not be read (detail; also when extracting, where the image is not
  // written and so not left_unchanged); a write that failed (detail) and was undone, or whose
  // undoing failed too (second_detail); a close that failed after blocks were written.
  // Emptying a volume whose bitmap does not start at block 6 (count: where it starts).
  kBitmapNotAfterDirectory,
  kNotReadWhole,
  // A directory whose header says other than 13 entries a block (an Apple III SOS volume): read,
  // never changed (detail: the directory's path; count: its entries a block).
  kForeignDirectory,
  kInvalidBitmapBlock,
  kSharedBlock,
  kNotWritable,
  kReadFailed,
  kWriteFailed,
  kWriteNotUndone,
  kCloseFailed,
  // Adding host files: a file that cannot be read (subject: its host path), a host name that is
  // no ProDOS name (subject: the name in capitals), a "#" type suffix of six characters that are
  // not six hexadecimal digits (subject: the six characters), forks too large for ProDOS (count:
  // their bytes), a host folder whose files cannot be listed (subject: the folder as given).
  kHostFileUnreadable,
  kInvalidFileName,
  kInvalidTypeSuffix,
  // A sidecar line that gives a value but not a whole one (subject: the line, location: the
  // sidecar's path).
  kInvalidSidecarLine,
  kFileTooLarge,
  // New forks for a file whose storage type holds none (subject: its path, count: the type).
  kForksNotWritten,
  kNoHostFileList,
  // A target folder path: a volume name that is not the volume's (subject: the name in the path),
  // a folder name left empty by "//" (subject: the path as given).
  kFolderPathWrongVolume,
  kEmptyFolderName,
  // A new volume (subject: the image path): a size it cannot have (count: kilobytes), a file that
  // could not be made, or not written whole (detail).
  kInvalidVolumeSize,
  kVolumeFileNotCreated,
  kVolumeFileNotWritten,
  // Converting an image (subject: the new image's path): a container that cannot hold the
  // volume's blocks (count), the image being converted itself.
  kContainerTooSmall,
  kConvertedOntoItself,
  // A new partitioned medium that is not made (detail: why, in the partition layer's words).
  kMediumRefused,
  kMediumOnDevice,  // a new medium over a block device, which gets no new file
  // Extracting: no memory for a file's contents; a host folder that could not be made (subject:
  // its path), for a ProDOS folder or as the folder asked for; a file's data or resource fork
  // not written (subject: the file's name, location: the host path, detail); a sidecar not
  // written (subject: its path, detail). An image block that could not be read is kReadFailed.
  kNoMemoryForFile,
  kHostFolderNotCreated,
  kOutputFolderNotCreated,
  kFileNotExtracted,
  kResourceNotExtracted,
  kSidecarNotWritten,
};

// An ok status is one byte and a null pointer, cheap to make, pass and drop on the paths that
// succeed; what a failure tells is kept apart, made only when one happens.
class [[nodiscard]] Status {
 public:
  Status() = default;
  explicit Status(Problem problem, std::string subject = {}, long long count = 0)
      : problem_(problem) {
    if (problem == Problem::kNone) return;
    details_ = std::make_unique<Details>();
    details_->subject = std::move(subject);
    details_->count = count;
  }
  Status(const Status& other)
      : problem_(other.problem_),
        details_(other.details_ ? std::make_unique<Details>(*other.details_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) *this = Status(other);
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;
  ~Status() = default;

  // What some problems tell besides (see Problem); nothing for an ok status.
  Status& because(std::string detail) {
    if (details_) details_->detail = std::move(detail);
    return *this;
  }
  Status& and_then(std::string detail) {
    if (details_) details_->second_detail = std::move(detail);
    return *this;
  }
  Status& of(long long other_count) {
    if (details_) details_->other_count = other_count;
    return *this;
  }
  Status& at(std::string location) {
    if (details_) details_->location = std::move(location);
    return *this;
  }
  // The failure came before any change: the image is left as it was, and the message says so.
  Status& left_unchanged(bool unchanged = true) {
    if (details_) details_->left_unchanged = unchanged;
    return *this;
  }

  bool ok() const { return problem_ == Problem::kNone; }
  Problem problem() const { return problem_; }
  const std::string& subject() const { return details().subject; }
  long long count() const { return details().count; }
  long long other_count() const { return details().other_count; }
  const std::string& detail() const { return details().detail; }
  const std::string& second_detail() const { return details().second_detail; }
  const std::string& location() const { return details().location; }
  bool image_left_unchanged() const { return details().left_unchanged; }

 private:
  struct Details {
    std::string subject;
    long long count = 0;
    long long other_count = 0;
    std::string detail;
    std::string second_detail;
    std::string location;
    bool left_unchanged = false;
  };
  const Details& details() const {
    static const Details kNone;
    return details_ ? *details_ : kNone;
  }

  Problem problem_ = Problem::kNone;
  std::unique_ptr<Details> details_;
};

// What a change of the volume did: changed blocks (which the write-back then writes), or
// nothing, there being nothing to change.
enum class Change : uint8_t { kDone, kNothing };

// The result of an operation, or the Status it failed with.
template <typename T>
class Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}             // NOLINT: a result converts implicitly
  Outcome(Status failure) : failure_(std::move(failure)) {}  // NOLINT: so does a failure

  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const Status& failure() const { return failure_; }
  // The result, none after a failure.
  std::optional<T> take() && { return std::move(value_); }

 private:
  std::optional<T> value_;
  Status failure_;
};

}  // namespace prodisk
