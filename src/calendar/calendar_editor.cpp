// The month screen's editor: the highlight, the notes typed into the selected cell,
// the day page behind it, and the question before unsaved notes are left.
//
// A position names one of the 30 note places of the selected cell: line
// position / 10 + 1 (1-3) and character position % 10 + 1 (1-10).
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "calendar.h"
#include "editor_watch.h"

namespace {

constexpr int last_position = 29;
constexpr const char* unsaved_prompt = "Calendar has not been saved. Continue? (y,n)";

struct EditorState {
    int current_cell;       // 0-41 after the wrap
    int previous_cell;      // the cell last drawn highlighted
    int position;           // 0-29 after the clamp; 30 right after typing on the last place
    int previous_position;  // where the cursor was last placed
    bool modified;          // notes typed or blanked since the month was loaded or saved
    DayMarks* marks;        // the days' marks, drawn with their cells
};

// A cell in the attribute table, with its day's marks.
void draw_marked_cell(const MonthGrid& grid, const EditorState& state, int index,
                      const CellAttributes& attributes) {
    const DayCell& cell = grid.cells[index];
    draw_cell(cell.lines, attributes, cell.row, cell.column);
    draw_day_marks(cell, state.marks->cells[index], attributes);
}

// Every cell's marks over the month just drawn.
void draw_all_marks(const MonthGrid& grid, const EditorState& state) {
    for (int index = 0; index < grid_cells; ++index)
        draw_day_marks(grid.cells[index], state.marks->cells[index], normal_attributes);
}

int place_line(int position) {
    return position / 10 + 1;
}
int place_character(int position) {
    return position % 10 + 1;
}

// Writes one character at a note place of the selected cell, in its highlight.
void show_place(const DayCell& cell, int line, int character) {
    set_attribute(highlight_attributes[line][character]);
    const char text[2] = {cell.lines[line][character], '\0'};
    put_string(static_cast<int16_t>(cell.row + line), static_cast<int16_t>(cell.column + character),
               text);
}

// The first place of the note line of position (0-30).
int line_start(int position) {
    const int clamped = position > last_position ? last_position : position;
    return clamped / note_width * note_width;
}

// End: the place after the line's last character, or its last place when it is full.
int line_end(const DayCell& cell, int position) {
    const int start = line_start(position);
    const int line = place_line(start);
    int used = note_width;
    while (used > 0 && cell.lines[line][used] == ' ') --used;
    return start + (used < note_width ? used : note_width - 1);
}

// Delete: the character at position goes, the rest of its line closes up and a blank
// comes in at the line's end; the line is drawn again. Position 30, just after typing
// on the last place, stands for that place.
void delete_at(DayCell& cell, int position) {
    if (position > last_position) position = last_position;
    const int line = place_line(position);
    char* places = cell.lines[line] + 1;  // the ten note places
    const int at = position % note_width;
    std::memmove(places + at, places + at + 1, note_width - at - 1);
    places[note_width - 1] = ' ';
    for (int character = at + 1; character <= note_width; ++character)
        show_place(cell, line, character);
}

// The whole month again with the selection highlighted; the next cursor step puts
// the cursor on the selected cell's first place.
void redraw(const std::tm& date, const MonthGrid& grid, EditorState& state) {
    draw_month(date, grid);
    draw_all_marks(grid, state);
    draw_marked_cell(grid, state, state.current_cell, highlight_attributes);
    state.position = 0;
    state.previous_position = 1;
}

// A day number that names a day of a month; anything else a damaged file put there
// opens no page, so the date always stays a real day.
bool opens_a_page(int day) {
    return day >= 1 && day <= 31;
}

void open_day_page(const OpenFolder& folder, std::tm& date, const MonthGrid& grid,
                   EditorState& state, const WallClock& clock, const AlarmStore& store) {
    const int day = cell_day_number(grid.cells[state.current_cell]);
    if (!opens_a_page(day)) return;
    date.tm_mday = day;
    date.tm_wday = state.current_cell % 7;
    const PageNotices notices = edit_page(folder, date, clock, store);
    // The page may have been saved: its day's marks are read again, once.
    state.marks->cells[state.current_cell] = read_day_mark(folder, date, grid, state.current_cell);
    redraw(date, grid, state);
    // A save that stood but holds a line that can't ring as it shows, or left the ringer
    // unaware of the folder, says so here; the line first, as the user can mend it.
    const char* page_notice = notices.ring[0] != '\0' ? notices.ring : notices.alarms;
    if (page_notice[0] != '\0') show_message(page_notice, reverse_attribute);
    if (const char* notice = take_folder_lock_notice()) show_message(notice, reverse_attribute);
}

// Asks whether to leave the unsaved notes. True: event is the key that asked to
// leave. False: the month is drawn again and event holds no key.
bool confirm_leaving(const std::tm& date, const MonthGrid& grid, EditorState& state,
                     KeyEvent& event) {
    show_message(unsaved_prompt, reverse_attribute);
    if (wait_for_yes_or_no()) return true;  // event is still the key that asked
    redraw(date, grid, state);
    event.kind = no_key;
    return false;
}

// The cell that shows date's day, else cell 0.
int cell_of_day(const std::tm& date, const MonthGrid& grid) {
    for (int index = 0; index < grid_cells; ++index)
        if (cell_day_number(grid.cells[index]) == date.tm_mday) return index;
    return 0;
}

// F2 and F4: the day to go to, asked for on row 24 or today's. False when there is
// none: the question was left with Esc, or the answer named no day, which row 24 then
// says until the next key.
bool day_to_go_to(const KeyEvent& event, const WallClock& clock, Day& day) {
    const Day today = day_of(clock.local_time());
    if (event.code == scan::f4) {
        day = today;
        return true;
    }
    char answer[24];
    if (!wait_for_answer(go_to_question, answer, sizeof answer)) return false;
    if (parse_go_to_date(answer, today, day)) return true;
    // Static: it shows until the next key, after this returns.
    static char said[sizeof answer + 16];
    std::snprintf(said, sizeof said, "%s%s", not_a_date_message, answer);
    show_message(said, reverse_attribute);
    return false;
}

// Goes to day: in the month shown the selection moves to it; another month is left
// as Esc would leave it, asking first about unsaved notes. True when the editor is to
// return event, date moved to day.
bool go_to_day(std::tm& date, const MonthGrid& grid, EditorState& state, const Day& day,
               KeyEvent& event) {
    const Day shown = day_of(date);
    if (day.year == shown.year && day.month == shown.month) {
        std::tm in_month = date;
        in_month.tm_mday = day.day;
        state.current_cell = cell_of_day(in_month, grid);
        return false;
    }
    if (state.modified && !confirm_leaving(date, grid, state, event)) return false;
    date = noon_of(day);
    return true;
}

// Picks up where editing left off: the selection drawn, the cursor on its place, and
// the waiting message on row 24.
EditorState resume(const std::tm& date, const MonthGrid& grid, MonthEditing& editing) {
    EditorState state{};
    state.current_cell =
        editing.cell >= 0 && editing.cell < grid_cells ? editing.cell : cell_of_day(date, grid);
    state.position = editing.position;
    state.previous_position = -1;  // the first turn places the cursor
    state.modified = editing.modified;
    state.marks = &editing.marks;
    // The caller has just drawn the month, without the marks.
    draw_all_marks(grid, state);
    draw_marked_cell(grid, state, state.current_cell, highlight_attributes);
    state.previous_cell = state.current_cell;
    if (editing.message != nullptr) show_message(editing.message, reverse_attribute);
    editing.message = nullptr;
    return state;
}

// Keeps where the user is for the next run of the editor, and returns the key.
KeyEvent leave(const EditorState& state, MonthEditing& editing, const KeyEvent& event) {
    editing.cell = static_cast<int16_t>(state.current_cell);
    editing.position = static_cast<int16_t>(state.position);
    editing.modified = state.modified;
    return event;
}

}  // namespace

