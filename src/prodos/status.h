// What an operation on a volume can fail on: model code returns a Status (or an Outcome that
// holds either its result or a Status) and prints nothing; messages.h words it for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace prodisk {

enum class Problem : uint8_t {
  kNone,
  kNoMemory,
  kNoSpace,              // count: the blocks asked for
  kVolumeDirectoryFull,  // the volume directory cannot take one more entry
  kInvalidFolder,        // subject: the path of a folder whose directory is damaged
  kFileNameTaken,        // subject: the stored name of the file that has the name
  kFolderNameTaken,      // subject: the stored name of the folder that has the name
  kInvalidPath,          // subject: a ProDOS path as the user gave it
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
};

class Status {
 public:
  Status() = default;
  explicit Status(Problem problem, std::string subject = {}, int count = 0)
      : problem_(problem), subject_(std::move(subject)), count_(count) {}

  bool ok() const { return problem_ == Problem::kNone; }
  Problem problem() const { return problem_; }
  const std::string& subject() const { return subject_; }
  int count() const { return count_; }

 private:
  Problem problem_ = Problem::kNone;
  std::string subject_;
  int count_ = 0;
};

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
