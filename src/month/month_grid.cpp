// The month grid: its template, a fresh month, the day a cell shows and the marks read
// from the days' pages.
#include <cstdio>
#include <cstring>

#include "month.h"

// Lays out a month as cells of text, seven to a week, and later finds a cell's day by reading the
// number back from that text. The marks therefore follow what the grid shows, even when it was not
// built here. Each mark comes from the day's page file.
const char cell_template[cell_lines][cell_width + 1] = {
    "  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
    "\xB3          ",
    "\xB3          ",
    "\xB3          ",
};

const char* const month_names[12] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                     "MAY",       "JUNE",     "JULY",     "AUGUST",
                                     "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};

void build_month(const std::tm& date, MonthGrid& grid) {
    // The weekday of day 1, from the weekday of the selected day.
    int first = date.tm_wday - (date.tm_mday % 7) + 1;
    // The sum runs from -5 to 7. Sunday the 6th gives 0 - 6 + 1 = -5, so 2, Tuesday; Saturday the
    // 7th gives 7, so 0, Sunday.
    if (first < 0) first += 7;
    if (first == 7) first -= 7;

    const int last_day = month_length(date.tm_year + 1900, date.tm_mon + 1);
    // Cells before day 1 count up from zero or below and stay blank: with first 3, they get -2, -1
    // and 0.
    int day = 1 - first;
    for (int week = 0; week < grid_weeks; ++week) {
        for (int weekday = 0; weekday < 7; ++weekday) {
            DayCell& cell = grid.cells[week * 7 + weekday];
            cell.row = static_cast<int16_t>(week * cell_lines + 1);
            cell.column = static_cast<int16_t>(weekday * cell_width);
            std::memcpy(cell.lines, cell_template, sizeof cell.lines);
            if (day >= 1 && day <= last_day) {
                char number[12];
                std::snprintf(number, sizeof number, "%2d", day);
                // Only the two digits are copied, without the zero byte, so the frame after them
                // stays.
                cell.lines[0][0] = number[0];
                cell.lines[0][1] = number[1];
            }
            ++day;
        }
    }
}

int cell_day_number(const DayCell& cell) {
    // A terminated copy, so that a line without its zero byte is never read past.
    char line[cell_width + 1];
    std::memcpy(line, cell.lines[0], cell_width);
    line[cell_width] = '\0';
    int day = 0;
    // An empty cell has frame characters after its blanks, so no number is read and the result is
    // 0.
    if (std::sscanf(line, "%2d", &day) != 1) return 0;
    return day;
}

uint8_t read_day_mark(const OpenFolder& folder, const std::tm& date, const MonthGrid& grid,
                      int index) {
    const int day = cell_day_number(grid.cells[index]);
    // A grid loaded from a file may hold a number this month lacks, such as 31 in April.
    if (day < 1 || day > month_length(date.tm_year + 1900, date.tm_mon + 1)) return 0;
    std::tm of_day = date;
    of_day.tm_mday = day;
    DayPage page;
    // No model page stands in here, so a day without a page file gets no marks.
    if (!read_page_file_in(folder, of_day, page)) return 0;
    uint8_t marks = 0;
    for (int n = first_appointment_line; n < page_lines; ++n) {
        if (appointment_line_blank(page.lines[n])) continue;
        marks |= day_has_lines;
        AppointmentLine line{};
        read_appointment_line(page.lines[n], line);
        // A lower-case "y" rings too, but does not set this mark.
        if (line_rings(line) && line.flag == 'Y') marks |= day_rings_loud;
    }
    return marks;
}

void read_day_marks(const OpenFolder& folder, const std::tm& date, const MonthGrid& grid,
                    DayMarks& marks) {
    for (int index = 0; index < grid_cells; ++index)
        marks.cells[index] = read_day_mark(folder, date, grid, index);
}
