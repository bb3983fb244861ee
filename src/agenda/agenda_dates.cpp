// Calendar dates as day numbers, and the DATE arguments of the commands.
//
// Day numbers count from 1 January 1970 in the proleptic Gregorian calendar, so a
// date's weekday and the days between two dates come out of plain arithmetic, with
// no time zone and no mktime involved.
#include <cstdio>
#include <cstring>

#include "agenda.h"

namespace {

// Era arithmetic: the year is taken from March, so that 29 February ends it.
constexpr int64_t days_per_era = 146097;

int64_t floor_divide(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

bool all_digits(const char* text, int count) {
    for (int n = 0; n < count; ++n)
        if (text[n] < '0' || text[n] > '9') return false;
    return true;
}

int number_at(const char* text, int count) {
    int value = 0;
    for (int n = 0; n < count; ++n) value = value * 10 + (text[n] - '0');
    return value;
}

}  // namespace

int64_t day_number(int full_year, int month, int day) {
    const int64_t year = month <= 2 ? full_year - 1 : full_year;
    const int64_t era = floor_divide(year, 400);
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * days_per_era + day_of_era - 719468;
}

std::tm date_of_day_number(int64_t days) {
    const int64_t shifted = days + 719468;
    const int64_t era = floor_divide(shifted, days_per_era);
    const int64_t day_of_era = shifted - era * days_per_era;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t month_index = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    const int64_t full_year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    std::tm date{};
    date.tm_year = static_cast<int>(full_year - 1900);
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = 12;
    date.tm_isdst = -1;
    // 1 January 1970 was a Thursday.
    int64_t weekday = (days + 4) % 7;
    if (weekday < 0) weekday += 7;
    date.tm_wday = static_cast<int>(weekday);
    date.tm_yday = static_cast<int>(days - day_number(static_cast<int>(full_year), 1, 1));
    return date;
}

int64_t day_number_of(const std::tm& date) {
    return day_number(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
}

std::tm add_days(const std::tm& date, int64_t days) {
    return date_of_day_number(day_number_of(date) + days);
}

bool parse_date_argument(const char* text, const std::tm& today, std::tm& date) {
    if (std::strcmp(text, "today") == 0) {
        date = add_days(today, 0);
        return true;
    }
    if (std::strcmp(text, "tomorrow") == 0) {
        date = add_days(today, 1);
        return true;
    }
    if (std::strlen(text) != 10 || text[4] != '-' || text[7] != '-') return false;
    if (!all_digits(text, 4) || !all_digits(text + 5, 2) || !all_digits(text + 8, 2)) return false;
    const int year = number_at(text, 4);
    const int month = number_at(text + 5, 2);
    const int day = number_at(text + 8, 2);
    // The file names hold the years since 1900, so earlier years have no files.
    if (year < 1900 || month < 1 || month > 12 || day < 1) return false;
    if (day > days_in_month(month - 1, year - 1900)) return false;
    date = date_of_day_number(day_number(year, month, day));
    return true;
}

void format_iso_date(const std::tm& date, char (&text)[16]) {
    // The fields are in range; the remainders tell the compiler so.
    std::snprintf(
        text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(date.tm_year + 1900) % 10000u,
        static_cast<unsigned>(date.tm_mon + 1) % 100u, static_cast<unsigned>(date.tm_mday) % 100u);
}
