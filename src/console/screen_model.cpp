// The screen model and the six console operations on it.
#include <cstdio>
#include <cstring>

#include "console.h"

namespace {

ScreenCell cells[screen_rows][screen_columns];
int16_t cursor_row = 0;     // low byte of the last set_cursor row
int16_t cursor_column = 0;  // low byte of the last set_cursor column
int16_t remembered_row = 0;
int16_t remembered_column = 0;
int16_t current_attribute = normal_attribute;
bool standard_output_is_screen = true;
const ConsoleBackend* backend = nullptr;
KeyFilter key_filter = nullptr;
bool bell_asked = false;
uint64_t generation = 0;
uint64_t attribute_call_count = 0;
void (*ending_hook)(int signal) = nullptr;
bool ending_hook_ran = false;
void (*wait_poll_hook)(bool key_came) = nullptr;

ScreenCell under_message[screen_columns];  // the cells a shown message covers
int message_length = 0;                    // columns covered, 0 when none shows

bool on_screen(int row, int column) {
    return row >= 0 && row < screen_rows && column >= 0 && column < screen_columns;
}

void blank_all() {
    message_length = 0;  // nothing is left under a message on a blank screen
    for (auto& row : cells)
        for (auto& cell : row) cell = {' ', normal_attribute};
    ++generation;
}

void write_cell(int row, int column, uint8_t character, uint8_t attribute) {
    if (!on_screen(row, column)) return;
    ScreenCell& cell = cells[row][column];
    if (cell.character == character && cell.attribute == attribute) return;
    cell = {character, attribute};
    ++generation;
}

// Line feed of the teletype: down one row, or scroll the whole screen up on row 24.
void line_feed() {
    if (cursor_row < screen_rows - 1) {
        ++cursor_row;
        ++generation;
        return;
    }
    std::memmove(&cells[0][0], &cells[1][0], sizeof cells - sizeof cells[0]);
    for (auto& cell : cells[screen_rows - 1]) cell = {' ', normal_attribute};
    ++generation;
}

void teletype(uint8_t byte) {
    switch (byte) {
        case '\n':
            cursor_column = 0;
            line_feed();
            return;
        case '\r':
            cursor_column = 0;
            ++generation;
            return;
        default:
            break;
    }
    if (on_screen(cursor_row, cursor_column))
        write_cell(cursor_row, cursor_column, byte, cells[cursor_row][cursor_column].attribute);
    if (++cursor_column >= screen_columns) {
        cursor_column = 0;
        line_feed();
    }
    ++generation;
}

}  // namespace

void clear_screen() {
    blank_all();
}

void get_cursor(int16_t& row, int16_t& column) {
    row = cursor_row;
    column = cursor_column;
}

void set_cursor(int16_t row, int16_t column) {
    int16_t new_row = static_cast<int16_t>(row & 0xFF);
    int16_t new_column = static_cast<int16_t>(column & 0xFF);
    if (new_row == cursor_row && new_column == cursor_column) return;
    cursor_row = new_row;
    cursor_column = new_column;
    ++generation;
}

void set_attribute(int16_t attribute) {
    current_attribute = attribute;
    ++attribute_call_count;
}

uint64_t attribute_calls() {
    return attribute_call_count;
}

std::size_t fit_to_row(const char* text, char (&out)[screen_columns + 1], std::size_t width) {
    if (width > static_cast<std::size_t>(screen_columns)) width = screen_columns;
    const std::size_t length = std::strlen(text);
    if (length <= width) {
        std::memcpy(out, text, length + 1);
        return length;
    }
    // The longest word is a file or folder name: its middle goes, so that the start and
    // the end of the message (what went wrong, and what it costs) both stay.
    std::size_t word = 0;
    std::size_t word_length = 0;
    for (std::size_t at = 0; at < length;) {
        const std::size_t run = std::strcspn(text + at, " ");
        if (run > word_length) {
            word = at;
            word_length = run;
        }
        at += run + 1;
    }
    constexpr std::size_t elision = 3;     // "..."
    constexpr std::size_t kept_least = 6;  // of the word, so it is still recognised
    const std::size_t cut = length - width + elision;
    if (word_length < cut + kept_least) {
        std::memcpy(out, text, width);
        out[width] = '\0';
        return width;
    }
    const std::size_t left = word + (word_length - cut) / 2;
    const std::size_t right = left + cut;
    std::memcpy(out, text, left);
    std::memcpy(out + left, "...", elision);
    std::memcpy(out + left + elision, text + right, length - right + 1);
    return width;
}

namespace {

// Shows text from column 0, fitted to the row, and blanks the columns after it up to
// covered.
void show_over_row(const char* whole_text, uint8_t attribute, bool whole_row) {
    hide_message();  // a message over a message keeps the cells from before the first
    char text[screen_columns + 1];
    fit_to_row(whole_text, text);
    const int length = static_cast<int>(std::strlen(text));
    const int covered = whole_row ? screen_columns : length;
    for (int column = 0; column < covered; ++column) {
        under_message[column] = cells[message_row][column];
        if (column < length)
            write_cell(message_row, column, static_cast<uint8_t>(text[column]), attribute);
        else
            write_cell(message_row, column, ' ', normal_attribute);
    }
    message_length = covered;
    set_cursor(message_row, static_cast<int16_t>(length));
}

}  // namespace

