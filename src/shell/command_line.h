// The command line: kalviro [--dir DIR] [COMMAND [ARGS]] or kalviro [--dir DIR] [DATE].
//
// The calendar folder (--dir, else $KALVIRO_DIR, else the current folder) is opened
// before anything reads a file and handed to the command as a record; the current
// folder stays the one the user started in, so a FILE argument means what it says. No
// command runs the full-screen calendar, on the month of DATE when one is named.
#pragma once

#include "days.h"
#include "files.h"

// A command: its name, and either its entry point in this program (argv[0] is the
// command's name, the rest its own arguments, calendar the calendar folder; returns
// the exit status) or the helper
// executable that runs it, and a line for --help. A helper is found beside the running
// program (the build tree) or in ../lib/kalviro/ from it (an install or an unpacked
// package), never through PATH.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv, const OpenFolder& calendar);  // nullptr for a helper's
    const char* helper;  // the helper's file name, nullptr when run here
    const char* synopsis;
};

// The commands, in the order --help lists them.
extern const Command commands[];
extern const int command_count;

// Reads the command line, opens the calendar folder, puts back what saves cut short
// left behind, and runs the command, or full_screen when none is named; --help and
// --version touch no file. A helper's command replaces this process with the helper
// (execv: the same pid, signals, standard input, terminal and current folder, so its
// exit status is the command's), which gets the calendar folder as the open
// descriptor named by calendar_folder_variable. Returns the exit status: 2 with one line and
// the usage on standard error for an unknown option or command, or for a folder that is
// no readable folder (nothing is then read or written); 2 with one line when the
// helper is missing or cannot be started.
int run_command_line(int argc, char** argv, int (*full_screen)(const OpenFolder& calendar));

// The day the full screen opens on when the command line named a DATE instead of a
// command (YYYY-MM-DD, today, tomorrow): true with day; false, day unchanged, when none.
bool full_screen_day(Day& day);

// Whether --dir or $KALVIRO_DIR chose the calendar folder, rather than the folder the
// program started in.
bool calendar_folder_chosen();
