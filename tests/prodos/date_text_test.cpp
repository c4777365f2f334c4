// Date and time words decode to the texts that printf's formats give, for every 16-bit word.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "prodos/records.h"

namespace prodisk {
namespace {

const char* const kMonths[16] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                 "Aug", "Sep", "Oct", "Nov", "Dec", "???", "???", "???"};

TEST(DateText, EveryDateWordMatchesTheFormat) {
  for (unsigned word = 0; word <= 0xFFFF; ++word) {
    int year = (word >> 9) & 0x7F;
    int month = (word >> 5) & 0x0F;
    int day = word & 0x1F;
    char expected[32];
    // Year fields below 70 fall in the 2000s and the rest count from 1900: 69 prints as 2069, 70
    // as 1970 and 127 as 2027.
    std::snprintf(expected, sizeof expected, "%02d-%s-%04d", day, kMonths[month],
                  year < 70 ? 2000 + year : 1900 + year);
    ProdosDate date = decode_date(static_cast<uint16_t>(word));
    ASSERT_EQ(date_text(date), expected) << "word " << word;
    ASSERT_EQ(date.year, year);
    ASSERT_EQ(date.month, month);
    ASSERT_EQ(date.day, day);
  }
}

TEST(DateText, EveryTimeWordMatchesTheFormat) {
  for (unsigned word = 0; word <= 0xFFFF; ++word) {
    char expected[16];
    // Out-of-range fields print as they stand, with no clamping: the word 0xFFFF is expected as
    // 31:63.
    std::snprintf(expected, sizeof expected, "%02d:%02d", (word >> 8) & 0x1F, word & 0x3F);
    ProdosTime time = decode_time(static_cast<uint16_t>(word));
    ASSERT_EQ(time_text(time), expected) << "word " << word;
    ASSERT_EQ(time.hour, static_cast<int>((word >> 8) & 0x1F));
    ASSERT_EQ(time.minute, static_cast<int>(word & 0x3F));
  }
}

}  // namespace
}  // namespace prodisk
