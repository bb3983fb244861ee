// The events of a day as libical components, built one way for export and for the
// sync's new events, with the marks import reads back. Only code that links libical
// includes this header: export, import, the sync and their tests.
#pragma once

#include <libical/ical.h>

#include "calendar.h"
#include "daypage.h"
#include "days.h"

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
