// The output of the terminal backend: the model's cells drawn through curses, the
// size notice, and the terminfo strings the backend trims or copies.
//
// Curses only draws: the keys are read and decoded elsewhere, so curses never reads a
// byte. The model's rows 0-24 and columns 0-79 are the terminal's, from its top left;
// a larger terminal shows the model there and leaves the rest blank.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "console.h"
#include "cp437.h"
#include "key_decoder.h"
#include "terminal_internal.h"

namespace {

SCREEN* curses_screen = nullptr;
int output_fd = -1;           // /dev/tty, for the size and the final clear
bool in_curses_mode = false;  // false between leave_output and resume_output
bool utf8 = false;
bool alternate_screen = false;  // the terminal keeps the shell's screen while we draw
bool wide_glyph_ok[256];        // the locale shows cp437_unicode[byte] in one column

// What the terminal shows of the model, so present sends only the cells that changed.
ScreenCell shown[screen_rows][screen_columns];
bool shown_valid = false;
uint64_t shown_generation = 0;
bool too_small = false;

// --- terminfo strings ---

const char* capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1) || *value == '\0')
        return nullptr;
    return value;
}

// Appends a terminfo string without its padding ("$<5>"), which only curses honours;
// returns the new length, never more than size.
std::size_t append_capability(const char* name, char* buffer, std::size_t length,
                              std::size_t size) {
    const char* value = capability(name);
    if (value == nullptr) return length;
    for (const char* p = value; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* close = std::strchr(p, '>');
            if (close != nullptr) {
                p = close;
                continue;
            }
        }
        if (length < size) buffer[length++] = *p;
    }
    return length;
}

// Removes prefix from the start of the terminal's own copy of capability name.
void drop_prefix(const char* name, const char* prefix) {
    char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(value, prefix, length) != 0) return;
    std::memmove(value, value + length, std::strlen(value + length) + 1);
}

// The xterm family selects the character set (ESC ( B) on every attribute change,
// which nearly doubles the cost of each reverse day number. A UTF-8 screen never
// switches character sets, so the selection can go.
void shorten_attribute_sequences() {
    drop_prefix("sgr0", "\033(B");
    drop_prefix("sgr", "%?%p9%t\033(0%e\033(B%;");
}

// --- drawing ---

// 07h is the terminal's own normal text and 70h its reverse video, so the user's
// colour scheme holds; the program draws nothing else, and any other attribute
// keeps its blink, bright and background bits as blink, bold and reverse.
attr_t curses_attributes(uint8_t attribute) {
    if (attribute == normal_attribute) return A_NORMAL;
    if (attribute == reverse_attribute) return A_REVERSE;
    attr_t result = A_NORMAL;
    if ((attribute & 0x80) != 0) result |= A_BLINK;
    if ((attribute & 0x08) != 0) result |= A_BOLD;
    if ((attribute & 0x70) != 0) result |= A_REVERSE;
    return result;
}

// The letter of each LineGlyph in the terminal's line-drawing set (the vt100 one that
// the ACS_ names of curses index), in the order of LineGlyph; 0 for none.
constexpr char line_drawing_letters[] = {
    0,   'q', 'x', 'l', 'k', 'm', 'j', 't', 'u', 'w', 'v', 'n', '0', 'h',
    'a', 'f', 'g', '~', '`', 'y', 'z', '{', '}', '-', '.', ',', '+',
};
static_assert(std::size(line_drawing_letters) ==
              static_cast<std::size_t>(LineGlyph::arrow_right) + 1);

chtype line_character(LineGlyph line) {
    const char letter = line_drawing_letters[static_cast<int>(line)];
    if (letter == 0) return static_cast<chtype>(narrow_stand_in);
    return NCURSES_ACS(letter);
}

void draw_cell(int row, int column, ScreenCell cell) {
    const attr_t attributes = curses_attributes(cell.attribute);
    if (utf8 && wide_glyph_ok[cell.character]) {
        const wchar_t text[2] = {static_cast<wchar_t>(cp437_unicode[cell.character]), L'\0'};
        cchar_t glyph;
        setcchar(&glyph, text, attributes, 0, nullptr);
        mvwadd_wch(stdscr, row, column, &glyph);
        return;
    }
    const NarrowGlyph narrow = cp437_narrow_glyph(cell.character);
    const chtype character = narrow.line != LineGlyph::none
                                 ? line_character(narrow.line)
                                 : static_cast<chtype>(static_cast<unsigned char>(narrow.ascii));
    mvwaddch(stdscr, row, column, character | attributes);
}

void place_cursor() {
    int16_t row = 0, column = 0;
    get_cursor(row, column);
    if (row >= screen_rows) row = screen_rows - 1;
    if (column >= screen_columns) column = screen_columns - 1;
    wmove(stdscr, row, column);
}

void show_size_notice() {
    werase(stdscr);
    char size[64];
    std::snprintf(size, sizeof size, "This terminal is %d x %d.", COLS, LINES);
    const char* lines[] = {"The calendar needs at least 80 x 25.", size};
    const int count = LINES >= 2 ? 2 : 1;
    const int top = LINES > count ? (LINES - count) / 2 : 0;
    for (int i = 0; i < count && i < LINES; ++i) {
        const int length = static_cast<int>(std::strlen(lines[i]));
        const int left = COLS > length ? (COLS - length) / 2 : 0;
        mvwaddnstr(stdscr, top + i, left, lines[i], COLS);
    }
    wmove(stdscr, top, 0);
    clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
}

