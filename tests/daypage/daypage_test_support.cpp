/*
 * Builds the dates, page bytes and key presses that the day page tests feed in, and reads page
 * lines and the cursor back. Page text passes through padded, so a line is page_width characters
 * plus a two-byte line end, and that fixed stride lets the other helpers find line n by
 * arithmetic.
 */
#include "daypage_test_support.h"

#include <cassert>
#include <cstdio>

#include "test_console.h"

std::tm make_date(int year, int month, int day, int hour, int minute) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_isdst = -1;
    // mktime may rewrite the fields it is given, so it gets a copy.
    std::tm normalised = date;
    std::mktime(&normalised);  // only for the weekday
    date.tm_wday = normalised.tm_wday;
    return date;
}

std::string padded(const std::string& text) {
    std::string line = text.substr(0, page_width);
    line.resize(page_width, ' ');
    return line;
}

std::string appointment(const std::string& hour, const std::string& minute, char letter, char flag,
                        const std::string& text) {
    assert(hour.size() == 2 && minute.size() == 2);
    std::string line = hour + ":" + minute + " " + letter + "m\xB3" + flag + "\xB3" + text;
    return padded(line);
}

std::string page_file(const std::vector<std::string>& lines) {
    std::string bytes;
    // Missing lines become blanks and surplus ones are dropped, so the length never varies.
    for (int n = 0; n < page_lines; ++n)
        bytes += padded(n < static_cast<int>(lines.size()) ? lines[n] : "") + "\r\n";
    return bytes + '\x1A';
}

std::string model_page_file(const std::vector<std::string>& lines) {
    std::string bytes(built_in_model_page, built_in_model_page_size);
    // An empty string keeps the model's own line; pass a space to blank it.
    for (std::size_t n = 0; n < lines.size(); ++n)
        if (!lines[n].empty()) bytes.replace(n * (page_width + 2), page_width, padded(lines[n]));
    return bytes;
}

std::string page_file_line(const std::string& bytes, int n) {
    return bytes.substr(static_cast<std::size_t>(n) * (page_width + 2), page_width);
}

std::vector<KeyEvent> moves_to(int row, int column) {
    std::vector<KeyEvent> moves(static_cast<std::size_t>(row - first_appointment_line), keys::down);
    // Right rests on 0, 1, 3, 4, 6, 9, then every column from 11 on.
    static const int first_columns[] = {0, 1, 3, 4, 6, 9};
    // Column 9 takes 5 presses and column 20 takes 6 + 9 = 15. A column Right skips, such as 2,
    // stays -1 and trips the assert.
    int rights = -1;
    for (int i = 0; i < 6; ++i)
        if (first_columns[i] == column) rights = i;
    if (column >= 11) rights = 6 + (column - 11);
    assert(rights >= 0);
    moves.insert(moves.end(), static_cast<std::size_t>(rights), keys::right);
    return moves;
}

std::pair<int, int> cursor_position() {
    int16_t row = -1, column = -1;
    get_cursor(row, column);
    return {row, column};
}
