// Repeating entries, kept as what they are: each series one iCalendar file (RRULE, a
// random UID) in the calendar folder's own store of series, the vdir "repeats/". The
// pages and the store are kept in step by the sync with that vdir as the other side,
// so an occurrence edited on its page becomes an override in the series' file and
// one blanked an EXDATE; the occurrences are placed for the coming twelve months, and
// each run of the store's sync places on as the days come into that window.
#pragma once

#include "background.h"  // series_store_name, the store's folder in the calendar folder
#include "days.h"

// `kalviro add DATE [TIME] [--alarm|--loud] --every day|week|month|year [--interval N]
// [--until DATE | --count N] TEXT...` (argv[0] "add") in the current folder: writes the
// series, places its occurrences, says where. 0, 1 when it could not be written or
// placed, 2 for bad arguments.
int run_add_series(int argc, char** argv);

// `kalviro repeats [--json] | --remove N | --window`: lists the series (text, rule,
// next date, file), removes one with its untouched occurrences (those the user edited
// stay as plain lines), or, with --window, syncs the folder with its store quietly:
// what the full screen and the ringer start in the background. 0, 1 on a failure,
// 2 for bad arguments.
int run_repeats(int argc, char** argv);

// The two commands with today given instead of read from the clock.
int add_series(int argc, char** argv, const Day& today);
int repeats_command(int argc, char** argv, const Day& today);

// Syncs the current folder with its store of series, when it has one, printing only
// failures (on standard error); what `sync --all` runs for each folder. 0, or 1 when
// anything failed.
int sync_series_window();
