// Console access: the 80 x 25 text screen and the keyboard.
//
// The screen is a model of 25 rows (0-24) by 80 columns (0-79). Each cell holds a
// character byte in code page 437 and a PC text attribute byte (07h normal, 70h
// reverse). The model has one cursor. Every part of the program draws through the
// six operations below; a terminal backend presents the model on the user's
// terminal and turns its key sequences into KeyEvents. Without a backend (in unit
// tests) the model is all there is, and keys come from a scripted source.
//
// Module-level state: the cells, the cursor, the remembered position of the last
// put_string and the current attribute.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;

inline constexpr uint8_t normal_attribute = 0x07;
inline constexpr uint8_t reverse_attribute = 0x70;

// The result of one keyboard poll.
struct KeyEvent {
    int16_t kind;  // 0 no key, 1 character key, 2 foreign character, 255 extended key
    char code;     // kind 1: the character (code page 437); kind 255: the PC scan code; else 0
};

inline constexpr int16_t no_key = 0;
inline constexpr int16_t character_key = 1;
// A character was typed that code page 437 has no byte for (an emoji, the euro
// sign): it can be neither shown nor stored, so it types nothing.
inline constexpr int16_t foreign_character_key = 2;
inline constexpr int16_t extended_key = 255;

// Scan codes of the extended keys the program knows.
namespace scan {
inline constexpr char f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F, f6 = 0x40, f7 = 0x41,
                      f8 = 0x42, f9 = 0x43, f10 = 0x44;
inline constexpr char up = 0x48, down = 0x50, left = 0x4B, right = 0x4D;
inline constexpr char shift_tab = 0x0F;
inline constexpr char page_up = 0x49, page_down = 0x51;
inline constexpr char ctrl_right = 0x74, ctrl_left = 0x73;
inline constexpr char home = 0x47, end = 0x4F, insert = 0x52, del = 0x53;
}  // namespace scan

// Character codes of the kind 1 keys the program acts on.
namespace ascii {
inline constexpr char backspace = 0x08, tab = 0x09, enter = 0x0D, escape = 0x1B;
}

// Whether event is the key of this kind and code.
inline bool is_key(const KeyEvent& event, int16_t kind, char code) {
    return event.kind == kind && event.code == code;
}

// Whether event types its character into a note or a page: every code page 437
// byte from the blank up, accented letters, line drawing and 7Fh included; the
// control bytes below 20h are keys (Enter, Tab, Backspace, Esc) or nothing. The code
// is compared unsigned, since a char holds the bytes from 80h up as negatives.
inline bool types_character(const KeyEvent& event) {
    return event.kind == character_key && static_cast<unsigned char>(event.code) >= 0x20;
}

// Blanks every cell with attribute 07h. The cursor and the current attribute stay.
void clear_screen();

// Gives the cursor's row (0-24) and column (0-79).
void get_cursor(int16_t& row, int16_t& column);

// Places the cursor; only the low byte of each value counts.
void set_cursor(int16_t row, int16_t column);

// Makes the low byte of attribute the one put_string writes with.
void set_attribute(int16_t attribute);

// Writes the zero-terminated text from (row, column) in the current attribute, one
// cell per byte, interpreting no byte; leaves the cursor after the last character.
// A row or column of -1 keeps that coordinate of the cursor. Cells off the screen
// are not written; the column never wraps.
void put_string(int16_t row, int16_t column, const char* text);

// Fills event with the next key without waiting for the user: kind 0 when none is
// waiting. A backend may sleep briefly for input before it reports no key.
void poll_key(KeyEvent& event);

// A filter that sees each polled event before the caller does and may change it;
// an event it turns to kind 0 is consumed. The shell installs one so that something
// outside the editors (the alarm) can take the screen's bottom row and its next key.
using KeyFilter = void (*)(KeyEvent& event);

// Installs filter around every poll_key (nullptr: none).
void set_key_filter(KeyFilter filter);

// Asks for the terminal's bell. A backend sends it (BEL) when it next presents the
// screen, after taking the request with take_bell.
void ring_bell();

// Whether the bell was asked for since the last call; the request is then cleared.
bool take_bell();

// The bottom row carries the one-line messages and questions of both screens.
inline constexpr int16_t message_row = screen_rows - 1;

