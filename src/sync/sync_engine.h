// One run of the sync engine, for the command to drive: the status and each side read,
// a plan made of them (sync_plan.h), and the plan carried out one confirmed step at a
// time. The engine prints nothing; what happened comes back as the report's lines.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "caldav.h"
#include "sync_internal.h"
#include "sync_server.h"

struct SyncOptions {
    bool dry_run;              // say what would happen, change nothing anywhere
    bool force_delete;         // carry out a run that deletes every linked item of one side
    bool no_new_items;         // lines no event holds stay on the pages only: the other
                               // side is a store of what it made itself
    std::tm from, to;          // the window for what is newly placed or put up
    std::tm far_from, far_to;  // how far a linked event is followed
    // Told how far the placing of new events got, for a long first sync; may be null.
    void (*progress)(std::size_t done, std::size_t total);
};

struct SyncTally {
    int up;         // changes the server took
    int down;       // changes the pages took
    int blanked;    // lines blanked for events deleted on the server
    int conflicts;  // items both sides changed, kept both
    int failed;
    std::vector<std::string> lines;  // what happened, one line each, for the report
    std::string stopped;             // why the run could not start, "" when it ran
};

// Syncs calendar with setup's collection through server, its status at status_path,
// the copy before the first sync made under copy_folder. False when the run could not
// start (tally.stopped says why).
bool run_sync_engine(const OpenFolder& calendar, const SyncSetup& setup,
                     const std::string& status_path, const std::string& copy_folder,
                     const SyncOptions& options, const ServerCalls& server, SyncTally& tally);

// One line for a request that went wrong, naming url.
std::string describe_failure(const HttpAnswer& answer, const std::string& url);
