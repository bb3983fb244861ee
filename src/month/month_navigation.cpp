// Moving between months. The new month's weekday is read off the grid being left,
// whose day numbers stand in weekday columns, so a month loaded from its file leads
// on by the numbers the file holds.
#include <cstdio>
#include <cstring>

#include "month.h"

bool next_month(std::tm& date, const MonthGrid& grid) {
    // Past December 9999 a year takes five digits, which no file name holds.
    if (date.tm_year >= last_year - 1900 && date.tm_mon == 11) return false;
    if (++date.tm_mon > 11) {
        date.tm_mon = 0;
        ++date.tm_year;
    }
    date.tm_mday = 1;

    // Day 1 of the next month stands in the first empty cell after the last day;
    // empty cells before day 1 come before any number above 27.
    int index = 0;
    int last_day = 0;
    for (; index < grid_cells; ++index) {
        const int day = cell_day_number(grid.cells[index]);
        if (day == 0 && last_day > 27) break;
        if (day != 0) last_day = day;
    }
    date.tm_wday = index % 7;
    return true;
}

bool previous_month(std::tm& date, const MonthGrid& grid) {
    // Before 1900 the two-digit years of the file names would stand for 1900's again.
    if (date.tm_year <= first_year - 1900 && date.tm_mon == 0) return false;
    if (--date.tm_mon < 0) {
        date.tm_mon = 11;
        --date.tm_year;
    }

    // The last day of the previous month stands just before day 1 of this one.
    int index = 0;
    while (index < grid_cells && cell_day_number(grid.cells[index]) < 1) ++index;
    int weekday = (index - 1) % 7;
    if (weekday < 0) weekday = 6;
    date.tm_wday = weekday;

    date.tm_mday = month_length(date.tm_year + 1900, date.tm_mon + 1);
    return true;
}

bool parse_go_to_date(const char* text, const Day& today, Day& day) {
    char trimmed[32];
    while (*text == ' ') ++text;
    std::size_t length = strnlen(text, sizeof trimmed);
    if (length >= sizeof trimmed) return false;
    while (length > 0 && text[length - 1] == ' ') --length;
    std::memcpy(trimmed, text, length);
    trimmed[length] = '\0';
    if (parse_date_argument(trimmed, today, day)) return true;

    int month = 0, month_day = 0, year = 0, used = 0;
    if (std::sscanf(trimmed, "%2d-%2d-%4d%n", &month, &month_day, &year, &used) != 3 ||
        static_cast<std::size_t>(used) != length || month < 1 || month > 12 || month_day < 1 ||
        year < 0)
        return false;
    // Two digits name the year of that century nearest to today, as a header's "27"
    // read in 2026 means 2027 and "90" means 1990.
    const char* dash = std::strrchr(trimmed, '-');
    if (std::strlen(dash + 1) <= 2) {
        year += today.year - today.year % 100;
        if (year > today.year + 50) year -= 100;
        if (year < today.year - 49) year += 100;
    }
    const Day read{static_cast<int16_t>(year), static_cast<int8_t>(month),
                   static_cast<int8_t>(month_day)};
    if (!is_real_day(read)) return false;
    day = read;
    return true;
}
