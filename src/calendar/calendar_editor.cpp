// The month screen's editor: the highlight, the notes typed into the selected cell,
// the day page behind it, and the question before unsaved notes are left.
//
// A position names one of the 30 note places of the selected cell: line
// position / 10 + 1 (1-3) and character position % 10 + 1 (1-10).
#include <cassert>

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
};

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

// The whole month again with the selection highlighted; the next cursor step puts
// the cursor on the selected cell's first place.
void redraw(const std::tm& date, const MonthGrid& grid, EditorState& state) {
    draw_month(date, grid);
    const DayCell& cell = grid.cells[state.current_cell];
    draw_cell(cell.lines, highlight_attributes, cell.row, cell.column);
    state.position = 0;
    state.previous_position = 1;
}

// A day number that names a day of a month; anything else a damaged file put there
// opens no page, so the date always stays a real day.
bool opens_a_page(int day) {
    return day >= 1 && day <= 31;
}

void open_day_page(std::tm& date, const MonthGrid& grid, EditorState& state, const WallClock& clock,
                   const AlarmStore& store) {
    const int day = cell_day_number(grid.cells[state.current_cell]);
    if (!opens_a_page(day)) return;
    date.tm_mday = day;
    date.tm_wday = state.current_cell % 7;
    edit_page(date, clock, store);
    redraw(date, grid, state);
    // A save that stood but left the ringer unaware of the folder says so here.
    if (const char* notice = take_page_save_notice()) show_message(notice, reverse_attribute);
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

// Picks up where editing left off: the selection drawn, the cursor on its place, and
// the waiting message on row 24.
EditorState resume(const std::tm& date, const MonthGrid& grid, MonthEditing& editing) {
    EditorState state{};
    state.current_cell =
        editing.cell >= 0 && editing.cell < grid_cells ? editing.cell : cell_of_day(date, grid);
    state.position = editing.position;
    state.previous_position = -1;  // the first turn places the cursor
    state.modified = editing.modified;
    const DayCell& cell = grid.cells[state.current_cell];
    draw_cell(cell.lines, highlight_attributes, cell.row, cell.column);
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

void start_month(const std::tm& date, MonthGrid& grid, MonthEditing& editing,
                 const FileSystemCalls& calls) {
    read_month_file(date, editing.file, calls);
    month_from_text(editing.file.base, grid);
    editing.modified = false;
    editing.cell = -1;
    editing.position = 0;
    editing.message = editing.file.end == TextEnd::read_error || !editing.file.whole
                          ? read_failure_message
                          : nullptr;
    // Notes a recovery copy kept come back unsaved, as they were left.
    if (const char* recovered = watch_month_opened(date, grid, false)) {
        editing.modified = true;
        editing.message = recovered;
    }
}

void save_month_screen(const std::tm& date, MonthGrid& grid, MonthEditing& editing) {
    StoredText fresh;
    fresh_month_text(date, fresh);
    StoredText text;
    month_to_text(grid, text);
    SaveOutcome outcome = save_stored(month_file_kind, date, fresh, text, editing.file, false);
    if (const char* question = overwrite_question(outcome)) {
        show_message(question, reverse_attribute);
        if (!wait_for_yes_or_no()) {
            editing.modified = true;
            return;
        }
        outcome = save_stored(month_file_kind, date, fresh, text, editing.file, true);
    }
    if (outcome == SaveOutcome::saved) month_from_text(text, grid);
    editing.modified = outcome != SaveOutcome::saved;
    if (outcome == SaveOutcome::failed) editing.message = save_failure_message;
    if (const char* notice = take_folder_lock_notice()) editing.message = notice;
}

KeyEvent edit_calendar(std::tm& date, MonthGrid& grid, MonthEditing& editing,
                       const WallClock& clock, const AlarmStore& store) {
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
                    open_day_page(date, grid, state, clock, store);
                    break;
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
            const DayCell& left = grid.cells[state.previous_cell];
            draw_cell(left.lines, normal_attributes, left.row, left.column);
            const DayCell& cell = grid.cells[state.current_cell];
            draw_cell(cell.lines, highlight_attributes, cell.row, cell.column);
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
