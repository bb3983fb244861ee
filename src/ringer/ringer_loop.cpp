// `kalviro alarms`: the ringer in the foreground. What rings comes from the pages: it
// reads today's page of each calendar folder in use (the folder list in the state
// folder, the folder the setting names, its own) at its start, at the start of each
// day, whenever one of those page files changes and after each ring, and rings each
// flagged line at its time (and, with --ahead, that many minutes before it). What
// passed while it was off or asleep rings late, back to a week before today. It
// sleeps in poll on three file descriptors: a signalfd (SIGTERM, SIGINT, SIGCHLD),
// inotify (the state folder, for the folder list and the setting, and each calendar
// folder, for today's page) and a timerfd on CLOCK_REALTIME, armed with an absolute
// time so that the kernel wakes it when the wall clock is set. The timer is set for
// the next line's time, or at most a minute ahead, which catches time-zone changes.
// Every wake reads the clock again.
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
#include <cstdlib>
#include <cstring>

#include "background.h"
#include "files.h"
#include "ringer.h"
#include "ringer_internal.h"
#include "state.h"

namespace {

constexpr std::time_t tick_seconds = 60;
constexpr const char* usage = "usage: kalviro alarms [--exec PROGRAM] [--ahead MINUTES]";
// A warning ahead comes at most a day before its line.
constexpr long most_minutes_ahead = 24 * 60;

struct Ringer {
    int signals;      // signalfd
    int watch;        // inotify, -1 when nothing can be watched
    int state_watch;  // the state folder's watch on it, -1 without one
    int timer;        // timerfd, -1 when none could be had
    int lock;         // the lock file, -1 without one
    bool starting;
    bool gather;  // the folder list or the setting changed: gather the folders again
    RingOutputs outputs;
    std::time_t ahead_seconds;     // --ahead; 0 for none
    char folder[alarm_path_size];  // the ringer's own folder; a one-line setting's too
    char state[alarm_path_size];   // "" when there is no state folder
    RingRecord record;
    RingRecord waiting;  // what the ringer before saw waiting at its last check
    RingerFolders folders;
    Day today;               // the day the folders' pages were read for
    std::time_t last_check;  // lines due after it that have not rung ring
    std::time_t last_saved;  // when the last check was last written
};

Ringer ringer;

bool path_in_state(const char* name, char (&path)[alarm_path_size]) {
    if (ringer.state[0] == '\0') return false;
    const int length = std::snprintf(path, sizeof path, "%s/%s", ringer.state, name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

// The lines of today's pages still to ring at a check, as the waiting file holds
// them: a ringer started later rings those late even when their page was written again
// after their time.
std::size_t format_waiting(std::time_t now, char (&bytes)[ring_record_bytes]) {
    static RingRecord waiting;
    waiting.count = 0;
    for (int f = 0; f < ringer.folders.count; ++f) {
        const WatchedFolder& folder = ringer.folders.folders[f];
        for (int i = 0; i < folder.rings.count; ++i) {
            const PageRing& line = folder.rings.rings[i];
            if (line.instant > now)
                note_rung(waiting, folder.key, folder.rings.day, line.time, line.ring.line);
        }
    }
    return format_ring_record(waiting, bytes);
}

void load_waiting() {
    ringer.waiting.count = 0;
    char path[alarm_path_size];
    if (!path_in_state(ringer_waiting_name, path)) return;
    static char bytes[ring_record_bytes];
    const long size = read_small_file(path, bytes, sizeof bytes);
    if (size >= 0) parse_ring_record(bytes, static_cast<std::size_t>(size), ringer.waiting);
}

// The waiting file as this ringer last wrote it.
struct KeptWaiting {
    bool kept;
    std::size_t size;
    char bytes[ring_record_bytes];
};
KeptWaiting kept_waiting;

// How long a check may go unwritten while nothing changes.
constexpr std::time_t longest_unwritten_check = 3600;

// The last check, so that a ringer started later rings what passed since as missed,
// with what waited then. Written when something rang, when the lines waiting changed,
// and otherwise once an hour: a later ringer that starts from an older check finds no
// more to ring, as every line due since either rang (and the record keeps it from
// ringing twice) or waited in what was written. So an idle ringer writes nothing a
// minute, and wakes only for its tick.
void save_checked(std::time_t now, bool rang) {
    static char waiting[ring_record_bytes];
    const std::size_t size = format_waiting(now, waiting);
    const bool waiting_changed = !kept_waiting.kept || kept_waiting.size != size ||
                                 std::memcmp(kept_waiting.bytes, waiting, size) != 0;
    const bool stale =
        now < ringer.last_saved || now - ringer.last_saved >= longest_unwritten_check;
    if (!rang && !waiting_changed && !stale) return;
    char path[alarm_path_size];
    if (waiting_changed && path_in_state(ringer_waiting_name, path) &&
        replace_state_file(path, waiting, size)) {
        kept_waiting.kept = true;
        kept_waiting.size = size;
        std::memcpy(kept_waiting.bytes, waiting, size);
    }
    if (!path_in_state(ringer_checked_name, path)) return;
    char bytes[32];
    const int length = std::snprintf(bytes, sizeof bytes, "%lld\n", static_cast<long long>(now));
    if (replace_state_file(path, bytes, static_cast<std::size_t>(length))) ringer.last_saved = now;
}

// The last check a ringer before this one kept; without one, the time the setting
// was armed for when it is of today and past, so that what waited since rings; else
// now, and nothing before counts as missed.
std::time_t load_checked(std::time_t now) {
    char path[alarm_path_size];
    char bytes[32];
    long size = -1;
    if (path_in_state(ringer_checked_name, path))
        size = read_small_file(path, bytes, sizeof bytes - 1);
    if (size > 0) {
        bytes[size] = '\0';
        char* end = nullptr;
        const long long seconds = std::strtoll(bytes, &end, 10);
        if (end != bytes && (*end == '\n' || *end == '\0') && seconds > 0 && seconds <= now)
            return static_cast<std::time_t>(seconds);
    }
    AlarmSetting setting{};
    if (system_alarm_store.read(setting)) {
        const Day today = local_day_of(now);
        const Day day = one_line_setting(setting) ? today : setting.day;
        const std::time_t armed =
            armed_instant(day, setting.time.hour, setting.time.minute, setting.seconds);
        if (same_day(day, today) && armed != -1 && armed <= now) return armed - 1;
    }
    return now;
}

// Returns false, having said so, when another ringer holds the lock.
bool take_lock() {
    char path[alarm_path_size];
    ringer.lock = -1;
    if (!path_in_state(ringer_lock_name, path)) return true;
    const int fd = open_state_lock(path);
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
    if (ringer.state_watch >= 0 || ringer.watch < 0) return;
    if (!program_state_folder(ringer.state, true)) return;
    ringer.state_watch =
        inotify_add_watch(ringer.watch, ringer.state,
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                              IN_DELETE_SELF | IN_MOVE_SELF);
    ringer.gather = true;
}

// Reads what inotify has: in the state folder only the setting's and the folder
// list's names count, or the folder itself going; in a calendar folder only today's
// page file.
void read_events() {
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = read(ringer.watch, events, sizeof events);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            const char* name = event->len > 0 ? event->name : nullptr;
            if (event->wd == ringer.state_watch) {
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    ringer.state_watch = -1;
                    ringer.gather = true;
                }
                if (name != nullptr && (std::strcmp(name, alarm_setting_name) == 0 ||
                                        std::strcmp(name, calendar_folders_name) == 0))
                    ringer.gather = true;
            }
            if (note_folder_event(ringer.folders, event->wd, event->mask, name, ringer.today))
                ringer.gather = true;
            at += static_cast<ssize_t>(sizeof *event + event->len);
        }
    }
}

