// Recovery copies: the unsaved text of the month or the page, kept outside the
// calendar folder so that a closed terminal, a kill or a crash loses at most the
// last two seconds of typing.
//
// A copy lives in the recovery folder, $XDG_STATE_HOME/kalviro/recovery (or
// ~/.local/state/kalviro/recovery), as "<16 hex digits>-<file name>.<owner>.rec": the
// digits are the 64-bit FNV-1a hash of the calendar folder's real path, the file name
// is the month's or page's own ("CAL3.90", "app03-15.90"), the owner 16 hex digits
// drawn at random by the running copy of the program that writes it. Each running copy
// holds an flock on "<owner>.lock" in the same folder for as long as it runs, so two
// copies on one folder never take or remove each other's copies while both run; a copy
// whose owner's lock nobody holds was left, by a crash or a closed terminal, and is
// offered to whichever copy opens its month or page next. A copy named without an
// owner ("<16 hex digits>-<file name>.rec", as copies were named before each running
// copy had its own) counts as left.
//
// The file holds one header line, then the base (the user's file as it was when the
// edits began, laid out as the file format does it: the month's 24 lines or the
// page's 25), then the edited text in the same layout, then a checksum line:
//
//   kalviro-recovery 1 <month|page> <file|none> <length> <file name> <length> <folder>\n
//   <base bytes><edited bytes>
//   sum <16 lower-case hex digits of FNV-1a over everything before this line>\n
//
// "none" says the user's file did not exist yet (the base is then the fresh month or
// the model page). The folder and the file name are recorded so that a copy of
// another folder (a hash collision) or a foreign file is never taken for this one.
// Copies are written whole, as a new file of mode 0600 made without following a link
// and renamed into place, so a reader finds the old copy or the new one, never a mix;
// a copy is read only when it is a regular file of the user's, mode 0600, no link.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "month.h"
#include "page.h"

// ---- The copy and its file ---------------------------------------------------------

enum class RecoveryKind : uint8_t { month, page };

inline constexpr std::size_t recovery_content_limit =
    month_file_size > page_file_size ? month_file_size : page_file_size;
inline constexpr std::size_t recovery_name_limit = 32;    // a month or page file name and its zero
inline constexpr std::size_t recovery_owner_digits = 16;  // of a running copy's owner name
// "<16 hex digits>-<file name>.<owner>.rec" and its zero.
inline constexpr std::size_t recovery_file_name_size =
    16 + 1 + recovery_name_limit + 1 + recovery_owner_digits + 4;
// The header, both contents and the checksum line, with room for the longest folder.
inline constexpr std::size_t recovery_file_limit = 2 * recovery_content_limit + PATH_MAX + 128;

struct RecoveryCopy {
    RecoveryKind kind;
    bool base_exists;                     // the user's file existed when the edits began
    char file_name[recovery_name_limit];  // "CAL3.90", "app03-15.90"
    char folder[PATH_MAX];                // the calendar folder's real path
    uint16_t content_size;                // month_file_size or page_file_size
    char base[recovery_content_limit];    // the user's file when the edits began
    char edited[recovery_content_limit];  // the unsaved text
};

// The copy's file name in the recovery folder for file_name of the calendar folder,
// written by owner (16 hex digits; "" for the name without an owner). False when it
// does not fit or owner is neither.
bool recovery_file_name(const char* calendar_folder, const char* file_name, const char* owner,
                        char (&name)[recovery_file_name_size]);

// Lays out copy as a recovery file into bytes; returns the size, or 0 when a field is
// out of range (an empty name, a content size that is not its kind's).
std::size_t format_recovery_copy(const RecoveryCopy& copy, char (&bytes)[recovery_file_limit]);

// Reads a recovery file's bytes into copy. False, for any damage at all (a cut, a
// changed byte, a foreign header, a wrong size), with copy in no particular state.
bool parse_recovery_copy(const char* bytes, std::size_t size, RecoveryCopy& copy);

// Writes owner's copy whole into the recovery folder (made with mode 0700 where it is
// missing) as a file of mode 0600. False, with any older copy left as it was, when it
// cannot.
bool write_recovery_file(const char* folder, const char* owner, const RecoveryCopy& copy);

// Reads owner's copy of file_name of calendar_folder from the recovery folder: true
// when there is one, the user's own, undamaged, of this kind, recorded for that folder
// and file name.
bool read_recovery_file(const char* folder, const char* calendar_folder, RecoveryKind kind,
                        const char* file_name, const char* owner, RecoveryCopy& copy);

// Removes owner's copy of file_name of calendar_folder, if there is one.
void remove_recovery_file(const char* folder, const char* calendar_folder, const char* file_name,
                          const char* owner);

// ---- Owners: the running copies of the program -----------------------------------

inline constexpr int left_copy_limit = 8;  // left copies of one file taken in at one opening

// A running copy of the program as the owner of its recovery copies.
struct RecoveryOwner {
    char name[recovery_owner_digits + 1];  // 16 lower-case hex digits
    int lock_fd;                           // the held "<name>.lock", -1 before the first copy
};

// Draws a fresh owner name at random; no lock is taken yet.
void new_recovery_owner(RecoveryOwner& owner);

// Makes the recovery folder where it is missing and takes owner's lock there, held
// until the process ends; true when it is held (at once when it already was).
bool hold_recovery_owner_lock(const char* folder, RecoveryOwner& owner);

