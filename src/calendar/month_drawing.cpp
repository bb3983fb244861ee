// The month on screen: the attribute tables of a cell, and the drawing of cells, months
// and the marks of the days' pages.
#include <cstdio>

#include "calendar.h"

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

void draw_day_marks(const DayCell& cell, uint8_t marks, const CellAttributes& attributes) {
    const auto mark = [&](int character, char glyph) {
        set_attribute(attributes[0][character]);
        const char text[2] = {glyph, '\0'};
        put_string(cell.row, static_cast<int16_t>(cell.column + character), text);
    };
    if ((marks & day_rings_loud) != 0) mark(loud_mark_character, loud_mark_glyph);
    if ((marks & day_has_lines) != 0) mark(lines_mark_character, lines_mark_glyph);
}
