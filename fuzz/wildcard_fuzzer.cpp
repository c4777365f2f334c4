// match_wildcard against a slow, plain reading of the matching rules: "*" stands for any run of
// characters (separators included), "?" for one character but only after the last "*", every
// other character for itself with ASCII letters in either case. Every way of placing the
// pieces is tried, with a memo of every (path, pattern) position so that the reference stays quick
// on long inputs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/wildcard.h"

namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

class Reference {
 public:
  Reference(const std::string& path, const std::string& pattern)
      : path_(path),
        pattern_(pattern),
        last_star_(pattern.rfind('*')),
        memo_((path.size() + 1) * (pattern.size() + 1), kUnknown) {}

  bool match() { return match_from(0, 0); }

 private:
  // Does path_[p..] match pattern_[t..]?
  bool match_from(size_t p, size_t t) {
    signed char& known = memo_[p * (pattern_.size() + 1) + t];
    if (known != kUnknown) return known != 0;
    bool result;
    if (t == pattern_.size()) {
      result = p == path_.size();
    } else if (pattern_[t] == '*') {
      // Any run of characters: none, or one and then any run.
      result = match_from(p, t + 1) || (p < path_.size() && match_from(p + 1, t));
    } else {
      bool any = pattern_[t] == '?' && last_star_ != std::string::npos && t > last_star_;
      result = p < path_.size() && (any || upper(pattern_[t]) == upper(path_[p])) &&
               match_from(p + 1, t + 1);
    }
    known = result ? 1 : 0;
    return result;
  }

  const std::string& path_;
  const std::string& pattern_;
  static constexpr signed char kUnknown = -1;
  size_t last_star_;
  std::vector<signed char> memo_;  // by (p, t): kUnknown, 0 or 1
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string pattern = provider.ConsumeRandomLengthString(64);
  std::string path = provider.ConsumeRemainingBytesAsString();
  if (path.size() > 256) path.resize(256);
  int expected = Reference(path, pattern).match() ? 1 : 0;
  int actual = prodisk::match_wildcard(path, pattern);
  if (actual != expected) {
    std::fprintf(stderr, "match_wildcard(\"%s\", \"%s\") = %d, expected %d\n", path.c_str(),
                 pattern.c_str(), actual, expected);
    std::abort();
  }
  return 0;
}
