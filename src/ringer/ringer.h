// The ringer: what answers the alarm setting. `kalviro alarms` waits in the
// foreground for the armed time and rings each flagged line of that time on its
// standard output, as a desktop notification and through a program of the user's;
// the full-screen calendar rings on its message row (row 24) while it runs.
//
// Times are local wall-clock times of the day the setting was armed for. run_alarms,
// with the desktop notification over sd-bus, is a library of its own
// (kalviro_ringer_loop) that only kalviro-alarms links; the calendar's ring needs none
// of it.
#pragma once

#include "daypage.h"

// Runs the ringer until SIGTERM or SIGINT: argc and argv are the arguments after the
// word "alarms" (argv[argc] is null). The current folder is the calendar folder a
// one-line setting from before stands for. Returns the exit status: 0 when ended by a
// signal, 1 when another ringer of the user runs or it cannot wait for signals (after a
// line on standard error), 2 for arguments it does not know.
int run_alarms(int argc, char** argv);

// Makes the full-screen calendar ring while it runs: installs a key filter on the
// console that, on each poll, compares the clock with the armed time; when it has
// passed, shows the appointment's line on row 24 in reverse video (with the bell for
// "Y") until the next key, which it consumes. Without a ringer running, it then arms
// the next flagged time of the page. clock must outlive the calendar.
void start_calendar_ringing(const Clock& clock);

// Takes the key filter away again.
void stop_calendar_ringing();