// Fits text into width characters of a row (at most 80): out is text when it fits;
// otherwise the middle of its longest word (a file or folder name) gives way to "...",
// or, when no word is long enough for that, the text is cut at width. Returns out's
// length.
std::size_t fit_to_row(const char* text, char (&out)[screen_columns + 1],
                       std::size_t width = screen_columns);

// Writes text, fitted to the row (fit_to_row), on the message row from column 0 in
// attribute, first keeping the cells it covers so that hide_message can give them back; a message
// shown over another replaces it. clear_screen forgets a shown message. Leaves the cursor after the
// text, where an answer to a question would go.
void show_message(const char* text, uint8_t attribute = normal_attribute);

// The same, but the message has the row to itself: the columns after the text are
// blanked (07h) while it shows, so nothing of what stood there seems to belong to it.
void show_row_message(const char* text, uint8_t attribute = normal_attribute);

// Puts back the cells the shown message covered; nothing when no message shows.
// The cursor and the current attribute stay.
void hide_message();

// Whether a message shows.
bool message_showing();

// Polls until a key of any kind comes; the key has no other effect.
void wait_for_key();

// Polls until y, Y, n or N, the answers to a question; every other key is dropped
// and nothing is echoed. Returns whether the answer was yes.
bool wait_for_yes_or_no();

// Asks question on the message row (in reverse, the row to itself) and reads the answer
// typed after it, echoed there, up to Enter: Backspace takes back the last character,
// other keys that type nothing are dropped. answer gets at most capacity - 1 characters
// and a zero. Returns true on Enter, false on Esc; the row is given back either way.
bool wait_for_answer(const char* question, char* answer, std::size_t capacity);

// Installs what wait_for_key, wait_for_yes_or_no and wait_for_answer report each of
// their polls to (key_came false for an idle poll), or none (nullptr). The editors report their
// own polls; while a question or the help waits they do not run, and what counts
// idle time on their polls (the recovery copies) must see these instead.
void set_wait_poll_hook(void (*hook)(bool key_came));

// Writes text to standard output. When standard output is the screen, the bytes
// land in the model as a teletype: "\n" is a carriage return and a line feed, a
// line feed on row 24 scrolls the screen up, other bytes keep the cell's attribute.
void write_standard_output(const char* text);

// One cell of the model, for backends and tests.
struct ScreenCell {
    uint8_t character;  // code page 437
    uint8_t attribute;  // PC text attribute
};

// The cell at (row, column), 0-24 and 0-79.
ScreenCell screen_cell(int row, int column);

// The text of one row as 80 code page 437 bytes and a zero byte.
void screen_row_text(int row, char (&text)[screen_columns + 1]);

// Resets the model to its start: blanks with 07h, cursor (0, 0), attribute 07h.
void reset_console();

// Where the keys come from. poll fills the event and may wait up to about a second
// before it reports no key; a backend that shows the model sends what changed just
// before it waits, so a burst of keys and the drawing they cause go out as one update.
struct ConsoleBackend {
    void (*poll)(KeyEvent& event);
};

// Installs a backend, or none (nullptr): then poll_key always reports no key.
void set_console_backend(const ConsoleBackend* backend);

// Whether write_standard_output goes into the model (true, the default) or to the
// process's standard output.
void set_standard_output_is_screen(bool is_screen);

// Counts every change to the model, so a backend can skip presenting an unchanged
// screen.
uint64_t screen_generation();

// Counts every set_attribute call, so the cost of drawing can be measured.
uint64_t attribute_calls();

// The attribute the next put_string writes with.
int16_t current_attribute_value();

// What must happen before the program ends because the terminal went away or it was
// told to stop (SIGHUP, SIGTERM, SIGQUIT, the end of input), not for Ctrl+C: a hook
// the program above the console installs, run from the main loop once the signal's
// flag has been seen, never inside a handler. set_ending_hook(nullptr) removes it.
void set_ending_hook(void (*hook)(int signal));

// Runs the installed hook with the signal that ends the program; nothing when none is
// installed. It runs once: a second call, or one from inside the hook, does nothing.
void run_ending_hook(int signal);

// The terminal backend. start_terminal opens the controlling terminal, switches it
// to the full-screen modes and installs itself as the backend; it returns false,
// with a reason in error, when there is no terminal to use. stop_terminal gives the
// terminal back as it was; it is safe to call at any time and more than once.
bool start_terminal(char* error, std::size_t error_size);
void stop_terminal();
