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
// has no lines: the model page is a form, not appointments.
void read_day(const Day& date, MonthCache& cache, DayAgenda& agenda);

// Whether the day holds anything to show.
inline bool day_has_something(const DayAgenda& agenda) {
    return agenda.note_count > 0 || agenda.line_count > 0;
}

// ---- The command ---------------------------------------------------------------------

// The agenda command on arguments (argv[0] "agenda"), with now as the clock's time:
// prints to out, errors to err. Returns 0, or 2 for bad arguments (one line on err).
int agenda_command(int argc, char** argv, const std::tm& now, std::FILE* out, std::FILE* err);

// `kalviro agenda`: agenda_command with the system clock and the standard streams.
int run_agenda(int argc, char** argv);
