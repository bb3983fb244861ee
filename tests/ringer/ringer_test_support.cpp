/*
 * Sets up what the ringer tests stand on: a time zone, instants, pages and an armed setting. Pages
 * are written to file bytes and parsed again, so a test gets its lines as a read gives them. TZ
 * belongs to the whole process, so nested TimeZone objects have to end in reverse order.
 */
#include "ringer_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daypage_test_support.h"

TimeZone::TimeZone(const char* rule) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied, because setenv may change the text that getenv pointed to.
    if (had_) old_ = old;
    setenv("TZ", rule, 1);
    tzset();
}

TimeZone::~TimeZone() {
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

DayPage page_of_lines(const std::vector<std::string>& lines) {
    // Blank lines fill the page down to first_appointment_line, where the first of lines then
    // lands.
    std::vector<std::string> texts(first_appointment_line, "");
    texts.insert(texts.end(), lines.begin(), lines.end());
    const std::string bytes = page_file(texts);
    DayPage page;
    parse_page_file(bytes.data(), bytes.size(), page);
    return page;
}

AlarmSetting armed_for(int hour, int minute, Day day, const char* folder) {
    AlarmSetting setting{};
    setting.time = {static_cast<int8_t>(hour), static_cast<int8_t>(minute)};
    setting.seconds = 2;
    setting.day = day;
    std::snprintf(setting.folder, sizeof setting.folder, "%s", day.year == 0 ? "" : folder);
    return setting;
}