// --- keys ---

struct TerminfoKey {
    const char* capability;
    KeyEvent event;
};

constexpr TerminfoKey terminfo_keys[] = {
    {"kf1", {extended_key, scan::f1}},          {"kf2", {extended_key, scan::f2}},
    {"kf3", {extended_key, scan::f3}},          {"kf4", {extended_key, scan::f4}},
    {"kf5", {extended_key, scan::f5}},          {"kf6", {extended_key, scan::f6}},
    {"kf7", {extended_key, scan::f7}},          {"kf8", {extended_key, scan::f8}},
    {"kf9", {extended_key, scan::f9}},          {"kf10", {extended_key, scan::f10}},
    {"kcuu1", {extended_key, scan::up}},        {"kcud1", {extended_key, scan::down}},
    {"kcub1", {extended_key, scan::left}},      {"kcuf1", {extended_key, scan::right}},
    {"kcbt", {extended_key, scan::shift_tab}},  {"knp", {extended_key, scan::page_down}},
    {"kpp", {extended_key, scan::page_up}},     {"khome", {extended_key, scan::home}},
    {"kend", {extended_key, scan::end}},        {"kich1", {extended_key, scan::insert}},
    {"kdch1", {extended_key, scan::del}},       {"kRIT5", {extended_key, scan::ctrl_right}},
    {"kLFT5", {extended_key, scan::ctrl_left}}, {"kent", {character_key, ascii::enter}},
};

}  // namespace

bool open_output(const char* term, FILE* output, FILE* input, int tty_fd, bool is_utf8) {
    curses_screen = newterm(term, output, input);
    if (curses_screen == nullptr) return false;
    set_term(curses_screen);
    in_curses_mode = true;
    if (capability("cup") == nullptr) {
        close_output();
        return false;
    }
    output_fd = tty_fd;
    utf8 = is_utf8;
    for (int byte = 0; byte < 256; ++byte)
        wide_glyph_ok[byte] = wcwidth(static_cast<wchar_t>(cp437_unicode[byte])) == 1;
    alternate_screen = capability("smcup") != nullptr && capability("rmcup") != nullptr;
    if (utf8) shorten_attribute_sequences();

    // Character at a time, no echo, Enter as CR; Ctrl+C, Ctrl+\ and Ctrl+Z stay signals.
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // No keypad(): the keys are read and decoded by the backend, not by curses, and the
    // decoder knows the normal-mode cursor keys, so the keypad mode stays as the user
    // had it.
    typeahead(-1);  // curses must not peek at the keys
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    curs_set(1);
    // Ctrl+S and Ctrl+Q would stop and start the output instead of being keys.
    termios modes{};
    if (tcgetattr(tty_fd, &modes) == 0) {
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
        tcsetattr(tty_fd, TCSANOW, &modes);
    }
    def_prog_mode();
    shown_valid = false;
    too_small = false;
    return true;
}

void leave_output(bool final) {
    if (!in_curses_mode) return;
    in_curses_mode = false;
    endwin();
    // Without an alternate screen the last picture would stay under the shell's prompt,
    // and endwin leaves the cursor on the bottom row; the shell gets a blank screen with
    // the cursor at home instead.
    if (final && !alternate_screen && output_fd >= 0) {
        char clear[64];
        const std::size_t length = append_capability("clear", clear, 0, sizeof clear);
        if (length > 0) {
            const ssize_t ignored = write(output_fd, clear, length);
            (void)ignored;
        }
    }
}

void resume_output() {
    reset_prog_mode();
    in_curses_mode = true;
    fit_output();  // also redraws everything, bringing the alternate screen back
}

void close_output() {
    if (curses_screen == nullptr) return;
    leave_output(false);
    delscreen(curses_screen);
    curses_screen = nullptr;
    output_fd = -1;
    shown_valid = false;
    too_small = false;
}

std::size_t crash_restore_bytes(char* buffer, std::size_t size) {
    std::size_t length = 0;
    for (const char* name : {"sgr0", "cnorm", alternate_screen ? "rmcup" : "clear"})
        length = append_capability(name, buffer, length, size);
    return length;
}

void fit_output() {
    winsize size{};
    if (ioctl(output_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    too_small = LINES < screen_rows || COLS < screen_columns;
    shown_valid = false;
    if (too_small) {
        show_size_notice();
        return;
    }
    werase(stdscr);
    clearok(curscr, TRUE);
    present_output();
}

void present_output() {
    if (!in_curses_mode) return;
    // A loud alarm's bell goes out with the screen that shows its ring.
    if (take_bell()) beep();
    if (too_small) return;
    const uint64_t generation = screen_generation();
    if (shown_valid && generation == shown_generation) return;
    for (int row = 0; row < screen_rows; ++row) {
        for (int column = 0; column < screen_columns; ++column) {
            const ScreenCell cell = screen_cell(row, column);
            ScreenCell& old = shown[row][column];
            if (shown_valid && old.character == cell.character && old.attribute == cell.attribute)
                continue;
            draw_cell(row, column, cell);
            old = cell;
        }
    }
    place_cursor();
    shown_generation = generation;
    shown_valid = true;
    wnoutrefresh(stdscr);
    doupdate();
}

bool output_too_small() {
    return too_small;
}

void add_terminal_keys(KeyDecoder& decoder) {
    for (const auto& key : terminfo_keys) {
        const char* value = capability(key.capability);
        if (value != nullptr) key_decoder_add_sequence(decoder, value, key.event);
    }
}
