// The events of a day as libical components, built one way for export and for the
// sync's new events, with the marks import reads back. Only code that links libical
// includes this header: export, import, the sync and their tests.
#pragma once

#include <libical/ical.h>

#include <ctime>
#include <string>
#include <vector>

#include "days.h"
#include "month.h"
#include "page.h"

// What marks a flagged line's alarm as a loud one ("Y").
inline constexpr const char* loud_mark = "X-KALVIRO-LOUD";
// The all-day mark of a page line without a time, and the flag such a line carries:
// import puts the event back on the page, not into the block.
inline constexpr const char* untimed_line_mark = "X-KALVIRO-LINE";
inline constexpr const char* untimed_flag_mark = "X-KALVIRO-FLAG";
// The blanks a page line's text starts with, which a summary cannot keep (1-66).
inline constexpr const char* indent_mark = "X-KALVIRO-INDENT";

// Adds the property name (an X- name) with value to event.
void add_x_property(icalcomponent* event, const char* name, const char* value);

// Adds the alarm a flagged line gives its event: a display alarm at the start, with
// description as its text.
void add_display_alarm(icalcomponent* event, const char* description);

// The UID of a day's notes (line 0) or of page line 4-24:
// "19900315-notes-<key>@kalviro", "19900315-L4-<key>@kalviro". The same day, line and
// folder always give the same UID, so a calendar that subscribed updates its events.
void event_uid(const Day& date, int line, const char* key, char (&uid)[64]);

// The all-day event of a day's notes (transparent, summary the note lines joined with
// blanks, description the lines as they stand), or nullptr when it has none. The
// caller frees it with icalcomponent_free.
icalcomponent* note_event(const DayAgenda& day, const char* key, icaltimetype stamp);

// The timed event of an appointment line, at its local time as a UTC instant and an
// hour long, with a display alarm at the start when flagged (and X-KALVIRO-LOUD:TRUE
// for "Y"); a line with text and no time as a marked all-day event; nullptr when the
// line holds nothing to send. The caller frees it.
icalcomponent* appointment_event(const Day& date, const AgendaLine& line, const char* key,
                                 icaltimetype stamp);

// ---- Times, alarms and overrides of an event's text ----------------------------------

// Removes every property of kind from component.
void remove_properties(icalcomponent* component, icalproperty_kind kind);

// Whether alarm is the one a page's flag stands for, as export writes it: a display
// or audio alarm at the event's start. An EMAIL a day ahead, or a reminder ten minutes
// before, is the phone's own and no flag's.
bool start_alarm(icalcomponent* alarm);
// Removes the alarms at the start (the flag's), every other alarm kept.
void remove_start_alarms(icalcomponent* event);
bool has_start_alarm(icalcomponent* event);

// The zone a time property is given in: its TZID's VTIMEZONE in the text (root), else
// a built-in zone of that name; UTC for a UTC time; nullptr for a floating one.
icaltimezone* property_zone(icalcomponent* root, icalproperty* property, icaltimetype time);

// How an event writes a time: in a zone (TZID), in UTC, floating, or as a date.
struct EventZone {
    icaltimezone* zone;  // the TZID's zone, UTC for UTC times, nullptr when floating
    std::string tzid;    // "" for UTC, floating and dates
    bool is_date;
};
EventZone event_zone(icalcomponent* root, icalproperty* property);

// Sets property (DTSTART, DTEND, RECURRENCE-ID, EXDATE) to time as zone writes times:
// the wall time in its zone with the TZID, a UTC time with "Z" and no TZID, never both.
void set_event_time(icalproperty* property, icaltimetype time, const EventZone& zone);

// The wall time of instant in zone, marked as of zone. (libical's
// icaltime_from_timet_with_zone gives the wall time but leaves it marked UTC.)
icaltimetype wall_time_in(time_t instant, icaltimezone* zone);

// A time as the instant it is; a date or a floating time at the system's wall time.
time_t instant_of_time(icaltimetype time);

// A time of property with its zone found as property_zone finds it.
icaltimetype zoned_time(icalcomponent* root, icalproperty* property, icaltimetype time);

// How long from earlier to later, each read in its own zone (floating and all-day
// times as they stand).
icaldurationtype time_between(icaltimetype earlier, icaltimetype later);

// The starts of master's RRULE in [from, to], as instants, its EXDATEs left out,
// walked in the zone of first (the master's start, zoned); bounded however long the
// rule ran before the window.
std::vector<time_t> rule_starts(icalcomponent* root, icalcomponent* master, icaltimetype first,
                                time_t from, time_t to);

// A new override of master's occurrence id: the master without its rules, its
// RECURRENCE-ID and DTSTART the occurrence written as series writes times, its DTEND as
// long after it as the master's is after the master's start. The caller adds it.
icalcomponent* new_override(icalcomponent* root, icalcomponent* master, const EventZone& series,
                            icaltimetype id);
