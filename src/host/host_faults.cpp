#include "host/host_faults.h"

#include <cerrno>
#include <charconv>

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
    bool and_later = !count.empty() && count.back() == '+';
    if (and_later) count.remove_suffix(1);
    std::optional<int> first = parse_number(count);
    std::optional<int> error = parse_error(rule);
    if (!op || !first || !error) return std::nullopt;
    // Only a write is cut or interrupted.
    if ((*error == kKill || *error == kTerminate || *error == kStop) && *op != HostOp::kWrite) {
      return std::nullopt;
    }
    faults.rules_.push_back(Rule{*op, *first, and_later, *error});
  }
  return faults;
}

int HostFaults::next(HostOp op) {
  if (rules_.empty()) return 0;
  const int call = ++counts_[static_cast<size_t>(op)].calls;
  for (const Rule& rule : rules_) {
    if (rule.op == op && (call == rule.first || (rule.and_later && call > rule.first))) {
      return rule.error;
    }
  }
  return 0;
}

}  // namespace prodisk
