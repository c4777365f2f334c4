// Rules for every name and date this tool writes into a volume: which names ProDOS accepts,
// how a name keeps its letter case, and the current local time as ProDOS date and time words.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "prodos/records.h"

namespace prodisk {

inline constexpr int kMaxNameLength = 15;

// 1 to 15 characters, each an ASCII letter, digit or full stop, the first a letter.
bool check_prodos_name(std::string_view name);

// 0x8000 plus, for every lower-case ASCII letter at position i (from 0), the bit 0x4000 >> i.
uint16_t compute_lowercase_flags(std::string_view name);

// The stored form of a name: a to z become A to Z, every other byte is kept.
std::string to_upper_ascii(std::string_view name);

struct ProdosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};

// Date and time words of a broken-down local time (tm_year counts from 1900, tm_mon from 0).
// Years up to 2000 are stored as years since 1900, later ones as years since 2000.
ProdosDateTime prodos_date_time(const std::tm& local);

// The date and time words of the current local time (seconds dropped).
ProdosDateTime get_current_date_time();

// The date and time words of a host time (seconds since 1970), in local time; none where the
// host cannot tell its local time.
std::optional<ProdosDateTime> prodos_date_time(std::time_t seconds);
// A date and time of the volume, which are local time, as host seconds; none when they name no
// minute of the calendar.
std::optional<std::time_t> host_time(const ProdosDate& date, const ProdosTime& time);

}  // namespace prodisk
