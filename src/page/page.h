// The day page as data: the page of one day, its page file, the one reader and writer
// of an appointment line and the arming of the alarm from a page. It knows no screen:
// the commands that never draw read and write pages through it, and the page editor
// (daypage.h) stands on it.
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
#include "stored.h"

inline constexpr int first_appointment_line = 4;
inline constexpr int appointment_lines = page_lines - first_appointment_line;  // 21
inline constexpr int text_column = 11;                       // first column of the text
inline constexpr int text_width = page_width - text_column;  // 67
inline constexpr int shown_time_width = 8;                   // columns 0-7, "11:45 am"

struct DayPage {
    char lines[page_lines][page_width + 1];  // code page 437, each zero-terminated
};

// Weekday names by tm_wday (0 = Sunday), as the page header shows them.
extern const char* const day_names[7];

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

// The page as the page file's text image: each line filled with blanks past its end.
void page_to_text(const DayPage& page, StoredText& text);

// The page of date from a page file's text image, with date's header in line 0.
void page_from_text(const std::tm& date, const StoredText& text, DayPage& page);

// The page file's kind with the page it holds: the blank text of lines a file lacks
// and the conversions, for the walks that treat months and pages alike.
extern const RecordKind<DayPage> page_record;

// The one way a page is saved: the merging save (save_stored) of page over the page
// file of date as file holds it read, the lines a file lacks blank. Without overwrite
// a conflict or a file not read whole writes nothing, so that the caller may ask and
// save again with it. When saved, page (date's header in line 0) and file.base hold
// what the file now holds. errno is 0 on entry to the save and kept: on failed it says
// why, or is 0 when another copy held the folder (save_failure_reason words either).
SaveOutcome save_page(const OpenFolder& folder, const std::tm& date, DayPage& page,
                      StoredFile& file, bool overwrite = false,
                      const FileSystemCalls& calls = posix_file_system_calls);

// Reads the page of date from the day's page file in folder into file, else from its MODEL.APT,
// else from the built-in model page (file.found then false), and puts date's header
// into line 0. Reading goes through calls, so that a test can make it fail part way.
void read_page(const OpenFolder& folder, const std::tm& date, StoredFile& file,
               const FileSystemCalls& calls = posix_file_system_calls);

// What row 24 says when a model page was passed over for the built-in one, once for
// the last read_page; nullptr when there is nothing to say or it was taken.
inline constexpr const char* damaged_model_message =
    "MODEL.APT is damaged: using the built-in model";
inline constexpr const char* damaged_installed_model_message =
    "Installed MODEL.APT is damaged: using the built-in model";
const char* take_model_page_notice();

// The same, for the page alone.
void read_page(const OpenFolder& folder, const std::tm& date, DayPage& page,
               const FileSystemCalls& calls = posix_file_system_calls);

// ---- Appointment lines and the alarm --------------------------------------------

// What an appointment line holds. Its time is read leniently, as the alarm has always
// read it: the hour and minute as one or two digits each (a blank before a single
// digit), then, past any blanks, a letter: "a" makes 12 midnight, "p" adds twelve to
// any hour but 12; any other letter, "P" and "A" too, leaves the hour as typed. So "13:30 am" is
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

// What is wrong with a line the user meant to ring: one with "y" or "Y" in the flag
// column, or in the am/pm column, where a time typed a digit short puts the flag.
enum class RingTrouble : uint8_t {
    none,             // not meant to ring, or rings as it shows
    cannot_ring,      // meant to ring, but holds no time that rings, or no flag where read
    rings_otherwise,  // rings, but not at the time it shows: an am/pm letter other than a
                      // lower-case "a" or "p", or an hour above 12 with "a"
};

// Checks an appointment line (zero-terminated, at most page_width characters) as the
// reader reads it; read gets what read_appointment_line reads of it.
RingTrouble ring_trouble(const char* line, AppointmentLine& read);

// A row-24 notice: a row of 80 characters and its zero.
inline constexpr std::size_t row_notice_size = 81;

// The row-24 notice that names the first appointment line of page with ring trouble,
// by its page line (4-24) and its columns 0-7 as they stand: "Line 5: 06:99 am can't
// ring", "Line 5: 01:35 Pm rings at 01:35 am". False, notice empty, when none has.
bool ring_trouble_notice(const DayPage& page, char (&notice)[row_notice_size]);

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
bool read_page_file_in(const OpenFolder& folder, const std::tm& date, DayPage& page);

// What row 24 says after a save when the ringer cannot learn of the folder; the
// reason follows.
inline constexpr const char* alarms_cannot_ring_message = "Saved. Alarms can't ring: ";

// After a save of date's page in folder, once the file is written: when
// date is today or later by clock and the page as written holds a flagged line, notes
// the folder as in use through store, so that the ringer reads its pages. Returns
// nullptr, or, when the folder could not be noted, the row-24 notice
// (alarms_cannot_ring_message and the reason, cut to the row), which stays valid
// until the next call.
const char* note_folder_after_save(const OpenFolder& folder, const std::tm& date,
                                   const WallClock& clock, const AlarmStore& store);

// What a save of date's page in folder does for the alarm, once the page
// file is written: when date is today by clock, arms from the file as written (after a
// merge, that is not the copy on screen). Nothing for another day. False, errno set,
// when the setting could not be written.
bool arm_alarm_after_save(const OpenFolder& folder, const std::tm& date, const WallClock& clock,
                          const AlarmStore& store);
