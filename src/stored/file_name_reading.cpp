// Folder entries' names read back into the month or the day they are the file of.
#include <cstdio>
#include <cstring>

#include "stored.h"

CalendarFileName calendar_file_of_name(const char* name) {
    CalendarFileName file{CalendarFileKind::neither, {}};
    int month = 0;
    int day = 1;
    int year = 0;
    int used = 0;
    CalendarFileKind kind = CalendarFileKind::neither;
    if (std::sscanf(name, "CAL%d.%d%n", &month, &year, &used) == 2 && name[used] == '\0')
        kind = CalendarFileKind::month;
    else if (std::sscanf(name, "app%d-%d.%d%n", &month, &day, &year, &used) == 3 &&
             name[used] == '\0')
        kind = CalendarFileKind::page;
    if (kind == CalendarFileKind::neither) return file;
    // The numbers are checked before they are narrowed into the day's fields.
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0 || year + 1900 > last_year)
        return file;
    const Day date{static_cast<int16_t>(year + 1900), static_cast<int8_t>(month),
                   static_cast<int8_t>(day)};
    if (!is_real_day(date)) return file;
    // A name counts only when it is the very name the program gives that date: not
    // with a leading zero, a sign, a blank or a digit too few.
    char again[32];
    if (kind == CalendarFileKind::month)
        calendar_file_name(noon_of(date), again);
    else
        page_file_name(noon_of(date), again);
    if (std::strcmp(again, name) != 0) return file;
    return {kind, date};
}