void show_message(const char* text, uint8_t attribute) {
    show_over_row(text, attribute, false);
}

void show_row_message(const char* text, uint8_t attribute) {
    show_over_row(text, attribute, true);
}

void hide_message() {
    for (int column = 0; column < message_length; ++column) {
        const ScreenCell& kept = under_message[column];
        write_cell(message_row, column, kept.character, kept.attribute);
    }
    message_length = 0;
}

bool message_showing() {
    return message_length > 0;
}

int16_t current_attribute_value() {
    return current_attribute;
}

void put_string(int16_t row, int16_t column, const char* text) {
    get_cursor(remembered_row, remembered_column);
    if (row != -1) remembered_row = row;
    if (column != -1) remembered_column = column;
    set_cursor(remembered_row, remembered_column);
    const auto attribute = static_cast<uint8_t>(current_attribute & 0xFF);
    // The column is counted in full so that a text running off the right edge never
    // comes back at the left when the cursor's byte wraps past 255.
    int write_column = cursor_column;
    for (const char* p = text; *p != '\0'; ++p) {
        write_cell(cursor_row, write_column, static_cast<uint8_t>(*p), attribute);
        ++write_column;
        set_cursor(cursor_row, static_cast<int16_t>(write_column));
    }
}

void poll_key(KeyEvent& event) {
    event = {no_key, 0};
    if (backend != nullptr) backend->poll(event);
    if (key_filter != nullptr) key_filter(event);
}

void set_key_filter(KeyFilter filter) {
    key_filter = filter;
}

namespace {

// A poll of a wait, reported to the wait poll hook.
void waiting_poll(KeyEvent& event) {
    poll_key(event);
    if (wait_poll_hook != nullptr) wait_poll_hook(event.kind != no_key);
}

}  // namespace

void ring_bell() {
    bell_asked = true;
}

bool take_bell() {
    const bool asked = bell_asked;
    bell_asked = false;
    return asked;
}

void set_wait_poll_hook(void (*hook)(bool key_came)) {
    wait_poll_hook = hook;
}

void wait_for_key() {
    KeyEvent event{no_key, 0};
    do waiting_poll(event);
    while (event.kind == no_key);
}

bool wait_for_yes_or_no() {
    for (;;) {
        KeyEvent event{no_key, 0};
        waiting_poll(event);
        if (event.kind != character_key) continue;
        if (event.code == 'y' || event.code == 'Y') return true;
        if (event.code == 'n' || event.code == 'N') return false;
    }
}

bool wait_for_answer(const char* question, char* answer, std::size_t capacity) {
    // The answer is typed after the question, on a row of their own.
    show_row_message(question, reverse_attribute);
    int16_t row = 0, start = 0;
    get_cursor(row, start);
    std::size_t length = 0;
    answer[0] = '\0';
    for (;;) {
        KeyEvent event{no_key, 0};
        waiting_poll(event);
        if (is_key(event, character_key, ascii::enter)) break;
        if (is_key(event, character_key, ascii::escape)) {
            hide_message();
            return false;
        }
        const int16_t end = static_cast<int16_t>(start + length);
        if (is_key(event, character_key, ascii::backspace)) {
            if (length == 0) continue;
            answer[--length] = '\0';
            write_cell(message_row, end - 1, ' ', normal_attribute);
            set_cursor(message_row, static_cast<int16_t>(end - 1));
            continue;
        }
        if (!types_character(event) || length + 1 >= capacity || end >= screen_columns - 1)
            continue;
        answer[length++] = event.code;
        answer[length] = '\0';
        write_cell(message_row, end, static_cast<uint8_t>(event.code), normal_attribute);
        set_cursor(message_row, static_cast<int16_t>(end + 1));
    }
    hide_message();
    return true;
}

void write_standard_output(const char* text) {
    if (!standard_output_is_screen) {
        std::fputs(text, stdout);
        std::fflush(stdout);
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) teletype(static_cast<uint8_t>(*p));
}

ScreenCell screen_cell(int row, int column) {
    if (!on_screen(row, column)) return {' ', normal_attribute};
    return cells[row][column];
}

void screen_row_text(int row, char (&text)[screen_columns + 1]) {
    for (int column = 0; column < screen_columns; ++column)
        text[column] = static_cast<char>(screen_cell(row, column).character);
    text[screen_columns] = '\0';
}

void reset_console() {
    blank_all();
    bell_asked = false;
    cursor_row = cursor_column = 0;
    remembered_row = remembered_column = 0;
    current_attribute = normal_attribute;
}

void set_console_backend(const ConsoleBackend* new_backend) {
    backend = new_backend;
}

void set_standard_output_is_screen(bool is_screen) {
    standard_output_is_screen = is_screen;
}

void set_ending_hook(void (*hook)(int signal)) {
    ending_hook = hook;
    ending_hook_ran = false;
}

void run_ending_hook(int signal) {
    // A signal that comes while the hook writes must not start it over.
    if (ending_hook == nullptr || ending_hook_ran) return;
    ending_hook_ran = true;
    ending_hook(signal);
}

uint64_t screen_generation() {
    return generation;
}

namespace {
// Static initialisation of the blank screen: every cell a blank with 07h.
struct InitialScreen {
    InitialScreen() { blank_all(); }
} initial_screen;
}  // namespace
