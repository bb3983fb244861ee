// Inside the exchange: the events of a day as libical components, for export, for the
// sync's new events (built as export builds them) and for the tests that compare them.
// Only code that links libical itself includes this header: this room, the sync, and
// their tests.
#pragma once

#include <libical/ical.h>

#include <ctime>

#include "calendar.h"
#include "days.h"
#include "exchange.h"

// What marks a flagged line's alarm as a loud one ("Y").
inline constexpr const char* loud_mark = "X-KALVIRO-LOUD";

// Adds the property name (an X- name) with value to event.
void add_x_property(icalcomponent* event, const char* name, const char* value);

// Adds the alarm a flagged line gives its event: a display alarm at the start, with
// description as its text.
void add_display_alarm(icalcomponent* event, const char* description);

// The all-day event of a day's notes (transparent, summary the note lines joined with
// blanks, description the lines as they stand), or nullptr when it has none. The
// caller frees it with icalcomponent_free.
icalcomponent* note_event(const DayAgenda& day, const char* key, icaltimetype stamp);

// The timed event of an appointment line, at its local time as a UTC instant, with a
// display alarm at the start when flagged (and X-KALVIRO-LOUD:TRUE for "Y"); nullptr
// when the line holds no valid time. The caller frees it.
icalcomponent* appointment_event(const Day& date, const AgendaLine& line, const char* key,
                                 icaltimetype stamp);
