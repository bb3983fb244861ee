// The iCalendar exchange: month notes and page appointments out as events (RFC 5545,
// through libical), and events from other calendars into the month and page files.
//
// Days and times are the records of the days room. Times on pages are local wall times; on the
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

#include "cp437.h"
#include "days.h"
#include "month.h"
#include "page.h"
#include "placing.h"

// ---- Export ---------------------------------------------------------------------------

inline constexpr int folder_key_digits = 16;

// The first 16 hex digits of the SHA-256 of a folder's real path: the part of every
// UID that tells one calendar folder's events from another's.
void folder_key(const char* real_path, char (&key)[folder_key_digits + 1]);

// The UID of each event is event_uid's (ical_events.h), made from this key.

// `kalviro export [FROM [TO]] [-o FILE]` on arguments (argv[0] "export") of the
// calendar folder, with today as the clock's time (the stamp of every event): the
// stream to out, or with -o into FILE (relative to the current folder)
// through the whole-file save, so that FILE is replaced only when the whole export
// succeeded. Errors to err. Returns 0, 2 for bad arguments, 1 when the folder or one
// of its files cannot be read (err names each file with the reason; what could be
// read is exported) or the stream cannot be written. Files are read through calls.
int export_command(int argc, char** argv, const OpenFolder& calendar, const std::tm& today,
                   std::FILE* out, std::FILE* err,
                   const FileSystemCalls& calls = posix_file_system_calls);

int run_export(int argc, char** argv, const OpenFolder& calendar);

// ---- Reading iCalendar text -------------------------------------------------------------

// The days over which recurring events are expanded, both included.
struct ImportRange {
    Day from;
    Day to;
};

// One event (or one day of an event, or one occurrence of a recurring one) as the
// files take it.
struct ImportEvent {
    Day date;                                // its local day
    bool has_time;                           // false for an all-day event
    ClockTime time;                          // local time, when has_time
    char alarm;                              // 'y', 'Y', or '\0' without an alarm
    int16_t note_count;                      // note lines of an all-day event, 1-3
    char notes[note_lines][note_width + 1];  // code page 437, an all-day event's lines
    char text[text_width + 1];               // code page 437, cut to 67 characters
    int32_t source_line;                     // the line of its BEGIN:VEVENT, from 1
    int32_t order;                           // its place among the events read
    int16_t lines_needed;  // note lines the whole all-day text takes at word breaks
    bool untimed_line;     // a page line without a time: it goes back onto the page
    bool text_cut;         // text lost words the text columns had no room for
    bool transliterated;   // characters code page 437 lacks were transliterated
    int16_t page_line;     // the page line (4-24) the UID names, 0 for none
    int32_t source;        // its VEVENT among those read, from 0
};

struct ImportError {
    int32_t line;  // the line at fault, from 1; 0 when the fault is the whole text
    char message[200];
};

// Reads every VEVENT of an iCalendar text into events: timed ones at their local
// start, all-day ones on each of their days, recurring ones (RRULE and RDATE, less
// EXDATE, cancelled occurrences and those a RECURRENCE-ID event replaces) at each
// occurrence within range. Unknown components and properties, and properties or
// events that cannot be read, are skipped. Returns false with error, events
// unchanged, for a text that is no iCalendar or ends inside a component.
bool read_calendar_text(const char* text, std::size_t size, const ImportRange& range,
                        std::vector<ImportEvent>& events, ImportError& error);

// ---- Putting events into the files --------------------------------------------------------

// Import places what it read as every entry is placed (placing.h): it hands the
// placing room each event as a plain entry.

// Puts a timed event into the first blank appointment line of page: time in 12-hour
// form, the alarm flag, the text. Already there when a line holds the same time and
// text.
Placing place_timed_event(const ImportEvent& event, DayPage& page);

// Puts an all-day event's lines into the first blank note lines of its day's block,
// when its whole text fits there.
Placing place_note_event(const ImportEvent& event, MonthGrid& grid);

// After import wrote date's page in calendar: when it is today's, arms the alarm from the file as
// written, with the system clock.
void arm_alarm_after_import(const OpenFolder& calendar, const std::tm& date);

// `kalviro import FILE|- [--from DATE] [--to DATE]` on arguments (argv[0] "import")
// into calendar: a relative FILE is opened from the current folder, "-" reads in. Returns
// 0, 1 when an event did not fit or a file could not be written, 2 for bad arguments
// or a broken file (then nothing is written).
int import_command(int argc, char** argv, const OpenFolder& calendar, const std::tm& now,
                   std::FILE* in, std::FILE* out, std::FILE* err);

int run_import(int argc, char** argv, const OpenFolder& calendar);
