/*
 * Builds dates and grids for the calendar tests, reads a cell's text and the screen under it as
 * strings that compare directly, and counts attribute changes. The count is the console's running
 * total less a baseline kept here, so a test resets the log, draws, then reads it. The screen
 * helpers take their place from the cell's own row and column.
 */
#include "calendar_test_support.h"

#include <cstring>

namespace {
uint64_t calls_at_reset = 0;
AttributeLog log_of_attributes{0, 0};
}  // namespace

// The console counts set_attribute calls; the log is the count since the last reset.
const AttributeLog& attribute_log() {
    // There is one shared log, brought up to date on each call, so a reference kept from an
    // earlier call shows new numbers after the next one.
    log_of_attributes.calls = static_cast<int>(attribute_calls() - calls_at_reset);
    log_of_attributes.last_value = current_attribute_value();
    return log_of_attributes;
}
void reset_attribute_log() {
    calls_at_reset = attribute_calls();
}

std::tm calendar_date(int mday, int wday, int mon, int year) {
    // The weekday is taken as given and not worked out from the date, so callers must pass a
    // matching pair.
    std::tm date{};
    date.tm_mday = mday;
    date.tm_wday = wday;
    date.tm_mon = mon;
    date.tm_year = year;
    return date;
}

std::tm march_1990() {
    return calendar_date(15, 4, 2, 90);
}

MonthGrid fresh_month(const std::tm& date) {
    MonthGrid grid;
    build_month(date, grid);
    return grid;
}

std::string cell_text(const DayCell& cell, int line) {
    return {cell.lines[line], cell_width};
}

void set_cell_text(DayCell& cell, int line, const std::string& text) {
    // A failed ASSERT leaves only this helper; the calling test goes on with the cell unchanged.
    ASSERT_EQ(text.size(), static_cast<std::size_t>(cell_width));
    std::memcpy(cell.lines[line], text.data(), cell_width);
    cell.lines[line][cell_width] = '\0';
}

std::string screen_line_text(const DayCell& cell, int line) {
    return screen_text(cell.row + line, cell.column, cell_width);
}

std::string screen_line_attributes(const DayCell& cell, int line) {
    return row_attributes(cell.row + line).substr(cell.column, cell_width);
}

std::string table_line(const CellAttributes& attributes, int line) {
    return {reinterpret_cast<const char*>(attributes[line]), cell_width};
}

::testing::AssertionResult same_grid(const MonthGrid& expected, const MonthGrid& actual) {
    for (int index = 0; index < grid_cells; ++index) {
        const DayCell& want = expected.cells[index];
        const DayCell& got = actual.cells[index];
        if (want.row != got.row || want.column != got.column)
            return ::testing::AssertionFailure()
                   << "cell " << index << " stands at (" << got.row << ", " << got.column
                   << "), not (" << want.row << ", " << want.column << ")";
        for (int line = 0; line < cell_lines; ++line) {
            // The extra byte takes in the terminator, so a lost one counts as a difference.
            if (std::memcmp(want.lines[line], got.lines[line], cell_width + 1) != 0)
                return ::testing::AssertionFailure()
                       << "cell " << index << " line " << line << " holds \""
                       << std::string(got.lines[line], cell_width + 1) << "\", not \""
                       << std::string(want.lines[line], cell_width + 1) << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}
