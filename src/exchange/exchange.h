// The iCalendar exchange: month notes and page appointments out as events (RFC 5545,
// through libical), and events from other calendars into the month and page files.
//
// Dates are the agenda's std::tm days. Times on pages are local wall times; on the
// way out they become UTC instants (mktime with the clock change found for that
// day), on the way in instants become local times again (localtime_r). Text is code
// page 437 in the records and UTF-8 in the iCalendar stream. This room reads and
// writes files; it never draws. What takes or gives libical's own types is in
// exchange_internal.h, so that nothing above the room sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "agenda.h"
#include "calendar.h"
#include "daypage.h"

// ---- Export ---------------------------------------------------------------------------

inline constexpr int folder_key_digits = 16;

// The first 16 hex digits of the SHA-256 of a folder's real path: the part of every
// UID that tells one calendar folder's events from another's.
void folder_key(const char* real_path, char (&key)[folder_key_digits + 1]);

// The UID of a day's notes (line 0) or of page line 4-24:
// "19900315-notes-<key>@kalviro", "19900315-L4-<key>@kalviro". The same day, line and
// folder always give the same UID, so a calendar that subscribed updates its events.
void event_uid(const std::tm& date, int line, const char* key, char (&uid)[64]);

// `kalviro export [FROM [TO]]` on arguments (argv[0] "export") in the current folder:
// the stream to out, errors to err. Returns 0, 2 for bad arguments, 1 when the
// folder cannot be read or out cannot be written.
int export_command(int argc, char** argv, std::FILE* out, std::FILE* err);

int run_export(int argc, char** argv);

// ---- Reading iCalendar text -------------------------------------------------------------

// The days over which recurring events are expanded, both included.
struct ImportRange {
    std::tm from;
    std::tm to;
};

// One event (or one day of an event, or one occurrence of a recurring one) as the
// files take it.
struct ImportEvent {
    std::tm date;                            // its local day
    int16_t hour;                            // local time 0-23, -1 for an all-day event
    int16_t minute;                          // 0-59, -1 for an all-day event
    char alarm;                              // 'y', 'Y', or '\0' without an alarm
    int16_t note_count;                      // note lines of an all-day event, 1-3
    char notes[note_lines][note_width + 1];  // code page 437, an all-day event's lines
    char text[text_width + 1];               // code page 437, cut to 67 characters
    int32_t source_line;                     // the line of its BEGIN:VEVENT, from 1
    int32_t order;                           // its place among the events read
};

struct ImportError {
    int32_t line;  // the line at fault, from 1; 0 when the fault is the whole text
    char message[200];
};

// Reads every VEVENT of an iCalendar text into events: timed ones at their local
// start, all-day ones on each of their days, recurring ones (RRULE, less EXDATE and
// the occurrences that a RECURRENCE-ID event replaces) at each occurrence within
// range. Unknown components and properties are skipped. Returns false with error,
// events unchanged, for a text that is broken or cut short.
bool read_calendar_text(const char* text, std::size_t size, const ImportRange& range,
                        std::vector<ImportEvent>& events, ImportError& error);

// ---- Putting events into the files --------------------------------------------------------

enum class Placing : uint8_t {
    placed,
    already_there,  // the day holds its text already
    no_room,        // no blank line left for it
};

// Puts a timed event into the first blank appointment line of page: time in 12-hour
// form, the alarm flag, the text.
Placing place_timed_event(const ImportEvent& event, DayPage& page);

// Puts an all-day event's lines into the first blank note lines of its day's block.
Placing place_note_event(const ImportEvent& event, MonthGrid& grid);

// Every file that import writes goes through this, the program's merging save of a
// stored kind: text is what to write, file what import read (its base), fresh what
// the lines a file lacks hold. Another copy's changes since are kept; a conflict with
// them, or a file not read whole, is never overwritten. Returns false when nothing
// was written; when true, text holds what the file now holds.
bool write_imported(const StoredKind& kind, const std::tm& date, const StoredText& fresh,
                    StoredText& text, StoredFile& file);

// After import wrote date's page: when it is today's, arms the alarm from the file as
// written, with the system clock.
void arm_alarm_after_import(const std::tm& date);

// `kalviro import FILE|- [--from DATE] [--to DATE]` on arguments (argv[0] "import"):
// a relative FILE is opened from origin (a folder's descriptor), "-" reads in. Returns
// 0, 1 when an event did not fit or a file could not be written, 2 for bad arguments
// or a broken file (then nothing is written).
int import_command(int argc, char** argv, int origin, const std::tm& now, std::FILE* in,
                   std::FILE* out, std::FILE* err);

int run_import(int argc, char** argv, int origin);
