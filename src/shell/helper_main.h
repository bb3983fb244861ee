// The shared entry of the helper executables (kalviro-exchange, kalviro-alarms): each
// is a table of the commands it runs and a main that hands it here. `kalviro CMD`
// starts a helper as `HELPER CMD [ARGS]` with the calendar folder's descriptor; run by
// hand, it takes the current folder.
#pragma once

#include "files.h"

// A helper's command: its name and its entry point (argv[0] is the name, the rest its
// own arguments, calendar the calendar folder; returns the exit status). A command that
// runs for good and reads its folders by path gets the folder's path alone (its fd -1),
// so that it keeps no folder busy.
struct HelperCommand {
    const char* name;
    int (*run)(int argc, char** argv, const OpenFolder& calendar);
    bool path_only;
};

// Runs the command argv[1] names among count commands: takes the calendar folder from
// the descriptor calendar_folder_variable names (else the current folder), puts back
// what saves cut short left behind, then runs it. Returns its exit status, or 2 with
// one line on standard error for a missing or unknown command or a descriptor that is
// no open folder.
int run_helper_command(const char* program, int argc, char** argv, const HelperCommand* table,
                       int count);
