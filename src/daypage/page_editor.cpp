// The page editor: one turn per keyboard poll, moving the cursor over the typed
// columns of the appointment lines and writing what is typed into the page.
#include <cerrno>
#include <cstdio>
#include <cstring>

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

bool is_digit(char character) {
    return character >= '0' && character <= '9';
}

// The typed fields of an appointment line, as columns first to last: the hour, the
// minutes, the am/pm letter, the alarm flag and the text.
struct LineField {
    int16_t first, last;
};
constexpr LineField line_fields[] = {{0, 1}, {3, 4}, {6, 6}, {9, 9}, {text_column, page_width - 1}};

// The field of a column the cursor rests on (never a fixed column).
LineField field_of(int16_t column) {
    for (const LineField& field : line_fields)
        if (column >= field.first && column <= field.last) return field;
    return line_fields[0];
}

// End: the column after the field's last character, or its last column when it is full.
int16_t field_end(const char* line, LineField field) {
    int16_t used = field.last;
    while (used >= field.first && (line[used] == ' ' || line[used] == '\0')) --used;
    return used < field.last ? static_cast<int16_t>(used + 1) : field.last;
}

// Delete: the character under the cursor goes, the rest of the field closes up and a
// blank comes in at its end; the field is drawn again.
void delete_in_field(char* line, int16_t row, int16_t column) {
    const LineField field = field_of(column);
    std::memmove(line + column, line + column + 1, static_cast<std::size_t>(field.last - column));
    line[field.last] = ' ';
    char shown[page_width + 1];
    const std::size_t count = static_cast<std::size_t>(field.last - column + 1);
    std::memcpy(shown, line + column, count);
    shown[count] = '\0';
    put_string(row, column, shown);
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
bool save_edited_page(const OpenFolder& folder, const std::tm& date, DayPage& page,
                      StoredFile& file, const PageCursor& cursor) {
    SaveOutcome outcome = save_page(folder, date, page, file);
    if (const char* question = overwrite_question(outcome)) {
        show_message(question, reverse_attribute);
        const bool overwrite = wait_for_yes_or_no();
        hide_message();
        set_cursor(cursor.row, cursor.column);
        if (!overwrite) return false;
        outcome = save_page(folder, date, page, file, true);
    }
    if (outcome == SaveOutcome::saved) return true;
    show_message(save_failure_notice(page_file_kind, date, errno));
    return false;
}

// What a save that stood leaves for the screen F3 returns to. The alarm follows the
// file as written, which a merge may have made different from the page on screen; the
// ringer learns of the folder only when it is noted.
PageNotices after_save(const OpenFolder& folder, const std::tm& date, const DayPage& page,
                       const WallClock& clock, const AlarmStore& store) {
    PageNotices notices{};
    ring_trouble_notice(page, notices.ring);
    errno = 0;
    const bool armed = arm_alarm_after_save(folder, date, clock, store);
    const int arming_error = errno;
    const char* noted = note_folder_after_save(folder, date, clock, store);
    if (!armed)
        std::snprintf(notices.alarms, sizeof notices.alarms, "%s%s", alarms_cannot_ring_message,
                      std::strerror(arming_error != 0 ? arming_error : EIO));
    else if (noted != nullptr)
        std::snprintf(notices.alarms, sizeof notices.alarms, "%s", noted);
    return notices;
}

}  // namespace

PageNotices edit_page(const OpenFolder& folder, const std::tm& date, const WallClock& clock,
                      const AlarmStore& store) {
    StoredFile file;  // the page file as read: the base of the save's merge
    PageCursor cursor{first_appointment_line, 0, 0};
    bool modified = false;

    read_page(folder, date, file);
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
                case scan::home:
                    cursor.column = field_of(cursor.column).first;
                    cursor.settled = cursor.column;
                    break;
                case scan::end:
                    cursor.column = field_end(page.lines[cursor.row], field_of(cursor.column));
                    cursor.settled = cursor.column;
                    break;
                case scan::del:
                    modified = true;
                    delete_in_field(page.lines[cursor.row], cursor.row, cursor.column);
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
                    if (save_edited_page(folder, date, page, file, cursor)) {
                        // The save stands; what can't ring as it shows is said.
                        const PageNotices notices = after_save(folder, date, page, clock, store);
                        watch_page_left(true);
                        return notices;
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
                return PageNotices{};
            }
            show_message(exit_question);
            if (wait_for_yes_or_no()) {
                watch_page_left(true);
                return PageNotices{};
            }
            draw_page(page);
            key.kind = no_key;
            set_cursor(cursor.row, cursor.column);
        }

        if (key.kind == foreign_character_key) ring_bell();
        if (is_key(key, character_key, ':') && cursor.column <= 3) {
            // The colon stands in column 2 already: one typed in the hour or right after
            // the colon moves over it instead of landing in a digit's column. After one
            // digit, that digit is the hour, which takes its leading blank (" 9:30"), as the
            // reader wants it.
            if (cursor.column == 1 && is_digit(page.lines[cursor.row][0])) {
                modified = true;
                page.lines[cursor.row][1] = page.lines[cursor.row][0];
                page.lines[cursor.row][0] = ' ';
                const char hour[3] = {' ', page.lines[cursor.row][1], '\0'};
                put_string(cursor.row, 0, hour);
            }
            cursor.column = 3;
        } else if (types_character(key)) {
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

const char* save_failure_notice(const StoredKind& kind, const std::tm& date, int error) {
    // Static: the month screen shows it after the save has returned.
    static char notice[row_notice_size];
    char name[32];
    kind.file_name(date, name);
    if (error != 0)
        std::snprintf(notice, sizeof notice, "%s %s: %s", save_failure_message, name,
                      std::strerror(error));
    else
        std::snprintf(notice, sizeof notice, "%s %s", save_failure_message, name);
    return notice;
}
