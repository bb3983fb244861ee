// Starting the series window's sync without waiting for it: the full screen at its
// start and the ringer at midnight hand it to kalviro-sync in a process of its own,
// so neither maps libical nor waits, and nothing it says reaches their terminal.
#pragma once

#include <climits>

// The calendar folder's own store of repeating entries, a vdir inside it.
inline constexpr const char* series_store_name = "repeats";

// The helper's path: beside the running executable, else in ../lib/kalviro/ from it.
// False when neither is an executable file.
bool find_helper_beside(const char* helper, char (&path)[PATH_MAX]);

// Starts `kalviro-sync repeats --window` for folder (absolute), handed over as an open
// descriptor, detached: its output goes to /dev/null, it is no child of the caller once it
// runs, and the caller waits only for the fork. Does nothing for a folder without a
// store of series. False when it could not be started.
bool start_series_window(const char* folder);
