// Helpers shared by the month calendar's tests: dates, cell text, a clock that must
// not be used, and a count of the attribute changes drawing makes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "calendar.h"
#include "fake_clock.h"
#include "test_console.h"

// A date of the given day, weekday, month (0-11) and years since 1900.
std::tm calendar_date(int mday, int wday, int mon, int year);

// 15 March 1990, a Thursday: day 1 in cell 4, the 15th in cell 18.
std::tm march_1990();

// A fresh month for date.
MonthGrid fresh_month(const std::tm& date);

// The 11 characters of a cell line.
std::string cell_text(const DayCell& cell, int line);

// A whole cell line from 11 characters.
void set_cell_text(DayCell& cell, int line, const std::string& text);

// The screen's characters and attributes under a cell line.
std::string screen_line_text(const DayCell& cell, int line);
std::string screen_line_attributes(const DayCell& cell, int line);

// The attribute bytes of a table's cell line, as a string.
std::string table_line(const CellAttributes& attributes, int line);

// Whether two grids hold the same rows, columns and bytes.
::testing::AssertionResult same_grid(const MonthGrid& expected, const MonthGrid& actual);

// Key scripts: one after the other, and one key count times.
inline std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::vector<KeyEvent> times(int count, const KeyEvent& key) {
    return std::vector<KeyEvent>(static_cast<std::size_t>(count), key);
}

// Every call of set_attribute, as the console sees it.
struct AttributeLog {
    int calls;           // set_attribute calls since the last reset
    int16_t last_value;  // the attribute of the last call
};
const AttributeLog& attribute_log();
void reset_attribute_log();
