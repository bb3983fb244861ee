// `kalviro sync`: the set-up, --list, --forget, --report, --all, and one run under the
// folder's sync lock, with its summary line and its report kept for --report.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "alarm.h"
#include "caldav.h"
#include "days.h"
#include "files.h"
#include "state.h"
#include "sync.h"
#include "sync_engine.h"
#include "sync_series.h"
#include "sync_server.h"
#include "sync_vdir.h"

namespace {

// Printed to stderr after an unknown argument or a missing value, and to stdout above help_text
// for --help. A new option needs a branch in read_request as well as its place here.
constexpr const char* usage =
    "usage: kalviro sync [--url URL --user NAME [--list]] [--forget] [--report] [--all]\n"
    "                    [--dry-run] [--force-delete] [--from DATE] [--to DATE] [--ca-file PATH]\n"
    "       kalviro sync --vdir PATH [--dry-run] [--force-delete] [--from DATE] [--to DATE]";

// The defaults named here, 30 days back and a year ahead, are set in sync_here as -30 and 365
// days; change both places together.
constexpr const char* help_text =
    "Syncs the calendar folder with one CalDAV calendar collection, both ways.\n"
    "\n"
    "  --url URL        record the collection to sync with (checked first)\n"
    "  --user NAME      the account on the server, with --url\n"
    "  --list           only list the calendars found from --url\n"
    "  --ca-file PATH   trust the authority in this PEM file instead of the system's\n"
    "  --dry-run        say what would happen, change nothing on either side\n"
    "  --force-delete   carry out a run that deletes every linked item of one side\n"
    "  --from DATE      the first day new events are placed on (30 days back)\n"
    "  --to DATE        the last day (a year ahead); DATE is YYYY-MM-DD, today, tomorrow\n"
    "  --report         the last run's report\n"
    "  --forget         drop the set-up and the status; neither side changes\n"
    "  --all            every folder with a set-up, as the timer runs it\n"
    "  --vdir PATH      sync with a folder of .ics files (khal's, vdirsyncer's) instead\n"
    "  -h, --help       this text\n"
    "\n"
    "The password comes from password-command, ~/.netrc, or the terminal; never from\n"
    "the command line.\n";

// The pointers aim into argv and own nothing, so argv has to outlive the request. A null pointer
// means that the option was not given, which lets sync_here tell a default date from a chosen one.
struct SyncRequest {
    const char* url = nullptr;
    const char* user = nullptr;
    const char* ca_file = nullptr;
    bool list = false, forget = false, report = false, all = false;
    bool dry_run = false, force_delete = false, help = false;
    const char* from = nullptr;
    const char* to = nullptr;
    const char* vdir = nullptr;
};

// Fills request from argv[1] on, since argv[0] is the command's own name. Returns false once it
// has printed the reason, so the caller only has to return 2. An option given twice keeps its last
// value. Apart from --list needing --url, combinations are not refused here: run_sync and
// sync_calendar_folder settle them by the order in which they look.
bool read_request(int argc, char** argv, SyncRequest& request) {
    for (int n = 1; n < argc; ++n) {
        const char* a = argv[n];
        // Takes the next argument as the option's value and moves n on, so that the loop does not
        // read the value as an option. The next argument is taken whatever it looks like: after
        // --url, even "--list" is a value. False means that argv ended first.
        auto value = [&](const char*& into) {
            if (n + 1 >= argc) return false;
            into = argv[++n];
            return true;
        };
        bool ok = true;
        if (std::strcmp(a, "--url") == 0)
            ok = value(request.url);
        else if (std::strcmp(a, "--user") == 0)
            ok = value(request.user);
        else if (std::strcmp(a, "--ca-file") == 0)
            ok = value(request.ca_file);
        else if (std::strcmp(a, "--from") == 0)
            ok = value(request.from);
        else if (std::strcmp(a, "--to") == 0)
            ok = value(request.to);
        else if (std::strcmp(a, "--vdir") == 0)
            ok = value(request.vdir);
        else if (std::strcmp(a, "--list") == 0)
            request.list = true;
        else if (std::strcmp(a, "--forget") == 0)
            request.forget = true;
        else if (std::strcmp(a, "--report") == 0)
            request.report = true;
        else if (std::strcmp(a, "--all") == 0)
            request.all = true;
        else if (std::strcmp(a, "--dry-run") == 0)
            request.dry_run = true;
        else if (std::strcmp(a, "--force-delete") == 0)
            request.force_delete = true;
        else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
            request.help = true;
        else if (std::strcmp(a, "--password") == 0 || std::strncmp(a, "--password=", 11) == 0) {
            // Has a branch of its own because the unknown-argument message below prints the
            // argument, and with --password=... that would put the password on the terminal.
            // Returning at once also leaves a password given as the next argument unread and
            // unprinted.
            std::fprintf(stderr,
                         "kalviro sync: a password is never given on the command line: "
                         "use password-command or ~/.netrc\n");
            return false;
        } else {
            std::fprintf(stderr, "kalviro sync: unknown argument %s\n%s\n", a, usage);
            return false;
        }
        // Only value() can make ok false, so a here is an option that came last with nothing after
        // it.
        if (!ok) {
            std::fprintf(stderr, "kalviro sync: %s needs a value\n%s\n", a, usage);
            return false;
        }
    }
    if (request.list && request.url == nullptr) {
        std::fprintf(stderr, "kalviro sync: --list needs --url\n");
        return false;
    }
    return true;
}

// Opens the HTTP session for a set-up, finding the password first if asked to. Returns nullptr
// after printing the reason, so callers add no message of their own. A session that is returned
// belongs to the caller, who ends it with close_dav_session.
DavSession* open_session(const SyncSetup& setup, bool ask_password) {
    DavAccount account;
    account.user = setup.user;
    account.ca_file = setup.ca_file;
    if (ask_password) {
        std::string why;
        if (!find_password(setup, account.password, account.use_netrc, why)) {
            std::fprintf(stderr, "kalviro sync: %s: %s\n", dav_url_shown(setup.url).c_str(),
                         why.c_str());
            return nullptr;
        }
    }
    DavSession* session = open_dav_session(account);
    if (session == nullptr) std::fprintf(stderr, "kalviro sync: HTTP cannot start\n");
    return session;
}

// Lists what is found from --url without recording anything: the set-up is built in memory from
// the arguments, and the sync folder is looked up with create false. Returns 2 for a refused URL
// or a set-up that cannot be loaded, 1 when the server cannot be asked or answers with a failure.
int list_calendars(const SyncRequest& request, const OpenFolder& calendar) {
    SyncSetup setup;
    setup.url = request.url;
    setup.user = request.user != nullptr ? request.user : "";
    if (request.ca_file != nullptr) setup.ca_file = request.ca_file;
    std::string why;
    if (!dav_url_allowed(setup.url, why)) {
        std::fprintf(stderr, "kalviro sync: %s: %s\n", dav_url_shown(setup.url).c_str(),
                     why.c_str());
        return 2;
    }
    // Loaded into a copy, so that a set-up already recorded for this folder cannot replace the URL
    // and user just typed. Only the password command is taken over from it. It does not matter
    // whether a set-up was found.
    SyncSetup config = setup;
    bool found = false;
    if (!load_setup(sync_folder_of(calendar.path, false), config, found, why)) {
        std::fprintf(stderr, "kalviro sync: %s\n", why.c_str());
        return 2;
    }
    setup.password_command = config.password_command;
    DavSession* session = open_session(setup, true);
    if (session == nullptr) return 1;
    std::vector<CalendarListing> calendars;
    const HttpAnswer answer = find_calendars(*session, setup.url, calendars);
    close_dav_session(session);
    // 207 is WebDAV's Multi-Status, the answer to a property query that worked. Anything else, a
    // plain 200 included, is treated as a failure.
    if (answer.status != 207) {
        std::fprintf(stderr, "kalviro sync: %s\n", describe_failure(answer, setup.url).c_str());
        return 1;
    }
    // Three columns parted by tabs; a calendar without a display name gets "-", so that the second
    // column is never empty for a script that splits the line.
    for (const CalendarListing& c : calendars)
        std::printf("%s\t%s\t%s\n", c.url.c_str(),
                    c.display_name.empty() ? "-" : c.display_name.c_str(),
                    c.holds_events ? "events" : "no events");
    if (calendars.empty()) std::printf("no calendars found from %s\n", setup.url.c_str());
    return 0;
}

// Records the set-up after checking that the URL is a calendar collection; a dry run
// only checks, and leaves the set-up in setup.
int record_setup(const SyncRequest& request, const std::string& folder,
                 const std::string& sync_folder, SyncSetup& setup) {
    setup.folder = folder;
    setup.url = request.url;
    // The URL's digest names the lock and the status in sync_here. Without this step ".../work"
    // and ".../work/" would give two digests, and so two separate statuses for one collection.
    if (!setup.url.empty() && setup.url.back() != '/') setup.url += '/';
    setup.user = request.user != nullptr ? request.user : "";
    if (request.ca_file != nullptr) setup.ca_file = request.ca_file;
    std::string why;
    if (!dav_url_allowed(setup.url, why)) {
        std::fprintf(stderr, "kalviro sync: %s: %s\n", dav_url_shown(request.url).c_str(),
                     why.c_str());
        return 2;
    }
    SyncSetup config = setup;
    bool found = false;
    // The config's password-command serves the check of the URL too.
    if (!load_setup(sync_folder, config, found, why)) {
        std::fprintf(stderr, "kalviro sync: %s; nothing recorded\n", why.c_str());
        return 2;
    }
    setup.password_command = config.password_command;
    DavSession* session = open_session(setup, true);
    if (session == nullptr) return 1;
    DavResource collection;
    const HttpAnswer answer = read_collection(*session, setup.url, collection);
    close_dav_session(session);
    if (answer.status != 207) {
        std::fprintf(stderr, "kalviro sync: %s; nothing recorded\n",
                     describe_failure(answer, setup.url).c_str());
        return 1;
    }
    // A plain WebDAV folder can answer 207 too, so the status alone does not show that events can
    // be kept there.
    if (!collection.is_calendar) {
        std::fprintf(stderr,
                     "kalviro sync: %s is no calendar collection; nothing recorded "
                     "(sync --url %s --list finds them)\n",
                     setup.url.c_str(), setup.url.c_str());
        return 1;
    }
    // Returns before the password command is cleared, because the caller hands this same setup on
    // to sync_here, which has to find the password again.
    if (request.dry_run) {
        std::printf("would sync this folder with %s\n", setup.url.c_str());
        return 0;
    }
    // The command was borrowed from the config for the check above; it is emptied so that it does
    // not go into the recorded set-up. The run that follows loads the set-up afresh through
    // sync_folder_run.
    setup.password_command.clear();
    const std::string text = format_setup(setup);
    const std::string path = sync_folder + "/" + sync_setup_name;
    // The mask is the whole process's, so it is narrowed for this one write, which keeps group and
    // others out of a newly made file, and put back before the result is looked at. umask cannot
    // fail, so errno still tells why replace_file did.
    const mode_t was = umask(077);
    const bool written = replace_file(path.c_str(), text.data(), text.size());
    umask(was);
    if (!written) {
        std::fprintf(stderr, "kalviro sync: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("this folder now syncs with %s%s%s\n", setup.url.c_str(),
                collection.display_name.empty() ? "" : " (",
                collection.display_name.empty() ? "" : (collection.display_name + ")").c_str());
    return 0;
}

// Removes the set-up file first, then the status files beside it. With no set-up file there it
// stops early with 0, since nothing to forget is no failure, and leaves the rest of the folder as
// it is.
int forget_setup(const std::string& sync_folder) {
    const std::string setup = sync_folder + "/" + sync_setup_name;
    struct stat info {};
    if (stat(setup.c_str(), &info) != 0) {
        std::printf("this folder has no sync set up\n");
        return 0;
    }
    // The status goes with the set-up; neither side's events are touched.
    unlink(setup.c_str());
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s", sync_folder.c_str());
    if (DIR* dir = opendir(path)) {
        // Goes by the name's beginning and not by one URL's status path: that path depends on the
        // digest of the URL, so a folder that has synced with several collections can hold a
        // status for each.
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, sync_status_prefix, std::strlen(sync_status_prefix)) ==
                0)
                unlink((sync_folder + "/" + entry->d_name).c_str());
        }
        closedir(dir);
    }
    std::printf("sync set-up and status dropped; nothing changed on either side\n");
    return 0;
}

