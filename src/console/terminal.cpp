// The terminal backend: the screen model shown on the controlling terminal through
// ncursesw, and the terminal's key sequences turned into KeyEvents.
//
// This is the only file that talks to curses. Curses only draws: the keys are read
// from /dev/tty here and decoded by the key decoder, so curses never reads a byte.
// The model's rows 0-24 and columns 0-79 are the terminal's, from its top left.
//
// Signal handlers only set a flag, except on a crash, where the handler writes the
// precomputed restore strings and the saved terminal modes back itself; poll acts on
// the flags. Each setup step of start_terminal has its undo in stop_terminal.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "console.h"
#include "cp437.h"
#include "key_decoder.h"
#include "terminal_sequences.h"

namespace {

constexpr int idle_wait_ms = 1000;     // the longest poll waits before it reports no key
constexpr int escape_wait_ms = 25;     // how long a lone Esc waits for the rest of a sequence
constexpr int max_quick_answers = 16;  // "no key" answers in a row without a wait

// --- the terminal and its saved state ---

int tty_fd = -1;    // /dev/tty, for curses, terminal modes and the crash restore
int input_fd = -1;  // /dev/tty again, non-blocking, for reading keys
FILE* curses_output = nullptr;
FILE* curses_input = nullptr;
SCREEN* curses_screen = nullptr;
termios original_modes{};
bool started = false;
bool in_curses_mode = false;  // false between endwin and the resume after a suspend
bool utf8 = false;
bool colours = false;
bool hung_up = false;

KeyDecoder decoder;
uint8_t input[256];
int input_start = 0;
int input_end = 0;

// What the terminal shows of the model, so present sends only the cells that changed.
ScreenCell shown[screen_rows][screen_columns];
bool shown_valid = false;
uint64_t shown_generation = 0;
bool too_small = false;
uint64_t polled_generation = 0;  // the model's generation at the last poll
int quick_answers = 0;           // "no key" answers given in a row without waiting

bool wide_glyph_ok[256];  // the locale shows cp437_unicode[byte] in one column
short colour_pairs[16][8];
short next_colour_pair = 1;

// --- signals ---

volatile sig_atomic_t ending_signal = 0;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t suspend_pending = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t crash_restore_armed = 0;
char crash_restore[512];
std::size_t crash_restore_length = 0;

constexpr int flag_signals[] = {SIGWINCH, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int signal_count = std::size(flag_signals) + std::size(crash_signals);

struct SavedAction {
    int signal;
    bool installed;
    struct sigaction previous;
};
SavedAction saved_actions[signal_count];

void flag_signal(int signal) {
    switch (signal) {
        case SIGWINCH:
            resize_pending = 1;
            break;
        case SIGTSTP:
            suspend_pending = 1;
            break;
        case SIGCONT:
            continued = 1;
            break;
        default:
            ending_signal = signal;
            break;
    }
}

// Async-signal-safe: write and tcsetattr only. SA_RESETHAND has put the default
// action back, so raising the signal again ends the process with it.
void crash_signal(int signal) {
    const int saved_errno = errno;
    if (crash_restore_armed != 0) {
        crash_restore_armed = 0;
        if (crash_restore_length > 0) {
            ssize_t ignored = write(tty_fd, crash_restore, crash_restore_length);
            (void)ignored;
        }
        tcsetattr(tty_fd, TCSANOW, &original_modes);
    }
    raise(signal);
    errno = saved_errno;
}

void install_signal_handlers() {
    int index = 0;
    auto install = [&index](int signal, void (*handler)(int), int flags) {
        SavedAction& saved = saved_actions[index++];
        saved.signal = signal;
        saved.installed = false;
        if (sigaction(signal, nullptr, &saved.previous) != 0) return;
        // A signal ignored at start (nohup, a background job) stays ignored.
        if (saved.previous.sa_handler == SIG_IGN) return;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        saved.installed = sigaction(signal, &action, nullptr) == 0;
    };
    for (int signal : flag_signals) install(signal, flag_signal, SA_RESTART);
    for (int signal : crash_signals) install(signal, crash_signal, SA_RESETHAND | SA_NODEFER);
}

void restore_signal_handlers() {
    for (auto& saved : saved_actions) {
        if (saved.installed) sigaction(saved.signal, &saved.previous, nullptr);
        saved.installed = false;
    }
}

void block_flag_signals(sigset_t& previous) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : flag_signals) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
}

