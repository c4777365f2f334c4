/*
 * Turns a text of comma-separated rules, each operation:count:error, into failures at chosen host
 * calls, and appends records of operations to a log. parse() builds the rule list, next() counts
 * calls per operation and picks the matching error, and fail() wraps it as a HostStatus. Kill,
 * terminate and stop share one int with the errno values, so callers of next() must tell them
 * apart.
 */
#include "host/host_faults.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace prodisk {

namespace {

struct NamedError {
  std::string_view name;
  int error;
};

constexpr NamedError kErrors[] = {
    {"ENOSPC", ENOSPC},
    {"EIO", EIO},
    {"EFBIG", EFBIG},
    {"EACCES", EACCES},
    {"EPERM", EPERM},
    {"EROFS", EROFS},
    {"EXDEV", EXDEV},
    {"ENOLCK", ENOLCK},
    {"ENOENT", ENOENT},
    {"EBUSY", EBUSY},
    {"EINTR", EINTR},
    {"KILL", HostFaults::kKill},
    {"TERM", HostFaults::kTerminate},
    {"STOP", HostFaults::kStop},
#ifdef EDQUOT
    {"EDQUOT", EDQUOT},
#endif
#ifdef ENOTSUP
    {"ENOTSUP", ENOTSUP},
#endif
};

// The whole text must be one positive int: an empty text, "0", "-3", "12x" and an overflowing
// number all give none.
std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::optional<HostOp> parse_op(std::string_view text) {
  for (int k = 0; k < kHostOpCount; ++k) {
    HostOp op = static_cast<HostOp>(k);
    if (text == host_op_name(op)) return op;
  }
  return std::nullopt;
}

std::optional<int> parse_error(std::string_view text) {
  for (const NamedError& named : kErrors) {
    if (text == named.name) return named.error;
  }
  return parse_number(text);
}

// Splits `text` at the first `separator`: the part before it, and `text` becomes the rest.
std::string_view take_until(std::string_view& text, char separator) {
  size_t cut = text.find(separator);
  // Without a separator `cut` is npos: the piece is the whole text and the rest becomes empty,
  // which ends the loop in parse().
  std::string_view piece = text.substr(0, cut);
  text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  return piece;
}

}  // namespace

std::optional<HostFaults> HostFaults::parse(std::string_view text) {
  HostFaults faults;
  while (!text.empty()) {
    std::string_view rule = take_until(text, ',');
    std::optional<HostOp> op = parse_op(take_until(rule, ':'));
    std::string_view count = take_until(rule, ':');
    // "3+" fails the third call and every later one, "3" the third alone.
    bool and_later = !count.empty() && count.back() == '+';
    if (and_later) count.remove_suffix(1);
    std::optional<int> first = parse_number(count);
    std::optional<int> error = parse_error(rule);
    // One bad rule rejects the whole text, as does an empty rule between two commas; a single
    // trailing comma passes.
    if (!op || !first || !error) return std::nullopt;
    // Only a write is interrupted; any operation may be the last before a kill.
    if ((*error == kTerminate || *error == kStop) && *op != HostOp::kWrite) return std::nullopt;
    faults.rules_.push_back(Rule{*op, *first, and_later, *error});
  }
  return faults;
}

int HostFaults::next(HostOp op) {
  if (rules_.empty()) return 0;
  // Counted from 1 and once per call, however many rules name the operation.
  const int call = ++counts_[static_cast<size_t>(op)].calls;
  for (const Rule& rule : rules_) {
    // The earliest rule given wins: with 2:EIO before 1+:ENOSPC for one operation, calls 1 to 3
    // give ENOSPC, EIO, ENOSPC.
    if (rule.op == op && (call == rule.first || (rule.and_later && call > rule.first))) {
      return rule.error;
    }
  }
  return 0;
}

HostStatus HostFaults::fail(HostOp op) {
  const int error = next(op);
  // A kill on a write is returned as a status instead, leaving the end of the process to the
  // caller.
  if (error == kKill && op != HostOp::kWrite) end_process_now();
  return error != 0 ? HostStatus(op, error) : HostStatus();
}

// Each name follows its size, as in "3:a b", so blanks or line ends in it cannot blur the entry.
void HostFaults::record(char what, const std::string& path, uint64_t first, uint64_t second,
                        const uint8_t* data, size_t length, const std::string& other) const {
  // One entry: a line of text, then the bytes. Opened for each entry: a test's log stays whole
  // whatever ends the process.
  std::string line = std::string(1, what) + " " + std::to_string(first) + " " +
                     std::to_string(second) + " " + std::to_string(length) + " " +
                     std::to_string(path.size()) + ":" + path + " " + std::to_string(other.size()) +
                     ":" + other + "\n";
  std::FILE* log = std::fopen(record_path_.c_str(), "ab");
  if (log == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), log);
  if (length > 0) std::fwrite(data, 1, length, log);
  std::fclose(log);
}

// No destructors or exit handlers run and buffered output is lost, as in a real kill.
void end_process_now() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 128 + 9);
#else
  ::kill(::getpid(), SIGKILL);
#endif
  std::abort();
}

}  // namespace prodisk
