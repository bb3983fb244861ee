// The month grid: its tables, a fresh month, and the drawing of cells and months.
#include <cstdio>
#include <cstring>

#include "calendar.h"

const char cell_template[cell_lines][cell_width + 1] = {
    "  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
    "\xB3          ",
    "\xB3          ",
    "\xB3          ",
};

// A cell that is not selected shows its day number in reverse over a normal rule;
// the selected one turns that round.
const CellAttributes normal_attributes = {
    {0x70, 0x70, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x00},
    {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x00},
    {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x00},
    {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x00},
};

const CellAttributes highlight_attributes = {
    {0x07, 0x07, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x00},
    {0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x00},
    {0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x00},
    {0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x00},
};

const char* const month_names[12] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                     "MAY",       "JUNE",     "JULY",     "AUGUST",
                                     "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};

void build_month(const std::tm& date, MonthGrid& grid) {
    // The weekday of day 1, from the weekday of the selected day.
    int first = date.tm_wday - (date.tm_mday % 7) + 1;
    if (first < 0) first += 7;
    if (first == 7) first -= 7;

    const int last_day = days_in_month(date.tm_mon, date.tm_year);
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
                cell.lines[0][0] = number[0];
                cell.lines[0][1] = number[1];
            }
            ++day;
        }
    }
}

void draw_cell(const char (&lines)[cell_lines][cell_width + 1], const CellAttributes& attributes,
               int16_t row, int16_t column) {
    // Setting the attribute costs as much as writing a character, so it is set only
    // where the table changes.
    uint8_t in_force = normal_attribute;
    set_attribute(in_force);
    for (int line = 0; line < cell_lines; ++line) {
        for (int character = 0; character < cell_width; ++character) {
            const uint8_t attribute = attributes[line][character];
            if (attribute != in_force) {
                in_force = attribute;
                set_attribute(in_force);
            }
            // A zero byte makes an empty string: the cursor moves there and the
            // screen keeps what it had.
            const char text[2] = {lines[line][character], '\0'};
            put_string(static_cast<int16_t>(row + line), static_cast<int16_t>(column + character),
                       text);
        }
    }
}

void draw_month(const std::tm& date, const MonthGrid& grid) {
    clear_screen();
    for (const DayCell& cell : grid.cells)
        draw_cell(cell.lines, normal_attributes, cell.row, cell.column);
    set_attribute(normal_attribute);
    char header[32];
    std::snprintf(header, sizeof header, "%s %4d", month_names[date.tm_mon], date.tm_year + 1900);
    put_string(0, 0, header);
    put_string(0, 15, "F1 Help");
}

int cell_day_number(const DayCell& cell) {
    // A terminated copy, so that a line without its zero byte is never read past.
    char line[cell_width + 1];
    std::memcpy(line, cell.lines[0], cell_width);
    line[cell_width] = '\0';
    int day = 0;
    if (std::sscanf(line, "%2d", &day) != 1) return 0;
    return day;
}

uint8_t read_day_mark(const std::tm& date, const MonthGrid& grid, int index) {
    const int day = cell_day_number(grid.cells[index]);
    if (day < 1 || day > days_in_month(date.tm_mon, date.tm_year)) return 0;
    std::tm of_day = date;
    of_day.tm_mday = day;
    DayPage page;
    if (!read_page_file_in(".", of_day, page)) return 0;
    uint8_t marks = 0;
    for (int n = first_appointment_line; n < page_lines; ++n) {
        if (appointment_line_blank(page.lines[n])) continue;
        marks |= day_has_lines;
        AppointmentLine line{};
        read_appointment_line(page.lines[n], line);
        if (line_rings(line) && line.flag == 'Y') marks |= day_rings_loud;
    }
    return marks;
}

void read_day_marks(const std::tm& date, const MonthGrid& grid, DayMarks& marks) {
    for (int index = 0; index < grid_cells; ++index)
        marks.cells[index] = read_day_mark(date, grid, index);
}

void draw_day_marks(const DayCell& cell, uint8_t marks, const CellAttributes& attributes) {
    const auto mark = [&](int character, char glyph) {
        set_attribute(attributes[0][character]);
        const char text[2] = {glyph, '\0'};
        put_string(cell.row, static_cast<int16_t>(cell.column + character), text);
    };
    if ((marks & day_rings_loud) != 0) mark(loud_mark_character, loud_mark_glyph);
    if ((marks & day_has_lines) != 0) mark(lines_mark_character, lines_mark_glyph);
}
