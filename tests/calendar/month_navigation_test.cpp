// Moving between months: the new date's weekday comes from the grid being left.
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "calendar_test_support.h"

namespace {

enum class Direction { next, previous };

// A grid whose line 0 places show no number at all.
MonthGrid grid_without_numbers() {
    MonthGrid grid = fresh_month(march_1990());
    // Only the two number places are blanked, so these cells read as day 0 while the rule behind
    // them stays.
    for (DayCell& cell : grid.cells) cell.lines[0][0] = cell.lines[0][1] = ' ';
    return grid;
}

// The grid loaded from a March 1990 file whose day numbers were moved on by three
// cells, so day 1 stands in cell 7 and day 31 in cell 37.
MonthGrid loaded_with_moved_numbers() {
    const MonthGrid fresh = fresh_month(march_1990());
    MonthGrid moved = fresh;
    for (int index = 0; index < grid_cells; ++index) {
        // Cell 7 takes its number from cell 4. Adding grid_cells before taking 3 away keeps the
        // index from falling below zero: cell 0 reads from (0 + 42 - 3) % 42 = 39, a blank cell.
        const DayCell& from = fresh.cells[(index + grid_cells - 3) % grid_cells];
        moved.cells[index].lines[0][0] = from.lines[0][0];
        moved.cells[index].lines[0][1] = from.lines[0][1];
    }
    char bytes[month_file_size];
    // The trip through the file's bytes gives a grid whose numbers come from the file and disagree
    // with the date, which a fresh month cannot show.
    format_month_file(moved, bytes);
    MonthGrid loaded;
    parse_month_file(march_1990(), bytes, sizeof bytes, loaded);
    return loaded;
}

// A fresh month with some cells' numbers replaced by damage.
MonthGrid with_numbers(const std::tm& date,
                       std::initializer_list<std::pair<int, const char*>> places) {
    MonthGrid grid = fresh_month(date);
    // Exactly two characters are copied, without a zero byte, so each text needs at least two and
    // the rule stays intact.
    for (const auto& [index, text] : places) std::memcpy(grid.cells[index].lines[0], text, 2);
    return grid;
}

// Going back, the new weekday is the column before that of day 1: cell 3 gives 2, and cell 0 wraps
// round to 6, Saturday. With no day 1 in the grid it is 6 as well. The day becomes the last of the
// earlier month, while going on sets it to 1.
TEST(MonthNavigation, NewDateAgreesWithTheGridBeingLeft) {
    struct Case {
        const char* name;
        std::tm date;    // the month being left
        MonthGrid grid;  // its grid
        Direction direction;
        // The date expected after the move, counted as in std::tm: mon from 0, year from 1900,
        // wday from Sunday as 0.
        int mon, year, mday, wday;
    };
    const std::tm march_123 = calendar_date(1, 3, 2, 123);    // day 1 a Wednesday, cell 3
    const std::tm march_120 = calendar_date(1, 0, 2, 120);    // day 1 a Sunday, cell 0
    const std::tm january_124 = calendar_date(1, 1, 0, 124);  // day 1 a Monday, cell 1
    const std::tm december_90 = calendar_date(1, 6, 11, 90);  // day 1 a Saturday, cell 6
    const std::tm january_91 = calendar_date(1, 2, 0, 91);    // day 1 a Tuesday, cell 2
    const std::tm february_87 = calendar_date(28, 6, 1, 87);  // days 1-28 in cells 0-27
    // 1 March 2000, a Wednesday: day 1 is in cell 3, so 29 February falls on a Tuesday.
    const std::tm march_100 = calendar_date(1, 3, 2, 100);
    const std::tm march_101 = calendar_date(1, 4, 2, 101);
    const std::tm february_2100 = calendar_date(1, 1, 1, 200);     // 1 February 2100, a Monday
    const std::tm march_2100 = calendar_date(1, 1, 2, 200);        // 1 March 2100, a Monday
    const std::tm march_1900 = calendar_date(1, 4, 2, 0);          // 1 March 1900, a Thursday
    // A refused move must keep the 15; a move back that went through would set the last day of a
    // month.
    const std::tm january_1900 = calendar_date(15, 1, 0, 0);       // 15 January 1900, a Monday
    const std::tm december_9999 = calendar_date(31, 5, 11, 8099);  // a Friday
    // Only the step past December 9999 is refused, not a move within that year: 8099 + 1900 =
    // 9999.
    const std::tm november_9999 = calendar_date(30, 2, 10, 8099);  // a Tuesday
    // Going on, the new weekday is the column of the first cell from 28 on that reads as no
    // number: March 2023 ends in cell 33, so cell 34 gives 34 % 7 = 6, a Saturday. Cells before 28
    // are not looked at, so a blank cell 27 changes nothing and cell 28 gives Sunday. If all cells
    // hold numbers the result is Sunday too. A cell reading 0, such as "00", counts as blank, but
    // one reading -5 does not.
    const Case cases[] = {
        {"March 123 on: the scan stops at cell 34", march_123, fresh_month(march_123),
         Direction::next, 3, 123, 1, 6},
        {"March 123 back: February of a common year", march_123, fresh_month(march_123),
         Direction::previous, 1, 123, 28, 2},
        {"March 120 back: day 1 in cell 0 gives Saturday, a leap February", march_120,
         fresh_month(march_120), Direction::previous, 1, 120, 29, 6},
        {"January 124 back into December 123", january_124, fresh_month(january_124),
         Direction::previous, 11, 123, 31, 0},
        {"December 90 on into January 91", december_90, fresh_month(december_90), Direction::next,
         0, 91, 1, 2},
        {"January 91 back into December 90", january_91, fresh_month(january_91),
         Direction::previous, 11, 90, 31, 1},
        {"February 87 on: four full weeks, the scan stops at cell 28", february_87,
         fresh_month(february_87), Direction::next, 2, 87, 1, 0},
        {"March 100 back: a leap February in the century year", march_100, fresh_month(march_100),
         Direction::previous, 1, 100, 29, 2},
        {"March 101 back: February of 101 has 28 days", march_101, fresh_month(march_101),
         Direction::previous, 1, 101, 28, 3},
        {"February 2100 on: 28 days, March starts on Monday", february_2100,
         fresh_month(february_2100), Direction::next, 2, 200, 1, 1},
        {"March 2100 back: February 2100 has 28 days", march_2100, fresh_month(march_2100),
         Direction::previous, 1, 200, 28, 0},
        {"March 1900 back: February 1900 has 28 days", march_1900, fresh_month(march_1900),
         Direction::previous, 1, 0, 28, 3},
        // The files hold 1900-9999: at either end the date stays where it is.
        {"January 1900 back stays", january_1900, fresh_month(january_1900), Direction::previous, 0,
         0, 15, 1},
        {"December 9999 on stays", december_9999, fresh_month(december_9999), Direction::next, 11,
         8099, 31, 5},
        {"November 9999 on into December", november_9999, fresh_month(november_9999),
         Direction::next, 11, 8099, 1, 3},
        {"no numbers on: Sunday", march_1990(), grid_without_numbers(), Direction::next, 3, 90, 1,
         0},
        {"no numbers back: Saturday", march_1990(), grid_without_numbers(), Direction::previous, 1,
         90, 28, 6},
        {"numbers in every cell on: Sunday", march_1990(),
         with_numbers(march_1990(), {{0, "29"},
                                     {1, "30"},
                                     {2, "31"},
                                     {3, "30"},
                                     {35, "28"},
                                     {36, "29"},
                                     {37, "30"},
                                     {38, "31"},
                                     {39, "29"},
                                     {40, "30"},
                                     {41, "31"}}),
         Direction::next, 3, 90, 1, 0},
        {"loaded file with moved numbers on", march_1990(), loaded_with_moved_numbers(),
         Direction::next, 3, 90, 1, 3},
        {"loaded file with moved numbers back", march_1990(), loaded_with_moved_numbers(),
         Direction::previous, 1, 90, 28, 6},
        {"damaged numbers below 1 do not count as day 1", march_1990(),
         with_numbers(march_1990(), {{0, "-5"}, {1, "00"}, {2, "+0"}}), Direction::previous, 1, 90,
         28, 3},
        {"numbers that end at 27 stop no scan", february_87,
         with_numbers(february_87, {{27, "  "}}), Direction::next, 2, 87, 1, 0},
        {"a damaged -5 for day 31 is a number: no cell stops the scan", march_1990(),
         with_numbers(march_1990(), {{34, "-5"}}), Direction::next, 3, 90, 1, 0},
        {"a damaged 00 for day 31 is none: the scan stops there", march_1990(),
         with_numbers(march_1990(), {{34, "00"}}), Direction::next, 3, 90, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::tm date = c.date;
        // These two values mark fields the move must leave alone; normalising the date with mktime
        // would recompute tm_yday.
        date.tm_hour = 11;
        date.tm_yday = 77;
        const MonthGrid before = c.grid;
        const bool moved = c.direction == Direction::next ? next_month(date, c.grid)
                                                          : previous_month(date, c.grid);
        // A move by one month changes tm_mon, even from December to January, so the result must be
        // false exactly where the date stays put at either end of the range.
        EXPECT_EQ(moved, date.tm_mon != c.date.tm_mon);
        EXPECT_EQ(date.tm_mon, c.mon);
        EXPECT_EQ(date.tm_year, c.year);
        EXPECT_EQ(date.tm_mday, c.mday);
        EXPECT_EQ(date.tm_wday, c.wday);
        EXPECT_EQ(date.tm_hour, 11);
        EXPECT_EQ(date.tm_yday, 77);
        EXPECT_TRUE(same_grid(before, c.grid));
    }
}

TEST(MonthNavigation, ForthAndBackBuildsTheSameMonth) {
    // The new date lays out the new month: going on and coming back again gives the
    // grid of the month left, selected on its last day.
    const std::tm start = calendar_date(15, 4, 2, 90);
    const MonthGrid march = fresh_month(start);
    std::tm date = start;
    // March's 31 days end in cell 34, so 1 April gets the column of cell 35, which is 0.
    next_month(date, march);
    const MonthGrid april = fresh_month(date);
    EXPECT_EQ(cell_day_number(april.cells[0]), 1);  // 1 April 1990 was a Sunday
    // Day 1 of April in cell 0 makes the day before it a Saturday.
    previous_month(date, april);
    EXPECT_EQ(date.tm_mon, 2);
    EXPECT_EQ(date.tm_mday, 31);
    EXPECT_EQ(date.tm_wday, 6);
    // The 31st on a Saturday leads to the same layout as the 15th on a Thursday: 6 - 30 = -24,
    // which is 4 after adding 28, so day 1 is in cell 4 again.
    EXPECT_TRUE(same_grid(march, fresh_month(date)));
}

TEST(GoToDate, ReadsTheFormsTypedToGoThere) {
    // One day before the end of the year, so "tomorrow" still falls in 2026.
    const Day today{2026, 12, 30};
    // With this today, the year 76 reads as 2076 and 77 as 1977. A four-digit number in front puts
    // the year first. Blanks may stand around the text and before a number. Refused are days the
    // month lacks, such as 29 February 2027, years outside 1900-9999, a missing part and trailing
    // text.
    const struct Case {
        const char* text;
        bool read;
        Day day;
    } cases[] = {
        {"11-19-27", true, {2027, 11, 19}},
        {" 3-15-90", true, {1990, 3, 15}},
        {"3-15-90 ", true, {1990, 3, 15}},
        {" 2- 9-27", true, {2027, 2, 9}},
        {"12-31-76", true, {2076, 12, 31}},
        {"1-1-77", true, {1977, 1, 1}},
        {"1- 1- 0", true, {2000, 1, 1}},
        {"11-19-2027", true, {2027, 11, 19}},
        {"2027-11-19", true, {2027, 11, 19}},
        {"today", true, {2026, 12, 30}},
        {" tomorrow ", true, {2026, 12, 31}},
        {"2-29-27", false, {}},
        {"2-29-28", true, {2028, 2, 29}},
        {"13-1-27", false, {}},
        {"0-1-27", false, {}},
        {"1-32-27", false, {}},
        {"1-1-10000", false, {}},
        {"1-1-1899", false, {}},
        {"1-1", false, {}},
        {"1-1-27x", false, {}},
        {"", false, {}},
        {"yesterday", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects this date, so a refused text that had already written part of its result
        // into day would be noticed.
        Day day{1999, 9, 9};
        EXPECT_EQ(parse_go_to_date(c.text, today, day), c.read);
        const Day expected = c.read ? c.day : Day{1999, 9, 9};
        EXPECT_EQ(day.year, expected.year);
        EXPECT_EQ(day.month, expected.month);
        EXPECT_EQ(day.day, expected.day);
    }
}

}  // namespace