void reap_children() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The folder the setting names, "" for none; a one-line setting's is the ringer's
// own. A setting of a day before today is taken away: nothing rings from it.
void setting_folder(std::time_t now, char (&folder)[alarm_path_size]) {
    folder[0] = '\0';
    AlarmSetting setting{};
    if (!system_alarm_store.read(setting) || one_line_setting(setting)) return;
    if (compare_days(setting.day, local_day_of(now)) < 0) {
        system_alarm_store.cancel();
        return;
    }
    std::snprintf(folder, sizeof folder, "%s", setting.folder);
}

// The lines of an earlier day, read afresh for each folder when they ring late.
PageRings past_rings[most_watched_folders];

struct FolderRing {
    int16_t folder;  // index into the ringer's folders
    DueRing ring;
};

// Rings every line due now from every folder's rings (today's, or with past those of
// an earlier day), in time order, each once; returns whether any rang.
bool ring_due(std::time_t now, bool past) {
    static FolderRing all[most_watched_folders * most_due_rings];
    int count = 0;
    for (int f = 0; f < ringer.folders.count; ++f) {
        const WatchedFolder& folder = ringer.folders.folders[f];
        const PageRings& rings = past ? past_rings[f] : folder.rings;
        DueRing due[most_due_rings];
        const int found =
            due_page_rings(rings, folder.key, now, ringer.ahead_seconds, ringer.record, due);
        for (int i = 0; i < found; ++i) {
            // Insertion in time order; among equal times, folder order, then page order.
            int at = count++;
            while (at > 0 && all[at - 1].ring.instant > due[i].instant) {
                all[at] = all[at - 1];
                --at;
            }
            all[at] = {static_cast<int16_t>(f), due[i]};
        }
    }
    const Day today = local_day_of(now);
    static bool rang_from[most_watched_folders];
    for (int f = 0; f < ringer.folders.count; ++f) rang_from[f] = false;
    for (int i = 0; i < count; ++i) {
        WatchedFolder& folder = ringer.folders.folders[all[i].folder];
        PageRings& rings = past ? past_rings[all[i].folder] : folder.rings;
        const DueRing& due = all[i].ring;
        PageRing& line = rings.rings[due.index];
        RingKind kind{};
        kind.earlier_day = !same_day(rings.day, today);
        if (due.ahead) {
            // Late, it still says how long is left.
            kind.minutes_ahead = static_cast<int>((line.instant - now + 59) / 60);
        } else {
            kind.missed = ringer.starting || now - line.instant > on_time_seconds;
        }
        deliver_ring(ringer.outputs, rings.day, line.time, line.ring, kind);
        note_rung(ringer.record, folder.key, rings.day, line.time, line.ring.line, due.ahead);
        (due.ahead ? line.warned : line.rung) = true;
        if (!due.ahead) rang_from[all[i].folder] = true;
    }
    if (count == 0) return false;
    save_ring_record(ringer.record, today);
    // After a ring of today the page is read again, and the setting armed for what
    // comes next, for whatever reads it.
    for (int f = 0; f < ringer.folders.count; ++f) {
        WatchedFolder& folder = ringer.folders.folders[f];
        if (!rang_from[f] || past || !same_day(folder.rings.day, today)) continue;
        read_folder_page(ringer.folders, folder, today, now, now);
        DayPage page;
        const bool read = read_page_at(folder.path, today, page);
        std::tm local{};
        localtime_r(&now, &local);
        arm_after_ring(clock_time_of(local), now, read ? &page : nullptr, folder.path,
                       system_alarm_store);
    }
    return true;
}

