// Stored texts: the two files the editors keep in the calendar folder, the month file
// and the page file, described as two rows of one table, and the merging save that
// writes either of them when another copy of the program may have saved it too.
//
// The layer works on a text image of a file: line n of the file is lines[n], each
// line exactly as wide as its kind's lines (columns 0 to width - 1) and zero after
// that; a file line's CR LF and the page file's closing 1Ah are the format's, not
// the image's. A kind's merge units are spans of its lines: a day cell's line of 11
// characters in the month file, a whole line from line 1 on in the page file (line
// 0, the page header, is made from the date and never merged).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "days.h"
#include "files.h"

// ---- The two file layouts ---------------------------------------------------------

inline constexpr int month_file_lines = 24;
inline constexpr int month_cell_width = 11;       // characters of a day cell's line
inline constexpr int month_file_line_width = 77;  // seven day cells' lines
inline constexpr std::size_t month_file_size = month_file_lines * (month_file_line_width + 2);

inline constexpr int page_lines = 25;
inline constexpr int page_width = 78;  // characters of a line, columns 0-77
inline constexpr std::size_t page_file_size = page_lines * (page_width + 2) + 1;

inline constexpr int stored_line_limit = page_lines;   // the longest kind's lines
inline constexpr int stored_width_limit = page_width;  // the widest kind's characters
inline constexpr std::size_t stored_size_limit = page_file_size;

// ---- The stored kinds ---------------------------------------------------------------

// Columns first to last of a unit.
struct UnitColumns {
    int16_t first;
    int16_t last;
};

// Where a merge may put a unit's text when both copies filled the same blank unit: the
// units that take typed text are grouped (a text moves only within its group), and a
// unit is blank when its typed columns hold blanks (the fixed characters the layout
// keeps elsewhere in it do not count).
struct UnitGroups {
    int16_t first_line;    // units on lines before it never move, nor take a text
    int16_t group_lines;   // lines of a group, from line 0 on; 0: all lines are one
    int16_t fixed_line;    // the first line of each group is no place for text (a
                           // block's day number) when set, else -1
    UnitColumns typed[4];  // the columns where a unit holds typed text
    int16_t typed_count;
};

// What the layer knows of a kind of file: how its name comes from a date, its lines,
// its bytes and its merge units.
struct StoredKind {
    void (*file_name)(const std::tm& date, char (&name)[32]);
    int16_t lines;            // file lines, 1-stored_line_limit
    int16_t width;            // characters of every line, 1-stored_width_limit
    bool end_mark;            // a 1Ah byte follows the last line's CR LF
    std::size_t size;         // bytes of the file as written, at most stored_size_limit
    int16_t first_unit_line;  // lines before it are no merge unit, 0-lines
    int16_t unit_width;       // each line from first_unit_line splits into units this wide
    UnitGroups groups;        // where a text goes when two copies filled one blank unit
};

// The table of stored kinds: the month file, then the page file.
extern const StoredKind stored_kinds[2];
inline const StoredKind& month_file_kind = stored_kinds[0];
inline const StoredKind& page_file_kind = stored_kinds[1];

// The month file's name, "CAL%d.%d" from tm_mon + 1 and tm_year.
void calendar_file_name(const std::tm& date, char (&name)[32]);

// The page file's name, "app%2.2d-%2.2d.%2.2d" from tm_mon + 1, tm_mday and tm_year.
void page_file_name(const std::tm& date, char (&name)[32]);

// What a folder entry's name says, read back: a month file and its month (day 1), a
// page file and its day, or neither. Only the names the two above write count, for the
// years 1900-9999 and the days that exist; "CAL03.90", "app3-15.90", "app02-30.90",
// "CAL3.90~" and every other name are neither.
enum class CalendarFileKind { neither, month, page };
struct CalendarFileName {
    CalendarFileKind kind;
    Day date;
};
CalendarFileName calendar_file_of_name(const char* name);

// A file's text image, as the header describes it.
struct StoredText {
    char lines[stored_line_limit][stored_width_limit + 1];  // code page 437, zero after width
};

