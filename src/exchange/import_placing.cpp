// Putting imported events into a day's page and a month's day block, never over
// anything already there, and the one way import writes and arms.
//
// An event is already there when its day holds what import would write for it: on
// the page a line of the same time (or none, for an all-day one) and the same text,
// in the block the same lines one after another. The same text at two times is two
// appointments.
#include <cstring>

#include "import_internal.h"

namespace {

// A copy of count characters from text without the blanks at either end.
void trimmed(const char* text, int count, char* out) {
    int first = 0;
    int last = count;
    while (first < count && (text[first] == ' ' || text[first] == '\0')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\0')) --last;
    std::memcpy(out, text + first, static_cast<std::size_t>(last - first));
    out[last - first] = '\0';
}

// Whether a page line holds the event's start: its time, or no time for an all-day
// event put on the page.
bool same_start(const char* line, const ImportEvent& event) {
    AppointmentLine held{};
    read_appointment_line(line, held);
    if (!event.has_time) return !held.has_time;
    return held.has_time && same_time(held.time, event.time);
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

PlacedAt place_on_page(const ImportEvent& event, DayPage& page) {
    char text[text_width + 1];
    trimmed(event.text, text_width, text);
    for (int n = first_appointment_line; n < page_lines; ++n) {
        char held[text_width + 1];
        trimmed(page.lines[n] + text_column, text_width, held);
        if (std::strcmp(held, text) == 0 && same_start(page.lines[n], event))
            return {Placing::already_there, true, static_cast<int16_t>(n)};
    }
    int chosen = 0;
    if (event.page_line >= first_appointment_line && event.page_line < page_lines &&
        appointment_line_blank(page.lines[event.page_line]))
        chosen = event.page_line;
    for (int n = first_appointment_line; n < page_lines && chosen == 0; ++n)
        if (appointment_line_blank(page.lines[n])) chosen = n;
    if (chosen == 0) return {Placing::no_room, true, 0};
    AppointmentLine line{event.has_time, event.time, event.alarm, {}};
    std::memcpy(line.text, text, sizeof text);
    write_appointment_line(line, page.lines[chosen]);
    return {Placing::placed, true, static_cast<int16_t>(chosen)};
}

PlacedAt place_in_block(const ImportEvent& event, MonthGrid& grid) {
    DayCell* cell = day_cell(grid, event.date.day);
    if (cell == nullptr) return {Placing::no_room, false, 0};
    if (notes_there(*cell, event)) return {Placing::already_there, false, 1};

    int free_lines[note_lines];
    int free_count = 0;
    for (int line = 1; line <= note_lines; ++line)
        if (blank_note_line(*cell, line)) free_lines[free_count++] = line;
    if (free_count < event.lines_needed || free_count < event.note_count)
        return {Placing::no_room, false, 0};
    for (int n = 0; n < event.note_count; ++n) {
        char* line = cell->lines[free_lines[n]];
        std::memset(line + 1, ' ', note_width);
        std::memcpy(line + 1, event.notes[n], strnlen(event.notes[n], note_width));
    }
    return {Placing::placed, false, static_cast<int16_t>(free_lines[0])};
}

Placing place_timed_event(const ImportEvent& event, DayPage& page) {
    return place_on_page(event, page).placing;
}

Placing place_note_event(const ImportEvent& event, MonthGrid& grid) {
    return place_in_block(event, grid).placing;
}

bool write_imported(const StoredKind& kind, const std::tm& date, const StoredText& fresh,
                    StoredText& text, StoredFile& file) {
    return save_stored(kind, date, fresh, text, file, false) == SaveOutcome::saved;
}

void arm_alarm_after_import(const std::tm& date) {
    arm_alarm_after_save(date, system_wall_clock, system_alarm_store);
}