// A new day, or the first look: what passed since the last check rings, late, in
// order of days: what is left of the day read before, each day after it (at most
// most_catch_up_days back), read afresh, then today, read afresh.
void turn_to(const Day& today, std::time_t now) {
    Day from = local_day_of(ringer.last_check);
    const Day earliest = add_days(today, -most_catch_up_days);
    if (ringer.today.year != 0 && compare_days(ringer.today, today) < 0) {
        if (compare_days(ringer.today, earliest) >= 0) ring_due(now, false);
        from = add_days(ringer.today, 1);
    }
    Day days[most_catch_up_days];
    const int count = catch_up_days(from, today, days);
    for (int d = 0; d < count; ++d) {
        for (int f = 0; f < ringer.folders.count; ++f) {
            // Read afresh: what an earlier read held was another folder's or day's.
            past_rings[f] = {};
            read_page_rings(ringer.folders.folders[f].path, days[d], ringer.last_check, now,
                            past_rings[f], &ringer.waiting);
        }
        ring_due(now, true);
    }
    for (int f = 0; f < ringer.folders.count; ++f) {
        read_folder_page(ringer.folders, ringer.folders.folders[f], today, ringer.last_check, now,
                         &ringer.waiting);
        // The folder's repeating entries are placed on for the window's new day.
        start_series_window(ringer.folders.folders[f].path);
    }
    ringer.today = today;
}

