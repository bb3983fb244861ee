// The alarm setting: the one armed time of a user, with the day and calendar folder
// whose page armed it, kept in a small file that outlives the program as a clock
// alarm would. The store is a seam of its own, apart from the wall clock, so that a
// test can stand in for either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "days.h"
#include "state.h"

// Room for an absolute folder path, its zero byte included.
inline constexpr std::size_t alarm_path_size = folder_path_size;

// What the alarm setting holds: the armed time, and the day and calendar folder whose
// page armed it. A one-line setting written before the date and folder were kept has
// a zero day and an empty folder; it stands for today in the folder the reader knows.
struct AlarmSetting {
    ClockTime time;                // the armed hour and minute
    int8_t seconds;                // 0-59
    Day day;                       // the day armed for; all zero for a one-line setting
    char folder[alarm_path_size];  // absolute, zero-terminated; "" for a one-line setting
};

// Whether setting is a one-line setting from before the day and folder were kept.
inline bool one_line_setting(const AlarmSetting& setting) {
    return setting.day.year == 0;
}

// Whether two settings are the same.
bool same_setting(const AlarmSetting& a, const AlarmSetting& b);

// Where the setting is kept. There is one setting a user, whichever folder armed it.
struct AlarmStore {
    void (*cancel)();
    // Replaces the setting with setting in one step, so that no moment is without one:
    // true when written; false, errno set and the setting as it was, when not.
    bool (*set)(const AlarmSetting& setting);
    // Fills setting and returns true when one is armed and reads whole; false when
    // none is armed or it is damaged (a damaged setting counts as none).
    bool (*read)(AlarmSetting& setting);
    // Notes folder (absolute) as a calendar folder in use at now, seconds since the
    // epoch, for the ringer (record_calendar_folder). False, errno set, when it cannot.
    bool (*note_folder)(const char* folder, int64_t now);
};

// The setting kept in the state folder's file alarm_setting_name, replaced through
// replace_file. A failure to set is the caller's to say; the page is saved whether or
// not the alarm could be set.
extern const AlarmStore system_alarm_store;

// The setting file's bytes: "HH:MM:SS" (the hex digits of BCD bytes, which for these
// fields are the decimal digits), the day as "YYYY-MM-DD" and the folder, each on a
// line ending in LF. The buffer holds the longest; returns the byte count, or 0 when
// setting cannot be written (a folder that is not absolute or holds a line end, a
// one-line setting, a field out of range).
inline constexpr std::size_t alarm_setting_bytes = alarm_path_size + 32;
std::size_t format_alarm_setting(const AlarmSetting& setting, char (&bytes)[alarm_setting_bytes]);

// Reads a setting file's bytes: three lines as format_alarm_setting writes them, or
// the one "HH:MM:SS" line of before (a zero day). A final LF may be missing and a CR
// before an LF is dropped. False, setting untouched, for anything else.
bool parse_alarm_setting(const char* bytes, std::size_t size, AlarmSetting& setting);
