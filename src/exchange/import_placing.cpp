// Putting imported events into a day's page and a month's day block, never over
// anything already there, and the one way import writes and arms.
#include <cstring>

#include "exchange.h"

namespace {

// The columns of an appointment line that are typed; the others come from the model.
bool typed_column(int column) {
    return column == 0 || column == 1 || column == 3 || column == 4 || column == 6 || column == 9 ||
           column >= text_column;
}

bool blank_appointment_line(const char* line) {
    for (int column = 0; column < page_width; ++column)
        if (typed_column(column) && line[column] != ' ' && line[column] != '\0') return false;
    return true;
}

// A copy of count characters from text without the blanks at either end.
void trimmed(const char* text, int count, char* out) {
    int first = 0;
    int last = count;
    while (first < count && (text[first] == ' ' || text[first] == '\0')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\0')) --last;
    std::memcpy(out, text + first, static_cast<std::size_t>(last - first));
    out[last - first] = '\0';
}

bool same_time(const char* line, const ImportEvent& event) {
    AlarmTime time{};
    return read_line_time(line, time) && time.hour == event.hour && time.minute == event.minute;
}

DayCell* day_cell(MonthGrid& grid, int day) {
    for (DayCell& cell : grid.cells)
        if (cell_day_number(cell) == day) return &cell;
    return nullptr;
}

// The block's note lines that are not blank, trimmed, and how many.
int filled_notes(const DayCell& cell, char (&notes)[note_lines][note_width + 1]) {
    int count = 0;
    for (int line = 1; line <= note_lines; ++line) {
        trimmed(cell.lines[line] + 1, note_width, notes[count]);
        if (notes[count][0] != '\0') ++count;
    }
    return count;
}

// Whether the event's lines stand in the block already, one after another.
bool notes_there(const DayCell& cell, const ImportEvent& event) {
    char wanted[note_lines][note_width + 1];
    int wanted_count = 0;
    for (int n = 0; n < event.note_count; ++n) {
        trimmed(event.notes[n], note_width, wanted[wanted_count]);
        if (wanted[wanted_count][0] != '\0') ++wanted_count;
    }
    char held[note_lines][note_width + 1];
    const int held_count = filled_notes(cell, held);
    for (int start = 0; start + wanted_count <= held_count; ++start) {
        bool all = true;
        for (int n = 0; n < wanted_count && all; ++n)
            all = std::strcmp(held[start + n], wanted[n]) == 0;
        if (all) return true;
    }
    return false;
}

bool blank_note_line(const DayCell& cell, int line) {
    for (int column = 1; column < cell_width; ++column)
        if (cell.lines[line][column] != ' ' && cell.lines[line][column] != '\0') return false;
    return true;
}

}  // namespace

Placing place_timed_event(const ImportEvent& event, DayPage& page) {
    char text[text_width + 1];
    trimmed(event.text, text_width, text);
    for (int n = first_appointment_line; n < page_lines; ++n) {
        char held[text_width + 1];
        trimmed(page.lines[n] + text_column, text_width, held);
        // A line without text is the same event only at the same time.
        if (std::strcmp(held, text) == 0 && (text[0] != '\0' || same_time(page.lines[n], event)))
            return Placing::already_there;
    }
    for (int n = first_appointment_line; n < page_lines; ++n) {
        char* line = page.lines[n];
        if (!blank_appointment_line(line)) continue;
        const int hour = event.hour % 12 == 0 ? 12 : event.hour % 12;
        // The page holds the digits as typed, with the leading zero.
        line[0] = static_cast<char>('0' + hour / 10);
        line[1] = static_cast<char>('0' + hour % 10);
        line[3] = static_cast<char>('0' + event.minute / 10);
        line[4] = static_cast<char>('0' + event.minute % 10);
        line[6] = event.hour < 12 ? 'a' : 'p';
        line[9] = event.alarm == '\0' ? ' ' : event.alarm;
        const std::size_t length = std::strlen(text);
        std::memcpy(line + text_column, text, length);
        return Placing::placed;
    }
    return Placing::no_room;
}

Placing place_note_event(const ImportEvent& event, MonthGrid& grid) {
    DayCell* cell = day_cell(grid, event.date.tm_mday);
    if (cell == nullptr) return Placing::no_room;
    if (notes_there(*cell, event)) return Placing::already_there;

    int free_lines[note_lines];
    int free_count = 0;
    for (int line = 1; line <= note_lines; ++line)
        if (blank_note_line(*cell, line)) free_lines[free_count++] = line;
    if (free_count < event.note_count) return Placing::no_room;
    for (int n = 0; n < event.note_count; ++n) {
        char* line = cell->lines[free_lines[n]];
        std::memset(line + 1, ' ', note_width);
        std::memcpy(line + 1, event.notes[n], strnlen(event.notes[n], note_width));
    }
    return Placing::placed;
}

bool write_imported(const StoredKind& kind, const std::tm& date, const StoredText& fresh,
                    StoredText& text, StoredFile& file) {
    return save_stored(kind, date, fresh, text, file, false) == SaveOutcome::saved;
}

void arm_alarm_after_import(const std::tm& date) {
    arm_alarm_after_save(date, system_clock);
}
