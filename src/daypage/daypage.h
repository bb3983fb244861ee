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

inline constexpr int page_lines = 25;
inline constexpr int page_width = 78;  // characters of a line, columns 0-77
inline constexpr int first_appointment_line = 4;
inline constexpr std::size_t page_file_size = page_lines * (page_width + 2) + 1;

struct DayPage {
    char lines[page_lines][page_width + 1];  // code page 437, each zero-terminated
};

// Weekday names by tm_wday (0 = Sunday), as the page header shows them.
extern const char* const day_names[7];

// What both screens show on the message row when a file cannot be written.
inline constexpr const char* save_failure_message = "Unable to write to file";

// The world outside the page: the wall clock and the alarm setting, which outlives
// the program. Hours, minutes and seconds of set_alarm are BCD bytes.
struct Clock {
    std::tm (*local_time)();
    void (*cancel_alarm)();
    void (*set_alarm)(uint8_t hours, uint8_t minutes, uint8_t seconds);
};

// The system's clock and the alarm setting kept in
// $XDG_STATE_HOME/kalviro/alarm (or ~/.local/state/kalviro/alarm).
extern const Clock system_clock;

// The page file's name, "app%2.2d-%2.2d.%2.2d" from tm_mon + 1, tm_mday and tm_year.
void page_file_name(const std::tm& date, char (&name)[32]);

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

// Reads the page of date from the day's page file, else from MODEL.APT, else from
// the built-in model page, and puts date's header into line 0.
void read_page(const std::tm& date, DayPage& page);

// Clears the screen and draws page with its header line and "F1 Help".
void draw_page(const DayPage& page);

// Writes page to the day's page file, replacing the old file only once the new one
// is complete. Returns false, leaving the old file as it was, when it cannot.
bool save_page(const std::tm& date, const DayPage& page);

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

// Arms the alarm for the first flagged line of page (lines 4-24, in order) later
// than now: cancel_alarm, then set_alarm with the time in BCD and 02h seconds.
// Calls nothing when no line qualifies.
void arm_alarm(const std::tm& now, const DayPage& page, const Clock& clock);
