// Choosing the calendar folder and the command.
#include "command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adding.h"
#include "agenda.h"
#include "background.h"
#include "days.h"
#include "files.h"

namespace {

// The calendar folder, open for the whole run: every command reads and writes its
// files through this record, and a helper inherits its descriptor.
OpenFolder calendar{{}, -1};

// What the command line chose for the full screen: the folder, and the day it opens on.
bool folder_chosen = false;
bool day_named = false;
Day named_day{};

constexpr const char* help_text =
    "\n"
    "Options, before any command:\n"
    "  --dir DIR       the calendar folder (else $KALVIRO_DIR, else the current folder)\n"
    "  -h, --help      this text\n"
    "  -V, --version   the version\n"
    "\n"
    "DATE is YYYY-MM-DD, today or tomorrow. Without a command, the full-screen calendar,\n"
    "on the month of DATE with its day selected when one is given:\n"
    "  month screen   Tab, Shift+Tab next, previous day; arrows, Enter, Backspace move and\n"
    "                 erase in the block's three note lines; F3 saves the month; PgDn opens\n"
    "                 the day's page; Ctrl+Right, Ctrl+Left next, previous month; F2 asks\n"
    "                 for a date (mm-dd-yy or today) and goes there; F4 goes to today;\n"
    "                 F1 help; Esc leaves\n"
    "  day page       digits go into the time columns (1145 for 11:45), then a or p, then\n"
    "                 y or Y for the alarm (Y a loud one), then the text; F3 saves (and arms\n"
    "                 the alarm on today's page) and goes back to the month; Esc or PgUp\n"
    "                 back to the month without saving; F1 help\n"
    "  both           Home, End to the start, the end of the field; Delete removes the\n"
    "                 character under the cursor and closes up the rest of the field\n"
    "\n"
    "Files, all in the calendar folder, code page 437 text with CR LF:\n"
    "  CAL3.90        the notes of March 1990\n"
    "  app03-15.90    the page of 15 March 1990\n"
    "  MODEL.APT      the page a new day starts from (else the installed one)\n"
    "The alarm setting: $XDG_STATE_HOME/kalviro/alarm (~/.local/state/kalviro/alarm).\n";

void print_usage(std::FILE* out) {
    std::fputs("usage: kalviro [--dir DIR] [", out);
    for (int n = 0; n < command_count; ++n)
        std::fprintf(out, n > 0 ? "|%s" : "%s", commands[n].name);
    std::fputs("] [ARGS]  (kalviro --help for more)\n", out);
}

void print_help() {
    std::printf("kalviro: a month calendar and appointment book for the terminal\n\n");
    std::printf("usage: kalviro [--dir DIR] [COMMAND [ARGS]]\n");
    std::printf("       kalviro [--dir DIR] [DATE]      the full screen on DATE's month\n\n");
    std::printf("Commands:\n");
    for (int n = 0; n < command_count; ++n) std::printf("  %s\n", commands[n].synopsis);
    std::fputs(help_text, stdout);
}

int usage_error(const char* problem, const char* what = nullptr) {
    if (what != nullptr)
        std::fprintf(stderr, "kalviro: %s %s\n", problem, what);
    else
        std::fprintf(stderr, "kalviro: %s\n", problem);
    print_usage(stderr);
    return 2;
}

bool is_option(const char* argument, const char* short_name, const char* long_name) {
    return std::strcmp(argument, short_name) == 0 || std::strcmp(argument, long_name) == 0;
}

// Opens folder as the calendar folder. False after one line on standard error.
bool open_calendar_folder(const char* folder) {
    if (!open_folder(folder, calendar) && errno == ENOENT) {
        // A mistyped --dir must not leave a stray folder behind, so none is made.
        std::fprintf(stderr, "kalviro: %s: no such folder (make it with: mkdir -p %s)\n", folder,
                     folder);
        return false;
    }
    // The descriptor only names the folder; what reads and saves its files needs both.
    if (calendar.fd < 0 || access(calendar.path, R_OK | X_OK) != 0) {
        std::fprintf(stderr, "kalviro: %s: not a readable folder\n", folder);
        close_folder(calendar);
        return false;
    }
    return true;
}

// Replaces this process with the helper of command, its arguments argv[0] (the
// command's name) on; returns only on failure, with the exit status.
int run_helper(const Command& command, char** argv) {
    char path[PATH_MAX];
    if (!find_helper_beside(command.helper, path)) {
        std::fprintf(stderr, "kalviro: %s needs %s, which is not installed beside kalviro\n",
                     command.name, command.helper);
        return 2;
    }
    char descriptor[16];
    std::snprintf(descriptor, sizeof descriptor, "%d", calendar.fd);
    if (fcntl(calendar.fd, F_SETFD, 0) != 0 ||
        setenv(calendar_folder_variable, descriptor, 1) != 0) {
        std::fprintf(stderr, "kalviro: cannot hand the calendar folder to %s: %s\n", command.helper,
                     std::strerror(errno));
        return 2;
    }
    // The word before the command's name becomes the helper's argv[0]: argv is the
    // program's own, so the helper sees the same words the user typed after it.
    argv[-1] = path;
    execv(path, argv - 1);
    std::fprintf(stderr, "kalviro: cannot run %s: %s\n", path, std::strerror(errno));
    return 2;
}

// Whether add's words ask for a repeating entry, which the sync's helper builds.
bool repeats_asked(int argc, char** argv) {
    for (int n = 1; n < argc; ++n) {
        if (std::strcmp(argv[n], "--") == 0) return false;
        if (std::strcmp(argv[n], "--every") == 0) return true;
    }
    return false;
}

}  // namespace

