// Days, DATE arguments, the editors' std::tm and the wall clock.
#include "days.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Braces refuse a narrowing from int, so each part is cast to its field's type. Nothing is
// checked: an impossible date would be built as given.
Day day(int year, int month, int mday) {
    return {static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(mday)};
}

// Midnight and noon read 12, the hour after each 1; the page's form keeps the leading
// zero, a ring's pads with a space.
TEST(TwelveHour, EdgeHoursInBothPaddings) {
    // Times stand on both sides of each change: 11:59 am and 12:00 pm for the half of the day,
    // 9:59 and 10:00 for the point where the padding gives way to a second digit.
    const struct Case {
        ClockTime time;
        const char* zero;
        const char* space;
    } cases[] = {
        {{0, 0}, "12:00 am", "12:00 am"},   {{0, 30}, "12:30 am", "12:30 am"},
        {{1, 5}, "01:05 am", " 1:05 am"},   {{9, 59}, "09:59 am", " 9:59 am"},
        {{10, 0}, "10:00 am", "10:00 am"},  {{11, 59}, "11:59 am", "11:59 am"},
        {{12, 0}, "12:00 pm", "12:00 pm"},  {{12, 30}, "12:30 pm", "12:30 pm"},
        {{13, 35}, "01:35 pm", " 1:35 pm"}, {{22, 1}, "10:01 pm", "10:01 pm"},
        {{23, 59}, "11:59 pm", "11:59 pm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zero);
        // One buffer serves both paddings, so the zero form is compared before the second call
        // overwrites it.
        char text[twelve_hour_size];
        format_twelve_hour(c.time, HourPadding::zero, text);
        EXPECT_STREQ(text, c.zero);
        format_twelve_hour(c.time, HourPadding::space, text);
        EXPECT_STREQ(text, c.space);
    }
}

TEST(DateArgument, ReadsDatesThatExist) {
    struct Case {
        const char* text;
        // What the words "today" and "tomorrow" count from; passing it in keeps the rows
        // independent of the real clock.
        Day today;
        // The weekday counts from Sunday as 0, so Thursday 1990-03-15 is 4.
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
    for (const Case& c : cases) {
        Day date{};
        // An assertion, since the fields compared below mean nothing once the reading has failed.
        ASSERT_TRUE(parse_date_argument(c.text, c.today, date)) << c.text;
        EXPECT_EQ(date.year, c.year) << c.text;
        EXPECT_EQ(date.month, c.month) << c.text;
        EXPECT_EQ(date.day, c.mday) << c.text;
        EXPECT_EQ(weekday_of(date), c.weekday) << c.text;
    }
}

TEST(DateArgument, RefusesWhatIsNoDateAndLeavesTheDate) {
    // 1900 and 2100 divide by 100 but not by 400, so neither has a 29 February. 1899-12-31 exists
    // but lies before the first day taken, and "+990" has the right length yet a sign where a
    // digit belongs.
    const char* cases[] = {"1990-02-29", "1900-02-29", "2100-02-29", "1990-04-31",  "1990-13-01",
                           "1990-00-10", "1990-03-00", "1990-3-15",  "19900315",    "1899-12-31",
                           "",           "Today",      "yesterday",  "1990-03-15x", " 1990-03-15",
                           "+990-03-15", "1990/03/15", "199a-03-15"};
    for (const char* text : cases) {
        // 1970-01-01 is day number 0, so a refused text that still wrote a part of the date shows
        // as another number.
        Day date = day(1970, 1, 1);
        EXPECT_FALSE(parse_date_argument(text, day(1990, 3, 15), date)) << text;
        EXPECT_EQ(day_number(date), 0) << text;
    }
}

// The arithmetic agrees with the C library's own calendar, weekday and day of the
// year included, across leap days and century years; and the editors' std::tm of a
// day comes back to the same day.
TEST(DayNumbers, AgreeWithTheCLibrary) {
    // Thirteen shares no factor with seven, so any seven steps in a row meet all weekdays. Days
    // before 1970 have negative numbers: the loop starts at -25567.
    for (int32_t days = day_number(day(1900, 1, 1)); days <= day_number(day(2200, 12, 31));
         days += 13) {
        const Day read = day_of_number(days);
        const std::tm date = noon_of(read);
        // Widened before the multiplication: the last days of 2200 come to about 7.3 billion
        // seconds, more than 32 bits hold.
        const time_t seconds = static_cast<time_t>(days) * 86400;
        std::tm expected{};
        gmtime_r(&seconds, &expected);
        ASSERT_EQ(date.tm_year, expected.tm_year) << days;
        ASSERT_EQ(date.tm_mon, expected.tm_mon) << days;
        ASSERT_EQ(date.tm_mday, expected.tm_mday) << days;
        ASSERT_EQ(date.tm_wday, expected.tm_wday) << days;
        ASSERT_EQ(date.tm_yday, expected.tm_yday) << days;
        // Compared with 12 itself, because the C library's value is for midnight.
        ASSERT_EQ(date.tm_hour, 12) << days;
        ASSERT_EQ(day_number(read), days);
        ASSERT_EQ(day_number(day_of(date)), days);
    }
}

TEST(DayNumbers, AddDaysCrossesMonthsAndYears) {
    // 3650 days are three short of ten years here, since 29 February falls in 1992, 1996 and 2000:
    // hence 2000-03-12.
    struct Case {
        Day from;
        int32_t days;
        const char* expected;
    } cases[] = {
        {day(1990, 3, 15), 0, "1990-03-15"},  {day(1990, 3, 15), 17, "1990-04-01"},
        {day(1990, 12, 31), 1, "1991-01-01"}, {day(2000, 3, 1), -1, "2000-02-29"},
        {day(1900, 3, 1), -1, "1900-02-28"},  {day(1990, 3, 15), 3650, "2000-03-12"},
    };
    for (const Case& c : cases) {
        char text[iso_day_size];
        format_iso_day(add_days(c.from, c.days), text);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(DayNumbers, CompareOrdersByYearMonthAndDay) {
    struct Case {
        Day a, b;
        int order;
    } cases[] = {
        {day(1990, 3, 15), day(1990, 3, 15), 0}, {day(1990, 3, 14), day(1990, 3, 15), -1},
        {day(1990, 4, 1), day(1990, 3, 31), 1},  {day(1989, 12, 31), day(1990, 1, 1), -1},
        {day(2026, 1, 1), day(1999, 12, 31), 1},
    };
    for (const Case& c : cases) {
        const int order = compare_days(c.a, c.b);
        // Only the sign of compare_days counts, so any positive result becomes 1 and any negative
        // one -1.
        EXPECT_EQ((order > 0) - (order < 0), c.order);
        EXPECT_EQ(same_day(c.a, c.b), c.order == 0);
    }
}

TEST(WallClock, LocalTimeIsTheSystemClocks) {
    const std::time_t before = std::time(nullptr);
    std::tm now = system_wall_clock.local_time();
    const std::time_t after = std::time(nullptr);
    // mktime takes the fields as local time and gives seconds again, which must lie between the
    // two readings around the call.
    const std::time_t read = std::mktime(&now);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}

}  // namespace
