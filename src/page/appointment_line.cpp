// The one reader and writer of an appointment line, for everything that looks at a
// page's lines: the alarm and the ringer, the agenda, export and import. What rings,
// what the agenda shows and what is exported agree because they read alike.
#include <cstdio>
#include <cstring>

#include "page.h"

namespace {

constexpr int flag_column = 9;
constexpr int letter_column = 6;
// The letter is followed by "m" and a separator before the flag.
constexpr int letter_to_flag = 3;

bool is_blank(char character) {
    return character == ' ' || character == '\0';
}

bool any_typed(const char* line, std::size_t length, int from, int to) {
    for (int column = from; column <= to && static_cast<std::size_t>(column) < length; ++column)
        if (!is_blank(line[column])) return true;
    return false;
}

// The time's fields as typed, from a zero-terminated line: the hour and minute as one
// or two digits each, then past any blanks the am/pm letter; after_letter the column
// after it. False when they are not there or the hour is negative.
bool scan_time(const char* line, int& hour, int& minute, char& letter, int& after_letter) {
    return std::sscanf(line, "%2d:%2d %c%n", &hour, &minute, &letter, &after_letter) == 3 &&
           hour >= 0;
}

// A copy of line, at most page_width characters, zero-terminated.
std::size_t bounded_copy(const char* line, char (&bounded)[page_width + 1]) {
    const std::size_t length = strnlen(line, page_width);
    std::memcpy(bounded, line, length);
    bounded[length] = '\0';
    return length;
}

}  // namespace

void read_appointment_line(const char* line, AppointmentLine& out) {
    out = {};
    char bounded[page_width + 1];
    const std::size_t length = bounded_copy(line, bounded);

    int hour = 0;
    int minute = 0;
    char letter = 0;
    int after_letter = 0;
    int flag_at = flag_column;
    // Blanks before the letter may be of any length, so a line whose letter column is
    // blank reads its letter, and so its flag, further on: as the alarm always has.
    if (scan_time(bounded, hour, minute, letter, after_letter)) {
        // Twelve o'clock opens each half of the day. Only a lower-case letter counts:
        // the page asks for "a" or "p", so "P" leaves the hour as typed.
        if (letter == 'a' && hour == 12) hour = 0;
        if (letter == 'p' && hour != 12) hour += 12;
        if (hour <= 23 && minute >= 0 && minute <= 59) {
            out.has_time = true;
            out.time = {static_cast<int8_t>(hour), static_cast<int8_t>(minute)};
            flag_at = after_letter - 1 + letter_to_flag;
        }
    }
    if (static_cast<std::size_t>(flag_at) < length &&
        (bounded[flag_at] == 'y' || bounded[flag_at] == 'Y'))
        out.flag = bounded[flag_at];

    std::size_t end = length;
    while (end > static_cast<std::size_t>(text_column) && is_blank(bounded[end - 1])) --end;
    if (end > static_cast<std::size_t>(text_column)) {
        std::memcpy(out.text, bounded + text_column, end - text_column);
        out.text[end - text_column] = '\0';
    }
}

bool appointment_line_blank(const char* line) {
    const std::size_t length = strnlen(line, page_width);
    return !any_typed(line, length, 0, 1) && !any_typed(line, length, 3, 4) &&
           !any_typed(line, length, flag_column, flag_column) &&
           !any_typed(line, length, text_column, page_width - 1);
}

void write_appointment_line(const AppointmentLine& in, char (&line)[page_width + 1]) {
    // A short line stands for blanks to its end.
    const std::size_t length = strnlen(line, page_width);
    std::memset(line + length, ' ', page_width - length);
    line[page_width] = '\0';
    if (in.has_time) {
        // The page holds the digits as typed, with the leading zero; the time's columns
        // are written whole, so that what a model page holds there cannot change it.
        static_assert(twelve_hour_size == shown_time_width + 1);
        char time[twelve_hour_size];
        format_twelve_hour(in.time, HourPadding::zero, time);
        std::memcpy(line, time, shown_time_width);
    } else {
        line[0] = line[1] = line[3] = line[4] = ' ';
    }
    line[flag_column] = in.flag == 0 ? ' ' : in.flag;
    const std::size_t text_length = strnlen(in.text, text_width);
    std::memset(line + text_column, ' ', text_width);
    std::memcpy(line + text_column, in.text, text_length);
}

RingTrouble ring_trouble(const char* line, AppointmentLine& read) {
    read_appointment_line(line, read);
    const std::size_t length = strnlen(line, page_width);
    const auto holds_flag = [&](int column) {
        return static_cast<std::size_t>(column) < length &&
               (line[column] == 'y' || line[column] == 'Y');
    };
    if (!holds_flag(flag_column) && !holds_flag(letter_column)) return RingTrouble::none;
    if (!line_rings(read)) return RingTrouble::cannot_ring;
    char bounded[page_width + 1];
    bounded_copy(line, bounded);
    int hour = 0;
    int minute = 0;
    char letter = 0;
    int after_letter = 0;
    scan_time(bounded, hour, minute, letter, after_letter);
    // Only a lower-case letter makes the hour one of the morning or the afternoon, and
    // "a" leaves an hour from 13 up as one of the afternoon.
    if ((letter != 'a' && letter != 'p') || (letter == 'a' && hour > 12))
        return RingTrouble::rings_otherwise;
    return RingTrouble::none;
}

bool ring_trouble_notice(const DayPage& page, char (&notice)[row_notice_size]) {
    notice[0] = '\0';
    for (int n = first_appointment_line; n < page_lines; ++n) {
        AppointmentLine read{};
        const RingTrouble trouble = ring_trouble(page.lines[n], read);
        if (trouble == RingTrouble::none) continue;
        // What the user sees in the time's columns, without the blanks around it.
        char columns[shown_time_width + 1];
        const std::size_t length = strnlen(page.lines[n], shown_time_width);
        std::memcpy(columns, page.lines[n], length);
        columns[length] = '\0';
        for (std::size_t end = length; end > 0 && is_blank(columns[end - 1]); --end)
            columns[end - 1] = '\0';
        const char* shown = columns;
        while (*shown == ' ') ++shown;
        if (trouble == RingTrouble::cannot_ring) {
            if (!any_typed(page.lines[n], length, 0, 1) && !any_typed(page.lines[n], length, 3, 4))
                std::snprintf(notice, sizeof notice, "Line %d: no time, can't ring", n);
            else
                std::snprintf(notice, sizeof notice, "Line %d: %s can't ring", n, shown);
            return true;
        }
        char time[twelve_hour_size];
        format_twelve_hour(read.time, HourPadding::zero, time);
        std::snprintf(notice, sizeof notice, "Line %d: %s rings at %s", n, shown, time);
        return true;
    }
    return false;
}