bool any_signal_flagged() {
    return ending_signal != 0 || resize_pending != 0 || suspend_pending != 0 || continued != 0;
}

// --- the restore strings of the crash path ---

// Appends a terminfo string without its padding ("$<5>"), which only curses honours.
void append_capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
    for (const char* p = value; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* close = std::strchr(p, '>');
            if (close != nullptr) {
                p = close;
                continue;
            }
        }
        if (crash_restore_length + 1 < sizeof crash_restore)
            crash_restore[crash_restore_length++] = *p;
    }
}

void prepare_crash_restore() {
    crash_restore_length = 0;
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) append_capability(name);
}

// --- drawing ---

short curses_colour(int pc_colour) {
    // PC order: black, blue, green, cyan, red, magenta, brown, light grey.
    static constexpr short by_pc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                       COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    const short base = by_pc[pc_colour & 7];
    return (pc_colour & 8) != 0 && COLORS >= 16 ? static_cast<short>(base + 8) : base;
}

short colour_pair(int foreground, int background) {
    short& pair = colour_pairs[foreground][background];
    if (pair != 0) return pair;
    if (next_colour_pair >= COLOR_PAIRS) return 0;
    if (init_pair(next_colour_pair, curses_colour(foreground), curses_colour(background)) != OK)
        return 0;
    pair = next_colour_pair++;
    return pair;
}

// 07h is the terminal's own normal text and 70h its reverse video, so the user's
// colour scheme holds; other attributes take the PC colours where there are any.
attr_t curses_attributes(uint8_t attribute, short& pair) {
    pair = 0;
    if (attribute == normal_attribute) return A_NORMAL;
    if (attribute == reverse_attribute) return A_REVERSE;
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    attr_t result = (attribute & 0x80) != 0 ? A_BLINK : A_NORMAL;
    if ((foreground & 8) != 0 && (!colours || COLORS < 16)) result |= A_BOLD;
    if (colours) {
        pair = colour_pair(foreground, background);
        if (pair != 0) return result;
    }
    if (background != 0) result |= A_REVERSE;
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
    short pair = 0;
    const attr_t attributes = curses_attributes(cell.attribute, pair);
    if (utf8 && wide_glyph_ok[cell.character]) {
        const wchar_t text[2] = {static_cast<wchar_t>(cp437_unicode[cell.character]), L'\0'};
        cchar_t glyph;
        setcchar(&glyph, text, attributes, pair, nullptr);
        mvwadd_wch(stdscr, row, column, &glyph);
        return;
    }
    const NarrowGlyph narrow = cp437_narrow_glyph(cell.character);
    const chtype character = narrow.line != LineGlyph::none
                                 ? line_character(narrow.line)
                                 : static_cast<chtype>(static_cast<unsigned char>(narrow.ascii));
    mvwaddch(stdscr, row, column, character | attributes | COLOR_PAIR(pair));
}

void place_cursor() {
    int16_t row = 0, column = 0;
    get_cursor(row, column);
    if (row >= screen_rows) row = screen_rows - 1;
    if (column >= screen_columns) column = screen_columns - 1;
    wmove(stdscr, row, column);
}

