// Where every message of a run goes: standard output in the binary, a string in tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace prodisk {

class Output {
 public:
  // Captures everything into text().
  Output() = default;
  // Writes everything to `file` (buffered by stdio).
  explicit Output(std::FILE* file) : file_(file) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(std::string_view text);
  const std::string& text() const { return captured_; }
  void clear() { captured_.clear(); }

 private:
  std::FILE* file_ = nullptr;
  std::string captured_;
};

}  // namespace prodisk
