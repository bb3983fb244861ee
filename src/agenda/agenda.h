// The agenda: what a day holds, read from the month file and the day's page the way
// the full screen reads them, and printed for a shell or a status line.
//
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
#include "days.h"

// ---- What a day holds ---------------------------------------------------------------

// An appointment line of a page that holds a time or text.
struct AgendaLine {
    int16_t line;                      // page line, 4-24
    AppointmentLine held;              // what read_appointment_line reads of it
    char shown[shown_time_width + 1];  // columns 0-7 as they stand, "" when no time typed
};

struct DayAgenda {
    Day date;
    int month_error;  // errno why this read of the month file failed; 0 when it was read,
                      // not there, or read before for an earlier day
    int page_error;   // errno why the page file could not be read; 0 likewise
    char notes[note_lines][note_width + 1];  // the block's lines without trailing blanks
    int16_t note_count;                      // of them not blank
    int16_t line_count;                      // lines in use, 0-21
    AgendaLine lines[appointment_lines];     // in page order
};

// Fills the notes of agenda from the block of day (1-31) in grid; no block of that day
// leaves them blank.
void read_day_notes(const MonthGrid& grid, int day, DayAgenda& agenda);

// Fills the lines of agenda from the appointment lines of page that hold a time or text.
void read_day_lines(const DayPage& page, DayAgenda& agenda);

// The month last read, so that a run over many days reads each month file once.
struct MonthCache {
    int16_t year;   // of the month held, -1 before the first
    int16_t month;  // 1-12
    bool found;     // whether its file was there
    MonthGrid grid;
};

// Reads what date holds into agenda: the notes of its block when its month file is
// there, the lines of its page when its page file is there. A day without a page file
// has no lines: the model page is a form, not appointments. A file that stands there
// but cannot be read whole sets month_error or page_error, what came before its
// failure still counting. Reading goes through calls, so that a test can make it fail.
void read_day(const Day& date, MonthCache& cache, DayAgenda& agenda,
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
