// Where a ring goes: a line on standard output, the bell, the desktop notification
// and the user's own program.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cp437.h"
#include "ringer_internal.h"

extern char** environ;

namespace {

constexpr const char* missed_mark = " (missed)";

constexpr const char* missed_variable = "KALVIRO_MISSED";
constexpr const char* ahead_variable = "KALVIRO_AHEAD";

// What stands after a ring's text: " (missed)", " (in 15 minutes)" or nothing.
void ring_mark(const RingKind& kind, char (&mark)[32]) {
    if (kind.minutes_ahead > 0)
        std::snprintf(mark, sizeof mark, " (in %d minute%s)", kind.minutes_ahead,
                      kind.minutes_ahead == 1 ? "" : "s");
    else
        std::snprintf(mark, sizeof mark, "%s", kind.missed ? missed_mark : "");
}

bool runs_as_file(const char* path, char* reason, std::size_t size) {
    struct stat info {};
    if (stat(path, &info) != 0) {
        std::snprintf(reason, size, "%s", std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        std::snprintf(reason, size, "not a file");
        return false;
    }
    if (access(path, X_OK) != 0) {
        std::snprintf(reason, size, "%s", std::strerror(errno));
        return false;
    }
    return true;
}

// Runs program with the ring's four arguments, without a shell; its output is the
// ringer's. The text is the page's, so that a script reads it as the agenda does; a
// missed ring says so in the environment, KALVIRO_MISSED=1, and a warning ahead,
// KALVIRO_AHEAD=<minutes left>, never in the text. The ringer blocks the signals it
// waits for, so the child gets them back.
void run_program(const char* program, const Day& day, const ClockTime& time, char flag,
                 const char* text, const RingKind& kind) {
    char date[iso_day_size];
    format_iso_day(day, date);
    char clock_time[16];
    std::snprintf(clock_time, sizeof clock_time, "%02d:%02d", time.hour, time.minute);
    char flag_text[2] = {flag, '\0'};
    char* const arguments[] = {const_cast<char*>(program), date,   clock_time, flag_text,
                               const_cast<char*>(text),    nullptr};

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::fflush(stdout);
    // The ringer is one thread, so its own environment can carry the mark for the
    // spawn; one it inherited is never passed on as if this ring were missed.
    if (kind.missed)
        setenv(missed_variable, "1", 1);
    else
        unsetenv(missed_variable);
    char minutes[16];
    std::snprintf(minutes, sizeof minutes, "%d", kind.minutes_ahead);
    if (kind.minutes_ahead > 0)
        setenv(ahead_variable, minutes, 1);
    else
        unsetenv(ahead_variable);
    pid_t child = 0;
    const int error = posix_spawnp(&child, program, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    unsetenv(missed_variable);
    unsetenv(ahead_variable);
    if (error != 0)
        std::fprintf(stderr, "kalviro alarms: cannot run %s: %s\n", program, std::strerror(error));
}

}  // namespace

bool program_runs(const char* program, char* reason, std::size_t size) {
    if (std::strchr(program, '/') != nullptr) return runs_as_file(program, reason, size);
    // As posix_spawnp looks: each folder of PATH, or the system's own path without one.
    char default_path[256] = "/bin:/usr/bin";
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        confstr(_CS_PATH, default_path, sizeof default_path);
        path = default_path;
    }
    for (const char* at = path;;) {
        const char* end = std::strchr(at, ':');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
        char candidate[4096];
        const int written = length == 0
                                ? std::snprintf(candidate, sizeof candidate, "./%s", program)
                                : std::snprintf(candidate, sizeof candidate, "%.*s/%s",
                                                static_cast<int>(length), at, program);
        if (written > 0 && static_cast<std::size_t>(written) < sizeof candidate &&
            runs_as_file(candidate, reason, size))
            return true;
        if (end == nullptr) break;
        at = end + 1;
    }
    std::snprintf(reason, size, "not found in PATH");
    return false;
}

void deliver_ring(const RingOutputs& outputs, const Day& day, const ClockTime& time,
                  const Ring& ring, const RingKind& kind) {
    char mark[32];
    ring_mark(kind, mark);
    char line[ring_line_size];
    ring_line(ring, time, line);
    char line_utf8[4 * sizeof line];
    cp437_to_utf8(line, std::strlen(line), line_utf8, sizeof line_utf8);
    const bool loud = ring.flag == 'Y';
    char date[iso_day_size];
    format_iso_day(day, date);
    std::printf("%s %s%s%s\n", date, line_utf8, mark, loud && outputs.bell ? "\a" : "");
    std::fflush(stdout);
    if (!outputs.notify) return;

    char clock_time[twelve_hour_size];
    format_twelve_hour(time, HourPadding::space, clock_time);
    // A title, not a column; a line of an earlier day says its day.
    char summary[iso_day_size + sizeof clock_time];
    std::snprintf(summary, sizeof summary, "%s%s%s", kind.earlier_day ? date : "",
                  kind.earlier_day ? " " : "", clock_time + (clock_time[0] == ' ' ? 1 : 0));
    char text[page_width + 1];
    ring_text(ring, text);
    char text_utf8[4 * sizeof text];
    cp437_to_utf8(text, std::strlen(text), text_utf8, sizeof text_utf8);
    char body[sizeof text_utf8 + 32];
    std::snprintf(body, sizeof body, "%s%s", text_utf8, mark);
    send_notification(summary, body, loud);
    if (outputs.exec_program == nullptr) return;
    // The program gets the text as the page holds it, "" for a line without one.
    AppointmentLine held{};
    read_appointment_line(ring.line, held);
    char held_utf8[4 * sizeof held.text];
    cp437_to_utf8(held.text, std::strlen(held.text), held_utf8, sizeof held_utf8);
    run_program(outputs.exec_program, day, time, loud ? 'Y' : 'y', held_utf8, kind);
}
