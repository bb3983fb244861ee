// The page editor: one turn per keyboard poll, moving the cursor over the typed
// columns of the appointment lines and writing what is typed into the page.
#include "console.h"
#include "daypage.h"
#include "editor_watch.h"
#include "help_screens.h"

namespace {

constexpr int16_t last_column = page_width - 1;
constexpr int16_t last_line = page_lines - 1;
constexpr const char* exit_question = "File has not been saved. Exit? (y,n)";

// Columns whose characters come from the model page and are never typed over.
bool is_fixed_column(int16_t column) {
    return column == 2 || column == 5 || column == 7 || column == 8 || column == 10;
}

struct PageCursor {
    int16_t row;      // page line, 4-24
    int16_t column;   // 0-77, never a fixed column once a turn is over
    int16_t settled;  // the column the cursor rested on before this turn's move
};

void clamp(PageCursor& cursor) {
    if (cursor.column > last_column) cursor.column = last_column;
    if (cursor.column < 0) cursor.column = 0;
    if (cursor.row > last_line) cursor.row = last_line;
    if (cursor.row < first_appointment_line) cursor.row = first_appointment_line;
}

// Carries the cursor on over fixed columns in the direction it moved.
void step_over_fixed_columns(PageCursor& cursor) {
    while (cursor.column != cursor.settled) {
        if (is_fixed_column(cursor.column))
            cursor.column += cursor.column > cursor.settled ? 1 : -1;
        else
            cursor.settled = cursor.column;
    }
}

// F3's save: the merging save, asking on row 24 before it overwrites another copy's
// changes or a file that was not read whole. True when the page is saved; otherwise
// the page stays on screen as it was, unsaved, with the failure shown or the question
// answered no.
bool save_edited_page(const std::tm& date, DayPage& page, StoredFile& file,
                      const PageCursor& cursor) {
    StoredText blank;
    blank_stored_text(page_file_kind, blank);
    StoredText text;
    page_to_text(page, text);
    SaveOutcome outcome = save_stored(page_file_kind, date, blank, text, file, false);
    if (const char* question = overwrite_question(outcome)) {
        show_message(question, reverse_attribute);
        const bool overwrite = wait_for_yes_or_no();
        hide_message();
        set_cursor(cursor.row, cursor.column);
        if (!overwrite) return false;
        outcome = save_stored(page_file_kind, date, blank, text, file, true);
    }
    if (outcome == SaveOutcome::saved) {
        page_from_text(date, text, page);
        return true;
    }
    show_message(save_failure_message);
    return false;
}

}  // namespace

void edit_page(const std::tm& date, const WallClock& clock, const AlarmStore& store) {
    StoredFile file;  // the page file as read: the base of the save's merge
    PageCursor cursor{first_appointment_line, 0, 0};
    bool modified = false;

    read_page(date, file);
    const char* model_notice = take_model_page_notice();
    DayPage page;
    page_from_text(date, file.base, page);
    // Text a recovery copy kept comes back unsaved, with a message until the next key.
    const char* recovered = watch_page_opened(date, page);
    modified = recovered != nullptr;
    draw_page(page);
    if (recovered != nullptr)
        show_message(recovered, reverse_attribute);
    else if (file.end == TextEnd::read_error || !file.whole)
        // Only what the page could take shows; F3 asks before it replaces the file.
        show_message(read_failure_message);
    else if (model_notice != nullptr)
        show_message(model_notice);
    set_cursor(cursor.row, cursor.column);

    for (;;) {
        KeyEvent key{no_key, 0};
        poll_key(key);
        watch_polled(key.kind != no_key);
        // A save failure shows until the next key, which then acts as usual.
        if (key.kind != no_key) hide_message();

        if (key.kind == extended_key) {
            switch (key.code) {
                case scan::up:
                    --cursor.row;
                    break;
                case scan::down:
                    ++cursor.row;
                    break;
                case scan::right:
                    ++cursor.column;
                    break;
                case scan::left:
                    --cursor.column;
                    break;
                case scan::f1:
                    show_title();
                    wait_for_key();
                    show_page_help();
                    wait_for_key();
                    draw_page(page);
                    set_cursor(cursor.row, cursor.column);
                    key.kind = no_key;
                    break;
                case scan::f3: {
                    if (save_edited_page(date, page, file, cursor)) {
                        // The alarm follows the file as written, which a merge may have
                        // made different from the page on screen.
                        arm_alarm_after_save(date, clock, store);
                        note_folder_after_save(date, clock, store);
                        watch_page_left(true);
                        return;
                    }
                    // The page stays, unsaved: the user may try again or leave
                    // through the exit question.
                    modified = true;
                    break;
                }
                default:
                    break;
            }
        }

        if (is_key(key, character_key, ascii::backspace)) {
            --cursor.column;
        } else if (is_key(key, character_key, ascii::enter)) {
            ++cursor.row;
            cursor.column = 0;
        } else if (is_key(key, character_key, ascii::escape) ||
                   is_key(key, extended_key, scan::page_up)) {
            if (!modified) {
                watch_page_left(false);
                return;
            }
            show_message(exit_question);
            if (wait_for_yes_or_no()) {
                watch_page_left(true);
                return;
            }
            draw_page(page);
            key.kind = no_key;
            set_cursor(cursor.row, cursor.column);
        }

        if (key.kind == foreign_character_key) ring_bell();
        if (types_character(key)) {
            modified = true;
            const char text[2] = {key.code, '\0'};
            put_string(cursor.row, cursor.column, text);
            page.lines[cursor.row][cursor.column] = key.code;
            ++cursor.column;
        }

        clamp(cursor);
        step_over_fixed_columns(cursor);

        if (is_key(key, character_key, ascii::backspace)) {
            modified = true;
            page.lines[cursor.row][cursor.column] = ' ';
            put_string(cursor.row, cursor.column, " ");
        }

        if (key.kind != no_key) set_cursor(cursor.row, cursor.column);
    }
}
