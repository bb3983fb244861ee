// One run of the sync engine, for the command to drive.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "caldav.h"
#include "sync_internal.h"

struct SyncOptions {
    bool dry_run;              // say what would happen, change nothing anywhere
    bool force_delete;         // carry out a run that deletes every linked item of one side
    std::tm from, to;          // the window for what is newly placed or put up
    std::tm far_from, far_to;  // how far a linked event is followed
    std::FILE* out;            // where the lines of the report go as they happen, or nullptr
};

struct SyncTally {
    int up;         // changes the server took
    int down;       // changes the pages took
    int conflicts;  // items both sides changed, kept both
    int failed;
    std::vector<std::string> lines;  // what happened, one line each, for the report
};

// Syncs the current folder with setup's collection, its status at status_path. Says
// each failure in tally; returns false when the run could not start (already said).
bool sync_once(const SyncSetup& setup, const std::string& status_path,
               const std::string& copy_folder, const SyncOptions& options, DavSession& session,
               SyncTally& tally);

// One line for a request that went wrong, naming url.
std::string describe_failure(const HttpAnswer& answer, const std::string& url);
