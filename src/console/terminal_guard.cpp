// The guard: the signal handlers of the terminal backend.
//
// The flag handlers only set a flag; the poll acts on it outside the handler. The
// crash handler may do only what is async-signal-safe: it writes the restore bytes
// prepared at start and the saved modes with tcsetattr, then raises the signal again,
// which SA_RESETHAND has made fatal. It runs on a stack of its own, because a stack
// overflow leaves no room on the overflowed one for a handler to run at all.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "terminal_internal.h"

namespace {

volatile sig_atomic_t ending = 0;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t suspend_pending = 0;
volatile sig_atomic_t continued = 0;

volatile sig_atomic_t crash_restore_armed = 0;
int crash_fd = -1;
termios crash_modes{};
char crash_restore[512];
std::size_t crash_restore_length = 0;

constexpr int flag_signals[] = {SIGWINCH, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// A reader that went away (kalviro | head) must fail the write, not end the program
// with the terminal still in full-screen mode.
constexpr int ignored_signals[] = {SIGPIPE};
constexpr int signal_count =
    std::size(flag_signals) + std::size(crash_signals) + std::size(ignored_signals);

struct SavedAction {
    int signal;
    bool installed;
    struct sigaction previous;
};
SavedAction saved_actions[signal_count];

// Enough for the handler's few calls, and more than the minimum of any system.
alignas(16) char crash_stack[64 * 1024];
stack_t previous_stack{};

bool installed = false;

void flag_signal(int signal) {
    switch (signal) {
        case SIGWINCH:
            resize_pending = 1;
            break;
        case SIGTSTP:
            suspend_pending = 1;
            break;
        case SIGCONT:
            // A continue that comes before we stopped answers a stop the shell saw in
            // another process of the job (a script that runs us): stopping now would
            // wait for a continue that never comes.
            continued = 1;
            suspend_pending = 0;
            break;
        default:
            ending = signal;
            break;
    }
}

void crash_signal(int signal) {
    const int saved_errno = errno;
    if (crash_restore_armed != 0) {
        crash_restore_armed = 0;
        if (crash_restore_length > 0) {
            const ssize_t ignored = write(crash_fd, crash_restore, crash_restore_length);
            (void)ignored;
        }
        tcsetattr(crash_fd, TCSANOW, &crash_modes);
    }
    raise(signal);
    errno = saved_errno;
}

bool take(volatile sig_atomic_t& flag) {
    if (flag == 0) return false;
    flag = 0;
    return true;
}

void restore_actions() {
    for (auto& saved : saved_actions) {
        if (saved.installed) sigaction(saved.signal, &saved.previous, nullptr);
        saved.installed = false;
    }
}

}  // namespace

bool install_guard() {
    if (installed) return true;
    stack_t stack{};
    stack.ss_sp = crash_stack;
    stack.ss_size = sizeof crash_stack;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, &previous_stack) != 0) return false;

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
    for (int signal : crash_signals)
        install(signal, crash_signal, SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
    for (int signal : ignored_signals) install(signal, SIG_IGN, 0);
    installed = true;
    return true;
}

void remove_guard() {
    if (!installed) return;
    installed = false;
    crash_restore_armed = 0;
    restore_actions();
    sigaltstack(&previous_stack, nullptr);
}

void prepare_crash_restore(int fd, const termios& modes, const char* bytes, std::size_t length) {
    crash_restore_armed = 0;
    crash_fd = fd;
    crash_modes = modes;
    crash_restore_length = length < sizeof crash_restore ? length : sizeof crash_restore - 1;
    std::memcpy(crash_restore, bytes, crash_restore_length);
}

void arm_crash_restore(bool armed) {
    crash_restore_armed = armed ? 1 : 0;
}

void block_flag_signals(sigset_t& previous) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : flag_signals) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
}

bool any_signal_flagged() {
    return ending != 0 || resize_pending != 0 || suspend_pending != 0 || continued != 0;
}

int ending_signal() {
    return ending;
}

bool take_resize() {
    return take(resize_pending);
}
bool take_suspend() {
    return take(suspend_pending);
}
bool take_continued() {
    return take(continued);
}

void clear_signal_flags() {
    ending = 0;
    resize_pending = 0;
    suspend_pending = 0;
    continued = 0;
}

void stop_process() {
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
}

void block_background_stops(sigset_t& previous) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTTOU);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
}

void die_of_signal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal);
    _exit(128 + signal);
}
