// Arming the alarm for the earliest flagged time still to come on today's page.
#include <cstdio>
#include <cstring>

#include "files.h"
#include "page.h"
#include "state.h"

namespace {

constexpr int8_t alarm_seconds = 2;

}  // namespace

bool next_alarm_time(const ClockTime& now, const DayPage& page, ClockTime& time) {
    const int now_minutes = minutes_of_day(now);
    bool found = false;
    // The earliest, not the first: a page typed out of time order must miss nothing.
    for (int n = first_appointment_line; n < page_lines; ++n) {
        AppointmentLine line{};
        read_appointment_line(page.lines[n], line);
        if (!line_rings(line) || minutes_of_day(line.time) <= now_minutes) continue;
        if (found && minutes_of_day(line.time) >= minutes_of_day(time)) continue;
        time = line.time;
        found = true;
    }
    return found;
}

bool arm_alarm(const Day& today, const ClockTime& now, const DayPage& page, const char* folder,
               const AlarmStore& store) {
    ClockTime time{};
    if (next_alarm_time(now, page, time)) {
        AlarmSetting setting{};
        setting.time = time;
        setting.seconds = alarm_seconds;
        setting.day = today;
        std::snprintf(setting.folder, sizeof setting.folder, "%s", folder);
        // No cancel first: a set that fails leaves the setting before, not none.
        return store.set(setting);
    }
    // One slot a user: a page with nothing left to ring takes back only what its own
    // folder armed (or an old setting that named no folder), never another's alarm.
    AlarmSetting current{};
    if (!store.read(current)) return true;
    if (one_line_setting(current) || std::strcmp(current.folder, folder) == 0) store.cancel();
    return true;
}

bool read_page_file_in(const OpenFolder& folder, const std::tm& date, DayPage& page) {
    StoredText blank;
    blank_stored_text(page_file_kind, blank);
    StoredFile file;
    read_stored(page_file_kind, folder, date, blank, file);
    if (!file.found || file.end == TextEnd::read_error) return false;
    std::memcpy(page.lines, file.base.lines, sizeof page.lines);
    return true;
}

bool arm_alarm_after_save(const OpenFolder& folder, const std::tm& date, const WallClock& clock,
                          const AlarmStore& store) {
    const std::tm now = clock.local_time();
    if (!same_day(day_of(now), day_of(date))) return true;
    DayPage written;
    if (!read_page_file_in(folder, date, written)) return false;
    return arm_alarm(day_of(now), clock_time_of(now), written, folder.path, store);
}
