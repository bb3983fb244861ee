// Test support for the day pages: dates, page lines, a recording clock and key
// scripts that can look at the screen while an editor runs.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "console.h"
#include "daypage.h"
#include "fake_clock.h"
#include "test_console.h"

// A date record for day of month (1-12) of year (the full year), with its weekday
// and a time of day.
std::tm make_date(int year, int month, int day, int hour = 11, int minute = 0);

// The 78-character line text: text filled with blanks (cut at 78).
std::string padded(const std::string& text);

// The model page's appointment line with the typed fields given: hour (2 chars),
// minute (2 chars), the am/pm letter and the alarm flag, then the text.
std::string appointment(const std::string& hour, const std::string& minute, char letter, char flag,
                        const std::string& text = "");

// A page file's bytes for up to 25 line texts, each filled to 78 characters.
std::string page_file(const std::vector<std::string>& lines);

// The built-in model page's bytes with each non-empty line of lines in place of its
// own: a model page a folder may keep, its fixed columns there.
std::string model_page_file(const std::vector<std::string>& lines);

// The text of line n (0-24) of a page file's bytes as written by the program.
std::string page_file_line(const std::string& bytes, int n);

// The keys that bring the page editor's cursor from (4, 0) to (row, column);
// column must be one the cursor can rest on.
std::vector<KeyEvent> moves_to(int row, int column);

// The cursor's row and column as a pair.
std::pair<int, int> cursor_position();
