/*
 * Prepares names and times for storing in a volume and turns stored dates back into host time. A
 * name has to pass the check first; the upper-case form and the flags word are then computed from
 * the same typed text and together keep its letter case. Host seconds become a broken-down local
 * time, whose fields are packed into two words; the way back goes through a calendar check and
 * std::mktime.
 */
#include "prodos/names.h"

namespace prodisk {

namespace {

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool check_prodos_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    if (!is_letter(c) && !is_digit(c) && c != '.') return false;
  }
  // The empty name was refused above, so there is a first character to look at.
  return is_letter(name[0]);
}

uint16_t compute_lowercase_flags(std::string_view name) {
  unsigned flags = 0x8000;
  for (size_t i = 0; i < name.size() && i < kMaxNameLength; i++) {
    // Position 0 maps to bit 14, since bit 15 marks the word as flags: in "Read" the letters at 1,
    // 2 and 3 add 0x2000, 0x1000 and 0x0800, giving 0xB800.
    if (name[i] >= 'a' && name[i] <= 'z') flags |= 0x8000u >> (i + 1);
  }
  return static_cast<uint16_t>(flags);
}

std::string to_upper_ascii(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

ProdosDateTime prodos_date_time(const std::tm& local) {
  // 2000 (tm_year 100) stays 100, while 2001 (101) becomes 1.
  int year_code = local.tm_year <= 100 ? local.tm_year : local.tm_year - 100;
  unsigned date = (static_cast<unsigned>(year_code & 0x7F) << 9) |
                  ((static_cast<unsigned>(local.tm_mon + 1) << 5) & 0x1E0) |
                  (static_cast<unsigned>(local.tm_mday) & 0x1F);
  unsigned time = ((static_cast<unsigned>(local.tm_hour) & 0x1F) << 8) |
                  (static_cast<unsigned>(local.tm_min) & 0x3F);
  return {static_cast<uint16_t>(date), static_cast<uint16_t>(time)};
}

ProdosDateTime get_current_date_time() {
  // A clock the host cannot convert gives two zero words rather than an error.
  return prodos_date_time(std::time(nullptr)).value_or(ProdosDateTime{});
}

std::optional<ProdosDateTime> prodos_date_time(std::time_t seconds) {
  // One thread: the shared result of std::localtime is copied at once.
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr) return std::nullopt;
  return prodos_date_time(*local);
}

std::optional<std::time_t> host_time(const ProdosDate& date, const ProdosTime& time) {
  // std::mktime would quietly turn 31 April into 1 May, so impossible dates are refused before it
  // runs.
  if (!is_calendar_time(date, time)) return std::nullopt;
  std::tm local{};
  local.tm_year = calendar_year(date) - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_isdst = -1;  // the zone's rules decide
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return seconds;
}

}  // namespace prodisk
