// Reading the alarm times of the appointment lines and arming the alarm for the
// first one still to come.
#include <cstdio>

#include "daypage.h"

namespace {

constexpr uint8_t alarm_seconds = 0x02;

// Two decimal digits in one byte, tens in the upper four bits.
uint8_t to_bcd(int value) {
    return static_cast<uint8_t>((value + 6 * (value / 10)) & 0xFF);
}

bool later_than(const AlarmTime& time, const std::tm& now) {
    return time.hour > now.tm_hour || (time.hour == now.tm_hour && time.minute > now.tm_min);
}

}  // namespace

bool read_alarm_line(const char* line, AlarmTime& time) {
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
    return true;
}

void arm_alarm(const std::tm& now, const DayPage& page, const Clock& clock) {
    for (int n = first_appointment_line; n < page_lines; ++n) {
        AlarmTime time{};
        if (!read_alarm_line(page.lines[n], time) || !later_than(time, now)) continue;
        clock.cancel_alarm();
        clock.set_alarm(to_bcd(time.hour), to_bcd(time.minute), alarm_seconds);
        return;
    }
}
