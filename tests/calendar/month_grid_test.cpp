// The month grid: fresh months, the leap rule, day numbers, and drawing.
#include <cstring>
#include <string>

#include "calendar_test_support.h"

namespace {

// Nine places: with the two of the day number in front they fill the eleven columns of a cell's
// line.
const std::string rule(9, '\xC4');
const std::string note_line = "\xB3" + std::string(10, ' ');

// The line 0 a cell of day shows; 0 for a cell outside the month.
std::string day_line(int day) {
    if (day == 0) return "  " + rule;
    char number[12];
    // The width of 2 puts a blank before 1 to 9, so 7 gives " 7" and 31 gives "31", and the rule
    // starts at the same place in both.
    std::snprintf(number, sizeof number, "%2d", day);
    return number + rule;
}

TEST(MonthGrid, FreshMonthsPlaceEveryDayInItsCell) {
    struct Case {
        const char* name;
        std::tm date;
        int first_cell;  // the cell of day 1
        int days;        // the month's length, so the last day is in first_cell + days - 1
        const char* header;
    };
    // calendar_date takes the day, the weekday with Sunday as 0, the month from 0 and the years
    // since 1900. first_cell follows from the first two as weekday - (day - 1), brought into 0-6
    // by sevens: Thursday the 15th gives 4 - 14 = -10, hence 4, and Sunday the 6th gives -5, hence
    // 2.
    const Case cases[] = {
        {"15 March 1990, a Thursday", calendar_date(15, 4, 2, 90), 4, 31, "MARCH 1990"},
        {"Saturday 28 February 1987: day 1 on a Sunday", calendar_date(28, 6, 1, 87), 0, 28,
         "FEBRUARY 1987"},
        {"Saturday 7 February 1987", calendar_date(7, 6, 1, 87), 0, 28, "FEBRUARY 1987"},
        {"Saturday 14 February 1987", calendar_date(14, 6, 1, 87), 0, 28, "FEBRUARY 1987"},
        {"Saturday 21 February 1987", calendar_date(21, 6, 1, 87), 0, 28, "FEBRUARY 1987"},
        {"Saturday 1 September 1990", calendar_date(1, 6, 8, 90), 6, 30, "SEPTEMBER 1990"},
        {"Monday 31 December 1990", calendar_date(31, 1, 11, 90), 6, 31, "DECEMBER 1990"},
        {"Sunday 1 January 1995", calendar_date(1, 0, 0, 95), 0, 31, "JANUARY 1995"},
        {"Sunday 6 May 1990: first value below zero", calendar_date(6, 0, 4, 90), 2, 31,
         "MAY 1990"},
        {"Tuesday 29 February 2000, tm_year 100", calendar_date(29, 2, 1, 100), 2, 29,
         "FEBRUARY 2000"},
        {"Wednesday 14 February 2001, tm_year 101", calendar_date(14, 3, 1, 101), 4, 28,
         "FEBRUARY 2001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonthGrid grid;
        // With the grid full of junk, a byte that build_month leaves unwritten shows up as '#' in
        // the text, or as a wrong row or column, instead of passing by chance.
        std::memset(&grid, '#', sizeof grid);
        const std::tm before = c.date;
        build_month(c.date, grid);
        EXPECT_EQ(c.date.tm_mday, before.tm_mday);
        EXPECT_EQ(c.date.tm_wday, before.tm_wday);

        for (int index = 0; index < grid_cells; ++index) {
            SCOPED_TRACE("cell " + std::to_string(index));
            const DayCell& cell = grid.cells[index];
            // With first_cell 4, cell 4 gives day 1, cell 3 gives 0 and, in a month of 31 days,
            // cell 35 gives 32. The last two are outside the month and are both expected as a
            // blank number.
            const int day = index - c.first_cell + 1;
            EXPECT_EQ(cell_text(cell, 0), day_line(day >= 1 && day <= c.days ? day : 0));
            for (int line = 1; line < cell_lines; ++line)
                EXPECT_EQ(cell_text(cell, line), note_line);
            // The place behind the visible ones must hold a zero byte, and after the fill above
            // only build_month can have put it there.
            for (int line = 0; line < cell_lines; ++line)
                EXPECT_EQ(cell.lines[line][cell_width], '\0');
            // A week takes four screen rows below the header in row 0, and a day takes eleven
            // columns: cell 18 is at row 18 / 7 * 4 + 1 = 9 and column 18 % 7 * 11 = 44.
            EXPECT_EQ(cell.row, index / 7 * 4 + 1);
            EXPECT_EQ(cell.column, index % 7 * 11);
        }
        EXPECT_EQ(cell_day_number(grid.cells[c.first_cell]), 1);
        EXPECT_EQ(cell_day_number(grid.cells[c.first_cell + c.days - 1]), c.days);
        // No month ends later than this: day 1 in cell 6 and 31 days give 6 + 31 - 1 = 36, as in
        // December 1990.
        EXPECT_LE(c.first_cell + c.days - 1, 36);

        reset_console();
        draw_month(c.date, grid);
        const std::string header = c.header;
        // The help text starts at column 15 whatever the month: "MARCH 1990" has ten characters
        // and gets five blanks. A header of more than 15 would wrap the unsigned subtraction.
        EXPECT_EQ(screen_text(0, 0, 22), header + std::string(15 - header.size(), ' ') + "F1 Help");
    }
}

TEST(MonthGrid, DayNumbersBelowTenHaveALeadingBlank) {
    const MonthGrid grid = fresh_month(march_1990());
    EXPECT_EQ(cell_text(grid.cells[10], 0).substr(0, 2), " 7");
    EXPECT_EQ(cell_text(grid.cells[13], 0).substr(0, 2), "10");
    EXPECT_EQ(cell_text(grid.cells[34], 0).substr(0, 2), "31");
}

TEST(MonthGrid, LeapYearsFollowTheGregorianRule) {
    struct Case {
        int year;  // years since 1900
        int16_t february;
    };
    // Century years are leap years only when divisible by 400: 1900 and 2100 are not,
    // 2000 is.
    const Case cases[] = {{0, 28},   {90, 28},  {92, 29},  {100, 29}, {101, 28}, {123, 28},
                          {124, 29}, {200, 28}, {300, 28}, {500, 29}, {-4, 29},  {-1, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE("tm_year " + std::to_string(c.year));
        EXPECT_EQ(month_length(c.year + 1900, 2), c.february);
        // The date claims a Sunday for 1 February in each year, true or not, which puts day n in
        // cell n - 1. So for 1992 cell 28 must show 29 and cell 29 no number.
        const MonthGrid grid = fresh_month(calendar_date(1, 0, 1, c.year));
        EXPECT_EQ(cell_day_number(grid.cells[c.february - 1]), c.february);
        EXPECT_EQ(cell_day_number(grid.cells[c.february]), 0);
    }
}

TEST(MonthGrid, MonthLengthsDependOnlyOnMonthAndYear) {
    // Asking about a leap February first changes nothing for a later question.
    EXPECT_EQ(month_length(1996, 2), 29);
    // If the 1996 question had left a 29 behind in a shared table, it would come back here.
    EXPECT_EQ(month_length(1997, 2), 28);
    EXPECT_EQ(month_length(1996, 2), 29);
    const int16_t expected[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 0; month < 12; ++month)
        EXPECT_EQ(month_length(1990, month + 1), expected[month]);
}

TEST(MonthGrid, HeaderShowsTheMonthAndAFourPlaceYear) {
    struct Case {
        int mon;
        int year;
        const char* header;
    };
    // The year is right-aligned in four places, so 900 gets one blank more after the separating
    // one, while 10000 takes five places.
    const Case cases[] = {{0, 100, "JANUARY 2000"},  {4, 90, "MAY 1990"},
                          {8, 90, "SEPTEMBER 1990"}, {11, 123, "DECEMBER 2023"},
                          {6, -1000, "JULY  900"},   {10, 8100, "NOVEMBER 10000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        reset_console();
        const std::tm date = calendar_date(1, 0, c.mon, c.year);
        draw_month(date, fresh_month(date));
        EXPECT_EQ(screen_text(0, 0, static_cast<int>(std::strlen(c.header)) + 1),
                  std::string(c.header) + " ");
    }
}

TEST(MonthGrid, DayNumberIsWhatTwoPlacesOfLineZeroRead) {
    struct Case {
        const char* first_places;  // the start of line 0; the rest is the rule
        int day;
    };
    // Blanks in front do not use up the two places, so "    5" still reads 5, while "123" stops at
    // 12. A sign with a digit counts, so "-5" is a number below zero; a lone sign or a letter in
    // front reads 0, the same as a blank cell.
    const Case cases[] = {
        {" 1", 1}, {" 9", 9}, {"10", 10}, {"31", 31}, {"  ", 0},  {"00", 0},   {"-5", -5},
        {"+7", 7}, {"7x", 7}, {"x7", 0},  {"- ", 0},  {"99", 99}, {"123", 12}, {"    5", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_places);
        DayCell cell = fresh_month(march_1990()).cells[0];
        // The zero byte of the text is not copied, so the old line goes on behind it and reading
        // runs into the rule, not into an end of string.
        std::memcpy(cell.lines[0], c.first_places, std::strlen(c.first_places));
        EXPECT_EQ(cell_day_number(cell), c.day);
    }
}

class DrawingTest : public ConsoleTest {};

TEST_F(DrawingTest, CellsShowTheirAttributeTables) {
    const MonthGrid grid = fresh_month(march_1990());
    const DayCell& cell = grid.cells[18];

    reset_attribute_log();
    draw_cell(cell.lines, highlight_attributes, cell.row, cell.column);
    for (int line = 0; line < cell_lines; ++line) {
        EXPECT_EQ(screen_line_text(cell, line), cell_text(cell, line));
        EXPECT_EQ(screen_line_attributes(cell, line), table_line(highlight_attributes, line));
    }
    EXPECT_EQ(screen_line_attributes(cell, 0), "\x07\x07" + std::string(9, '\x70'));
    EXPECT_EQ(attribute_log().last_value, 0x70);

    draw_cell(cell.lines, normal_attributes, cell.row, cell.column);
    for (int line = 0; line < cell_lines; ++line)
        EXPECT_EQ(screen_line_attributes(cell, line), table_line(normal_attributes, line));
    EXPECT_EQ(screen_line_attributes(cell, 0), "\x70\x70" + std::string(9, '\x07'));
    EXPECT_EQ(attribute_log().last_value, 0x07);

    // Text written after a cell without setting an attribute takes the cell's last.
    draw_cell(cell.lines, highlight_attributes, cell.row, cell.column);
    // This is the last place of the screen, right of the grid, which ends at column 76, so no cell
    // has coloured it.
    put_string(24, 79, "x");
    EXPECT_EQ(screen_cell(24, 79).attribute, 0x70);
}

TEST_F(DrawingTest, AttributeIsSetOnlyWhereTheTableChanges) {
    const MonthGrid grid = fresh_month(march_1990());
    const DayCell& cell = grid.cells[0];

    reset_attribute_log();
    draw_cell(cell.lines, normal_attributes, cell.row, cell.column);
    EXPECT_EQ(attribute_log().calls, 3);  // 07h, 70h for the day number, 07h at the rule

    reset_attribute_log();
    draw_cell(cell.lines, highlight_attributes, cell.row, cell.column);
    EXPECT_EQ(attribute_log().calls, 2);  // 07h, 70h at the rule

    reset_attribute_log();
    draw_month(march_1990(), grid);
    // Each of the 42 cells sets its attribute three times, even though the cell before it ended in
    // 07h. One call comes on top: 42 * 3 + 1 = 127.
    EXPECT_EQ(attribute_log().calls, grid_cells * 3 + 1);
    EXPECT_EQ(attribute_log().last_value, 0x07);
}

TEST_F(DrawingTest, ZeroByteLeavesTheScreenAsItWas) {
    MonthGrid grid = fresh_month(march_1990());
    DayCell& cell = grid.cells[9];
    // The normal table gives these lines only 07h and 70h, so a place that still has 1Eh was not
    // drawn.
    set_attribute(0x1E);
    for (int line = 0; line < cell_lines; ++line)
        put_string(cell.row + line, cell.column, "ZZZZZZZZZZZ");
    cell.lines[2][5] = '\0';
    // This replaces the blank in " 6". A zero byte skips its own place and does not end the line:
    // the 6 behind it must still appear, in its own attribute.
    cell.lines[0][0] = '\0';

    draw_cell(cell.lines, normal_attributes, cell.row, cell.column);
    EXPECT_EQ(screen_line_text(cell, 2), "\xB3    Z     ");
    EXPECT_EQ(screen_cell(cell.row + 2, cell.column + 5).attribute, 0x1E);
    EXPECT_EQ(screen_cell(cell.row + 2, cell.column + 6).attribute, 0x07);
    EXPECT_EQ(screen_line_text(cell, 0), "Z6" + rule);  // the 6th
    EXPECT_EQ(screen_cell(cell.row, cell.column).attribute, 0x1E);
    EXPECT_EQ(screen_cell(cell.row, cell.column + 1).attribute, 0x70);
}

TEST_F(DrawingTest, MonthScreenShowsEveryCellAndTheHeader) {
    const std::tm date = march_1990();
    const MonthGrid grid = fresh_month(date);
    // This text starts right of the grid, where no cell drawing reaches, so draw_month has to
    // clear it by other means; the check of columns 77 to 79 shows that it did.
    put_string(10, 78, "junk");
    draw_month(date, grid);

    for (const DayCell& cell : grid.cells) {
        for (int line = 0; line < cell_lines; ++line) {
            EXPECT_EQ(screen_line_text(cell, line), cell_text(cell, line));
            EXPECT_EQ(screen_line_attributes(cell, line), table_line(normal_attributes, line));
        }
    }
    // Outside the month: two reverse blanks and the normal rule.
    for (int index : {0, 3, 35, 41}) {
        // In March 1990 cells 0 and 3 lie before day 1, 35 is the first after day 31, and 41 is
        // the last of the grid.
        const DayCell& cell = grid.cells[index];
        EXPECT_EQ(screen_line_text(cell, 0), "  " + rule);
        EXPECT_EQ(screen_line_attributes(cell, 0), "\x70\x70" + std::string(9, '\x07'));
    }
    EXPECT_EQ(row_text(0), "MARCH 1990     F1 Help" + std::string(58, ' '));
    EXPECT_EQ(row_attributes(0), std::string(80, '\x07'));
    for (int row = 1; row < screen_rows; ++row) EXPECT_EQ(screen_text(row, 77, 3), "   ");

    int16_t row = -1, column = -1;
    // The cursor rests right behind "F1 Help", which ends at column 21, so the header is the last
    // text drawn.
    get_cursor(row, column);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 22);
    put_string(-1, -1, "x");
    EXPECT_EQ(screen_cell(0, 22).attribute, 0x07);
}

}  // namespace
