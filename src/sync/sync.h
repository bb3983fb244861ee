// Sync: the calendar folder and one CalDAV calendar collection kept the same both
// ways, without ever losing a note. What a folder syncs with (its set-up), what both
// sides held when they last agreed (the status, SQLite), the mapping of appointment
// lines and note lines to events, and the `sync` command.
//
// Days are "YYYY-MM-DD"; a page line is 4-24 as the page numbers them, a note line
// 1-3 of the day's block. Everything kept lives in the state folder under
// "sync/<16 hex digits of the folder's real path>/", each file 0600.
#pragma once

#include "files.h"

// `kalviro sync ...` on arguments (argv[0] "sync") for calendar, the calendar folder
// (--all: every folder set up). Returns 0, 1 when anything failed or a run was
// refused, 2 for bad arguments or a folder never set up.
int run_sync(int argc, char** argv, const OpenFolder& calendar);
