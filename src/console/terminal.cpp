// The terminal backend proper: start, stop, the key poll and the suspend.
//
// The keys are read here from /dev/tty, without curses, and turned into KeyEvents by
// the key decoder; the output draws the model. Every setup step of start_terminal
// registers its undo, and stopping runs them newest first: a start that fails half-way
// and stop_terminal give the terminal back by the same path.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console.h"
#include "key_decoder.h"
#include "terminal_internal.h"

namespace {

constexpr int idle_wait_ms = 1000;     // the longest poll waits before it reports no key
constexpr int max_quick_answers = 16;  // "no key" answers in a row without a wait

// --- the terminal and its saved state ---

int tty_fd = -1;    // /dev/tty, for curses, terminal modes and the crash restore
int input_fd = -1;  // /dev/tty again, non-blocking, for reading keys
FILE* curses_output = nullptr;
FILE* curses_input = nullptr;
termios original_modes{};
bool started = false;
bool hung_up = false;
int escape_wait_ms = default_escape_delay_ms;  // how long a lone Esc waits for the rest

KeyDecoder decoder;
uint8_t input_bytes[256];
int input_start = 0;
int input_end = 0;

uint64_t polled_generation = 0;  // the model's generation at the last poll
int quick_answers = 0;           // "no key" answers given in a row without waiting

// --- the undo list ---

using Undo = void (*)();
Undo undo_steps[16];
int undo_count = 0;

void on_stop(Undo undo) {
    if (undo_count < static_cast<int>(std::size(undo_steps))) undo_steps[undo_count++] = undo;
}

// Undoes every step taken, newest first; errors no longer matter here.
void undo_all() {
    while (undo_count > 0) undo_steps[--undo_count]();
}

void close_tty() {
    close(tty_fd);
    tty_fd = -1;
}

void close_input() {
    close(input_fd);
    input_fd = -1;
}

void close_curses_output() {
    std::fclose(curses_output);
    curses_output = nullptr;
}

void close_curses_input() {
    std::fclose(curses_input);
    curses_input = nullptr;
}

void put_modes_back() {
    tcsetattr(tty_fd, TCSANOW, &original_modes);
}

void leave_for_good() {
    leave_output(true);
}

void disarm_crash_restore() {
    arm_crash_restore(false);
}

// --- keys ---

enum class Wait { input, signal, timeout };

// Waits up to ms for a byte. The flag signals are let in only inside ppoll, so none
// slips in between the check and the wait.
Wait wait_for(int ms) {
    sigset_t previous;
    block_flag_signals(previous);
    if (any_signal_flagged()) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return Wait::signal;
    }
    pollfd descriptor{input_fd, POLLIN, 0};
    const timespec timeout{ms / 1000, (ms % 1000) * 1000000L};
    const int result = ppoll(&descriptor, 1, &timeout, &previous);
    const int saved_errno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (result > 0) return Wait::input;
    if (result < 0 && saved_errno == EINTR) return Wait::signal;
    return Wait::timeout;
}

// Reads the bytes that are waiting; false when there are none.
bool read_input() {
    const ssize_t count = read(input_fd, input_bytes, sizeof input_bytes);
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
    die_of_signal(signal);
}

void leave_for_now() {
    arm_crash_restore(false);
    leave_output(false);
    put_modes_back();
}

// Puts the full-screen modes back after the terminal was used by someone else. The
// modes to give back stay those found at the start: a shell that continues a stopped
// job may hand it the job's own full-screen modes.
void come_back() {
    resume_output();
    arm_crash_restore(true);
}

void suspend() {
    // When a script runs us, it stops at once on Ctrl+Z and its shell takes the terminal
    // back before we are done: changing the modes from the background must not stop us
    // half-way, with the full-screen modes still set.
    sigset_t previous;
    block_background_stops(previous);
    leave_for_now();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    stop_process();
    come_back();
}

// Acts on the signals that came since the last poll; true when one did.
bool act_on_signals() {
    if (ending_signal() != 0) end_by_signal(ending_signal());
    if (hung_up) end_by_signal(SIGHUP);
    bool acted = false;
    if (take_suspend()) {
        suspend();
        acted = true;
    }
    if (take_continued()) {
        // Stopped and continued from outside: the modes and the screen may be gone.
        take_resize();
        come_back();
        acted = true;
    }
    if (take_resize()) {
        fit_output();
        acted = true;
    }
    return acted;
}

// Whether a key reaches the program. While the notice hides the screen, a typed key
// would land where the user cannot see it, so only Esc gets through: it ends the
// program as from the screen, or asks first, and the question waits for a screen
// large enough to answer it. The other keys are read and dropped, so none waits to
// be typed once the screen is back.
bool delivered(const KeyEvent& event) {
    return !output_too_small() || is_key(event, character_key, ascii::escape);
}

