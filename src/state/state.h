// What stands in the state folder: what the program keeps between runs that is not a
// calendar, in one place for every executable. The name of every file and folder in it
// (but the files room's own save copies), the paths of a calendar folder's own files
// there by its digest, the sync's notice for the full screen, and the list of calendar
// folders in use. Finding the folder and trusting it, and the digest itself, are the
// files room's (files.h), on which this room stands. A file format of its own stays
// with the room that reads it; its place is named here.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "files.h"

// Room for an absolute folder path, its zero byte included.
inline constexpr std::size_t folder_path_size = PATH_MAX;

// ---- What stands in the state folder ---------------------------------------------
//
// These names are what earlier runs left their state under: renaming one loses it.

// The alarm setting (alarm.h).
inline constexpr const char* alarm_setting_name = "alarm";
// The calendar folders in use, below.
inline constexpr const char* calendar_folders_name = "folders";
// What the ringer and the calendar rang, so that neither rings a line again.
inline constexpr const char* ring_record_name = "rung";
// The ringer's lock: held while `kalviro alarms` runs.
inline constexpr const char* ringer_lock_name = "ringer.lock";
// The instant of the ringer's last check, and what stood waiting on the pages then.
inline constexpr const char* ringer_checked_name = "checked";
inline constexpr const char* ringer_waiting_name = "waiting";
// The folder of save copies of saves in place: save_copies_name, named by the files
// room that alone writes there (files.h).
// The folder of recovery copies of what is being typed in (recovery.h).
inline constexpr const char* recovery_copies_name = "recovery";
// The folder of the sync's folders, one a calendar folder, named by its digest.
inline constexpr const char* sync_folders_name = "sync";

// In a calendar folder's sync folder: its set-up, the last run's report, the notice
// for the full screen, the copy of the folder taken before the first sync, and a
// status database and lock file a remote side, named by the side's key.
inline constexpr const char* sync_setup_name = "setup";
inline constexpr const char* sync_report_name = "report";
inline constexpr const char* sync_notice_name = "notice";
inline constexpr const char* sync_first_copy_name = "copy-before-first-sync";
inline constexpr const char* sync_status_prefix = "status-";
std::string sync_status_path(const std::string& sync_folder, const std::string& key);
std::string sync_lock_path(const std::string& sync_folder, const std::string& key);

// The whole state folder, made with the folders above it (0700) when create is set.
// False when it cannot be named or made, or is refused (state_folder).
bool program_state_folder(char (&folder)[PATH_MAX], bool create);

// The path of the file name in the state folder, made with create as
// program_state_folder does. False, errno set (ENOENT when there is no home to name
// one in, ENAMETOOLONG when the path overflows), when it cannot be had.
bool state_file_path(const char* name, char (&path)[PATH_MAX], bool create);

// ---- The sync's folders and its notice --------------------------------------------

// The sync folder of calendar_folder (absolute): "sync/<digest>" in the state folder,
// made (0700) with create set. False when it cannot be had or made.
bool sync_state_folder(const char* calendar_folder, char (&path)[PATH_MAX], bool create);

// Leaves text (one line) as the notice the full screen of the folder whose sync folder
// is sync_folder says once at its next start; a null text takes away any notice left.
void write_sync_notice(const std::string& sync_folder, const char* text);

// The notice the last sync of calendar_folder (absolute) left, into notice (its line
// end dropped, at most size - 1 bytes), and the file goes once read. False when there
// is none.
bool take_sync_notice(const char* calendar_folder, char* notice, std::size_t size);

// ---- The calendar folders in use -----------------------------------------------
//
// What rings comes from the pages of the calendar folders in use, so the ringer keeps
// a list of them: each full screen, import and sync notes its folder with the time it
// was used, in the state file calendar_folders_name. The file holds a line "written <seconds>",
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
    int64_t missing_since;        // 0 while it is there
    char path[folder_path_size];  // absolute, zero-terminated, no line end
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
    most_calendar_folders * (folder_path_size + 48) + 32;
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