void start_month(const OpenFolder& folder, const std::tm& date, MonthGrid& grid,
                 MonthEditing& editing, const FileSystemCalls& calls) {
    read_month_file(folder, date, editing.file, calls);
    month_from_text(editing.file.base, grid);
    editing.modified = false;
    editing.cell = -1;
    editing.position = 0;
    // The pages are read for the marks once a month, not once a key.
    read_day_marks(folder, date, grid, editing.marks);
    editing.message = editing.file.end == TextEnd::read_error || !editing.file.whole
                          ? read_failure_message
                          : nullptr;
    // Notes a recovery copy kept come back unsaved, as they were left.
    if (const char* recovered = watch_month_opened(date, grid, false)) {
        editing.modified = true;
        editing.message = recovered;
    }
}

void save_month_screen(const OpenFolder& folder, const std::tm& date, MonthGrid& grid,
                       MonthEditing& editing) {
    SaveOutcome outcome = save_month(folder, date, grid, editing.file);
    if (const char* question = overwrite_question(outcome)) {
        show_message(question, reverse_attribute);
        if (!wait_for_yes_or_no()) {
            editing.modified = true;
            return;
        }
        outcome = save_month(folder, date, grid, editing.file, true);
    }
    editing.modified = outcome != SaveOutcome::saved;
    if (outcome == SaveOutcome::failed)
        editing.message = save_failure_notice(month_file_kind, date, errno);
    if (const char* notice = take_folder_lock_notice()) editing.message = notice;
}

