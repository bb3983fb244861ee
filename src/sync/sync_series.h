// Repeating entries, kept as what they are: each series one iCalendar file (RRULE, a
// random UID) in the calendar folder's own store of series, the vdir "repeats/". The
// pages and the store are kept in step by the sync with that vdir as the other side,
// so an occurrence edited on its page becomes an override in the series' file and
// one blanked an EXDATE; the occurrences are placed for the coming twelve months, and
// each run of the store's sync places on as the days come into that window.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "background.h"  // series_store_name, the store's folder in the calendar folder
#include "days.h"
#include "sync_engine.h"
#include "sync_internal.h"
#include "sync_server.h"

// `kalviro add DATE [TIME] [--alarm|--loud] --every day|week|month|year [--interval N]
// [--until DATE | --count N] TEXT...` (argv[0] "add") into calendar: writes the
// series, places its occurrences, says where. 0, 1 when it could not be written or
// placed, 2 for bad arguments.
int run_add_series(int argc, char** argv, const OpenFolder& calendar);

// `kalviro repeats [--json] | --remove N | --window`: lists the series (text, rule,
// next date, file), removes one with its untouched occurrences (those the user edited
// stay as plain lines), or, with --window, syncs the folder with its store quietly:
// what the full screen and the ringer start in the background. 0, 1 on a failure,
// 2 for bad arguments.
int run_repeats(int argc, char** argv, const OpenFolder& calendar);

// The two commands with today given instead of read from the clock.
int add_series(int argc, char** argv, const OpenFolder& calendar, const Day& today);
int repeats_command(int argc, char** argv, const OpenFolder& calendar, const Day& today);

// A folder that syncs with a CalDAV server sends the series made here up as what they
// are, one event with its RRULE each, and from then on they are the server's: the run
// with the server links their occurrences on the pages (they show it already), and the
// store forgets them, leaving the lines.
struct SeriesHandOver {
    int lock = -1;                                        // the store's sync lock, held
    std::string store_status;                             // the store's status
    std::vector<std::pair<std::string, std::string>> up;  // {store href, server href}
};

// Before the run with the server of calendar: places the store's window around today on, then puts
// up each series that has occurrences in options' window and whose occurrences there
// all stand on the pages (so the run links
// them and places nothing twice); the others wait for a later run. Says what it did in
// tally's lines. Nothing for a dry run or a folder without a store.
SeriesHandOver hand_series_up(const OpenFolder& calendar, const SyncSetup& setup,
                              const ServerCalls& server, const SyncOptions& options,
                              const Day& today, SyncTally& tally);

// After the run: each series the server's status (at status_path) now links is the
// server's, and the store forgets it.
void finish_series_hand_over(const OpenFolder& calendar, SeriesHandOver& hand_over,
                             const std::string& status_path, SyncTally& tally);
