// A vdir as the sync's other side: a folder of `.ics` files, one event or series a
// file, as khal and vdirsyncer keep calendars. It answers the same calls as a CalDAV
// server (sync_server.h), so the same planner and the same never-lose rules keep a
// calendar folder in step with it.
//
// The vdir's URL is "file://" and its real path with a trailing slash; an item's href
// is that path and its file name, percent-encoded. An item's ETag is a digest of the
// file's bytes, so it stays while the content does; the collection's ctag is a digest
// of every file's name, inode, size and modification time, so a run with nothing
// changed reads no file.
#pragma once

#include <string>

#include "days.h"
#include "sync_engine.h"
#include "sync_server.h"

struct VdirSide {
    std::string folder;  // the vdir's real path, no trailing slash
    std::string url;     // "file://" + the encoded path + "/"
};

// The side for the vdir at path, made when create is set; false with why when it is
// no folder that can be had.
bool open_vdir(const std::string& path, bool create, VdirSide& side, std::string& why);

// The calls on side, which must outlive them. A put without If-Match makes a new file
// and never replaces one (412); with it, the file must hold that ETag (412 else) and is
// replaced through a temporary file and a rename. A delete honours If-Match the same way.
ServerCalls vdir_server_calls(VdirSide& side);

struct VdirRun {
    bool create;        // make the vdir when it is not there
    bool dry_run;       // say what would happen, change nothing
    bool force_delete;  // carry out a run that deletes every linked item of one side
    bool quiet;         // print only failures, on standard error
    bool series_store;  // the folder's own store of series: page lines stay here, and
                        // each series is placed on as the window moves
    const char* from;   // the window's first day as typed, nullptr for 30 days back
    const char* to;     // its last day, nullptr for a year ahead
    const Day* today;   // the day the window is around, nullptr for the clock's
};

// One sync of calendar, the calendar folder, with the vdir at path, under
// the folder's sync lock for it, its own status beside the CalDAV one's. Prints the
// report's lines and the summary; returns 0, 1 when anything failed or another run
// holds the lock, 2 for bad arguments.
int run_vdir_sync(const OpenFolder& calendar, const std::string& path, const VdirRun& run);

// The status path of calendar's sync with side, and that sync's lock taken:
// its descriptor, -1 when it cannot be had (why says so; busy when another run holds
// it). The state folder is made unless dry_run. With wait_seconds, a held lock is
// waited for that long before it counts as busy.
int lock_vdir_sync(const OpenFolder& calendar, const VdirSide& side, bool dry_run,
                   std::string& status_path, bool& busy, std::string& why, int wait_seconds = 0);
