// Name rules and the ProDOS date and time words of the local clock.
#include "prodos/names.h"

#include <gtest/gtest.h>

#include <ctime>

namespace prodisk {
namespace {

// Checks name validation, the lower-case flag word with its upper-case stored form, and the
// packing of a calendar time into date and time words. Tables pair inputs with literal expected
// values, so a shared mistake in encoding cannot hide, and local_time builds the calendar inputs.
// The last test feeds the real clock through the same packing that the table test has pinned down.
TEST(Names, CheckProdosName) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"A", true},
      {"A.B.C", true},
      {"ABCDEFGHIJKLMNO", true},  // 15 letters
      {"ProDOS.8", true},
      {"z9.", true},
      {"", false},
      {"ABCDEFGHIJKLMNOP", false},  // 16 letters
      {"1ABC", false},
      {".ABC", false},
      {"MY FILE", false},
      {"MY_FILE", false},
      {"MY#FILE", false},
      {"A/B", false},
      {"A-B", false},
      {"A\xC1", false},  // high-bit byte
  };
  for (const Case& c : cases) EXPECT_EQ(check_prodos_name(c.name), c.valid) << c.name;
}

TEST(Names, LowercaseFlagsAndStoredForm) {
  struct Case {
    const char* name;
    uint16_t flags;
    const char* stored;
  };
  // Bit 15 is set for every name here, and bit 14 downwards stand for the characters from the
  // first on. "Apple" has lower case at positions 1 to 4, so 0x8000 + 0x3C00 = 0xBC00.
  const Case cases[] = {
      {"README", 0x8000, "README"},
      {"Apple", 0xBC00, "APPLE"},
      {"ProDOS.8", 0xB000, "PRODOS.8"},
      {"a", 0xC000, "A"},
      {"abcdefghijklmno", 0xFFFF, "ABCDEFGHIJKLMNO"},
      {"A.b9", 0x9000, "A.B9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compute_lowercase_flags(c.name), c.flags) << c.name;
    EXPECT_EQ(to_upper_ascii(c.name), c.stored) << c.name;
  }
  // Only ASCII letters change.
  EXPECT_EQ(to_upper_ascii("a_z{}\xE9@`"), "A_Z{}\xE9@`");
}

std::tm local_time(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // The words have no room for seconds; a nonzero value shows that it does not leak in.
  t.tm_sec = 42;
  return t;
}

TEST(Names, DateAndTimeWords) {
  struct Case {
    std::tm when;
    uint16_t date;
    uint16_t time;
  };
  // The date is year << 9 | month << 5 | day: 24, 3, 15 give 0x3000 + 0x60 + 0x0F = 0x306F. The
  // time is hour << 8 | minute.
  const Case cases[] = {
      {local_time(2024, 3, 15, 10, 7), 0x306F, 0x0A07},
      {local_time(2000, 1, 1, 0, 0), 0xC821, 0x0000},  // year code 100
      {local_time(2001, 12, 31, 23, 59), 0x039F, 0x173B},
      {local_time(1999, 6, 30, 12, 30), (99 << 9) | (6 << 5) | 30, 0x0C1E},
  };
  for (const Case& c : cases) {
    ProdosDateTime words = prodos_date_time(c.when);
    EXPECT_EQ(words.date, c.date) << c.when.tm_year;
    EXPECT_EQ(words.time, c.time) << c.when.tm_year;
  }
}

TEST(Names, CurrentDateTimeIsTheLocalClock) {
  auto words_at = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return prodos_date_time(local);
  };
  // The minute may turn during the call, so a reading from either side of it is accepted.
  std::time_t before = std::time(nullptr);
  ProdosDateTime now = get_current_date_time();
  std::time_t after = std::time(nullptr);
  ProdosDateTime a = words_at(before);
  ProdosDateTime b = words_at(after);
  EXPECT_TRUE((now.date == a.date && now.time == a.time) ||
              (now.date == b.date && now.time == b.time));
}

}  // namespace
}  // namespace prodisk