// Fills every line of kind with blanks (and the lines past the kind's with zeros).
void blank_stored_text(const StoredKind& kind, StoredText& text);

// Fills text from a file's bytes over fresh, the text of the lines a file lacks: a line
// the bytes hold is blanked and takes their characters up to the kind's width (the
// rest of a longer line is dropped, a zero byte is kept as a blank). Returns why the
// bytes ended: enough once the kind's last line has ended. whole, when given, says
// whether text holds all the bytes did: every line of the layout there and ended,
// no character past a line's width or after the last line but the kind's 1Ah, and
// nothing after that (an empty file is whole: it holds nothing to lose).
TextEnd parse_stored(const StoredKind& kind, const char* bytes, std::size_t size,
                     const StoredText& fresh, StoredText& text, bool* whole = nullptr);

// Lays out the kind.size bytes of a file for text into bytes: each line as wide as the
// kind's, a zero byte written as a blank, CR LF after each, the 1Ah where the kind
// has one.
void format_stored(const StoredKind& kind, const StoredText& text, char* bytes);

// ---- Reading ---------------------------------------------------------------------

// Reads the file at path of kind into text over fresh, as parse_stored reads bytes, and
// says why reading ended. found: a regular file stands at path. One that will not open
// counts as found and ends in read_error, so that it is never taken for a missing file
// and replaced unasked. Anything else standing there (a folder, a pipe, a socket, a
// device, a link that leads nowhere or loops) is no file, and text is then fresh, but
// it ends in read_error with errno saying why, so that it is named where a missing
// file would not be. A pipe is never waited on. whole, when given, is as parse_stored
// says; a regular file that failed to read is not whole, no file is.
TextEnd read_stored_file(const StoredKind& kind, const char* path, const StoredText& fresh,
                         StoredText& text, bool& found,
                         const FileSystemCalls& calls = posix_file_system_calls,
                         bool* whole = nullptr);

// A stored file as it was read: the base of the next save's merge.
struct StoredFile {
    StoredText base;  // the text as read, over the fresh text
    bool found;       // a regular file stood at the file's name
    TextEnd end;      // why reading it ended; read_error: the rest of base is fresh
    bool whole;       // base holds all the file did (read_stored_file); when false a save asks
};

// The path of the file of kind for date in folder; false when it would not fit.
bool stored_file_path(const StoredKind& kind, const OpenFolder& folder, const std::tm& date,
                      char (&path)[PATH_MAX]);

// Reads the file of kind for date in folder into file over fresh. Reading goes
// through calls, so that a test can make it fail part way.
void read_stored(const StoredKind& kind, const OpenFolder& folder, const std::tm& date,
                 const StoredText& fresh, StoredFile& file,
                 const FileSystemCalls& calls = posix_file_system_calls);

// ---- Saving with another copy in mind ---------------------------------------------
//
// Two copies of the program may edit one folder. Each keeps what a file held when it
// read it; a save reads the file again under the folder's lock and merges unit by
// unit (a note line of a month, an appointment line of a page), so that neither copy
// silently undoes what the other saved.

// How a merging save ended. Only saved wrote anything.
enum class SaveOutcome : uint8_t {
    saved,           // the file now holds ours merged with the other copy's changes
    conflict,        // both copies changed a unit differently, or the file vanished or
                     // became unreadable since it was read
    not_read_whole,  // the file could not be read whole when it was loaded
    failed,          // the lock, the reading again or the writing failed
};

// What row 24 says and asks around the merging saves (and what a command says on
// standard error when a file cannot be written).
inline constexpr const char* save_failure_message = "Unable to write to file";
inline constexpr const char* read_failure_message = "Unable to read file";
inline constexpr const char* changed_elsewhere_question = "Changed elsewhere too. Overwrite? (y,n)";
inline constexpr const char* not_read_whole_question = "File was not read whole. Overwrite? (y,n)";

// The question to ask before saving over the outcome, or nullptr when it asks none.
const char* overwrite_question(SaveOutcome outcome);

