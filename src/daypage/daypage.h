// Day pages: the full-screen appointment page of one day, its page file, the one
// reader and writer of an appointment line, the page editor and the arming of the
// alarm.
//
// A page has 25 lines, line n shown on screen row n from column 0. Line 0 is the
// header (weekday and date), lines 1-3 the heading, lines 4-24 appointment lines:
// columns 0-1 hour, 2 ":", 3-4 minutes, 5 blank, 6 "a" or "p", 7 "m", 8 a separator,
// 9 the alarm flag ("y" or "Y"), 10 a separator, 11-77 the appointment text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "alarm.h"
#include "days.h"
#include "files.h"

inline constexpr int page_lines = 25;
inline constexpr int page_width = 78;  // characters of a line, columns 0-77
inline constexpr int first_appointment_line = 4;
inline constexpr int appointment_lines = page_lines - first_appointment_line;  // 21
inline constexpr int text_column = 11;                       // first column of the text
inline constexpr int text_width = page_width - text_column;  // 67
inline constexpr int shown_time_width = 8;                   // columns 0-7, "11:45 am"
inline constexpr std::size_t page_file_size = page_lines * (page_width + 2) + 1;

struct DayPage {
    char lines[page_lines][page_width + 1];  // code page 437, each zero-terminated
};

// Weekday names by tm_wday (0 = Sunday), as the page header shows them.
extern const char* const day_names[7];

// What both screens show on the message row when a file cannot be written.
inline constexpr const char* save_failure_message = "Unable to write to file";

// The page file's name, "app%2.2d-%2.2d.%2.2d" from tm_mon + 1, tm_mday and tm_year.
void page_file_name(const std::tm& date, char (&name)[32]);

// The header line, "%s %2d-%2d-%2d" from the weekday name, month, day and the year's
// last two digits (1990 "90", 2026 "26", 2000 " 0").
void page_header(const std::tm& date, char (&header)[page_width + 1]);

// The page a new day starts from when MODEL.APT cannot be read: the bytes of the
// MODEL.APT shipped with the program.
extern const char built_in_model_page[];
extern const std::size_t built_in_model_page_size;

// Fills page from a page file's bytes: each file line gives at most 78 characters,
// the rest of a longer line is dropped; short and missing lines are blanks.
void parse_page_file(const char* bytes, std::size_t size, DayPage& page);

// Lays out a page file's bytes (page_file_size of them) for page.
void format_page_file(const DayPage& page, char (&bytes)[page_file_size]);

// ---- Reading and saving with another copy in mind -------------------------------
//
// Two copies of the program may edit one folder. Each keeps what a file held when it
// read it; a save reads the file again under the folder's lock and merges unit by
// unit (an appointment line of a page, a note line of a month), so that neither copy
// silently undoes what the other saved.

// The day's page file as it was read: the base of the next save's merge.
struct PageFile {
    DayPage base;  // the page as read; from MODEL.APT or the built-in model when not found
    bool found;    // the day's own page file was there
    TextEnd end;   // why reading it ended; read_error: the page is only what came before
};

// How a merging save ended. Only saved wrote anything.
enum class SaveOutcome : uint8_t {
    saved,           // the file now holds ours merged with the other copy's changes
    conflict,        // both copies changed a unit differently, or the file vanished or
                     // became unreadable since it was read
    not_read_whole,  // the file could not be read whole when it was loaded
    failed,          // the lock, the reading again or the writing failed
};

// What row 24 says and asks around the merging saves.
inline constexpr const char* read_failure_message = "Unable to read file";
inline constexpr const char* changed_elsewhere_question = "Changed elsewhere too. Overwrite? (y,n)";
inline constexpr const char* not_read_whole_question = "File was not read whole. Overwrite? (y,n)";

// The question to ask before saving over the outcome, or nullptr when it asks none.
const char* overwrite_question(SaveOutcome outcome);

// How long a save waits for another copy's save to let go of the folder.
inline constexpr int save_lock_timeout_ms = 3000;

// Takes the folder lock (lock_folder_of) for a save of name, where the file it saves
// to stands, and holds it from the reading again to the rename. True when held, and
// also when no lock can be kept anywhere (the save then goes on unlocked, still
// merging); false when another copy holds it beyond save_lock_timeout_ms or name's
// links lead nowhere. Let go with unlock_folder.
bool lock_for_save(const char* name, FolderLock& lock);

// Reads the regular file name through sink as read_text does, for the readers of both
// file kinds. found: a regular file stands at name. One that will not open counts as
// found and ends in read_error, so that it is never taken for a missing file and
// replaced unasked; anything else standing there (a folder, a pipe) is no file.
TextEnd read_named_file(const char* name, const TextSink& sink, bool& found,
                        const FileSystemCalls& calls = posix_file_system_calls);

// Reads the page of date from the day's page file into file, else from MODEL.APT,
// else from the built-in model page, and puts date's header into line 0. Reading
// goes through calls, so that a test can make it fail part way.
void read_page(const std::tm& date, PageFile& file,
               const FileSystemCalls& calls = posix_file_system_calls);

