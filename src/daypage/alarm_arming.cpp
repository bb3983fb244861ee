// Reading the alarm times of the appointment lines and arming the alarm for the
// earliest one still to come.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "daypage.h"
#include "files.h"

namespace {

constexpr uint8_t alarm_seconds = 0x02;

// Two decimal digits in one byte, tens in the upper four bits.
uint8_t to_bcd(int value) {
    return static_cast<uint8_t>((value + 6 * (value / 10)) & 0xFF);
}

int minutes_of(const AlarmTime& time) {
    return time.hour * 60 + time.minute;
}

bool same_day(const std::tm& a, const std::tm& b) {
    return a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_year == b.tm_year;
}

// A page file is read whole before parsing, so the ringer and the calendar share the
// page reader and its byte bound.
char page_bytes[text_byte_bound];

}  // namespace

bool read_alarm_line(const char* line, AlarmTime& time) {
    char flag = 0;
    return read_alarm_line(line, time, flag);
}

bool read_alarm_line(const char* line, AlarmTime& time, char& flag_read) {
    int hour = 0;
    int minute = 0;
    char meridiem = 0;
    char dropped[2] = {};
    char flag = 0;
    // White space before the am/pm letter may be of any length, so a line whose
    // letter column is blank reads its letter and flag one column further on.
    if (std::sscanf(line, "%2d:%2d %c%c%c%c", &hour, &minute, &meridiem, &dropped[0], &dropped[1],
                    &flag) != 6)
        return false;
    if (flag != 'y' && flag != 'Y') return false;

    // Twelve o'clock opens each half of the day. Only a lower-case letter counts: the
    // page asks for "a" or "p", so "P" leaves the hour as typed.
    // A negative hour is a typing slip, whatever the letter would make of it.
    if (hour < 0) return false;
    if (meridiem == 'a' && hour == 12) hour = 0;
    if (meridiem == 'p' && hour != 12) hour += 12;
    // A time that cannot ring must not replace an alarm already set.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;

    time.hour = static_cast<int16_t>(hour);
    time.minute = static_cast<int16_t>(minute);
    flag_read = flag;
    return true;
}

bool next_alarm_time(const std::tm& now, const DayPage& page, AlarmTime& time) {
    const int now_minutes = now.tm_hour * 60 + now.tm_min;
    bool found = false;
    // The earliest, not the first: a page typed out of time order must miss nothing.
    for (int n = first_appointment_line; n < page_lines; ++n) {
        AlarmTime line_time{};
        if (!read_alarm_line(page.lines[n], line_time)) continue;
        if (minutes_of(line_time) <= now_minutes) continue;
        if (found && minutes_of(line_time) >= minutes_of(time)) continue;
        time = line_time;
        found = true;
    }
    return found;
}

void arm_alarm(const std::tm& now, const DayPage& page, const char* folder, const Clock& clock) {
    AlarmTime time{};
    if (next_alarm_time(now, page, time)) {
        static AlarmSetting setting;
        setting = {};
        setting.hours = to_bcd(time.hour);
        setting.minutes = to_bcd(time.minute);
        setting.seconds = alarm_seconds;
        setting.year = static_cast<int16_t>(now.tm_year + 1900);
        setting.month = static_cast<int8_t>(now.tm_mon + 1);
        setting.day = static_cast<int8_t>(now.tm_mday);
        std::snprintf(setting.folder, sizeof setting.folder, "%s", folder);
        clock.cancel_alarm();
        clock.set_alarm(setting);
        return;
    }
    // One slot a user: a page with nothing left to ring takes back only what its own
    // folder armed (or an old setting that named no folder), never another's alarm.
    static AlarmSetting current;
    current = {};
    if (!clock.read_alarm(current)) return;
    if (current.year == 0 || std::strcmp(current.folder, folder) == 0) clock.cancel_alarm();
}

bool read_page_file_in(const char* folder, const std::tm& date, DayPage& page) {
    char name[32];
    page_file_name(date, name);
    char path[alarm_path_size + sizeof name];
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    const int fd = open_regular_file(path);
    if (fd < 0) return false;
    std::size_t size = 0;
    while (size < sizeof page_bytes) {
        const ssize_t got = ::read(fd, page_bytes + size, sizeof page_bytes - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    parse_page_file(page_bytes, size, page);
    return true;
}

void arm_alarm_after_save(const std::tm& date, const Clock& clock) {
    const std::tm now = clock.local_time();
    if (!same_day(now, date)) return;
    static char folder[alarm_path_size];
    if (!current_calendar_folder(folder)) return;
    static DayPage written;
    if (!read_page_file_in(folder, date, written)) return;
    arm_alarm(now, written, folder, clock);
}
