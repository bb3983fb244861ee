// Imported events handed to the placing room as plain entries, and the one way import
// arms: placing's.
#include <cstring>

#include "import_internal.h"

// An alarm of '\0' becomes a blank flag; any other value passes unchanged. Both copies take their
// size from the entry's arrays, so the event's must be at least as large.
PlacingEntry placing_entry(const ImportEvent& event) {
    PlacingEntry entry{};
    entry.date = event.date;
    entry.has_time = event.has_time;
    entry.time = event.time;
    entry.flag = event.alarm == '\0' ? ' ' : event.alarm;
    entry.page_only = event.untimed_line;
    std::memcpy(entry.text, event.text, sizeof entry.text);
    entry.note_count = event.note_count;
    std::memcpy(entry.notes, event.notes, sizeof entry.notes);
    entry.lines_needed = event.lines_needed;
    entry.page_line = event.page_line;
    return entry;
}

// Converting first selects the PlacingEntry overload; passing event itself would call this
// function again without end.
PlacedAt place_on_page(const ImportEvent& event, DayPage& page) {
    return place_on_page(placing_entry(event), page);
}

PlacedAt place_in_block(const ImportEvent& event, MonthGrid& grid) {
    return place_in_block(placing_entry(event), grid);
}

Placing place_timed_event(const ImportEvent& event, DayPage& page) {
    return place_on_page(event, page).placing;
}

// On no_room nothing here tries the page: the caller must do that.
Placing place_note_event(const ImportEvent& event, MonthGrid& grid) {
    return place_in_block(event, grid).placing;
}

// Adds no check of its own on date.
void arm_alarm_after_import(const OpenFolder& calendar, const std::tm& date) {
    arm_alarm_after_placing(calendar, date);
}
