// DATE arguments and the day arithmetic under them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "agenda.h"

namespace {

// Checks how date arguments are read and how dates turn into day numbers and back. Day numbers
// count from 1 January 1970 as day 0 and are negative before it. The day helper goes through both
// conversions, so the argument tests build on the arithmetic that the later tests compare with the
// C library.
std::tm day(int year, int month, int mday) {
    return date_of_day_number(day_number(year, month, mday));
}

TEST(DateArgument, ReadsDatesThatExist) {
    struct Case {
        const char* text;
        std::tm today;
        int year, month, mday, weekday;
    } cases[] = {
        {"1990-03-15", day(2026, 1, 1), 1990, 3, 15, 4},
        {"2000-02-29", day(2026, 1, 1), 2000, 2, 29, 2},  // a century year that is leap
        {"2024-02-29", day(2026, 1, 1), 2024, 2, 29, 4},
        {"1900-01-01", day(2026, 1, 1), 1900, 1, 1, 1},
        {"9999-12-31", day(2026, 1, 1), 9999, 12, 31, 5},
        {"today", day(1990, 3, 15), 1990, 3, 15, 4},
        {"tomorrow", day(1990, 3, 15), 1990, 3, 16, 5},
        {"tomorrow", day(1990, 12, 31), 1991, 1, 1, 2},
        {"tomorrow", day(2024, 2, 28), 2024, 2, 29, 4},
        {"tomorrow", day(2023, 2, 28), 2023, 3, 1, 3},
    };
    // Weekdays count from Sunday as 0, so Thursday 15 March 1990 is 4. The parser must fill in the
    // weekday too, not just year, month and day.
    for (const Case& c : cases) {
        std::tm date{};
        ASSERT_TRUE(parse_date_argument(c.text, c.today, date)) << c.text;
        EXPECT_EQ(date.tm_year + 1900, c.year) << c.text;
        EXPECT_EQ(date.tm_mon + 1, c.month) << c.text;
        EXPECT_EQ(date.tm_mday, c.mday) << c.text;
        EXPECT_EQ(date.tm_wday, c.weekday) << c.text;
    }
}

TEST(DateArgument, RefusesWhatIsNoDateAndLeavesTheDate) {
    const char* cases[] = {"1990-02-29", "1900-02-29", "2100-02-29", "1990-04-31",  "1990-13-01",
                           "1990-00-10", "1990-03-00", "1990-3-15",  "19900315",    "1899-12-31",
                           "",           "Today",      "yesterday",  "1990-03-15x", " 1990-03-15",
                           "+990-03-15", "1990/03/15", "199a-03-15"};
    for (const char* text : cases) {
        // The date starts at day 0 and must still be there afterwards. Today is in 1990, so a
        // parser that fell back on today would be noticed.
        std::tm date = day(1970, 1, 1);
        EXPECT_FALSE(parse_date_argument(text, day(1990, 3, 15), date)) << text;
        EXPECT_EQ(day_number_of(date), 0) << text;
    }
}

// The arithmetic agrees with the C library's own calendar, weekday and day of the
// year included, across leap days and century years.
TEST(DayNumbers, AgreeWithTheCLibrary) {
    // A step of 13 shares no factor with 7, so the samples pass through all weekdays while keeping
    // the loop short. Starting in 1900 covers negative day numbers.
    for (int64_t days = day_number(1900, 1, 1); days <= day_number(2200, 12, 31); days += 13) {
        const std::tm date = date_of_day_number(days);
        // Unix time gives each day exactly 86400 seconds, and gmtime_r works in UTC, so the local
        // time zone cannot shift the expected date.
        const time_t seconds = static_cast<time_t>(days) * 86400;
        std::tm expected{};
        gmtime_r(&seconds, &expected);
        ASSERT_EQ(date.tm_year, expected.tm_year) << days;
        ASSERT_EQ(date.tm_mon, expected.tm_mon) << days;
        ASSERT_EQ(date.tm_mday, expected.tm_mday) << days;
        ASSERT_EQ(date.tm_wday, expected.tm_wday) << days;
        ASSERT_EQ(date.tm_yday, expected.tm_yday) << days;
        ASSERT_EQ(day_number_of(date), days);
    }
}

TEST(DayNumbers, AddDaysCrossesMonthsAndYears) {
    struct Case {
        std::tm from;
        int64_t days;
        const char* expected;
    } cases[] = {
        {day(1990, 3, 15), 0, "1990-03-15"},  {day(1990, 3, 15), 17, "1990-04-01"},
        {day(1990, 12, 31), 1, "1991-01-01"}, {day(2000, 3, 1), -1, "2000-02-29"},
        {day(1900, 3, 1), -1, "1900-02-28"},  {day(1990, 3, 15), 3650, "2000-03-12"},
    };
    // Ten years from 15 March 1990 are 3653 days, with leap days in 1992, 1996 and 2000, so 3650
    // days end three days earlier, on 12 March 2000.
    for (const Case& c : cases) {
        char text[16];
        format_iso_date(add_days(c.from, c.days), text);
        EXPECT_STREQ(text, c.expected);
    }
}

}  // namespace
