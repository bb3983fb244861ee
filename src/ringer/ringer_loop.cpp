// `kalviro alarms`: the ringer in the foreground. It sleeps in poll on three file
// descriptors: a signalfd (SIGTERM, SIGINT, SIGCHLD), an inotify watch on the state
// folder (the setting changes) and a timerfd on CLOCK_REALTIME, armed with an
// absolute time so that the kernel wakes it when the wall clock is set. The timer is
// set for the armed time, or at most a minute ahead, which catches time-zone
// changes. Every wake reads the clock and the setting again and decides anew.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "ringer.h"
#include "ringer_internal.h"

namespace {

constexpr const char* record_name = "rung";
constexpr const char* setting_name = "alarm";
constexpr std::time_t tick_seconds = 60;
constexpr const char* usage = "usage: kalviro alarms [--exec PROGRAM]";

struct Ringer {
    int signals;  // signalfd
    int watch;    // inotify, -1 when the folder cannot be watched
    int timer;    // timerfd, -1 when none could be had
    int lock;     // the lock file, -1 without one
    bool watching;
    bool starting;
    bool stuck;  // the setting below was dealt with but could not be replaced
    RingOutputs outputs;
    char folder[alarm_path_size];  // the folder a one-line setting stands for
    char state[alarm_path_size];   // "" when there is no state folder
    AlarmSetting stuck_setting;
    RingRecord record;
    DayPage page;
};

Ringer ringer;

bool path_in_state(const char* name, char (&path)[alarm_path_size]) {
    if (ringer.state[0] == '\0') return false;
    const int length = std::snprintf(path, sizeof path, "%s/%s", ringer.state, name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

void load_record() {
    char path[alarm_path_size];
    ringer.record.count = 0;
    if (!path_in_state(record_name, path)) return;
    static char bytes[ring_record_bytes];
    const long size = read_small_file(path, bytes, sizeof bytes);
    if (size >= 0) parse_ring_record(bytes, static_cast<std::size_t>(size), ringer.record);
}

// A record that cannot be written means an alarm may ring twice after a restart;
// nothing worse, so nothing is said.
void save_record() {
    char path[alarm_path_size];
    if (!path_in_state(record_name, path)) return;
    static char bytes[ring_record_bytes];
    const std::size_t size = format_ring_record(ringer.record, bytes);
    replace_file(path, bytes, size);
}

// Returns false, having said so, when another ringer holds the lock.
bool take_lock() {
    char path[alarm_path_size];
    ringer.lock = -1;
    if (!path_in_state(ringer_lock_name, path)) return true;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "kalviro alarms: cannot lock %s: %s\n", path, std::strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = "";
        const ssize_t got = pread(fd, pid, sizeof pid - 1, 0);
        pid[got > 0 ? got : 0] = '\0';
        pid[std::strcspn(pid, "\n")] = '\0';
        std::fprintf(stderr, "kalviro alarms: a ringer is already running (pid %s)\n",
                     pid[0] != '\0' ? pid : "unknown");
        close(fd);
        return false;
    }
    if (ftruncate(fd, 0) == 0) dprintf(fd, "%ld\n", static_cast<long>(getpid()));
    ringer.lock = fd;
    return true;
}

void watch_state() {
    if (ringer.watching || ringer.watch < 0) return;
    if (!alarm_state_folder(ringer.state, true)) return;
    ringer.watching = inotify_add_watch(ringer.watch, ringer.state,
                                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                            IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF) >= 0;
}

// Reads what inotify has; only the setting's name, or the folder itself going, counts.
bool setting_changed() {
    alignas(inotify_event) char events[4096];
    bool changed = false;
    for (;;) {
        const ssize_t got = read(ringer.watch, events, sizeof events);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                ringer.watching = false;
                changed = true;
            }
            if (event->len > 0 && std::strcmp(event->name, setting_name) == 0) changed = true;
            at += static_cast<ssize_t>(sizeof *event + event->len);
        }
    }
    return changed;
}

void reap_children() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

const DayPage* page_of(const RingDay& day, const char* folder) {
    const std::tm date = date_of(day);
    return read_page_file_in(folder, date, ringer.page) ? &ringer.page : nullptr;
}

// Rings what is due for plan, or reports a dropped day's alarms, and keeps them.
const DayPage* report(const RingerPlan& plan, const char* folder, bool notify) {
    const DayPage* page = page_of(plan.day, folder);
    static RingSet rings;
    due_rings(page, plan.day, plan.time, ringer.record, rings);
    RingOutputs outputs = ringer.outputs;
    outputs.notify = notify;
    for (int i = 0; i < rings.count; ++i) {
        deliver_ring(outputs, plan.day, plan.time, rings.rings[i], plan.missed || !notify);
        note_rung(ringer.record, plan.day, plan.time, rings.rings[i].line);
    }
    if (rings.count > 0) save_record();
    return page;
}

// A missed alarm means the ringer slept, or the clock jumped: the flagged times of the
// day after the armed one that have passed since were never armed, so they ring now
// too, each once, marked missed, in the order of their times.
void report_passed(const RingerPlan& plan, std::time_t now, const DayPage& page,
                   const char* folder) {
    static DayPage passed_page;  // report reads the page again into the ringer's own
    passed_page = page;
    std::tm local{};
    localtime_r(&now, &local);
    const int now_minutes = local.tm_hour * 60 + local.tm_min;
    const int armed_minutes = plan.time.hour * 60 + plan.time.minute;
    for (int minutes = armed_minutes + 1; minutes <= now_minutes; ++minutes) {
        for (int n = first_appointment_line; n < page_lines; ++n) {
            AlarmTime time{};
            char flag = 0;
            if (!read_alarm_line(passed_page.lines[n], time, flag)) continue;
            if (time.hour * 60 + time.minute != minutes) continue;
            RingerPlan passed = plan;
            passed.time = time;
            passed.missed = true;
            report(passed, folder, true);  // every line of that time; the record keeps each once
            break;
        }
    }
}

