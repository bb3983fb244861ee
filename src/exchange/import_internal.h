// What the import's parts share beyond the room's header: the reading with its
// warnings, the text rules (code page 437, transliteration, cutting at words), the
// time zones of TZIDs, and placing with the line an event went into.
//
// Warnings name the line of the iCalendar text they are about, counted from 1 as an
// editor shows physical lines. Day numbers are the agenda's (day_number).
#pragma once

#include <libical/ical.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "exchange.h"
#include "exchange_internal.h"

// The all-day mark of a page line without a time, and the flag such a line carries:
// import puts the event back on the page, not into the block.
inline constexpr const char* untimed_line_mark = "X-KALVIRO-LINE";
inline constexpr const char* untimed_flag_mark = "X-KALVIRO-FLAG";
// The blanks a page line's text starts with, which a summary cannot keep (1-66).
inline constexpr const char* indent_mark = "X-KALVIRO-INDENT";

// Timed lines of one day a page has room for: what a rule may put on a day at most.
inline constexpr int page_room = page_lines - first_appointment_line;

struct ImportWarning {
    int32_t line;  // the line at fault, from 1
    char message[240];
};

template <typename... Arguments>
void add_warning(std::vector<ImportWarning>& warnings, int32_t line, const char* format,
                 Arguments... arguments) {
    ImportWarning warning{};
    warning.line = line;
    std::snprintf(warning.message, sizeof warning.message, format, arguments...);
    warnings.push_back(warning);
}

// ---- Parsing -------------------------------------------------------------------------------

// A content line libical could not take, and the event it stands in.
struct ContentFault {
    int32_t line;   // from 1
    int32_t event;  // index among the calendar's events, -1 outside any
    bool direct;    // a property of the event itself, not of an alarm in it
    char name[24];  // the property's name
};

struct ParsedCalendar {
    std::vector<icalcomponent*> roots;  // the top-level components; the caller frees them
    std::vector<int32_t> event_lines;   // the BEGIN:VEVENT line of each of the calendars'
                                        // events, in order
    std::vector<ContentFault> faults;
};

// Parses a whole iCalendar text into its top-level components, with a warning for each
// line that costs only itself. Returns false with error for a text that does not begin
// with BEGIN:VCALENDAR or ends inside a component; the caller frees result.roots either
// way.
bool parse_calendar(const char* text, std::size_t size, ParsedCalendar& result,
                    std::vector<ImportWarning>& warnings, ImportError& error);

// One VEVENT as read: what the import's closing messages about it need.
struct EventSource {
    int32_t line;         // its BEGIN:VEVENT, from 1
    char uid[96];         // "" when it has none
    bool many;            // gives more than one day: recurring or several days long
    long unfit;           // occurrences that found no room, at least
    bool unfit_more;      // more than unfit: a day was left once its page was full
    int64_t unfit_first;  // day number of the first of them
    int64_t unfit_last;   // and of the last
};

struct CalendarReading {
    std::vector<ImportEvent> events;
    std::vector<ImportWarning> warnings;  // in line order
    std::vector<EventSource> sources;     // one for each VEVENT read, in order
    long skipped;                         // events or occurrences left out, each warned of
};

// Reads an iCalendar text as read_calendar_text does, one property and one event at
// a time: a property that cannot be read costs itself, an event without a readable
// DTSTART costs that event, each with a warning. Returns false with error, reading
// unchanged, only for a text that is no iCalendar or ends inside a component.
bool read_calendar(const char* text, std::size_t size, const ImportRange& range,
                   CalendarReading& reading, ImportError& error);

// ---- Text ----------------------------------------------------------------------------------

// Code page 437 of size bytes of UTF-8 into out (capacity + 1 bytes), zero-terminated:
// a character code page 437 lacks is transliterated (ICU's Any-Latin; Latin-ASCII),
// "?" only where that gives nothing it has; tab, CR and LF become blanks. Sets
// transliterated when any was. Returns the length.
std::size_t import_text(const char* utf8, std::size_t size, char* out, std::size_t capacity,
                        bool& transliterated);

// Cuts text to at most width characters, at the last blank within them where there is
// one, and drops trailing blanks. Returns whether anything but blanks was cut.
bool cut_at_word(char* text, int width);

// Breaks text at blanks into lines of note_width (a longer word split): the lines it
// needs, of which the first note_lines go into notes.
int wrap_at_words(const char* text, char (&notes)[note_lines][note_width + 1]);

// ---- Time zones ------------------------------------------------------------------------------

// The zone a TZID names: the calendar's own VTIMEZONE first, else the system's zone
// of that name, else the zone a Windows zone name stands for (ICU's table). nullptr
// for none: the time is then read as local time.
icaltimezone* zone_of_tzid(const char* tzid, icalcomponent* calendar);

// ---- Placing ---------------------------------------------------------------------------------

// The event as the placing room takes it.
PlacingEntry placing_entry(const ImportEvent& event);

// Puts a timed event, or an all-day one as a line without a time, into page: into the
// line its UID names when that is blank (KALVIRO's own export), else the first blank
// one. Already there when a line holds the same time (or none) and the same text.
PlacedAt place_on_page(const ImportEvent& event, DayPage& page);

// Puts an all-day event into its day's block when its lines fit in the blank ones;
// no_room otherwise (it then goes onto the page).
PlacedAt place_in_block(const ImportEvent& event, MonthGrid& grid);