// A command joins the program as one row here: its entry point in its own room's
// header, or the helper executable that links what it needs.
const Command commands[] = {
    {"agenda", run_agenda, nullptr,
     "agenda [DATE] [--days N] [--json]   what the days from DATE hold (default today, 1 day)\n"
     "  agenda --next                       today's next flagged appointment, for a status line"},
    {"add", run_add, nullptr,
     "add DATE [TIME] [--alarm | --loud] TEXT...\n"
     "                                      one entry onto DATE's page (with a TIME) or into\n"
     "                                      its block; DATE also a weekday (the next one),\n"
     "                                      TIME 15:00, 3pm, 3:30pm or 0930\n"
     "  add ... --every day|week|month|year [--interval N] [--until DATE | --count N]\n"
     "                                      a repeating entry, kept in repeats/ as one\n"
     "                                      iCalendar series, placed a year ahead"},
    {"search", nullptr, "kalviro-exchange",
     "search TEXT [--from DATE] [--to DATE] [--json] [--regex]\n"
     "                                      every note and page line holding TEXT (case and\n"
     "                                      accents folded; --regex a POSIX extended regular\n"
     "                                      expression), newest day first"},
    {"export", nullptr, "kalviro-exchange",
     "export [FROM [TO]] [-o FILE]        the days from FROM to TO as iCalendar on standard\n"
     "                                      output or into FILE, replaced only when all went\n"
     "                                      well (default every file in the folder)"},
    {"import", nullptr, "kalviro-exchange",
     "import FILE|- [--from DATE] [--to DATE] [--dry-run] [--verbose]\n"
     "                                      iCalendar events into the folder; recurring ones\n"
     "                                      from --from to --to (default a year from today);\n"
     "                                      --dry-run says where each would go, writes nothing"},
    {"alarms", nullptr, "kalviro-alarms",
     "alarms [--exec PROGRAM] [--ahead MINUTES]\n"
     "                                      rings today's flagged appointments as they come\n"
     "                                      (standard output, desktop notification, PROGRAM),\n"
     "                                      and MINUTES before them too with --ahead"},
    {"repeats", nullptr, "kalviro-sync",
     "repeats [--json] | --remove N       the repeating entries; --remove takes one away\n"
     "                                      with its untouched occurrences"},
    {"sync", nullptr, "kalviro-sync",
     "sync [--url URL --user NAME [--list]] [--dry-run] [--force-delete] [--from D] [--to D]\n"
     "  sync --report | --forget | --all    the folder and one CalDAV calendar, both ways"},
};
const int command_count = sizeof commands / sizeof commands[0];

int run_command_line(int argc, char** argv, int (*full_screen)(const OpenFolder& calendar)) {
    const char* folder = std::getenv("KALVIRO_DIR");
    if (folder != nullptr && *folder == '\0') folder = nullptr;
    int next = 1;
    for (; next < argc; ++next) {
        const char* argument = argv[next];
        if (is_option(argument, "-h", "--help")) {
            print_help();
            return 0;
        }
        if (is_option(argument, "-V", "--version")) {
            std::printf("kalviro %s\n", KALVIRO_VERSION);
            return 0;
        }
        if (std::strcmp(argument, "--dir") == 0) {
            if (next + 1 == argc) return usage_error("--dir needs a folder");
            folder = argv[++next];
        } else if (std::strncmp(argument, "--dir=", 6) == 0) {
            folder = argument + 6;
        } else if (argument[0] == '-') {
            return usage_error("unknown option", argument);
        } else {
            break;
        }
    }

    const Command* command = nullptr;
    if (next < argc) {
        for (int n = 0; n < command_count; ++n)
            if (std::strcmp(argv[next], commands[n].name) == 0) command = &commands[n];
        if (command == nullptr) {
            // Not a command: a DATE, the day the full screen opens on.
            const Day today = day_of(system_wall_clock.local_time());
            if (!parse_date_argument(argv[next], today, named_day))
                return usage_error("no such command:", argv[next]);
            if (next + 1 < argc) return usage_error("nothing goes after the date:", argv[next + 1]);
            day_named = true;
        } else if (next + 1 < argc && is_option(argv[next + 1], "-h", "--help") &&
                   std::strcmp(command->name, "sync") != 0) {
            // The sync has options of its own and says them itself.
            print_help();
            return 0;
        }
    }

    if (!open_calendar_folder(folder != nullptr ? folder : ".")) return 2;
    folder_chosen = folder != nullptr;
    if (command != nullptr && command->helper != nullptr) return run_helper(*command, argv + next);
    if (command != nullptr && command->run == run_add && repeats_asked(argc - next, argv + next))
        return run_helper({"add", nullptr, "kalviro-sync", ""}, argv + next);
    // A save in place that was cut short puts the old bytes back before anyone reads;
    // a helper does the same before its command.
    restore_interrupted_saves();
    if (command == nullptr) return full_screen(calendar);
    return command->run(argc - next, argv + next, calendar);
}

bool full_screen_day(Day& day) {
    if (day_named) day = named_day;
    return day_named;
}

bool calendar_folder_chosen() {
    return folder_chosen;
}
