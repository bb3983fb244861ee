// Helpers for the recovery copies' tests: copies made in memory, the bytes of a month
// or a page as their files lay them out, and a clock that moves only when told.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "recovery.h"
#include "test_console.h"

// 15 March 1990, a Thursday: day 1 in cell 4, the 15th in cell 18 (its note lines on
// screen rows 10-12 from column 45), the 16th in cell 19.
std::tm march_15_1990();

// A fresh month of date with the note places of cell line (1-3) set to text.
MonthGrid month_with(const std::tm& date, int cell, int line, const std::string& text);
void set_note(MonthGrid& grid, int cell, int line, const std::string& text);
std::string note(const MonthGrid& grid, int cell, int line);  // the ten places

// The page of date as the editor reads it with no file: the built-in model page.
DayPage model_page(const std::tm& date);
void set_page_line(DayPage& page, int n, const std::string& text);  // filled to 78
std::string page_line(const DayPage& page, int n);

std::string month_bytes(const MonthGrid& grid);
std::string page_bytes(const DayPage& page);

// A copy of kind for file_name of folder, with the given base and edited bytes.
RecoveryCopy make_copy(RecoveryKind kind, const char* file_name, const std::string& folder,
                       bool base_exists, const std::string& base, const std::string& edited);

// The bytes a copy is written as.
std::string copy_file_bytes(const RecoveryCopy& copy);

// The monotonic clock the tests hand to the recovery: moves only by advance_clock.
int64_t test_clock_ms();
void advance_clock(int64_t ms);
