// Where a ring goes: a line on standard output, the bell, the desktop notification
// and the user's own program.
#include <signal.h>
#include <spawn.h>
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

// Runs program with the ring's four arguments, without a shell; its output is the
// ringer's. The text is the page's, so that a script reads it as the agenda does; a
// missed ring says so in the environment, KALVIRO_MISSED=1, never in the text. The
// ringer blocks the signals it waits for, so the child gets them back.
void run_program(const char* program, const Day& day, const ClockTime& time, char flag,
                 const char* text, bool missed) {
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
    if (missed)
        setenv(missed_variable, "1", 1);
    else
        unsetenv(missed_variable);
    pid_t child = 0;
    const int error = posix_spawnp(&child, program, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    unsetenv(missed_variable);
    if (error != 0)
        std::fprintf(stderr, "kalviro alarms: cannot run %s: %s\n", program, std::strerror(error));
}

}  // namespace

void deliver_ring(const RingOutputs& outputs, const Day& day, const ClockTime& time,
                  const Ring& ring, bool missed) {
    char line[ring_line_size];
    ring_line(ring, time, line);
    char line_utf8[4 * sizeof line];
    cp437_to_utf8(line, std::strlen(line), line_utf8, sizeof line_utf8);
    const bool loud = ring.flag == 'Y';
    char date[iso_day_size];
    format_iso_day(day, date);
    std::printf("%s %s%s%s\n", date, line_utf8, missed ? missed_mark : "",
                loud && outputs.bell ? "\a" : "");
    std::fflush(stdout);
    if (!outputs.notify) return;

    char clock_time[clock_text_size];
    twelve_hour_time(time, clock_time);
    const char* summary = clock_time + (clock_time[0] == ' ' ? 1 : 0);  // a title, not a column
    char text[page_width + 1];
    ring_text(ring, text);
    char text_utf8[4 * sizeof text];
    cp437_to_utf8(text, std::strlen(text), text_utf8, sizeof text_utf8);
    char body[sizeof text_utf8 + 16];
    std::snprintf(body, sizeof body, "%s%s", text_utf8, missed ? missed_mark : "");
    send_notification(summary, body, loud);
    if (outputs.exec_program != nullptr)
        run_program(outputs.exec_program, day, time, loud ? 'Y' : 'y', text_utf8, missed);
}
