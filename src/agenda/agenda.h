// The agenda: what the days hold, as the calendar reads them, printed for a shell or
// a status line. Text stays code page 437 in the records and becomes UTF-8 only on
// its way out. This room reads files and prints; it never draws.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "days.h"
#include "files.h"
#include "month.h"

// The agenda command on arguments (argv[0] "agenda") over folder, with now as the clock's time:
// prints to out, errors to err. Returns 0; 1 when a file could not be read (what could
// be read is printed, and err names each file with the reason); 2 for bad arguments
// (one line on err). Files are read through calls.
int agenda_command(int argc, char** argv, const OpenFolder& folder, const std::tm& now,
                   std::FILE* out, std::FILE* err,
                   const FileSystemCalls& calls = posix_file_system_calls);

// `kalviro agenda`: agenda_command with the system clock and the standard streams.
int run_agenda(int argc, char** argv, const OpenFolder& folder);

// ---- Printing what the days hold ---------------------------------------------------------
// `kalviro search` prints the lines it finds as the agenda prints them, with these.

// Code page 437 text as UTF-8.
void put_utf8(const char* cp437, std::FILE* out);

// Code page 437 text as a JSON string of UTF-8: quotes, backslashes and control bytes
// escaped.
void put_json_string(const char* cp437, std::FILE* out);

// The day as "Thursday 15 March 1990".
void put_day_title(const Day& date, std::FILE* out);

// A page line's fields of a JSON object, without its braces:
// "time": "HH:MM" (or ""), "shown": ..., "alarm": "y" (or ""), "text": ...
void put_json_line_fields(const AgendaLine& line, std::FILE* out);

// A day's lines in time order, those of one time and those without a time (last) in
// page order.
struct TimeOrder {
    int16_t count;
    int16_t lines[appointment_lines];  // indexes into the day's lines
};
void order_by_time(const DayAgenda& day, TimeOrder& order);
