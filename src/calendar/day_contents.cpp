// What a day holds: the note lines of its block and the appointment lines of its
// page, read through the same readers as the full screen.
#include <unistd.h>

#include <cstring>

#include "calendar.h"
#include "files.h"

namespace {

bool is_blank(char character) {
    return character == ' ' || character == '\0';
}

// Copies count characters and drops the blanks at the end.
void copy_trimmed(const char* from, int count, char* to) {
    // Stops at a zero byte or after count characters, then steps back over blanks, so an all-blank
    // field gives an empty string. The closing zero means the destination needs count + 1 bytes.
    int length = 0;
    while (length < count && from[length] != '\0') ++length;
    while (length > 0 && is_blank(from[length - 1])) --length;
    std::memcpy(to, from, static_cast<std::size_t>(length));
    to[length] = '\0';
}

// Both ends are inclusive.
bool any_character(const char* line, int from, int to) {
    for (int column = from; column <= to; ++column)
        if (!is_blank(line[column])) return true;
    return false;
}

bool page_file_exists(const std::tm& date) {
    char name[32];
    page_file_name(date, name);
    const int fd = open_regular_file(name);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

// Notes keep their line positions while note_count counts just the filled ones: with the first and
// third filled, the count is 2 and notes[1] is empty, so the count is no bound for indexing.
void read_day_notes(const MonthGrid& grid, int day, DayAgenda& agenda) {
    std::memset(agenda.notes, 0, sizeof agenda.notes);
    agenda.note_count = 0;
    // The first block showing the day, as the month screen selects it.
    for (const DayCell& cell : grid.cells) {
        if (cell_day_number(cell) != day) continue;
        for (int line = 0; line < note_lines; ++line) {
            copy_trimmed(cell.lines[line + 1] + 1, note_width, agenda.notes[line]);
            if (agenda.notes[line][0] != '\0') ++agenda.note_count;
        }
        return;
    }
}

void read_day_lines(const DayPage& page, DayAgenda& agenda) {
    agenda.line_count = 0;
    for (int n = first_appointment_line; n < page_lines; ++n) {
        const char* line = page.lines[n];
        // Column 2 is left out, so a character there alone does not make a time.
        const bool has_time = any_character(line, 0, 1) || any_character(line, 3, 4);
        const bool has_text = any_character(line, text_column, page_width - 1);
        if (!has_time && !has_text) continue;

        // Entries are packed without gaps; entry.line keeps the place on the page.
        AgendaLine& entry = agenda.lines[agenda.line_count++];
        entry.line = static_cast<int16_t>(n);
        read_appointment_line(line, entry.held);
        if (has_time)
            copy_trimmed(line, shown_time_width, entry.shown);
        else
            entry.shown[0] = '\0';
    }
}

void read_day(const Day& day, MonthCache& cache, DayAgenda& agenda) {
    agenda.date = day;
    const std::tm date = noon_of(day);
    // A failed load is remembered too, so further days of that month do not try again.
    if (cache.year != day.year || cache.month != day.month) {
        cache.year = day.year;
        cache.month = day.month;
        cache.found = load_calendar(date, cache.grid);
    }
    if (cache.found) {
        read_day_notes(cache.grid, day.day, agenda);
    } else {
        // The grid may still hold an earlier month here, since load_calendar fills it only on
        // success.
        std::memset(agenda.notes, 0, sizeof agenda.notes);
        agenda.note_count = 0;
    }

    // Cleared before the early return, so a reused agenda does not keep another day's lines.
    agenda.line_count = 0;
    if (!page_file_exists(date)) return;
    DayPage page;
    read_page(date, page);
    read_day_lines(page, agenda);
}
