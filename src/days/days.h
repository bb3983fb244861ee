// Days and clock times: one record for a calendar day and one for a time of day, with
// the arithmetic every room needs (day numbers, weekdays, ISO dates, the editors'
// std::tm) and the one seam through which the wall clock is read.
//
// Days are of the proleptic Gregorian calendar. The files name years from 1900 to
// 9999, so those are the days the readers take; the arithmetic itself goes further.
// Day numbers count from 1 January 1970 (negative before it), so the days between two
// dates and a date's weekday come out of plain arithmetic, with no time zone and no
// mktime involved. Times are local wall-clock times, to the minute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct Day {
    int16_t year;  // 1900-9999
    int8_t month;  // 1-12
    int8_t day;    // 1-31
};

struct ClockTime {
    int8_t hour;    // 0-23
    int8_t minute;  // 0-59
};

inline constexpr int first_year = 1900;
inline constexpr int last_year = 9999;

// Whether full_year has a 29 February: every fourth year, but of the century years
// only those divisible by 400 (2000, not 1900 or 2100).
constexpr bool leap_year(int full_year) {
    return full_year % 4 == 0 && (full_year % 100 != 0 || full_year % 400 == 0);
}

// The number of days of month (1-12) in full_year.
constexpr int month_length(int full_year, int month) {
    constexpr int8_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(full_year) ? 29 : lengths[month - 1];
}

// Whether day is a day that exists, of the years 1900-9999.
bool is_real_day(const Day& day);

// The days since 1 January 1970 of day (negative before it).
int32_t day_number(const Day& day);

// The day of a day number.
Day day_of_number(int32_t number);

// day moved by days.
Day add_days(const Day& day, int32_t days);

// The weekday of day, 0 = Sunday.
int weekday_of(const Day& day);

// Orders days: negative, zero or positive as a is before, the same as or after b.
int compare_days(const Day& a, const Day& b);

// Whether a and b are the same day.
inline bool same_day(const Day& a, const Day& b) {
    return compare_days(a, b) == 0;
}

// Reads exactly length characters of "YYYY-MM-DD" naming a real day (1900-9999):
// true with the day; false, day unchanged, for anything else.
bool parse_iso_day(const char* text, std::size_t length, Day& day);

// Reads a DATE argument of the commands: "YYYY-MM-DD" as parse_iso_day takes it,
// "today" or "tomorrow" (from today). False, date unchanged, for anything else.
bool parse_date_argument(const char* text, const Day& today, Day& date);

// day as "YYYY-MM-DD".
inline constexpr std::size_t iso_day_size = 11;
void format_iso_day(const Day& day, char (&text)[iso_day_size]);

// time in 12-hour form, "hh:mm am": midnight and noon read 12, the hours before noon
// am. The page holds the hour with its leading zero ("09:05 am"); a ring and the
// agenda's reading pad it with a space (" 9:05 am").
enum class HourPadding { zero, space };
inline constexpr std::size_t twelve_hour_size = 9;
void format_twelve_hour(const ClockTime& time, HourPadding padding, char (&text)[twelve_hour_size]);

// The editors' record of day: every field set (weekday and day of the year too),
// tm_hour 12 so that no clock change moves the day, tm_isdst -1.
std::tm noon_of(const Day& day);

// The day of an editor's date (tm_year, tm_mon and tm_mday; the rest is not read).
Day day_of(const std::tm& date);

// The hour and minute of a broken-down local time.
ClockTime clock_time_of(const std::tm& time);

// The minutes since midnight of time, 0-1439.
inline int minutes_of_day(const ClockTime& time) {
    return time.hour * 60 + time.minute;
}

// Whether a and b are the same time of day, to the minute.
inline bool same_time(const ClockTime& a, const ClockTime& b) {
    return a.hour == b.hour && a.minute == b.minute;
}

// The wall clock: the one place the program reads the time. It is handed down to what
// needs it, so that a test can stand in a fixed time.
struct WallClock {
    std::tm (*local_time)();  // now, as local broken-down time
};

// The system's clock, localtime_r of time().
extern const WallClock system_wall_clock;