// Decides what now calls for; returns the instant to wake at.
std::time_t evaluate(std::time_t now) {
    const Day today = local_day_of(now);
    if (ringer.gather || ringer.folders.some_missing) {
        char named[alarm_path_size];
        setting_folder(now, named);
        gather_folders(ringer.folders, ringer.folder, named, now,
                       ringer.starting ? ringer.last_check : now, ringer.starting,
                       ringer.starting ? &ringer.waiting : nullptr);
        ringer.gather = false;
    }
    if (!same_day(today, ringer.today)) turn_to(today, now);
    for (int f = 0; f < ringer.folders.count; ++f) {
        WatchedFolder& folder = ringer.folders.folders[f];
        // A folder without a watch is read at every wake instead.
        if (folder.changed || folder.watch < 0)
            read_folder_page(ringer.folders, folder, today, now, now);
    }
    const bool rang = ring_due(now, false);
    ringer.last_check = now;
    save_checked(now, rang);

    std::time_t wake = now + tick_seconds;
    for (int f = 0; f < ringer.folders.count; ++f) {
        const std::time_t next =
            next_page_ring(ringer.folders.folders[f].rings, now, ringer.ahead_seconds);
        if (next != -1 && next < wake) wake = next;
    }
    // The next day's pages are read when it starts, so that a line just after midnight
    // rings on time.
    const std::time_t tomorrow = armed_instant(add_days(today, 1), 0, 0, 0);
    if (tomorrow > now && tomorrow < wake) wake = tomorrow;
    return wake;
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
    if (fds[1].revents & POLLIN) read_events();
    if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        while (read(ringer.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) return false;
        }
    }
    return true;
}

bool read_minutes(const char* text, long& minutes) {
    char* end = nullptr;
    errno = 0;
    minutes = std::strtol(text, &end, 10);
    return text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 && minutes >= 0 &&
           minutes <= most_minutes_ahead;
}

bool read_arguments(int argc, char** argv) {
    ringer.outputs.exec_program = nullptr;
    ringer.ahead_seconds = 0;
    for (int i = 0; i < argc; ++i) {
        long minutes = 0;
        if (std::strcmp(argv[i], "--exec") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            ringer.outputs.exec_program = argv[++i];
        } else if (std::strcmp(argv[i], "--ahead") == 0 && i + 1 < argc &&
                   read_minutes(argv[i + 1], minutes)) {
            ringer.ahead_seconds = static_cast<std::time_t>(minutes) * 60;
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int run_alarms(int argc, char** argv, const char* calendar_folder) {
    if (!read_arguments(argc, argv)) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    // A program that cannot run would fail only when a line rings, unseen.
    char reason[256];
    if (ringer.outputs.exec_program != nullptr &&
        !program_runs(ringer.outputs.exec_program, reason, sizeof reason)) {
        std::fprintf(stderr, "kalviro alarms: cannot run %s: %s\n", ringer.outputs.exec_program,
                     reason);
        return 2;
    }
    std::snprintf(ringer.folder, sizeof ringer.folder, "%s", calendar_folder);
    if (!program_state_folder(ringer.state, true)) {
        std::fprintf(stderr, "kalviro alarms: no state folder; alarms may ring twice\n");
        ringer.state[0] = '\0';
    }
    // The ringer runs until stopped: what the state folder's check found is said now.
    if (const char* notice = take_state_folder_notice())
        std::fprintf(stderr, "kalviro alarms: %s\n", notice);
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
    ringer.state_watch = -1;
    ringer.timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    ringer.outputs.bell = isatty(STDOUT_FILENO) != 0;
    ringer.outputs.notify = true;
    ringer.starting = true;
    ringer.gather = true;
    ringer.folders.inotify = ringer.watch;
    ringer.folders.count = 0;
    ringer.today = {};
    load_ring_record(ringer.record);
    const std::time_t started = std::time(nullptr);
    ringer.last_check = load_checked(started);
    // What waited is known only as of a last check; without one nothing counts.
    load_waiting();
    if (ringer.last_check == started) ringer.waiting.count = 0;
    ringer.last_saved = 0;
    // The ringer's own folder (its --dir) is one in use: the list learns of it.
    if (!record_calendar_folder(ringer.folder, started))
        std::fprintf(stderr, "kalviro alarms: cannot note %s in the folder list: %s\n",
                     ringer.folder, std::strerror(errno));

    for (;;) {
        reap_children();
        watch_state();
        const std::time_t wake = evaluate(std::time(nullptr));
        ringer.starting = false;
        ringer.waiting.count = 0;  // it told of the pages as the start found them
        if (!sleep_until(wake)) break;
    }
    close_notification_bus();
    reap_children();
    if (ringer.lock >= 0) close(ringer.lock);
    return 0;
}
