// The command line: kalviro [--dir DIR] [COMMAND [ARGS]].
//
// The calendar folder (--dir, else $KALVIRO_DIR, else the current folder) becomes the
// current folder before anything reads a file, so every calendar file name stays
// relative to it. No command runs the full-screen calendar.
#pragma once

// A command: its name, its entry point (argv[0] is the command's name, the rest its
// own arguments; returns the exit status) and a line for --help.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* synopsis;
};

// The commands, in the order --help lists them.
extern const Command commands[];
extern const int command_count;

// Reads the command line, moves into the calendar folder and runs the command, or
// full_screen when none is named. Returns the exit status: 2 with one line and the
// usage on standard error for an unknown option or command, or for a folder that is
// no readable folder (nothing is then read or written).
int run_command_line(int argc, char** argv, int (*full_screen)());
