// What a function of the archive layer gives back: a value, or the reason there is none.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace prodisk::archives {

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to its result
  static Result failure(std::string why) {
    Result result;
    result.error_ = std::move(why);
    return result;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // Why there is no value; empty when there is one.
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

}  // namespace prodisk::archives