// On a terminal, a run that takes long says how far it got, on one line it rewrites.
struct Progress {
    std::time_t started;
    bool shown;
};
// Kept outside the functions because show_progress is handed to the engine as a callback that gets
// only the two counts. sync_here sets it anew for each run, as --all makes several runs in one
// process.
Progress progress_state{0, false};

// Stays silent when stderr is no terminal, so that a timer's log gets no half lines, and for the
// first two seconds, so that a short run shows nothing. The leading \r goes back to the line's
// start and no newline follows, which lets the next call write over this one.
void show_progress(std::size_t done, std::size_t total) {
    if (!isatty(STDERR_FILENO) || std::time(nullptr) - progress_state.started < 2) return;
    std::fprintf(stderr, "\rkalviro sync: events looked at %zu of %zu ", done, total);
    progress_state.shown = true;
}

// Wipes the progress line, if one was shown, by going to its start and erasing to its end. It has
// to run before the result lines are printed, or the first of them would land behind the leftover
// text.
void end_progress() {
    if (progress_state.shown) std::fputs("\r\033[K", stderr);
    progress_state.shown = false;
}

// With 2 up, 1 down, 1 conflict, none failed and 3 blanked this gives "2 up, 1 down, 1 conflict
// kept both, 0 failed, 3 blanked". The buffer has room to spare: the fixed words take about 40
// characters and four ints at most 11 each. The same text serves the terminal, the report and the
// notice.
std::string summary_line(const SyncTally& tally) {
    char line[160];
    std::snprintf(line, sizeof line, "%d up, %d down, %d conflict%s kept both, %d failed", tally.up,
                  tally.down, tally.conflicts, tally.conflicts == 1 ? "" : "s", tally.failed);
    std::string summary = line;
    // Blanked lines are no change brought down: said apart, and only when there are any.
    if (tally.blanked > 0) summary += ", " + std::to_string(tally.blanked) + " blanked";
    return summary;
}

