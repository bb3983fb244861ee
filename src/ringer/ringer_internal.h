// Inside the ringer: the folders it reads, and where a ring goes.
#pragma once

#include <cstdint>
#include <ctime>

#include "ringer.h"

// ---- Where a ring goes ------------------------------------------------------

struct RingOutputs {
    const char* exec_program;  // nullptr: none
    bool notify;               // desktop notification and program; false for a dropped day
    bool bell;                 // standard output is a terminal
};

// Rings once: a line on standard output, the bell for "Y" on a terminal, the desktop
// notification when a notification server is on the session bus, and the program.
// Failures of the last two print a line on standard error and change nothing else.
void deliver_ring(const RingOutputs& outputs, const Day& day, const ClockTime& time,
                  const Ring& ring, bool missed);

// Sends a desktop notification over the session bus: summary, body, urgency critical
// or normal. False when no bus or no notification server is there; a connection that
// broke is opened again on the next call.
bool send_notification(const char* summary, const char* body, bool critical);
void close_notification_bus();

// ---- The folders the ringer reads ---------------------------------------------

// A calendar folder the ringer reads, with what its page of today holds to ring.
struct WatchedFolder {
    char path[alarm_path_size];  // absolute
    uint64_t key;                // folder_key_of(path)
    int watch;                   // inotify watch on the folder, -1 without one
    bool changed;                // today's page file changed since it was last read
    PageRings rings;
};

// The folder list's folders, the one the alarm setting names, and the ringer's own.
inline constexpr int most_watched_folders = most_calendar_folders + 2;
struct RingerFolders {
    int inotify;    // the descriptor the watches are on, -1 without one
    int16_t count;  // 0-18
    WatchedFolder folders[most_watched_folders];
};

// Makes watched the folders of the list in the state folder (those no longer in use
// dropped), setting_folder (absolute, or "" for none) and current, each once. A
// folder already watched keeps what it read; one new to it gets a watch and its page
// of today read with seen_since (take_page_rings); one gone loses its watch.
void gather_folders(RingerFolders& watched, const char* current, const char* setting_folder,
                    std::time_t now, std::time_t seen_since);

// Reads folder's page of day afresh into its rings, by take_page_rings with seen_since.
void read_folder_page(WatchedFolder& folder, const Day& day, std::time_t seen_since);

// Takes in one inotify event: marks the folders it is of changed when it names the
// page file of today. True when a watched folder itself went, so that the folders
// should be gathered again.
bool note_folder_event(RingerFolders& watched, int wd, uint32_t mask, const char* name,
                       const Day& today);
