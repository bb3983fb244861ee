// The month calendar on screen: the drawing of cells and months with their attribute
// tables, and the calendar editor, on the month as data (month.h).
#pragma once

#include <cstdint>
#include <ctime>

#include "alarm.h"
#include "console.h"
#include "daypage.h"
#include "month.h"
#include "stored.h"

// The attribute of each character of a cell, as draw_cell sets it.
using CellAttributes = uint8_t[cell_lines][cell_width + 1];

extern const CellAttributes normal_attributes;
extern const CellAttributes highlight_attributes;

// Draws a cell's 44 characters with the attribute table at (row, column), setting
// the attribute only where it changes; leaves the table's last attribute current.
void draw_cell(const char (&lines)[cell_lines][cell_width + 1], const CellAttributes& attributes,
               int16_t row, int16_t column);

// Clears the screen and draws the 42 cells, the header ("%s %4d") and "F1 Help".
void draw_month(const std::tm& date, const MonthGrid& grid);

// Draws the marks of a cell over its day-number line in the table's attributes; the
// cursor moves. Nothing for a cell without marks.
void draw_day_marks(const DayCell& cell, uint8_t marks, const CellAttributes& attributes);

// ---- The calendar editor -----------------------------------------------------------

// The month screen between runs of the editor: what the file held, whether the grid
// holds more, and where the user is, kept across saves, failed saves and the help.
struct MonthEditing {
    StoredFile file;      // the month file as read or last saved
    DayMarks marks;       // of the days' pages, read when the month starts and after a save
    bool modified;        // the grid holds notes the file does not
    int16_t cell;         // the selected cell 0-41; -1: the cell of the date's day
    int16_t position;     // the cursor's note place 0-29 in the selected cell
    const char* message;  // shown on row 24 until the next key, or nullptr
};

// Reads the month of date in folder into editing.file and grid, for a fresh start on the
// month: nothing modified, the day of date selected, a read failure on row 24.
void start_month(const OpenFolder& folder, const std::tm& date, MonthGrid& grid,
                 MonthEditing& editing, const FileSystemCalls& calls = posix_file_system_calls);

// Runs the month screen of folder until F1, F3, Esc, Ctrl+Right or Ctrl+Left, and returns
// that key; or F2 (a date asked for on row 24) or F4 (today) when they lead to another
// month, with date already moved to that day, after the question on unsaved notes. In
// the same month they only select the day. Typed notes go into the grid; PgDn opens the selected
// day's page with clock and store. It starts where editing says and leaves the selection, the
// cursor's place and the modified flag there.
KeyEvent edit_calendar(const OpenFolder& folder, std::tm& date, MonthGrid& grid,
                       MonthEditing& editing, const WallClock& clock, const AlarmStore& store);

// F3 on the month screen: the merging save of grid into folder, asking on row 24 before it
// overwrites another copy's notes or a file not read whole. Saved: grid holds what
// the file now holds. Answered no: editing stays modified. Failed: editing stays
// modified and shows save_failure_message next.
void save_month_screen(const OpenFolder& folder, const std::tm& date, MonthGrid& grid,
                       MonthEditing& editing);

// What F2 asks on the month screen, and what it says of an answer that is no date.
inline constexpr const char* go_to_question = "Go to date (mm-dd-yy or today): ";
inline constexpr const char* not_a_date_message = "Not a date: ";