// One run for the folder we are in, under its sync lock.
int sync_here(const SyncRequest& request, const OpenFolder& calendar,
              const std::string& sync_folder, const SyncSetup& setup) {
    // Lock and status both hang on the URL, so a folder set up with another collection starts with
    // a status of its own instead of comparing against what the former one held.
    const std::string key = digest_of(setup.url.data(), setup.url.size()).text;
    const std::string lock_path = sync_lock_path(sync_folder, key);
    // Opened without O_TRUNC, because at this point the file may hold the pid of a run in
    // progress, which the message below reads. O_CLOEXEC keeps the descriptor from programs
    // started during the run; one that outlived it would otherwise keep the lock held.
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A dry run of a folder never set up has no sync folder to lock in, and makes none.
    const bool unlocked_dry_run = lock < 0 && errno == ENOENT && request.dry_run;
    if (lock < 0 && !unlocked_dry_run) {
        std::fprintf(stderr, "kalviro sync: %s: %s\n", lock_path.c_str(), std::strerror(errno));
        return 1;
    }
    // Does not wait: a second run says who is at work and returns 0, since the folder is being
    // synced anyway. The pid shows as "?" when the file is still empty, as when the other run has
    // the lock but has not written its number yet.
    if (!unlocked_dry_run && flock(lock, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = "";
        const ssize_t got = pread(lock, pid, sizeof pid - 1, 0);
        if (got > 0) pid[got] = '\0';
        pid[std::strcspn(pid, "\n")] = '\0';
        std::printf("a sync of this folder is running (pid %s)\n", pid[0] != '\0' ? pid : "?");
        close(lock);
        return 0;
    }
    char pid[32];
    const int length = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(lock, 0) != 0 ||
        pwrite(lock, pid, static_cast<std::size_t>(length), 0) != length) {
        // The pid is only for the message of a second run; the lock holds without it.
    }

    const time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const Day day = day_of(today);
    SyncOptions options{};
    options.dry_run = request.dry_run;
    options.force_delete = request.force_delete;
    options.progress = show_progress;
    progress_state = {std::time(nullptr), false};
    // The default window, counted from today; --from and --to each replace their own end only.
    // Both are read against day, which gives "today" and "tomorrow" their meaning.
    Day from = add_days(day, -30);
    Day to = add_days(day, 365);
    const bool dates_read =
        (request.from == nullptr || parse_date_argument(request.from, day, from)) &&
        (request.to == nullptr || parse_date_argument(request.to, day, to));
    options.from = noon_of(from);
    options.to = noon_of(to);
    // The wide window is measured from the chosen one, not from today. With the defaults it
    // reaches from 30 + 3660 = 3690 days back to 365 + 3660 = 4025 days ahead, about ten years
    // past either end.
    options.far_from = noon_of(add_days(from, -3660));
    options.far_to = noon_of(add_days(to, 3660));
    // Looked at before this run's session is opened, so that a mistyped date does not first ask
    // for a password.
    if (!dates_read) {
        std::fprintf(stderr, "kalviro sync: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                     request.from != nullptr ? request.from : request.to);
        close(lock);
        return 2;
    }

    DavSession* session = open_session(setup, true);
    if (session == nullptr) {
        close(lock);
        return 1;
    }
    // The ringer reads the pages of the folders in use: alarms the sync brings ring here.
    // The folder is named after the reason, for a user with many.
    if (!request.dry_run && !record_calendar_folder(calendar.path, std::time(nullptr)))
        std::fprintf(stderr, "kalviro sync: alarms can't ring from this folder: %s (%s)\n",
                     std::strerror(errno), calendar.path);
    SyncTally tally{};
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &today);
    const std::string copy_folder = sync_folder + "/" + sync_first_copy_name;
    const ServerCalls server = dav_server_calls(*session);
    // The series go first, then the engine runs, and finish_series_hand_over ends the work with
    // what the first step returned and the same status path the engine used. The three add to one
    // tally, so its lines and counts are complete only after the last of them.
    SeriesHandOver series = hand_series_up(calendar, setup, server, options, day, tally);
    const bool ran = run_sync_engine(calendar, setup, sync_status_path(sync_folder, key),
                                     copy_folder, options, server, tally);
    end_progress();
    finish_series_hand_over(calendar, series, sync_status_path(sync_folder, key), tally);
    for (const std::string& line : tally.lines) std::printf("%s\n", line.c_str());
    if (!ran) std::fprintf(stderr, "kalviro sync: %s\n", tally.stopped.c_str());
    // Read before the session is closed, because the count is asked of the session.
    const long requests = dav_request_count(*session);
    close_dav_session(session);
    const std::string summary = summary_line(tally);
    std::printf("%s%s\n", request.dry_run ? "dry run: " : "", summary.c_str());
    if (std::getenv("KALVIRO_SYNC_REQUESTS") != nullptr) std::printf("requests: %ld\n", requests);
    // A dry run leaves the report and the notice of the last real run in place. The time in the
    // report is now, taken when the run began and not when it ended.
    if (!request.dry_run) {
        char when[64];
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
        std::string report = std::string("last sync ") + when + " with " + setup.url + "\n";
        for (const std::string& line : tally.lines) report += line + "\n";
        report += summary + "\n";
        const std::string path = sync_folder + "/" + sync_report_name;
        const mode_t was = umask(077);
        replace_file(path.c_str(), report.data(), report.size());
        // The full screen says it once at its next start when something needs a look.
        if (tally.conflicts > 0 || tally.failed > 0) {
            const std::string notice = "Last sync: " + summary + " (kalviro sync --report)";
            write_sync_notice(sync_folder, notice.c_str());
        } else {
            write_sync_notice(sync_folder, nullptr);
        }
        umask(was);
    }
    // Closing the descriptor gives up the flock. It comes after the report and the notice, so that
    // a second run cannot write its own in between; the lock file itself stays.
    close(lock);
    // Conflicts do not make the run a failure, since both versions were kept; a stopped run or a
    // single failed item does.
    return ran && tally.failed == 0 ? 0 : 1;
}

