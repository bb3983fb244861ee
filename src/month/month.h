// The month as data: the grid of 42 day cells, the month file, the navigation
// between months, and what a day holds in its block and on its page. It knows no
// screen: the commands that never draw read and write months through it, and the
// calendar editor (calendar.h) stands on it.
//
// Cell index = week x 7 + weekday (week 0-5 top to bottom, weekday 0 = Sunday).
// The cell of week w and weekday d stands at screen row w x 4 + 1 (its line 0) and
// column d x 11; the grid covers rows 1-24 and columns 0-76, row 0 holds the header.
// Each cell has four lines of 11 code page 437 characters and a zero byte: line 0
// is the day number ("%2d", or two blanks) and nine C4h; lines 1-3 are B3h and ten
// note places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "days.h"
#include "files.h"
#include "page.h"
#include "stored.h"

inline constexpr int cell_lines = 4;
inline constexpr int cell_width = 11;  // characters of a cell line, without the zero
inline constexpr int grid_weeks = 6;
inline constexpr int grid_cells = 42;
inline constexpr int note_lines = cell_lines - 1;  // note lines of a day block, 3
inline constexpr int note_width = cell_width - 1;  // characters of a note line, 10

struct DayCell {
    int16_t row;                             // screen row of line 0, 1-21
    int16_t column;                          // screen column of character 0, 0-66
    char lines[cell_lines][cell_width + 1];  // code page 437, each line zero-terminated
};

struct MonthGrid {
    DayCell cells[grid_cells];
};

extern const char cell_template[cell_lines][cell_width + 1];
extern const char* const month_names[12];

// Fills every cell with a fresh month for date's tm_mon and tm_year, day 1 placed
// from tm_mday and tm_wday.
void build_month(const std::tm& date, MonthGrid& grid);

// The day number that line 0 of a cell shows ("%2d"), or 0 when it shows none.
int cell_day_number(const DayCell& cell);

// What the month screen marks at the end of a block's day-number line: that the day's
// page holds an appointment line, and that one of them rings loud ("Y"). Screen only:
// the grid and the month file never hold the marks.
struct DayMarks {
    uint8_t cells[grid_cells];  // day_has_lines and day_rings_loud bits, by cell index
};
inline constexpr uint8_t day_has_lines = 1;
inline constexpr uint8_t day_rings_loud = 2;
inline constexpr char lines_mark_glyph = '\x07';  // the bullet, in the rule's last column
inline constexpr char loud_mark_glyph = '\x0D';   // the note, just before it
inline constexpr int lines_mark_character = cell_width - 1;
inline constexpr int loud_mark_character = cell_width - 2;

// The marks of the day in the cell at index of grid, for date's month: read from the
// day's page file in folder, once (a day without one has none; the model page is a form).
uint8_t read_day_mark(const OpenFolder& folder, const std::tm& date, const MonthGrid& grid,
                      int index);

// The marks of every day of grid, each page read once.
void read_day_marks(const OpenFolder& folder, const std::tm& date, const MonthGrid& grid,
                    DayMarks& marks);

// ---- The month file ------------------------------------------------------------
//
// The month file is a row of the stored-kind table (month_file_kind): file line
// week x 4 + line holds that line of the week's seven cells, Sunday first.

static_assert(grid_weeks * cell_lines == month_file_lines && cell_width == month_cell_width &&
              7 * cell_width == month_file_line_width);

// The grid as the month file's text image.
void month_to_text(const MonthGrid& grid, StoredText& text);

// Puts the cell lines of a month file's text image into grid, rows and columns too.
void month_from_text(const StoredText& text, MonthGrid& grid);

// The text image of a fresh month for date: what the lines a month file lacks hold.
void fresh_month_text(const std::tm& date, StoredText& text);

// The month file's kind with the grid it holds: a fresh month's text and the
// conversions, for the walks that treat months and pages alike.
extern const RecordKind<MonthGrid> month_record;

// The one way a month is saved: the merging save (save_stored) of grid over the month
// file of date as file holds it read, the lines a file lacks a fresh month's. Without
// overwrite a conflict or a file not read whole writes nothing, so that the caller may
// ask and save again with it. When saved, grid and file.base hold what the file now
// holds. errno is 0 on entry to the save and kept: on failed it says why, or is 0 when
// another copy held the folder (save_failure_reason words either).
SaveOutcome save_month(const OpenFolder& folder, const std::tm& date, MonthGrid& grid,
                       StoredFile& file, bool overwrite = false,
                       const FileSystemCalls& calls = posix_file_system_calls);