// The same, for the page alone.
void read_page(const std::tm& date, DayPage& page,
               const FileSystemCalls& calls = posix_file_system_calls);

// Merges ours and the file as it is now, theirs, both grown from base, line by line
// into merged: a line only theirs changed takes their text, any other line ours. The
// units are the appointment lines (4-24); the heading (1-3) goes the same way, though
// only a hand edit changes it, and the header (line 0) is ours. Returns true on a
// conflict: a line both changed differently (ours stands in merged), or the file
// vanished or could not be read whole since base was read (merged is then ours).
bool merge_page(const PageFile& base, const DayPage& ours, const PageFile& theirs, DayPage& merged);

// The one way a page is saved. Under the folder lock: reads the day's file again,
// merges page into it, and writes the result whole with replace_file. Without
// overwrite a conflict or a file not read whole writes nothing and says so; with it
// ours wins every conflicting line. When saved, page and file.base hold what the file
// now holds; otherwise both are as they were.
SaveOutcome save_page_merging(const std::tm& date, DayPage& page, PageFile& file, bool overwrite,
                              const FileSystemCalls& calls = posix_file_system_calls);

// Clears the screen and draws page with its header line and "F1 Help".
void draw_page(const DayPage& page);

// Runs the day page of date until the user leaves it (F3 after saving, Esc or PgUp);
// a save of today's page arms the alarm in store from clock's time.
void edit_page(const std::tm& date, const WallClock& clock, const AlarmStore& store);

// ---- Appointment lines and the alarm --------------------------------------------

// What an appointment line holds. Its time is read leniently, as the alarm has always
// read it: the hour and minute as one or two digits each (a blank before a single
// digit), then, past any blanks, a letter: "a" makes 12 midnight, "p" adds twelve to
// 1-11; any other letter, "P" and "A" too, leaves the hour as typed. So "13:30 am" is
// 13:30, "01:00 Pm" 01:00 and "00:15 am" 00:15; a negative hour, an hour above 23 or a
// minute above 59 is no time. The flag stands three columns after that letter, column
// 9 where the page puts it (and column 9 for a line without a time).
struct AppointmentLine {
    bool has_time;
    ClockTime time;             // when has_time
    char flag;                  // 'y', 'Y' or 0
    char text[text_width + 1];  // columns 11-77, trailing blanks dropped, cp437
};

// Reads an appointment line (zero-terminated, at most page_width characters) into out.
void read_appointment_line(const char* line, AppointmentLine& out);

// Whether line holds nothing typed: no character in the time's digit columns (0-1,
// 3-4), no flag and no text. The separators and am/pm letters the model page brings
// do not count.
bool appointment_line_blank(const char* line);

// Writes in into line as the page holds it: the time in 12-hour form with its leading
// zero ("01:05 pm" in columns 0-7; without a time, blank digit columns), the flag in
// column 9 (a blank for none) and the text from column 11, blanks after it. The other
// columns, the model page's separators, stay as they are.
void write_appointment_line(const AppointmentLine& in, char (&line)[page_width + 1]);

// Whether an appointment line rings: it holds a time and a flag.
inline bool line_rings(const AppointmentLine& line) {
    return line.has_time && line.flag != 0;
}

// The earliest time of a flagged line of page (lines 4-24) later than now, to the
// minute; among lines of the same time the first in page order. False when none is.
bool next_alarm_time(const ClockTime& now, const DayPage& page, ClockTime& time);

// Arms the alarm from page, the page of today in folder (absolute) as it was written:
// with a time from next_alarm_time after now, sets that time, 2 seconds, today and
// folder in place of the setting before. With none, cancels the setting when folder
// armed it or it is a one-line setting, and leaves another folder's setting alone.
// False, errno set, when the setting could not be written.
bool arm_alarm(const Day& today, const ClockTime& now, const DayPage& page, const char* folder,
               const AlarmStore& store);

// Reads the page file of date in folder, with no model page in its place: false when
// the file cannot be opened as a regular file or fails to read.
bool read_page_file_in(const char* folder, const std::tm& date, DayPage& page);

// What row 24 says after a save when the ringer cannot learn of the folder; the
// reason follows.
inline constexpr const char* alarms_cannot_ring_message = "Saved. Alarms can't ring: ";

// After a save of date's page in the current folder, once the file is written: when
// date is today or later by clock and the page as written holds a flagged line, notes
// the folder as in use through store, so that the ringer reads its pages. Returns
// nullptr, or, when the folder could not be noted, the row-24 notice
// (alarms_cannot_ring_message and the reason, cut to the row), which stays valid
// until the next call.
const char* note_folder_after_save(const std::tm& date, const WallClock& clock,
                                   const AlarmStore& store);

// The notice the page editor's last save left for the screen it returns to, once;
// nullptr when there is none.
const char* take_page_save_notice();

// What a save of date's page in the current folder does for the alarm, once the page
// file is written: when date is today by clock, arms from the file as written (after a
// merge, that is not the copy on screen). Nothing for another day. False, errno set,
// when the setting could not be written.
bool arm_alarm_after_save(const std::tm& date, const WallClock& clock, const AlarmStore& store);