// Sends what changed in the model since the last present, and nothing when the model
// did not change.
void terminal_present() {
    if (!started || !in_curses_mode || too_small) return;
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

// Takes the terminal's size from the kernel and shows the model, or the notice when the
// terminal is too small for it.
void fit_to_terminal() {
    winsize size{};
    if (ioctl(tty_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    too_small = LINES < screen_rows || COLS < screen_columns;
    shown_valid = false;
    if (too_small) {
        show_size_notice();
        return;
    }
    werase(stdscr);
    clearok(curscr, TRUE);
    terminal_present();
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

void add_terminfo_keys() {
    for (const auto& key : terminfo_keys) {
        const char* value = tigetstr(key.capability);
        if (value == nullptr || value == reinterpret_cast<const char*>(-1)) continue;
        key_decoder_add_sequence(decoder, value, key.event);
    }
}

enum class Wait { input, signal, timeout };

// Waits up to ms for a byte (or, without watch_input, only for a signal). The flag
// signals are let in only inside ppoll, so none slips in between the check and the wait.
Wait wait_for(bool watch_input, int ms) {
    sigset_t previous;
    block_flag_signals(previous);
    if (any_signal_flagged()) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return Wait::signal;
    }
    pollfd descriptor{input_fd, POLLIN, 0};
    const timespec timeout{ms / 1000, (ms % 1000) * 1000000L};
    const int result =
        ppoll(watch_input ? &descriptor : nullptr, watch_input ? 1 : 0, &timeout, &previous);
    const int saved_errno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (result > 0) return Wait::input;
    if (result < 0 && saved_errno == EINTR) return Wait::signal;
    return Wait::timeout;
}

// Reads the bytes that are waiting; false when there are none.
bool read_input() {
    const ssize_t count = read(input_fd, input, sizeof input);
    if (count > 0) {
        input_start = 0;
        input_end = static_cast<int>(count);
        return true;
    }
    if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        hung_up = true;  // the terminal went away
    return false;
}

// --- suspend, resume and the end by a signal ---

[[noreturn]] void end_by_signal(int signal) {
    // Unsaved text is copied before the terminal is given back; Ctrl+C ends without.
    if (signal != SIGINT) run_ending_hook(signal);
    stop_terminal();
    std::signal(signal, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void leave_curses_mode() {
    crash_restore_armed = 0;
    if (in_curses_mode) endwin();
    in_curses_mode = false;
    tcsetattr(tty_fd, TCSANOW, &original_modes);
}

// Puts the full-screen modes back after the terminal was used by someone else. The
// modes to give back stay those found at the start: a shell that continues a stopped
// job may hand it the job's own full-screen modes.
void enter_curses_mode() {
    reset_prog_mode();
    in_curses_mode = true;
    crash_restore_armed = 1;
    fit_to_terminal();  // also redraws everything, bringing the alternate screen back
}

void suspend() {
    leave_curses_mode();
    struct sigaction ours {};
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(SIGTSTP);  // stops here until the shell continues the process
    sigaction(SIGTSTP, &ours, nullptr);
    continued = 0;
    enter_curses_mode();
}

// Acts on the signals that came since the last poll; true when one did.
bool act_on_signals() {
    if (ending_signal != 0) end_by_signal(ending_signal);
    if (hung_up) end_by_signal(SIGHUP);
    bool acted = false;
    if (suspend_pending != 0) {
        suspend_pending = 0;
        suspend();
        acted = true;
    }
    if (continued != 0) {
        // Stopped and continued from outside: the modes and the screen may be gone.
        continued = 0;
        resize_pending = 0;
        enter_curses_mode();
        acted = true;
    }
    if (resize_pending != 0) {
        resize_pending = 0;
        fit_to_terminal();
        acted = true;
    }
    return acted;
}

void terminal_poll(KeyEvent& event) {
    event = {no_key, 0};
    if (!started || act_on_signals()) return;
    if (too_small) {
        // No key is taken while the notice shows: the bytes wait for the screen.
        wait_for(false, idle_wait_ms);
        act_on_signals();
        return;
    }
    // A loop that drew since its last poll may draw more once it hears that no key is
    // waiting (the month screen puts its highlight up that way): it gets that answer at
    // once, a few times in a row at most, and only an idle loop is made to wait.
    const uint64_t generation = screen_generation();
    const bool drew = generation != polled_generation;
    polled_generation = generation;
    bool waited = false;
    for (;;) {
        if (key_decoder_next(decoder, event)) {
            quick_answers = 0;
            return;
        }
        if (input_start < input_end) {
            key_decoder_feed(decoder, input[input_start++]);
            continue;
        }
        if (read_input()) continue;
        if (hung_up) end_by_signal(SIGHUP);
        if (key_decoder_pending(decoder)) {
            const Wait result = wait_for(true, escape_wait_ms);
            if (result == Wait::input) continue;
            if (result == Wait::signal) break;
            key_decoder_timeout(decoder);
            continue;
        }
        if (waited) return;  // a wait is over and gave no key
        if (drew && quick_answers < max_quick_answers) {
            ++quick_answers;
            return;
        }
        quick_answers = 0;
        terminal_present();
        if (wait_for(true, idle_wait_ms) != Wait::input) break;
        waited = true;
    }
    act_on_signals();
}

const ConsoleBackend terminal_backend{terminal_poll};

void fail(char* error, std::size_t error_size, const char* format, const char* detail) {
    if (error != nullptr && error_size > 0) std::snprintf(error, error_size, format, detail);
}

void close_descriptors() {
    if (curses_output != nullptr) std::fclose(curses_output);
    if (curses_input != nullptr) std::fclose(curses_input);
    curses_output = curses_input = nullptr;
    if (input_fd >= 0) close(input_fd);
    if (tty_fd >= 0) close(tty_fd);
    input_fd = tty_fd = -1;
}

// Whether standard output is the terminal drawn on: tcgetsid succeeds only on the
// process's controlling terminal.
bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) && tcgetsid(STDOUT_FILENO) >= 0;
}

}  // namespace

bool start_terminal(char* error, std::size_t error_size) {
    if (started) return true;
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd < 0) {
        fail(error, error_size, "no terminal to run on: /dev/tty: %s", std::strerror(errno));
        return false;
    }
    input_fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (input_fd < 0 || tcgetattr(tty_fd, &original_modes) != 0) {
        fail(error, error_size, "no terminal to run on: /dev/tty: %s", std::strerror(errno));
        close_descriptors();
        return false;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        fail(error, error_size, "%s", "TERM is not set, so the terminal type is unknown");
        close_descriptors();
        return false;
    }

    // Only the character type: number and time formats of the files stay "C".
    std::setlocale(LC_CTYPE, "");
    utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    for (int byte = 0; byte < 256; ++byte)
        wide_glyph_ok[byte] = wcwidth(static_cast<wchar_t>(cp437_unicode[byte])) == 1;

    const int output_copy = dup(tty_fd);
    const int input_copy = dup(tty_fd);
    curses_output = output_copy >= 0 ? fdopen(output_copy, "w") : nullptr;
    curses_input = input_copy >= 0 ? fdopen(input_copy, "r") : nullptr;
    if (curses_output == nullptr || curses_input == nullptr) {
        if (curses_output == nullptr && output_copy >= 0) close(output_copy);
        if (curses_input == nullptr && input_copy >= 0) close(input_copy);
        fail(error, error_size, "cannot use the terminal: %s", std::strerror(errno));
        close_descriptors();
        return false;
    }

    // Handlers first, so that curses leaves these signals to us.
    install_signal_handlers();
    curses_screen = newterm(term, curses_output, curses_input);
    const char* cursor_address = curses_screen != nullptr ? tigetstr("cup") : nullptr;
    if (curses_screen == nullptr || cursor_address == nullptr ||
        cursor_address == reinterpret_cast<const char*>(-1)) {
        if (curses_screen != nullptr) {
            endwin();
            delscreen(curses_screen);
            curses_screen = nullptr;
        }
        tcsetattr(tty_fd, TCSANOW, &original_modes);
        restore_signal_handlers();
        close_descriptors();
        fail(error, error_size, "the terminal type \"%s\" is unknown or cannot place the cursor",
             term);
        return false;
    }
    set_term(curses_screen);
    in_curses_mode = true;
    if (utf8) shorten_attribute_sequences();

    // Character at a time, no echo, Enter as CR; Ctrl+C, Ctrl+\ and Ctrl+Z stay signals.
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // No keypad(): the keys are read and decoded here, not by curses, and the decoder
    // knows the normal-mode cursor keys, so the keypad mode stays as the user had it.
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

    colours = false;
    if (has_colors() && start_color() == OK) {
        colours = true;
        use_default_colors();
    }
    std::memset(colour_pairs, 0, sizeof colour_pairs);
    next_colour_pair = 1;

    prepare_crash_restore();
    key_decoder_reset(decoder, utf8);
    add_terminfo_keys();
    input_start = input_end = 0;
    hung_up = false;
    ending_signal = 0;
    resize_pending = 0;
    suspend_pending = 0;
    continued = 0;

    set_standard_output_is_screen(standard_output_is_terminal());
    started = true;
    crash_restore_armed = 1;
    set_console_backend(&terminal_backend);
    fit_to_terminal();
    return true;
}

void stop_terminal() {
    if (!started) return;
    started = false;
    set_console_backend(nullptr);
    leave_curses_mode();
    if (curses_screen != nullptr) delscreen(curses_screen);
    curses_screen = nullptr;
    restore_signal_handlers();
    close_descriptors();
    shown_valid = false;
    too_small = false;
}