// Reads the month file of date in folder into file. Damage in the file spoils only the cell
// lines it touches; lines the file lacks come from a freshly built month. Reading
// goes through calls, so that a test can make it fail part way.
void read_month_file(const OpenFolder& folder, const std::tm& date, StoredFile& file,
                     const FileSystemCalls& calls = posix_file_system_calls);

// Reads the month file of date into grid and returns true; false, with the grid
// unchanged, when no file is there.
bool load_calendar(const OpenFolder& folder, const std::tm& date, MonthGrid& grid,
                   const FileSystemCalls& calls = posix_file_system_calls);

// Lays out the month file's bytes (month_file_size of them) for grid.
void format_month_file(const MonthGrid& grid, char (&bytes)[month_file_size]);

// Fills grid from a month file's bytes; lines the data lacks come from a fresh month
// for date. This is load_calendar without the file.
void parse_month_file(const std::tm& date, const char* bytes, std::size_t size, MonthGrid& grid);

// ---- Month navigation --------------------------------------------------------------

// Moves date to day 1 of the next month, its weekday read off grid (the month left).
// Returns false, date unchanged, in December 9999: the last month the files hold.
bool next_month(std::tm& date, const MonthGrid& grid);

// Moves date to the last day of the previous month, its weekday read off grid.
// Returns false, date unchanged, in January 1900: the first month the files hold.
bool previous_month(std::tm& date, const MonthGrid& grid);

// Reads a date typed to go to: "mm-dd-yy" as the page header writes it (blanks before
// a single digit allowed, the year of the century nearest to today, or all four of its
// digits), "YYYY-MM-DD", "today" or "tomorrow"; blanks around it do not count. True
// with day; false, day unchanged, when text names no day of 1900-9999.
bool parse_go_to_date(const char* text, const Day& today, Day& day);

// ---- What a day holds -------------------------------------------------------------
//
// The note lines of a day's block and the appointment lines of its page, read through
// the same readers as the full screen, for the agenda and the exchange.

// An appointment line of a page that holds a time or text.
struct AgendaLine {
    int16_t line;                      // page line, 4-24
    AppointmentLine held;              // what read_appointment_line reads of it
    char shown[shown_time_width + 1];  // columns 0-7 as they stand, "" when no time typed
};

struct DayAgenda {
    Day date;
    int month_error;  // errno why this read of the month file failed; 0 when it was read,
                      // not there, or read before for an earlier day
    int page_error;   // errno why the page file could not be read; 0 likewise
    char notes[note_lines][note_width + 1];  // the block's lines without trailing blanks
    int16_t note_count;                      // of them not blank
    int16_t line_count;                      // lines in use, 0-21
    AgendaLine lines[appointment_lines];     // in page order
};

// Fills the notes of agenda from the block of day (1-31) in grid; no block of that day
// leaves them blank.
void read_day_notes(const MonthGrid& grid, int day, DayAgenda& agenda);

// Fills the lines of agenda from the appointment lines of page that hold a time or text.
void read_day_lines(const DayPage& page, DayAgenda& agenda);

// The month last read, so that a run over many days reads each month file once.
struct MonthCache {
    int16_t year;   // of the month held, -1 before the first
    int16_t month;  // 1-12
    bool found;     // whether its file was there
    MonthGrid grid;
};

// Reads what date holds in folder into agenda: the notes of its block when its month file is
// there, the lines of its page when its page file is there. A day without a page file
// has no lines: the model page is a form, not appointments. A file that stands there
// but cannot be read whole sets month_error or page_error, what came before its
// failure still counting. Reading goes through calls, so that a test can make it fail.
void read_day(const OpenFolder& folder, const Day& date, MonthCache& cache, DayAgenda& agenda,
              const FileSystemCalls& calls = posix_file_system_calls);

// Names on err each file of agenda that could not be read, with the reason
// ("kalviro COMMAND: cannot read CAL3.90: Permission denied"); false when there was one.
bool report_unread_files(const OpenFolder& folder, const DayAgenda& agenda, const char* command,
                         std::FILE* err);

// Whether the day holds anything to show.
inline bool day_has_something(const DayAgenda& agenda) {
    return agenda.note_count > 0 || agenda.line_count > 0;
}
