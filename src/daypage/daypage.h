// Day pages: the full-screen appointment page of one day, its page file, the page
// editor and the arming of the alarm.
//
// A page has 25 lines, line n shown on screen row n from column 0. Line 0 is the
// header (weekday and date), lines 1-3 the heading, lines 4-24 appointment lines:
// columns 0-1 hour, 2 ":", 3-4 minutes, 5 blank, 6 "a" or "p", 7 "m", 8 a separator,
// 9 the alarm flag ("y" or "Y"), 10 a separator, 11-77 the appointment text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "stored.h"

inline constexpr int first_appointment_line = 4;

struct DayPage {
    char lines[page_lines][page_width + 1];  // code page 437, each zero-terminated
};

// Weekday names by tm_wday (0 = Sunday), as the page header shows them.
extern const char* const day_names[7];

// ---- The alarm setting ------------------------------------------------------

// Room for an absolute folder path, its zero byte included.
inline constexpr std::size_t alarm_path_size = 4096;

// What the alarm setting holds: the armed time, and the day and calendar folder whose
// page armed it. A one-line setting written before the date and folder were kept
// has year 0 and an empty folder; it stands for today in the folder the reader knows.
struct AlarmSetting {
    uint8_t hours;                 // BCD, 00h-23h
    uint8_t minutes;               // BCD, 00h-59h
    uint8_t seconds;               // BCD, 00h-59h
    int16_t year;                  // the day armed for: the full year, 0 for a one-line setting
    int8_t month;                  // 1-12, 0 for a one-line setting
    int8_t day;                    // 1-31, 0 for a one-line setting
    char folder[alarm_path_size];  // absolute, zero-terminated; "" for a one-line setting
};

// The world outside the page: the wall clock and the alarm setting, which outlives
// the program. There is one setting a user, whichever folder armed it.
struct Clock {
    std::tm (*local_time)();
    void (*cancel_alarm)();
    void (*set_alarm)(const AlarmSetting& setting);
    // Fills setting and returns true when one is armed and reads whole; false when
    // none is armed or it is damaged (a damaged setting counts as none).
    bool (*read_alarm)(AlarmSetting& setting);
};

// The system's clock and the alarm setting kept in the file "alarm" of
// alarm_state_folder().
extern const Clock system_clock;

// The folder of the program's own state, $XDG_STATE_HOME/kalviro or
// ~/.local/state/kalviro; with create set, makes it and the folders above it (0700).
// False when no folder can be named or made.
bool alarm_state_folder(char (&folder)[alarm_path_size], bool create);

// The absolute path of the current folder, the calendar folder whose pages the
// editors read and write. False when it cannot be had.
bool current_calendar_folder(char (&folder)[alarm_path_size]);

// The setting file's bytes: "HH:MM:SS" (the hex digits of the BCD bytes), the day as
// "YYYY-MM-DD" and the folder, each on a line ending in LF. The buffer holds the
// longest; returns the byte count, or 0 when setting cannot be written (a folder that
// is not absolute or holds a line end, a one-line setting, a field out of range).
inline constexpr std::size_t alarm_setting_bytes = alarm_path_size + 32;
std::size_t format_alarm_setting(const AlarmSetting& setting, char (&bytes)[alarm_setting_bytes]);

// Reads a setting file's bytes: three lines as format_alarm_setting writes them, or
// the one "HH:MM:SS" line of before (year 0). A final LF may be missing and a CR
// before an LF is dropped. False, setting untouched, for anything else.
bool parse_alarm_setting(const char* bytes, std::size_t size, AlarmSetting& setting);

// The header line, "%s %2d-%2d-%2d" from the weekday name, month, day and the year's
// last two digits (1990 "90", 2026 "26", 2000 " 0").
void page_header(const std::tm& date, char (&header)[page_width + 1]);

// The page a new day starts from when MODEL.APT cannot be read: the bytes of the
// MODEL.APT shipped with the program.
extern const char built_in_model_page[];
extern const std::size_t built_in_model_page_size;

// Fills page from a page file's bytes: each file line gives at most 78 characters,
// the rest of a longer line is dropped; short and missing lines are blanks.
void parse_page_file(const char* bytes, std::size_t size, DayPage& page);

// Lays out a page file's bytes (page_file_size of them) for page.
void format_page_file(const DayPage& page, char (&bytes)[page_file_size]);

// The page as the page file's text image: each line filled with blanks past its end.
void page_to_text(const DayPage& page, StoredText& text);

// The page of date from a page file's text image, with date's header in line 0.
void page_from_text(const std::tm& date, const StoredText& text, DayPage& page);

// Reads the page of date from the day's page file into file, else from MODEL.APT,
// else from the built-in model page (file.found then false), and puts date's header
// into line 0. Reading goes through calls, so that a test can make it fail part way.
void read_page(const std::tm& date, StoredFile& file,
               const FileSystemCalls& calls = posix_file_system_calls);

// The same, for the page alone.
void read_page(const std::tm& date, DayPage& page,
               const FileSystemCalls& calls = posix_file_system_calls);

// Clears the screen and draws page with its header line and "F1 Help".
void draw_page(const DayPage& page);

// Runs the day page of date until the user leaves it (F3 after saving, Esc or PgUp).
void edit_page(const std::tm& date, const Clock& clock);

// The time an appointment line asks an alarm for, in 24-hour form.
struct AlarmTime {
    int16_t hour;    // 0-23
    int16_t minute;  // 0-59
};

// Reads an appointment line: true with its time when it is flagged "y" or "Y" and
// holds a valid 12-hour time; false for any other line.
bool read_alarm_line(const char* line, AlarmTime& time);

// The same, also giving the flag: 'y' or 'Y'.
bool read_alarm_line(const char* line, AlarmTime& time, char& flag);

// The earliest time of a flagged line of page (lines 4-24) later than now, to the
// minute; among lines of the same time the first in page order. False when none is.
bool next_alarm_time(const std::tm& now, const DayPage& page, AlarmTime& time);

// Arms the alarm from page, the page of now's day in folder (absolute) as it was
// written: with a time from next_alarm_time, cancel_alarm, then set_alarm with that
// time, 02h seconds, now's day and folder. With none, cancels the setting when folder
// armed it or it is a one-line setting, and leaves another folder's setting alone.
void arm_alarm(const std::tm& now, const DayPage& page, const char* folder, const Clock& clock);

// Reads the page file of date in folder, with no model page in its place: false when
// the file cannot be opened as a regular file.
bool read_page_file_in(const char* folder, const std::tm& date, DayPage& page);

// What a save of date's page in the current folder does for the alarm, once the page
// file is written: when date is now's day, arms from the file as written (after a
// merge, that is not the copy on screen). Nothing for another day.
void arm_alarm_after_save(const std::tm& date, const Clock& clock);
