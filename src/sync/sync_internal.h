// What the files of the sync room share: the set-up, the status and the records
// they hold, the events as the pages see them, and the pages as the engine sees them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "files.h"

// ---- Set-up ----------------------------------------------------------------------------

struct SyncSetup {
    std::string folder;            // the calendar folder's real path
    std::string url;               // the collection (or, before --list, the server)
    std::string user;              // "" for a server without accounts
    std::string password_command;  // run by /bin/sh; its first line is the password
    std::string ca_file;           // "" for the system's authorities
};

// The folder of one calendar folder's sync files, made 0700 when create is set; "" when
// the state folder cannot be had.
std::string sync_folder_of(const std::string& folder, bool create);

// Every sync folder that holds a set-up, for --all.
std::vector<std::string> sync_folders_with_setup();

// Reads "key = value" lines into setup. Unknown keys are refused, so is "password":
// false with why.
bool parse_setup(const std::string& text, SyncSetup& setup, std::string& why);
std::string format_setup(const SyncSetup& setup);

// The set-up of sync_folder: its own file, then $XDG_CONFIG_HOME/kalviro/sync.conf over
// it where present. found false when the folder has none; false with why when a file
// is refused.
bool load_setup(const std::string& sync_folder, SyncSetup& setup, bool& found, std::string& why);

// Finds the password: password-command, else ~/.netrc when only its owner can read it
// (then libcurl reads it: use_netrc), else asked on /dev/tty without echo. False with
// why when there is no source and no terminal: never waits.
bool find_password(const SyncSetup& setup, std::string& password, bool& use_netrc,
                   std::string& why);

// ---- Status ----------------------------------------------------------------------------

enum class LineKind : uint8_t { page, note };

// One line an event holds, with its text as last synced.
struct HeldLine {
    std::string day;  // "YYYY-MM-DD"
    LineKind kind;
    int line;          // page 4-24, note 1-3
    std::string text;  // the whole line, trailing blanks dropped, code page 437
};

// One resource of the collection as both sides last agreed on it.
struct SyncItem {
    std::string href;
    std::string uid;
    std::string etag;  // strong, "" when the server gave none
    std::string ical;  // the server's text as last fetched
    std::vector<HeldLine> lines;
    bool text_loaded = true;  // false while ical is still only in the status
};

// A PUT or DELETE about to be sent: written before it is, so that a run cut short
// finds out on the next run whether it happened.
struct PendingStep {
    std::string href;
    std::string uid;
    std::string action;           // "put" or "delete"
    std::string text;             // what was sent
    std::vector<HeldLine> lines;  // the lines a PUT sent, as they stood
};

struct SyncStatus;  // an open status database

inline constexpr int status_schema_version = 2;

enum class StatusOpening : uint8_t { opened, missing, newer, unreadable };

// Opens the status at path. With create, a missing file is made 0600 and the schema
// laid; migrations run in one transaction after a copy of the old file is kept. A
// newer schema is refused untouched. read_only opens without ever writing (--dry-run).
StatusOpening open_status(const std::string& path, bool create, bool read_only, SyncStatus*& status,
                          std::string& why);
void close_status(SyncStatus* status);

// Every item, by href, its text left in the status (load_item_text reads it). False when
// the database cannot be read: then nothing is known.
bool load_items(SyncStatus& status, std::map<std::string, SyncItem>& items);
// Reads item's text from the status; false when it is not there or cannot be read.
bool load_item_text(SyncStatus& status, SyncItem& item);
bool load_pending(SyncStatus& status, std::vector<PendingStep>& steps);
std::string status_value(SyncStatus& status, const char* key);

// Each write is one transaction; false when it did not commit. An item whose text was
// not loaded keeps the text the status holds.
bool store_item(SyncStatus& status, const SyncItem& item);
bool drop_item(SyncStatus& status, const std::string& href);
bool store_pending(SyncStatus& status, const PendingStep& step);
bool drop_pending(SyncStatus& status, const std::string& href);
bool store_value(SyncStatus& status, const char* key, const std::string& value);

// ---- Events as the pages see them ------------------------------------------------------

// What a line shows, read from its page or block line.
struct LineView {
    bool timed;        // a page line with a valid time
    int hour, minute;  // 0-23, 0-59
    char flag;         // 'y', 'Y' or 0
    std::string text;  // code page 437, blanks at both ends dropped
};

LineView view_of_line(const HeldLine& line);

// How one event lands on the pages: what import would place for it in range.
struct PlacedEvent {
    std::string day;  // "YYYY-MM-DD"
    bool timed;
    int hour, minute;
    char flag;
    std::vector<std::string> notes;  // an all-day event's note lines
    std::string text;                // a timed event's text, an all-day event's page line
    bool page_line = false;          // an all-day event that goes onto the page, no time
};

// The occurrences of an iCalendar text's VEVENTs in [from, to], as import reads them;
// false for a text that does not read.
bool placed_events(const std::string& ical, const std::tm& from, const std::tm& to,
                   std::vector<PlacedEvent>& out);

// Facts about an event the pages cannot change safely.
struct EventTraits {
    std::string uid;
    bool recurring;     // RRULE, RDATE or overrides
    bool scheduling;    // ORGANIZER or ATTENDEE
    bool zone_guessed;  // DTSTART names a zone neither the text nor the system knows
    bool has_event;     // holds a VEVENT
};
EventTraits event_traits(const std::string& ical);