void terminal_poll(KeyEvent& event) {
    event = {no_key, 0};
    if (!started || act_on_signals()) return;
    // A loop that drew since its last poll may draw more once it hears that no key is
    // waiting (the month screen puts its highlight up that way): it gets that answer at
    // once, a few times in a row at most, and only an idle loop is made to wait.
    const uint64_t generation = screen_generation();
    const bool drew = generation != polled_generation;
    polled_generation = generation;
    bool waited = false;
    for (;;) {
        if (key_decoder_next(decoder, event)) {
            if (!delivered(event)) {
                event = {no_key, 0};
                continue;
            }
            quick_answers = 0;
            return;
        }
        if (input_start < input_end) {
            key_decoder_feed(decoder, input_bytes[input_start++]);
            continue;
        }
        if (read_input()) continue;
        if (hung_up) end_by_signal(SIGHUP);
        if (key_decoder_pending(decoder)) {
            const Wait result = wait_for(escape_wait_ms);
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
        present_output();
        if (wait_for(idle_wait_ms) != Wait::input) break;
        waited = true;
    }
    act_on_signals();
}

const ConsoleBackend terminal_backend{terminal_poll};

bool utf8_codeset() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// The keys are read as UTF-8 whatever the locale (ssh to a host without the client's
// locale gives LANG=C on a UTF-8 terminal), so the screen is drawn as UTF-8 too: the
// user's character type when it is UTF-8, else C.UTF-8. Only the character type
// changes, so number and time formats of the files stay "C". False when no UTF-8
// character type is to be had: then the screen is drawn in ASCII and line drawing.
bool use_utf8_character_type() {
    if (std::setlocale(LC_CTYPE, "") != nullptr && utf8_codeset()) return true;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && utf8_codeset()) return true;
    std::setlocale(LC_CTYPE, "C");
    return false;
}

// Puts the reason into error, runs the undo list and returns false.
bool fail(char* error, std::size_t error_size, const char* format, const char* detail) {
    if (error != nullptr && error_size > 0) std::snprintf(error, error_size, format, detail);
    undo_all();
    return false;
}

// Whether standard output is the terminal drawn on: tcgetsid succeeds only on the
// process's controlling terminal.
bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) && tcgetsid(STDOUT_FILENO) >= 0;
}

}  // namespace

bool start_terminal(char* error, std::size_t error_size) {
    if (started) return true;

    constexpr const char* no_terminal = "no terminal to run on: /dev/tty: %s";
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd < 0) return fail(error, error_size, no_terminal, std::strerror(errno));
    on_stop(close_tty);
    input_fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (input_fd < 0) return fail(error, error_size, no_terminal, std::strerror(errno));
    on_stop(close_input);
    if (tcgetattr(tty_fd, &original_modes) != 0)
        return fail(error, error_size, no_terminal, std::strerror(errno));
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0')
        return fail(error, error_size, "%s", "TERM is not set, so the terminal type is unknown");

    const bool utf8 = use_utf8_character_type();

    constexpr const char* unusable = "cannot use the terminal: %s";
    const int output_copy = dup(tty_fd);
    curses_output = output_copy >= 0 ? fdopen(output_copy, "w") : nullptr;
    if (curses_output == nullptr) {
        const int saved_errno = errno;
        if (output_copy >= 0) close(output_copy);
        return fail(error, error_size, unusable, std::strerror(saved_errno));
    }
    on_stop(close_curses_output);
    const int input_copy = dup(tty_fd);
    curses_input = input_copy >= 0 ? fdopen(input_copy, "r") : nullptr;
    if (curses_input == nullptr) {
        const int saved_errno = errno;
        if (input_copy >= 0) close(input_copy);
        return fail(error, error_size, unusable, std::strerror(saved_errno));
    }
    on_stop(close_curses_input);

    // Handlers first, so that curses leaves these signals to us.
    clear_signal_flags();
    if (!install_guard()) return fail(error, error_size, unusable, std::strerror(errno));
    on_stop(remove_guard);
    on_stop(put_modes_back);
    if (!open_output(term, curses_output, curses_input, tty_fd, utf8))
        return fail(error, error_size,
                    "the terminal type \"%s\" is unknown or cannot place the cursor", term);
    on_stop(close_output);
    on_stop(leave_for_good);

    char restore[512];
    const std::size_t restore_length = crash_restore_bytes(restore, sizeof restore);
    prepare_crash_restore(tty_fd, original_modes, restore, restore_length);
    key_decoder_reset(decoder);
    add_terminal_keys(decoder);
    // A slow link (ssh over a mobile line) may split an arrow key after its Esc.
    escape_wait_ms = escape_delay_ms(std::getenv("ESCDELAY"));
    input_start = input_end = 0;
    hung_up = false;

    set_standard_output_is_screen(standard_output_is_terminal());
    started = true;
    set_console_backend(&terminal_backend);
    on_stop([] { set_console_backend(nullptr); });
    arm_crash_restore(true);
    on_stop(disarm_crash_restore);
    fit_output();
    return true;
}

void stop_terminal() {
    if (!started) return;
    started = false;
    undo_all();
}