// After dealing with a setting: when it is still there unchanged (its folder cannot
// be written), the ringer leaves it be until it changes instead of dealing with it
// again at once.
void note_if_stuck(const AlarmSetting& handled) {
    static AlarmSetting now_set;
    ringer.stuck = system_clock.read_alarm(now_set) && same_setting(now_set, handled);
    if (ringer.stuck) ringer.stuck_setting = handled;
}

// Decides what now calls for; returns the instant to wake at.
std::time_t evaluate(std::time_t now) {
    static AlarmSetting read;
    static AlarmSetting setting;
    bool armed = system_clock.read_alarm(read);
    if (armed && ringer.stuck && same_setting(read, ringer.stuck_setting)) armed = false;
    if (!armed) ringer.stuck = false;
    setting = read;
    if (armed && setting.year == 0)
        std::snprintf(setting.folder, sizeof setting.folder, "%s", ringer.folder);

    const RingerPlan plan = plan_ringer(armed ? &setting : nullptr, now, ringer.starting);
    switch (plan.step) {
        case RingerStep::idle:
            break;
        case RingerStep::wait:
            return plan.instant < now + tick_seconds ? plan.instant : now + tick_seconds;
        case RingerStep::drop:
            report(plan, setting.folder, false);
            system_clock.cancel_alarm();
            note_if_stuck(read);
            break;
        case RingerStep::ring: {
            const DayPage* page = report(plan, setting.folder, true);
            if (plan.missed && page != nullptr) report_passed(plan, now, *page, setting.folder);
            arm_after_ring(plan, now, page, setting.folder, system_clock);
            note_if_stuck(read);
            return now;  // the next setting is looked at straight away
        }
    }
    return now + tick_seconds;
}

// Sleeps until wake or an earlier reason to look again. False when a signal ends the
// ringer.
bool sleep_until(std::time_t wake) {
    const std::time_t now = std::time(nullptr);
    if (wake <= now) return true;
    if (ringer.timer >= 0) {
        itimerspec when{};
        when.it_value.tv_sec = wake;
        timerfd_settime(ringer.timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
    }
    pollfd fds[3] = {
        {ringer.signals, POLLIN, 0}, {ringer.watch, POLLIN, 0}, {ringer.timer, POLLIN, 0}};
    // Without a timer the poll's own timeout stands in for it; with one it is only
    // a backstop a second behind.
    const std::time_t seconds = wake - now + (ringer.timer >= 0 ? 1 : 0);
    const int timeout =
        static_cast<int>((seconds < tick_seconds + 1 ? seconds : tick_seconds + 1) * 1000);
    if (poll(fds, 3, timeout) < 0) return true;
    if (fds[2].revents & POLLIN) {
        uint64_t expirations = 0;
        // ECANCELED: the wall clock was set, which is a reason to look again too.
        (void)!read(ringer.timer, &expirations, sizeof expirations);
    }
    if (fds[1].revents & POLLIN) setting_changed();
    if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        while (read(ringer.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) return false;
        }
    }
    return true;
}

bool read_arguments(int argc, char** argv) {
    ringer.outputs.exec_program = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exec") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            ringer.outputs.exec_program = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool same_setting(const AlarmSetting& a, const AlarmSetting& b) {
    return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds &&
           a.year == b.year && a.month == b.month && a.day == b.day &&
           std::strcmp(a.folder, b.folder) == 0;
}

int run_alarms(int argc, char** argv) {
    if (!read_arguments(argc, argv)) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    if (!current_calendar_folder(ringer.folder)) {
        std::fprintf(stderr, "kalviro alarms: cannot tell the current folder: %s\n",
                     std::strerror(errno));
        return 1;
    }
    if (!alarm_state_folder(ringer.state, true)) {
        std::fprintf(stderr, "kalviro alarms: no state folder; alarms may ring twice\n");
        ringer.state[0] = '\0';
    }
    if (!take_lock()) return 1;

    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGINT);
    sigaddset(&waited, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waited, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Without the signalfd nothing could end the ringer but SIGKILL: the signals are
    // blocked for it.
    ringer.signals = signalfd(-1, &waited, SFD_CLOEXEC | SFD_NONBLOCK);
    if (ringer.signals < 0) {
        std::fprintf(stderr, "kalviro alarms: cannot wait for signals: %s\n", std::strerror(errno));
        if (ringer.lock >= 0) close(ringer.lock);
        return 1;
    }
    ringer.watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ringer.timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    ringer.watching = false;
    ringer.outputs.bell = isatty(STDOUT_FILENO) != 0;
    ringer.outputs.notify = true;
    ringer.starting = true;
    ringer.stuck = false;
    load_record();

    for (;;) {
        reap_children();
        watch_state();
        const std::time_t wake = evaluate(std::time(nullptr));
        ringer.starting = false;
        if (!sleep_until(wake)) break;
    }
    close_notification_bus();
    reap_children();
    if (ringer.lock >= 0) close(ringer.lock);
    return 0;
}
