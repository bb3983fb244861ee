// The terminal backend's own parts, shared by its three files and by nothing else:
//
// - the guard (terminal_guard.cpp): the signal handlers. The flag signals only set a
//   flag that the poll acts on; the crash signals write the precomputed restore bytes
//   and the saved terminal modes back, on a signal stack of their own, and end the
//   process with the same signal. SIGPIPE is ignored while the terminal is in use.
// - the output (terminal_output.cpp): the model's cells drawn through curses, the
//   size notice, and the terminfo strings the backend trims or copies.
// - the terminal proper (terminal.cpp): start, stop, poll and suspend.
//
// This header is the one place that includes curses; only these files include it.
// Screen coordinates are the model's: rows 0-24 and columns 0-79 from the top left.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <signal.h>
#include <termios.h>

#include <cstddef>

// --- the guard ---

// Installs the flag and crash handlers and the crash handlers' signal stack, and
// ignores SIGPIPE, saving what each replaces. A signal ignored when the program
// started stays ignored. Returns false, having changed nothing, when the signal stack
// cannot be set up.
bool install_guard();

// Puts back every handler, the signal stack and the SIGPIPE disposition that
// install_guard replaced. Does nothing when the guard is not installed.
void remove_guard();

// What a crash writes to the terminal before it ends the process: the bytes to fd,
// then modes with tcsetattr. The bytes are copied; at most 511 are kept.
void prepare_crash_restore(int fd, const termios& modes, const char* bytes, std::size_t length);

// Whether a crash restores the terminal: only while the full-screen modes are on.
void arm_crash_restore(bool armed);

// Blocks the flag signals, so they wait for ppoll; previous gets the mask before.
void block_flag_signals(sigset_t& previous);

// Whether any flag signal came and has not been taken.
bool any_signal_flagged();

// The signal that asks the program to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT), 0 for
// none.
int ending_signal();

// Each takes its flag: true when the signal came since the last take.
bool take_resize();
bool take_suspend();
bool take_continued();

// Forgets every flag, for a fresh start.
void clear_signal_flags();

// Stops the process as SIGTSTP would without our handler, until the shell continues
// it; the handler is back afterwards.
void stop_process();

// Blocks SIGTTOU, so that the terminal modes can be put back even when the shell has
// taken the terminal already; previous gets the mask before.
void block_background_stops(sigset_t& previous);

// Ends the process with signal as if no handler had been installed.
[[noreturn]] void die_of_signal(int signal);

// --- the output ---

// Opens curses on the terminal output and input (both /dev/tty) for the terminal
// type term, in character-at-a-time mode without echo. Returns false, with nothing
// left open, when the type is unknown or cannot place the cursor. tty_fd is where
// the size is read and the final clear goes.
bool open_output(const char* term, FILE* output, FILE* input, int tty_fd, bool utf8);

// Leaves curses mode (endwin). On a terminal without an alternate screen the screen
// is cleared and the cursor put home, so the shell gets a blank screen; final is false
// for a suspend, which leaves the screen as it is.
void leave_output(bool final);

// Back to curses mode after leave_output, redrawing everything.
void resume_output();

// Closes curses; after leave_output.
void close_output();

// The terminfo strings a crash writes, without their padding: normal attributes, a
// visible cursor, and the main screen back (or, without one, a cleared screen). No
// keypad mode string: the start never changes the keypad mode.
// Returns the bytes written to buffer, at most size.
std::size_t crash_restore_bytes(char* buffer, std::size_t size);

// Takes the terminal's size from the kernel and shows the model, or the size notice
// when the terminal is smaller than the model.
void fit_output();

// Sends what changed in the model since the last present; nothing when it did not
// change, or while the notice shows.
void present_output();

// Whether the size notice shows instead of the model.
bool output_too_small();

// Fills the key decoder's table with the key strings of the terminal's description.
struct KeyDecoder;
void add_terminal_keys(KeyDecoder& decoder);