KeyEvent edit_calendar(const OpenFolder& folder, std::tm& date, MonthGrid& grid,
                       MonthEditing& editing, const WallClock& clock, const AlarmStore& store) {
    EditorState state = resume(date, grid, editing);

    KeyEvent event{no_key, 0};
    for (;;) {
        poll_key(event);
        watch_polled(event.kind != no_key);
        // A message shows until the next key, which then acts as usual.
        if (event.kind != no_key) hide_message();

        if (event.kind == extended_key) {
            switch (event.code) {
                case scan::up:
                    state.position -= 10;
                    break;
                case scan::down:
                    state.position += 10;
                    break;
                case scan::right:
                    state.position += 1;
                    break;
                case scan::left:
                    state.position -= 1;
                    break;
                case scan::shift_tab:
                    state.current_cell -= 1;
                    break;
                case scan::f3:
                case scan::f1:
                    return leave(state, editing, event);
                case scan::page_down:
                    open_day_page(folder, date, grid, state, clock, store);
                    break;
                case scan::home:
                    state.position = line_start(state.position);
                    break;
                case scan::end:
                    state.position = line_end(grid.cells[state.current_cell], state.position);
                    break;
                case scan::del:
                    delete_at(grid.cells[state.current_cell], state.position);
                    state.modified = true;
                    state.previous_position = -1;  // drawing moved the cursor
                    break;
                case scan::f2:
                case scan::f4: {
                    Day day{};
                    if (day_to_go_to(event, clock, day) &&
                        go_to_day(date, grid, state, day, event)) {
                        if (state.modified) watch_month_abandoned();
                        state.modified = false;
                        return leave(state, editing, event);
                    }
                    // The question moved the cursor; the next step puts it back.
                    state.previous_position = -1;
                    break;
                }
                default:
                    break;
            }
        }

        if (event.kind == character_key || event.kind == extended_key) {
            if (is_key(event, character_key, ascii::tab)) {
                state.current_cell += 1;
            } else if (is_key(event, character_key, ascii::backspace)) {
                state.position -= 1;
            } else if (is_key(event, character_key, ascii::enter)) {
                state.position = (state.position + 10) / 10 * 10;
            } else if (is_key(event, character_key, ascii::escape) ||
                       is_key(event, extended_key, scan::ctrl_right) ||
                       is_key(event, extended_key, scan::ctrl_left)) {
                if (!state.modified) return leave(state, editing, event);
                if (confirm_leaving(date, grid, state, event)) {
                    watch_month_abandoned();
                    return leave(state, editing, event);
                }
            }
        }

        if (state.current_cell > grid_cells - 1) state.current_cell = 0;
        if (state.current_cell < 0) state.current_cell = grid_cells - 1;

        if (state.previous_cell != state.current_cell) {
            draw_marked_cell(grid, state, state.previous_cell, normal_attributes);
            draw_marked_cell(grid, state, state.current_cell, highlight_attributes);
            state.previous_cell = state.current_cell;
            state.position = 0;
            state.previous_position = 1;
        }

        if (state.position > last_position) state.position = last_position;
        if (state.position < 0) state.position = 0;

        DayCell& cell = grid.cells[state.current_cell];
        if (event.kind == foreign_character_key) ring_bell();
        if (types_character(event)) {
            state.modified = true;
            const int line = place_line(state.position);
            const int character = place_character(state.position);
            cell.lines[line][character] = event.code;
            show_place(cell, line, character);
            state.position += 1;
        }

        if (state.position != state.previous_position) {
            const int line = place_line(state.position);
            const int character = place_character(state.position);
            if (event.code == ascii::backspace) {
                // Only a typed character takes the position past the last place, and
                // its code is no Backspace.
                assert(state.position <= last_position);
                state.modified = true;
                cell.lines[line][character] = ' ';
                show_place(cell, line, character);
            }
            set_cursor(static_cast<int16_t>(cell.row + line),
                       static_cast<int16_t>(cell.column + character));
            state.previous_position = state.position;
        }
    }
}
