// Day numbers by era arithmetic: the year is taken from March, so that 29 February
// ends it and the months before it need no special case.
#include "days.h"

#include <cstdio>
#include <cstring>

namespace {

// 400 Gregorian years hold 400 * 365 days and 97 leap days, after which the pattern repeats.
constexpr int32_t days_per_era = 146097;
constexpr int32_t days_to_1970 = 719468;  // from 1 March of year 0

// C++ division rounds toward zero, which would put a negative year or day number in the wrong era.
// For a = -1 and b = 400 this gives -((1 + 399) / 400) = -1, so the remainder the callers take
// stays within 0 to b - 1. b must be positive.
int32_t floor_divide(int32_t a, int32_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Signs and blanks are refused like any other non-digit; -1 can't be mistaken for a number read.
// The callers ask for at most four digits, so value can't overflow.
int number_at(const char* text, int count) {
    int value = 0;
    for (int n = 0; n < count; ++n) {
        if (text[n] < '0' || text[n] > '9') return -1;
        value = value * 10 + (text[n] - '0');
    }
    return value;
}

std::tm system_local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

// The month is tested before month_length, which uses it as a table index.
bool is_real_day(const Day& day) {
    return day.year >= first_year && day.year <= last_year && day.month >= 1 && day.month <= 12 &&
           day.day >= 1 && day.day <= month_length(day.year, day.month);
}

int32_t day_number(const Day& day) {
    const int32_t year = day.month <= 2 ? day.year - 1 : day.year;
    const int32_t era = floor_divide(year, 400);
    const int32_t year_of_era = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 306 for January. 1 January 1970 thus falls in year 1969, era 4, year of era
    // 369, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    const int32_t day_of_year =
        (153 * (day.month > 2 ? day.month - 3 : day.month + 9) + 2) / 5 + day.day - 1;
    const int32_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * days_per_era + day_of_era - days_to_1970;
}

Day day_of_number(int32_t number) {
    const int32_t shifted = number + days_to_1970;
    const int32_t era = floor_divide(shifted, days_per_era);
    const int32_t day_of_era = shifted - era * days_per_era;
    // The leap days are taken out before dividing by 365. The last term matters on the era's final
    // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const int32_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int32_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverts the month formula of day_number: day 305 gives index 9, 31 December, and day 306
    // gives index 10, 1 January, which belongs to the next calendar year.
    const int32_t month_index = (5 * day_of_year + 2) / 153;
    const int32_t mday = day_of_year - (153 * month_index + 2) / 5 + 1;
    const int32_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const int32_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(mday)};
}

Day add_days(const Day& day, int32_t days) {
    return day_of_number(day_number(day) + days);
}

int weekday_of(const Day& day) {
    // 1 January 1970 was a Thursday.
    int32_t weekday = (day_number(day) + 4) % 7;
    // The remainder is negative for days before 28 December 1969: day -5 gives -1, which becomes
    // 6, Saturday.
    return weekday < 0 ? weekday + 7 : weekday;
}

int compare_days(const Day& a, const Day& b) {
    if (a.year != b.year) return a.year < b.year ? -1 : 1;
    if (a.month != b.month) return a.month < b.month ? -1 : 1;
    if (a.day != b.day) return a.day < b.day ? -1 : 1;
    return 0;
}

bool parse_iso_day(const char* text, std::size_t length, Day& day) {
    // The length is tested first, so text needs no terminating null and nothing past its tenth
    // character is read.
    if (length != 10 || text[4] != '-' || text[7] != '-') return false;
    const int year = number_at(text, 4);
    const int month = number_at(text + 5, 2);
    const int mday = number_at(text + 8, 2);
    if (year < 0 || month < 0 || mday < 0) return false;
    const Day read{static_cast<int16_t>(year), static_cast<int8_t>(month),
                   static_cast<int8_t>(mday)};
    // The file names hold the years since 1900, so earlier years have no files.
    if (!is_real_day(read)) return false;
    day = read;
    return true;
}

bool parse_date_argument(const char* text, const Day& today, Day& date) {
    if (std::strcmp(text, "today") == 0) {
        date = today;
        return true;
    }
    if (std::strcmp(text, "tomorrow") == 0) {
        date = add_days(today, 1);
        return true;
    }
    return parse_iso_day(text, std::strlen(text), date);
}

void format_iso_day(const Day& day, char (&text)[iso_day_size]) {
    // The fields are in range; the remainders tell the compiler so.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(day.year) % 10000u,
                  static_cast<unsigned>(day.month) % 100u, static_cast<unsigned>(day.day) % 100u);
}

void format_twelve_hour(const ClockTime& time, HourPadding padding,
                        char (&text)[twelve_hour_size]) {
    // Hours 0 and 12 both read 12, and 13 reads 1.
    const int hour = time.hour % 12 == 0 ? 12 : time.hour % 12;
    const int minute = time.minute % 60;
    text[0] = hour >= 10 ? '1' : padding == HourPadding::zero ? '0' : ' ';
    text[1] = static_cast<char>('0' + hour % 10);
    text[2] = ':';
    text[3] = static_cast<char>('0' + minute / 10);
    text[4] = static_cast<char>('0' + minute % 10);
    text[5] = ' ';
    text[6] = time.hour < 12 ? 'a' : 'p';
    text[7] = 'm';
    text[8] = '\0';
}

std::tm noon_of(const Day& day) {
    std::tm date{};
    date.tm_year = day.year - 1900;
    date.tm_mon = day.month - 1;
    date.tm_mday = day.day;
    date.tm_hour = 12;
    date.tm_isdst = -1;
    date.tm_wday = weekday_of(day);
    // Counted from 0 as std::tm wants it: 1 March 2024 gives 60.
    date.tm_yday = day_number(day) - day_number(Day{day.year, 1, 1});
    return date;
}

Day day_of(const std::tm& date) {
    return {static_cast<int16_t>(date.tm_year + 1900), static_cast<int8_t>(date.tm_mon + 1),
            static_cast<int8_t>(date.tm_mday)};
}

ClockTime clock_time_of(const std::tm& time) {
    return {static_cast<int8_t>(time.tm_hour), static_cast<int8_t>(time.tm_min)};
}

const WallClock system_wall_clock{system_local_time};