// Runs a folder from its recorded set-up. The plain command, the run right after --url has
// recorded one, and --all come through here; a dry run with --url does not, as its set-up exists
// only in memory.
int sync_folder_run(const SyncRequest& request, const OpenFolder& calendar,
                    const std::string& sync_folder) {
    SyncSetup setup;
    bool found = false;
    std::string why;
    if (!load_setup(sync_folder, setup, found, why)) {
        std::fprintf(stderr, "kalviro sync: %s\n", why.c_str());
        return 2;
    }
    if (!found || setup.url.empty()) {
        std::fprintf(stderr,
                     "kalviro sync: this folder is not set up to sync "
                     "(kalviro sync --url URL --user NAME)\n");
        return 2;
    }
    std::string bad;
    // The rule record_setup applies to a typed URL is applied again, because this one was read
    // from disk and may have changed since it was recorded.
    if (!dav_url_allowed(setup.url, bad)) {
        std::fprintf(stderr, "kalviro sync: %s: %s\n", dav_url_shown(setup.url).c_str(),
                     bad.c_str());
        return 2;
    }
    return sync_here(request, calendar, sync_folder, setup);
}

// The sync, report or forgetting of the calendar folder.
int sync_calendar_folder(const SyncRequest& request, const OpenFolder& calendar) {
    const std::string folder = calendar.path;
    // Only recording a set-up may make the sync folder. A report, a forgetting, a plain run or a
    // dry run in a folder never set up leaves no trace in the state folder.
    const bool create = request.url != nullptr && !request.dry_run;
    const std::string sync_folder = sync_folder_of(folder, create);
    if (sync_folder.empty()) {
        std::fprintf(stderr, "kalviro sync: no state folder can be made\n");
        return 1;
    }
    // The order settles mixed options: --report wins over --forget, and both win over --url.
    if (request.report) {
        char bytes[65536];
        const long size =
            read_small_file((sync_folder + "/" + sync_report_name).c_str(), bytes, sizeof bytes);
        if (size < 0) {
            std::printf("no sync has run in this folder\n");
            return 0;
        }
        std::fwrite(bytes, 1, static_cast<std::size_t>(size), stdout);
        return 0;
    }
    if (request.forget) return forget_setup(sync_folder);
    if (request.url != nullptr) {
        SyncSetup setup;
        const int recorded = record_setup(request, folder, sync_folder, setup);
        // A dry run checks the set-up without keeping it and goes on from memory.
        if (recorded != 0 || request.dry_run)
            return recorded != 0 ? recorded : sync_here(request, calendar, sync_folder, setup);
    }
    return sync_folder_run(request, calendar, sync_folder);
}

}  // namespace

