// The month cycle: load or build, draw, edit, act on the key that ended the edit.
#include "calendar.h"
#include "console.h"
#include "help_screens.h"
#include "recovery.h"
#include "shell.h"

void run_month_cycle(std::tm& date, MonthGrid& grid, const Clock& clock) {
    CalendarStart start = CalendarStart::clean;
    for (;;) {
        // After a failed save the grid in memory holds the only copy of the notes:
        // show it again as it is instead of reading the old file back over it.
        if (start == CalendarStart::clean && !load_calendar(date, grid)) build_month(date, grid);
        draw_month(date, grid);
        const KeyEvent key = edit_calendar(date, grid, start, clock);
        start = CalendarStart::clean;

        if (is_key(key, extended_key, scan::f3)) {
            if (save_calendar(date, grid))
                recovery_month_saved(date);
            else
                start = CalendarStart::save_failed;
        } else if (is_key(key, extended_key, scan::ctrl_right)) {
            next_month(date, grid);
        } else if (is_key(key, extended_key, scan::ctrl_left)) {
            previous_month(date, grid);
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
