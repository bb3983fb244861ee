// The month cycle: load or build, draw, edit, act on the key that ended the edit.
#include "calendar.h"
#include "console.h"
#include "help_screens.h"
#include "recovery.h"
#include "shell.h"
#include "state.h"

void run_month_cycle(const OpenFolder& folder, std::tm& date, MonthGrid& grid,
                     const WallClock& clock, const AlarmStore& store, const char* first_message) {
    // Lives across saves and the help screens: after them the grid in memory, not the
    // file, holds what the user sees, and the user stays where they were.
    MonthEditing editing{};
    bool month_changed = true;
    for (;;) {
        if (month_changed) start_month(folder, date, grid, editing);
        // What the check of the state folder found shows with the first month.
        if (month_changed && editing.message == nullptr)
            editing.message = take_state_folder_notice();
        if (editing.message == nullptr) editing.message = first_message;
        first_message = nullptr;
        month_changed = false;
        draw_month(date, grid);
        const KeyEvent key = edit_calendar(folder, date, grid, editing, clock, store);

        if (is_key(key, extended_key, scan::f3)) {
            save_month_screen(folder, date, grid, editing);
            if (!editing.modified) recovery_month_saved(date);
        } else if (is_key(key, extended_key, scan::ctrl_right)) {
            month_changed = next_month(date, grid);
        } else if (is_key(key, extended_key, scan::ctrl_left)) {
            month_changed = previous_month(date, grid);
        } else if (is_key(key, extended_key, scan::f2) || is_key(key, extended_key, scan::f4)) {
            // The editor moved the date to the day gone to, in another month.
            month_changed = true;
        } else if (is_key(key, extended_key, scan::f1)) {
            show_title();
            wait_for_key();
            show_calendar_help();
            wait_for_key();
        } else if (is_key(key, character_key, ascii::escape)) {
            return;
        }
    }
}