// How long a save waits for another copy's save to let go of the folder.
inline constexpr int save_lock_timeout_ms = 3000;

// Takes the folder lock (lock_folder_of) for a save of path, where the file it saves
// to stands, and holds it from the reading again to the rename. True when held, and
// also when no lock can be kept anywhere (the save then goes on unlocked, still
// merging); false when another copy holds it beyond save_lock_timeout_ms or name's
// links lead nowhere. Let go with unlock_folder.
bool lock_for_save(const char* path, FolderLock& lock);

// The three-way merge of the kind's units, into ours: a unit only theirs changed from
// base takes their text, any other keeps ours. Where the unit was blank in base and
// both filled it differently, these are two texts, not one changed twice: ours keeps
// the unit and theirs goes to the next unit of its group that is blank after the
// merge (coming round), so that neither is lost and no question needs asking. Returns
// true when some unit both changed differently and found no such place (ours stands
// there). Without move_filled such a unit is a conflict too, for a caller that places
// the two texts by a rule of its own.
bool merge_units(const StoredKind& kind, const StoredText& base, const StoredText& theirs,
                 StoredText& ours, bool move_filled = true);

// Merges ours and the file as it is now, theirs, both grown from base, into merged as
// merge_units does. Returns true on a conflict: a unit both changed differently, or
// the file vanished or could not be read whole since base was read (merged is then
// ours). A file that appeared since counts as grown from base.
bool merge_stored(const StoredKind& kind, const StoredFile& base, const StoredText& ours,
                  const StoredFile& theirs, StoredText& merged);

// The merging save beneath save_month and save_page, which pair a kind with its record
// and are the only ways a month or a page is saved. Under the folder lock: reads the
// file of kind for date in folder again over fresh, merges text into it, and writes the result
// whole with replace_file, so the old file stays whole until the new one is. Without
// overwrite a conflict or a file not read whole writes nothing and says so; with it
// ours wins every conflicting unit. When saved, text and file.base hold what the file
// now holds; otherwise both are as they were. On failed errno says why (when the lock
// or the writing failed for a reason of the system's).
SaveOutcome save_stored(const StoredKind& kind, const OpenFolder& folder, const std::tm& date,
                        const StoredText& fresh, StoredText& text, StoredFile& file, bool overwrite,
                        const FileSystemCalls& calls = posix_file_system_calls);

// Why a save that ended in outcome wrote nothing, in words for a message: the
// system's reason (error, an errno) when the writing failed, "another copy holds the
// folder" when it failed without one, or what the save found; nullptr when saved.
const char* save_failure_reason(SaveOutcome outcome, int error);

// ---- A kind with its record -----------------------------------------------------------
//
// What a kind's text holds as a record (the month's grid, the day's page) and how the
// two are paired: the text of the lines a file lacks and the conversions each way. The
// month and page rooms each give one, so that their saves and the recovery's walks pair
// them the one way.
template <typename Record>
struct RecordKind {
    const StoredKind& stored;
    void (*fresh_text)(const std::tm& date, StoredText& text);
    void (*to_text)(const Record& record, StoredText& text);
    void (*from_text)(const std::tm& date, const StoredText& text, Record& record);
};

// The merging save of record over the file of kind for date in folder, as save_month and
// save_page make it: the lines a file lacks from the kind's fresh text, the record laid
// out as text, and, when saved, the record made again from what the file now holds.
// errno is 0 on entry to the save and kept: on failed it says why, or is 0 when another
// copy held the folder.
template <typename Record>
SaveOutcome save_record(const RecordKind<Record>& kind, const OpenFolder& folder,
                        const std::tm& date, Record& record, StoredFile& file, bool overwrite,
                        const FileSystemCalls& calls) {
    StoredText fresh;
    kind.fresh_text(date, fresh);
    StoredText text;
    kind.to_text(record, text);
    errno = 0;
    const SaveOutcome outcome =
        save_stored(kind.stored, folder, date, fresh, text, file, overwrite, calls);
    if (outcome == SaveOutcome::saved) kind.from_text(date, text, record);
    return outcome;
}
