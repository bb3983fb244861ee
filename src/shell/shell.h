// The program shell: the month cycle from the first screen to Esc, and the ringing
// of the armed alarm on the calendar's message row while it runs.
#pragma once

#include <ctime>

#include "calendar.h"
#include "daypage.h"

// Runs the month cycle over folder for date (the selected day of the month shown) until the
// calendar editor returns Esc: bring the month into grid from its file or build it,
// draw it, edit it, and act on the key the editor returned. Returns on Esc; the
// caller clears the screen and ends the program. first_message, when given, shows on row
// 24 over the first screen, unless the month's own message (a read failure, notes
// recovered, what the state folder's check found) needs the row.
void run_month_cycle(const OpenFolder& folder, std::tm& date, MonthGrid& grid,
                     const WallClock& clock, const AlarmStore& store,
                     const char* first_message = nullptr);

// Makes the full-screen calendar over folder ring while it runs: installs a key filter on the
// console that, on each poll, compares the clock with the armed time; when it has
// passed, shows the appointment's line on row 24 in reverse video (with the bell for
// "Y") until the next key, which it consumes. Without a ringer running, it then arms
// the next flagged time of the page in store. clock and store must outlive the
// calendar, and folder too.
void start_calendar_ringing(const OpenFolder& folder, const WallClock& clock,
                            const AlarmStore& store);

// Takes the key filter away again.
void stop_calendar_ringing();
