// The alarm setting: the one armed time of a user, with the day and calendar folder
// whose page armed it, kept in a small file that outlives the program as a clock
// alarm would. The store is a seam of its own, apart from the wall clock, so that a
// test can stand in for either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "days.h"

// Room for an absolute folder path, its zero byte included.
inline constexpr std::size_t alarm_path_size = 4096;

// What the alarm setting holds: the armed time, and the day and calendar folder whose
// page armed it. A one-line setting written before the date and folder were kept has
// a zero day and an empty folder; it stands for today in the folder the reader knows.
struct AlarmSetting {
    ClockTime time;                // the armed hour and minute
    int8_t seconds;                // 0-59
    Day day;                       // the day armed for; all zero for a one-line setting
    char folder[alarm_path_size];  // absolute, zero-terminated; "" for a one-line setting
};

// Whether setting is a one-line setting from before the day and folder were kept.
inline bool one_line_setting(const AlarmSetting& setting) {
    return setting.day.year == 0;
}

// Whether two settings are the same.
bool same_setting(const AlarmSetting& a, const AlarmSetting& b);

// Where the setting is kept. There is one setting a user, whichever folder armed it.
struct AlarmStore {
    void (*cancel)();
    // Replaces the setting with setting in one step, so that no moment is without one:
    // true when written; false, errno set and the setting as it was, when not.
    bool (*set)(const AlarmSetting& setting);
    // Fills setting and returns true when one is armed and reads whole; false when
    // none is armed or it is damaged (a damaged setting counts as none).
    bool (*read)(AlarmSetting& setting);
    // Notes folder (absolute) as a calendar folder in use at now, seconds since the
    // epoch, for the ringer (record_calendar_folder). False, errno set, when it cannot.
    bool (*note_folder)(const char* folder, int64_t now);
};

// The setting kept in the file "alarm" of alarm_state_folder(), replaced through
// replace_file. A failure to set is the caller's to say; the page is saved whether or
// not the alarm could be set.
extern const AlarmStore system_alarm_store;

// The folder of the program's own state, $XDG_STATE_HOME/kalviro or
// ~/.local/state/kalviro; with create set, makes it and the folders above it (0700).
// False when no folder can be named or made.
bool alarm_state_folder(char (&folder)[alarm_path_size], bool create);

// The absolute path of the current folder, the calendar folder whose pages the
// editors read and write. False when it cannot be had.
bool current_calendar_folder(char (&folder)[alarm_path_size]);

// The setting file's bytes: "HH:MM:SS" (the hex digits of BCD bytes, which for these
// fields are the decimal digits), the day as "YYYY-MM-DD" and the folder, each on a
// line ending in LF. The buffer holds the longest; returns the byte count, or 0 when
// setting cannot be written (a folder that is not absolute or holds a line end, a
// one-line setting, a field out of range).
inline constexpr std::size_t alarm_setting_bytes = alarm_path_size + 32;
std::size_t format_alarm_setting(const AlarmSetting& setting, char (&bytes)[alarm_setting_bytes]);

// Reads a setting file's bytes: three lines as format_alarm_setting writes them, or
// the one "HH:MM:SS" line of before (a zero day). A final LF may be missing and a CR
// before an LF is dropped. False, setting untouched, for anything else.
bool parse_alarm_setting(const char* bytes, std::size_t size, AlarmSetting& setting);

// ---- The calendar folders in use -----------------------------------------------
//
// What rings comes from the pages of the calendar folders in use, so the ringer keeps
// a list of them: each full screen, import and sync notes its folder with the time it
// was used, in the state file "folders". The file holds a line "written <seconds>",
// the time it was written by, then one line a folder: the time of its last use in
// seconds since the epoch, a blank and the absolute path; a folder that was not there
// when the list was last written has ",<seconds>" after its time, since when it has
// been missing. Times are seconds since the epoch.

// Enough for everyone's folders; past it the folder used longest ago goes.
inline constexpr int most_calendar_folders = 512;
// A folder leaves the list when it has been missing this long, as counted by a clock
// that has not jumped: between writes of the list it only went forward, and by at
// most folder_trusted_gap_seconds. A mount late at the start, a folder moved away and
// back, one run with a clock far off never drop one.
inline constexpr int64_t folder_missing_seconds = 30 * 24 * 3600;
inline constexpr int64_t folder_trusted_gap_seconds = 7 * 24 * 3600;

struct CalendarFolder {
    int64_t last_used;
    int64_t missing_since;       // 0 while it is there
    char path[alarm_path_size];  // absolute, zero-terminated, no line end
};

// The folders, in the order they were first noted.
struct CalendarFolders {
    int64_t written;  // when the list was last written; 0 when unknown
    int16_t count;    // 0 to most_calendar_folders
    CalendarFolder folders[most_calendar_folders];
};

// Notes that path (absolute) was used at now: its time moves on, or it joins the list;
// when the list is full it takes the place of the folder missing longest, or else of
// the one used longest ago. A path that is not absolute or holds a line end is left
// out; false then.
bool note_folder_use(CalendarFolders& list, const char* path, int64_t now);

// Looks at whether each folder is there (exists says) at now, as a write of the list
// does: one there is not missing; one missing is so from now on, unless it already
// was; one missing for folder_missing_seconds by a clock that has not jumped (the list
// was written at most folder_trusted_gap_seconds before now, and not after it) is
// dropped. After a jump the count of each missing folder starts again at now.
void look_at_folders(CalendarFolders& list, int64_t now, bool (*exists)(const char* path));

// The file's bytes for list; the buffer holds the longest. Returns the byte count.
inline constexpr std::size_t calendar_folders_bytes =
    most_calendar_folders * (alarm_path_size + 48) + 32;
std::size_t format_calendar_folders(const CalendarFolders& list,
                                    char (&bytes)[calendar_folders_bytes]);

// Reads the file's bytes, tolerant: a line that does not read is passed over, a folder
// named twice keeps its latest use, and past most_calendar_folders the ones used
// longest ago go. A file from before has no "written" line (0) and no missing folders.
void parse_calendar_folders(const char* bytes, std::size_t size, CalendarFolders& list);

// Reads the list from the state folder into list (empty when there is none), as it
// stands: a folder not there now is still in it. False when the state folder cannot
// be had.
bool read_calendar_folders(CalendarFolders& list);

// Notes folder (absolute) as used at now in the state folder's list, written whole
// (0600) through replace_state_file, after look_at_folders. False, errno set, when the
// list cannot be written or the state folder cannot be had: the ringer then cannot
// learn of the folder.
bool record_calendar_folder(const char* folder, int64_t now);

// The state file's name, for a watch on the state folder.
inline constexpr const char* calendar_folders_name = "folders";