// A copy of one file that its owner left.
struct LeftCopy {
    char owner[recovery_owner_digits + 1];  // "" for a copy named without an owner
    int64_t written_ns;                     // when it was last written (its mtime), ns
};

// Finds the left copies of file_name of calendar_folder in the recovery folder: those
// of owners other than own whose lock nobody holds, and those without an owner; at
// most left_copy_limit of them, oldest first. Returns how many.
int find_left_copies(const char* folder, const char* calendar_folder, const char* file_name,
                     const char* own, LeftCopy (&found)[left_copy_limit]);

// The names of the files of calendar_folder that have left copies (as find_left_copies
// finds them), at most limit of them, each once. Returns how many.
int files_with_left_copies(const char* folder, const char* calendar_folder, const char* own,
                           char (*names)[recovery_name_limit], int limit);

// What row 24 says on a month when recovered text of other months waits: the months
// follow, then waiting_elsewhere_end.
inline constexpr const char* waiting_elsewhere_message = "Unsaved text in recovery for ";
inline constexpr const char* waiting_elsewhere_end = ": open to take it in";

// Removes owner's lock file when owner left no copy at all: it marks nothing then.
void remove_left_owner_lock(const char* folder, const char* owner);

// The same for every owner's lock file in the recovery folder that no one holds: what
// runs that were killed after their last copy went leave behind.
void remove_left_owner_locks(const char* folder);

// ---- Bringing recovered text onto a changed file ----------------------------------

enum class Recovered : uint8_t {
    nothing,    // the copy holds nothing the user's file does not: leave it be
    as_left,    // the file is as it was: the copy's text is shown as it was left
    merged,     // the file changed; the copy's text was merged onto it
    conflicts,  // the same, with units where the copy's text was kept over the file's
};

// Brings a copy (of its kind) onto what was just loaded: grid holds the month of
// date as read from its file (file_exists) or freshly built, page the page of date
// as read. Where the file changed since the copy's base, the copy's text is merged
// onto it unit by unit as the merging save does (merge_units). Leaves the recovered
// text there; for nothing, leaves it unchanged.
Recovered recover_month(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                        MonthGrid& grid);
Recovered recover_page(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                       DayPage& page);

// What taking a left copy in did.
struct TakenIn {
    Recovered result;  // nothing, as_left or merged
    int kept_back;     // lines of the copy that found no blank line: the copy must stay
    int gave_way;      // lines where the screen's text, an earlier copy's, found no blank
                       // line and gave way to the copy's newer one: that copy must stay
};

// Takes a left copy (of its kind) into what the screen holds, as recover_month and
// recover_page do, but where the copy and the screen changed one line differently the
// newer text (copy_newer: the copy's) stays on the line and the other goes to the next
// blank line of the same block (month) or of the page's appointment lines, so neither
// is lost; where one of them blanked the line, the other's text keeps it. Where no
// blank line is left the newer text keeps the line all the same when the other is an
// earlier copy's (the screen's text differs there from file, the user's file as laid
// out when it was opened; nullptr: the screen holds the file's text), counted in
// gave_way; otherwise the screen's text stays and the copy's is counted in kept_back.
TakenIn take_in_month(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                      bool copy_newer, MonthGrid& grid, const char* file = nullptr);
TakenIn take_in_page(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                     bool copy_newer, DayPage& page, const char* file = nullptr);

// ---- Keeping copies of the running editors ---------------------------------------

// What row 24 says when a recovery copy could not be written (the reason follows), and
// when one is written again after that.
inline constexpr const char* copies_failing_message = "No recovery copies: ";
inline constexpr const char* copies_again_message = "Recovery copies are written again";

// How long no key must come before unsaved text is copied.
inline constexpr int64_t recovery_pause_ms = 2000;

struct RecoverySetup {
    char folder[PATH_MAX];           // the recovery folder, made when the first copy is written
    char calendar_folder[PATH_MAX];  // the real path of the folder with the user's files
    int64_t (*monotonic_ms)();       // a clock that never goes back, in milliseconds
};

// Makes the editors keep recovery copies in setup's folder under a fresh owner of
// their own, and take in the left copies of each month and page they open (merged
// onto what the file holds; each becomes this run's own copy, removed by its F3 or
// its y, except one with lines that found no room): installs the editor watch,
// the console's wait poll hook (a question or the help counts as a pause too) and its
// ending hook. From then on, the unsaved text of an open month or
// page is copied once no key came for recovery_pause_ms and it differs from the last
// copy, and at once when the ending hook runs for a signal other than SIGINT. A
// copy that cannot be written is given up on until the text changes again; editing
// and saving go on as before.
void start_recovery(const RecoverySetup& setup);

// Removes the watch and the hook and forgets the open month and page.
void stop_recovery();

// The owner name of this run's copies, "" before start_recovery.
const char* recovery_owner_name();

// The month of date was saved: its copy is removed and the saved text becomes the
// base of any further edits. Does nothing before start_recovery.
void recovery_month_saved(const std::tm& date);

// Copies every open month or page whose text differs from its last copy, at once;
// the ending hook. Does nothing for SIGINT: Ctrl+C ends without saving, leaving the
// copy of the last pause.
void write_recovery_copies(int signal);
