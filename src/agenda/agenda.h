// The agenda: what a day holds, read from the month file and the day's page the way
// the full screen reads them, and printed for a shell or a status line.
//
// Dates are std::tm days: tm_year years since 1900 (0-8099), tm_mon 0-11, tm_mday
// from 1, tm_wday 0 = Sunday, tm_hour 12 so that no clock change moves the day.
// Text stays code page 437 in the records and becomes UTF-8 only on its way out.
// This room reads files and prints; it never draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "calendar.h"
#include "cp437.h"
#include "daypage.h"

// ---- Dates -------------------------------------------------------------------------

// The days since 1 January 1970 of a calendar date (negative before it).
int64_t day_number(int full_year, int month, int day);

// A date with every field set (weekday and day of the year too) from a day number.
std::tm date_of_day_number(int64_t days);

// date moved by days, weekday and all.
std::tm add_days(const std::tm& date, int64_t days);

// The day number of a date's tm_year, tm_mon and tm_mday.
int64_t day_number_of(const std::tm& date);

// Reads "YYYY-MM-DD" (1900-9999, a day that exists), "today" or "tomorrow" (from
// today) into date. Returns false, date unchanged, for anything else.
bool parse_date_argument(const char* text, const std::tm& today, std::tm& date);

// The date as "YYYY-MM-DD".
void format_iso_date(const std::tm& date, char (&text)[16]);

// ---- What a day holds ---------------------------------------------------------------

inline constexpr int note_lines = cell_lines - 1;  // note lines of a day block, 3
inline constexpr int note_width = cell_width - 1;  // characters of a note line, 10
inline constexpr int appointment_lines = page_lines - first_appointment_line;  // 21
inline constexpr int text_column = 11;                       // first column of the text
inline constexpr int text_width = page_width - text_column;  // 67
inline constexpr int shown_time_width = 8;                   // columns 0-7, "11:45 am"

// An appointment line of a page that holds a time or text.
struct AgendaLine {
    int16_t line;                      // page line, 4-24
    int16_t hour;                      // 0-23, -1 when the line holds no valid time
    int16_t minute;                    // 0-59, -1 likewise
    char alarm;                        // 'y', 'Y', or '\0' when not flagged
    char shown[shown_time_width + 1];  // columns 0-7 as they stand, "" when no time typed
    char text[text_width + 1];         // columns 11-77 without trailing blanks
};

struct DayAgenda {
    std::tm date;
    int month_error;  // errno why this read of the month file failed; 0 when it was read,
                      // not there, or read before for an earlier day
    int page_error;   // errno why the page file could not be read; 0 likewise
    char notes[note_lines][note_width + 1];  // the block's lines without trailing blanks
    int16_t note_count;                      // of them not blank
    int16_t line_count;                      // lines in use, 0-21
    AgendaLine lines[appointment_lines];     // in page order
};

// Reads the time of an appointment line in 12-hour form ("11:45 am": hour 1-12,
// minutes 00-59, "a" or "p"): true with the 24-hour time, false when it holds none.
bool read_line_time(const char* line, AlarmTime& time);

// Fills the notes of agenda from the block of day (1-31) in grid; no block of that day
// leaves them blank.
void read_day_notes(const MonthGrid& grid, int day, DayAgenda& agenda);

// Fills the lines of agenda from the appointment lines of page that hold a time or text.
void read_day_lines(const DayPage& page, DayAgenda& agenda);

// The month last read, so that a run over many days reads each month file once.
struct MonthCache {
    int16_t year;   // tm_year of the month held, -1 before the first
    int16_t month;  // tm_mon
    bool found;     // whether its file was there
    MonthGrid grid;
};

// Reads what date holds into agenda: the notes of its block when its month file is
// there, the lines of its page when its page file is there. A day without a page file
// has no lines: the model page is a form, not appointments. A file that stands there
// but cannot be read whole sets month_error or page_error, what came before its
// failure still counting. Reading goes through calls, so that a test can make it fail.
void read_day(const std::tm& date, MonthCache& cache, DayAgenda& agenda,
              const FileSystemCalls& calls = posix_file_system_calls);

// Names on err each file of agenda that could not be read, with the reason
// ("kalviro COMMAND: cannot read CAL3.90: Permission denied"); false when there was one.
bool report_unread_files(const DayAgenda& agenda, const char* command, std::FILE* err);

// Whether the day holds anything to show.
inline bool day_has_something(const DayAgenda& agenda) {
    return agenda.note_count > 0 || agenda.line_count > 0;
}

// ---- The command ---------------------------------------------------------------------

// The agenda command on arguments (argv[0] "agenda"), with now as the clock's time:
// prints to out, errors to err. Returns 0; 1 when a file could not be read (what could
// be read is printed, and err names each file with the reason); 2 for bad arguments
// (one line on err). Files are read through calls.
int agenda_command(int argc, char** argv, const std::tm& now, std::FILE* out, std::FILE* err,
                   const FileSystemCalls& calls = posix_file_system_calls);

// `kalviro agenda`: agenda_command with the system clock and the standard streams.
int run_agenda(int argc, char** argv);
