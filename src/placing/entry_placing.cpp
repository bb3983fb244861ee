// Putting entries into a day's page and a month's day block, never over anything
// already there.
#include <algorithm>
#include <cstring>

#include "placing.h"
#include "text_trim.h"

namespace {

// A copy of count characters from text without the blanks at either end.
void copy_trimmed(const char* text, int count, char* out) {
    const std::string_view kept =
        trimmed(std::string_view(text, static_cast<std::size_t>(count)), field_blanks);
    std::memcpy(out, kept.data(), kept.size());
    out[kept.size()] = '\0';
}

// Whether a page line holds the entry's start: its time, or no time for an entry of
// the whole day put on the page.
bool same_start(const char* line, const PlacingEntry& entry) {
    AppointmentLine held{};
    read_appointment_line(line, held);
    if (!entry.has_time) return !held.has_time;
    return held.has_time && same_time(held.time, entry.time);
}

DayCell* day_cell(MonthGrid& grid, int day) {
    for (DayCell& cell : grid.cells)
        if (cell_day_number(cell) == day) return &cell;
    return nullptr;
}

// The block's note lines that are not blank, trimmed, with the line each stands on,
// and how many.
int filled_notes(const DayCell& cell, char (&notes)[note_lines][note_width + 1],
                 int (&lines)[note_lines]) {
    int count = 0;
    for (int line = 1; line <= note_lines; ++line) {
        copy_trimmed(cell.lines[line] + 1, note_width, notes[count]);
        lines[count] = line;
        if (notes[count][0] != '\0') ++count;
    }
    return count;
}

// The note line (1-3) where the entry's lines stand in the block already, one after
// another, or 0.
int notes_there(const DayCell& cell, const PlacingEntry& entry) {
    char wanted[note_lines][note_width + 1];
    int wanted_count = 0;
    for (int n = 0; n < entry.note_count; ++n) {
        copy_trimmed(entry.notes[n], note_width, wanted[wanted_count]);
        if (wanted[wanted_count][0] != '\0') ++wanted_count;
    }
    char held[note_lines][note_width + 1];
    int held_lines[note_lines];
    const int held_count = filled_notes(cell, held, held_lines);
    for (int start = 0; start + wanted_count <= held_count; ++start) {
        bool all = true;
        for (int n = 0; n < wanted_count && all; ++n)
            all = std::strcmp(held[start + n], wanted[n]) == 0;
        // Nothing to write is there already, on the first line.
        if (all) return wanted_count > 0 ? held_lines[start] : 1;
    }
    return 0;
}

bool blank_note_line(const DayCell& cell, int line) {
    for (int column = 1; column < cell_width; ++column)
        if (cell.lines[line][column] != ' ' && cell.lines[line][column] != '\0') return false;
    return true;
}

bool free_page_line(const DayPage& page, int n, const HeldLines* held) {
    return appointment_line_blank(page.lines[n]) && (held == nullptr || !held->page[n]);
}

}  // namespace

bool cut_at_word(const char* text, int width, char* out) {
    const std::size_t length = std::strlen(text);
    const auto wide = static_cast<std::size_t>(width);
    std::size_t end = std::min(length, wide);
    // The text goes on inside a word: end before that word where a blank is, unless
    // that keeps less than half the width (a long address after a word or two): then
    // the word is cut.
    if (length > wide && text[wide] != ' ') {
        std::size_t blank = wide;
        while (blank > 0 && text[blank - 1] != ' ') --blank;
        std::size_t kept = blank;
        while (kept > 0 && text[kept - 1] == ' ') --kept;
        if (blank > 0 && kept * 2 >= wide) end = blank;
    }
    bool cut = false;
    for (std::size_t n = end; n < length; ++n) cut = cut || text[n] != ' ';
    while (end > 0 && text[end - 1] == ' ') --end;
    std::memcpy(out, text, end);
    out[end] = '\0';
    return cut;
}

int wrap_at_words(const char* text, char (&notes)[note_lines][note_width + 1]) {
    int count = 0;
    const char* at = text;
    for (;;) {
        while (*at == ' ') ++at;
        if (*at == '\0') break;
        const std::size_t rest = std::strlen(at);
        std::size_t take = std::min<std::size_t>(rest, note_width);
        if (take < rest && at[take] != ' ') {
            std::size_t blank = take;
            while (blank > 0 && at[blank] != ' ') --blank;
            if (blank > 0) take = blank;
        }
        if (count < note_lines) {
            std::size_t kept = take;
            while (kept > 0 && at[kept - 1] == ' ') --kept;
            std::memcpy(notes[count], at, kept);
            notes[count][kept] = '\0';
        }
        ++count;
        at += take;
    }
    return count;
}

bool shape_entry_text(const char* text, PlacingEntry& entry) {
    const bool cut = cut_at_word(text, text_width, entry.text);
    const int count = wrap_at_words(text, entry.notes);
    entry.lines_needed = static_cast<int16_t>(count);
    entry.note_count = static_cast<int16_t>(std::min(count, note_lines));
    return cut;
}

PlacedAt place_on_page(const PlacingEntry& entry, DayPage& page, const HeldLines* held) {
    char text[text_width + 1];
    copy_trimmed(entry.text, text_width, text);
    for (int n = first_appointment_line; n < page_lines; ++n) {
        char line_text[text_width + 1];
        copy_trimmed(page.lines[n] + text_column, text_width, line_text);
        if (std::strcmp(line_text, text) == 0 && same_start(page.lines[n], entry))
            return {Placing::already_there, true, static_cast<int16_t>(n)};
    }
    int chosen = 0;
    if (entry.page_line >= first_appointment_line && entry.page_line < page_lines &&
        free_page_line(page, entry.page_line, held))
        chosen = entry.page_line;
    for (int n = first_appointment_line; n < page_lines && chosen == 0; ++n)
        if (free_page_line(page, n, held)) chosen = n;
    if (chosen == 0) return {Placing::no_room, true, 0};
    // Written as the entry gives it: the blanks a line of KALVIRO's own export began
    // with come back too.
    AppointmentLine line{entry.has_time, entry.time, entry.flag == ' ' ? '\0' : entry.flag, {}};
    std::memcpy(line.text, entry.text, sizeof line.text - 1);
    line.text[sizeof line.text - 1] = '\0';
    write_appointment_line(line, page.lines[chosen]);
    return {Placing::placed, true, static_cast<int16_t>(chosen)};
}

PlacedAt place_in_block(const PlacingEntry& entry, MonthGrid& grid, const HeldLines* held) {
    DayCell* cell = day_cell(grid, entry.date.day);
    if (cell == nullptr) return {Placing::no_room, false, 0};
    if (const int line = notes_there(*cell, entry); line > 0)
        return {Placing::already_there, false, static_cast<int16_t>(line)};

    int free_lines[note_lines];
    int free_count = 0;
    for (int line = 1; line <= note_lines; ++line)
        if (blank_note_line(*cell, line) && (held == nullptr || !held->block[line]))
            free_lines[free_count++] = line;
    if (free_count < entry.lines_needed || free_count < entry.note_count)
        return {Placing::no_room, false, 0};
    for (int n = 0; n < entry.note_count; ++n) {
        char* line = cell->lines[free_lines[n]];
        std::memset(line + 1, ' ', note_width);
        std::memcpy(line + 1, entry.notes[n], strnlen(entry.notes[n], note_width));
    }
    return {Placing::placed, false, static_cast<int16_t>(free_lines[0])};
}
