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

// What one ring is: at the line's time, late (missed), or a warning minutes_ahead
// minutes before the time; earlier_day for a line of a day before today.
struct RingKind {
    bool missed;
    int minutes_ahead;  // 0 for the ring at the time
    bool earlier_day;
};

// Rings once: a line on standard output, the bell for "Y" on a terminal, the desktop
// notification when a notification server is on the session bus, and the program.
// Failures of the last two print a line on standard error and change nothing else.
void deliver_ring(const RingOutputs& outputs, const Day& day, const ClockTime& time,
                  const Ring& ring, const RingKind& kind);

// Whether program can be run as --exec would run it (a path with a slash as it
// stands, a bare name through PATH): false with the reason in reason when not.
bool program_runs(const char* program, char* reason, std::size_t size);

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
    // A page file that is a link (symbolic, or a second name of one file) changes where
    // it resolves to: the file itself is watched, and for a symbolic link the folder
    // of its target, for a new file renamed over the target.
    int page_watch;  // -1 without one
    int target_watch;
    char target_name[256];
    bool changed;  // today's page file changed since it was last read
    PageRings rings;
};

// The folder list's folders, the one the alarm setting names, and the ringer's own.
inline constexpr int most_watched_folders = most_calendar_folders + 2;
struct RingerFolders {
    int inotify;    // the descriptor the watches are on, -1 without one
    int16_t count;  // 0 to most_watched_folders
    WatchedFolder folders[most_watched_folders];
    // Some folder of the list is not there now (a late mount, a folder moved away and
    // back): the list is gathered again at each wake until it is.
    bool some_missing;
};

// Makes watched the folders of the list in the state folder, setting_folder (absolute,
// or "" for none) and current, each once, as far as they are there now. A folder
// already watched keeps what it read; one new to it gets a watch and its page of today
// read by read_folder_page with last_check; one gone loses its watch. On standard
// error: when starting, one line naming the folders watched (and those of the list not
// there now); after that, each folder taken on or left.
void gather_folders(RingerFolders& watched, const char* current, const char* setting_folder,
                    std::time_t now, std::time_t last_check, bool starting,
                    const RingRecord* waiting = nullptr);

// Reads the page file of day in the folder at path (absolute), no model page in its
// place: the ringer knows its folders by path, so that a folder moved away and back
// is read where it stands now. False when the file is not there or fails to read.
bool read_page_at(const char* folder, const Day& day, DayPage& page);

// Reads the flagged lines of folder's page of day into rings: lines_count_after the
// last check, the page's modification time and now, or for a line of waiting (what a
// ringer before saw waiting at the last check) after the last check (take_page_rings).
void read_page_rings(const char* folder, const Day& day, std::time_t last_check, std::time_t now,
                     PageRings& rings, const RingRecord* waiting = nullptr);

// Reads folder's page of day into its rings, by read_page_rings, and watches what the
// page file resolves to now.
void read_folder_page(RingerFolders& watched, WatchedFolder& folder, const Day& day,
                      std::time_t last_check, std::time_t now, const RingRecord* waiting = nullptr);

// Takes in one inotify event: marks the folders it is of changed when it names the
// page file of today or is of what that file resolves to. True when a watched folder
// itself went, so that the folders should be gathered again.
bool note_folder_event(RingerFolders& watched, int wd, uint32_t mask, const char* name,
                       const Day& today);