// The order of the checks is the order of precedence: --help, --vdir, --list, --all, then the
// calendar folder itself. With --all, calendar is not used, and --url, --report and --forget have
// no effect, as the loop goes straight to sync_folder_run.
int run_sync(int argc, char** argv, const OpenFolder& calendar) {
    SyncRequest request;
    if (!read_request(argc, argv, request)) return 2;
    if (request.help) {
        std::printf("%s\n\n%s", usage, help_text);
        return 0;
    }
    if (request.vdir != nullptr)
        return run_vdir_sync(calendar, request.vdir,
                             {false, request.dry_run, request.force_delete, false, false,
                              request.from, request.to, nullptr});
    if (request.list) return list_calendars(request, calendar);
    if (request.all) {
        int worst = 0;
        // A folder that cannot be loaded or opened is reported and passed over, so that one
        // removed folder does not keep the others from syncing.
        for (const std::string& sync_folder : sync_folders_with_setup()) {
            SyncSetup setup;
            bool found = false;
            std::string why;
            OpenFolder other{{}, -1};
            if (!load_setup(sync_folder, setup, found, why) || setup.folder.empty() ||
                !open_folder(setup.folder.c_str(), other)) {
                // An empty why means that load_setup gave no reason of its own, and the message
                // falls back on errno.
                std::fprintf(stderr, "kalviro sync: %s: cannot be synced: %s\n",
                             sync_folder.c_str(), why.empty() ? std::strerror(errno) : why.c_str());
                worst = 1;
                continue;
            }
            std::printf("%s:\n", setup.folder.c_str());
            const int result = sync_folder_run(request, other, sync_folder);
            close_folder(other);
            // Keeps the worst result, with a folder's 2 counted as 1: results of 0, 2 and 0 make
            // the command return 1.
            if (result > worst) worst = result == 2 ? 1 : result;
        }
        return worst;
    }
    return sync_calendar_folder(request, calendar);
}