// A new event's text for a page line of day, as export makes it: a timed line with
// DTSTART in the system's zone (with its VTIMEZONE) or UTC, a display alarm when
// flagged; a line without a time an all-day event marked to come back as a line.
std::string new_timed_event(const std::string& uid, const std::string& day, const LineView& line);

// A new all-day event for a block's note lines, joined as export joins them.
std::string new_note_event(const std::string& uid, const std::string& day,
                           const std::vector<std::string>& notes);

// The server's text with only what differs between was and now changed: DTSTART (in
// the event's own zone, duration kept; on day when moved), the alarms, X-KALVIRO-LOUD,
// SUMMARY. "" when the text does not read.
std::string changed_event(const std::string& ical, const std::string& day, bool moved,
                          const LineView& was, const LineView& now);
std::string changed_note_event(const std::string& ical, const std::vector<std::string>& notes);
// The same, knowing the note lines as they stood at the last sync (was): the lines are
// joined as the summary was broken into them (a blank where a blank was, none inside
// a word), and an edit of a summary the block showed transliterated is made on the
// original as summary_after_edit makes it, else the original is kept in DESCRIPTION.
std::string changed_note_event(const std::string& ical, const std::vector<std::string>& was,
                               const std::vector<std::string>& notes);

// What a page edit of a summary makes of the server's text when the page showed it
// otherwise (transliterated: "Lunch ? with tian zhongsan - Ginza" for "Lunch 🍣 with
// 田中さん – Ginza"). shown is the page's text at the last sync, edited the page's text
// now (both code page 437). Where the unchanged start and end of the line map back
// to the original, the edit is made there and the rest of the original stays
// ("Lunch 🍣 with 田中さん – Ginza, table 4"); where they do not (the edit inside a
// transliterated part, or a text the page showed cut), kept_original is set: the
// summary is the page's text, and the original belongs in DESCRIPTION.
struct EditedSummary {
    std::string summary;  // UTF-8
    bool kept_original;
};
EditedSummary summary_after_edit(const std::string& original, const std::string& shown,
                                 const std::string& edited);

// One occurrence of a series as the page changed it.
struct OccurrenceChange {
    std::string day;    // the occurrence's day, "YYYY-MM-DD"
    bool blanked;       // its line was blanked: an EXDATE on the master
    LineView was, now;  // else: an override (RECURRENCE-ID) with what changed
};

// The series' text with each change as an EXDATE on its master or an override of its
// occurrence, never a change of the whole series; "" when the resource holds no master.
std::string changed_series(const std::string& ical, const std::vector<OccurrenceChange>& changes);

// Whether two texts hold the same events (UID, DTSTART, SUMMARY, RRULE, EXDATE,
// VALARM), whatever their bytes.
bool same_events(const std::string& a, const std::string& b);

// A fresh random UID.
std::string random_uid();

// The UID of a new event for lines: the same each run for the same lines (their
// days, places and texts) under the same salt (the collection and the folder), so
// that a PUT refused, or whose answer was lost, goes again under the same UID and
// href rather than as a twin. Shaped as a UUID (version 8: a name of our own).
std::string new_line_uid(const std::string& salt, const std::vector<HeldLine>& lines);

// ---- The pages, through the exchange room ----------------------------------------------

// The lines of one file as they stand: texts[n] is page line n (4-24) or note line n
// (1-3) of day, "" when blank; whole when the file is there and was read whole.
struct FileLines {
    bool found;
    bool whole;
    std::vector<std::string> texts;
};
FileLines read_file_lines(const OpenFolder& calendar, LineKind kind, const std::string& day);

// A page's code page 437 text as UTF-8, as events and reports carry it.
std::string utf8_of_cp437(const std::string& cp437);

// Every non-blank line of the days [from, to] that has a file in calendar, in day order.
void lines_in(const OpenFolder& calendar, const std::tm& from, const std::tm& to,
              std::vector<HeldLine>& lines);

// Places an event into calendar as import would; on success lines gets the lines it took (or
// already held). False when it did not fit or the file could not be written (why says which).
bool place_event(const OpenFolder& calendar, const PlacedEvent& event, std::vector<HeldLine>& lines,
                 std::string& why);

// Places events as place_event does, each file read and saved once for all the events
// it takes; as import does, an all-day event that finds no room in its day's block goes
// onto the page as a line without a time; taken[n] gets the lines of events[n], empty with why[n]
// said when it did not fit or its file could not be written.
void place_events(const OpenFolder& calendar, const std::vector<PlacedEvent>& events,
                  std::vector<std::vector<HeldLine>>& taken, std::vector<std::string>& why);

// Blanks lines of calendar where they still hold their last synced text; false when any line
// changed meanwhile or the file could not be written (the others are still blanked).
bool blank_lines(const OpenFolder& calendar, const std::vector<HeldLine>& lines, std::string& why);

// Copies the month and page files of calendar into folder before the first sync.
bool copy_calendar_files(const OpenFolder& calendar, const std::string& folder, std::string& why);

std::tm parse_day(const std::string& day);
std::string format_day(const std::tm& date);
