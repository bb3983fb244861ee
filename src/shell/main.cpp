// kalviro: the command line chooses the calendar folder and a command (run here or by
// a helper); without one, read the date once, run the month cycle on the terminal, end
// on Esc.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "background.h"
#include "calendar.h"
#include "command_line.h"
#include "console.h"
#include "daypage.h"
#include "files.h"
#include "help_screens.h"
#include "recovery.h"
#include "ringer.h"
#include "shell.h"
#include "state.h"

namespace {

// clock_gettime rather than std::chrono's steady clock, the one call that would make the
// full screen load the whole C++ runtime library.
int64_t steady_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Recovery copies go under the user's state folder, named for this calendar folder.
// Without a home or a real path for the folder the program runs as it always did.
void start_recovery_copies(const OpenFolder& calendar) {
    RecoverySetup setup{};  // start_recovery keeps a copy
    if (!state_folder(recovery_copies_name, setup.folder, false)) return;
    std::snprintf(setup.calendar_folder, sizeof setup.calendar_folder, "%s", calendar.path);
    setup.monotonic_ms = steady_ms;
    start_recovery(setup);
}

// What the last sync of this folder left to be said once at the start (kept both, or
// failed), in its sync folder of the state folder; the file goes once read. nullptr when there is
// none.
const char* sync_notice(const OpenFolder& calendar) {
    // Static: row 24 shows it after this returns, for as long as the first screen lasts.
    static char notice[81];
    return take_sync_notice(calendar.path, notice, sizeof notice) ? notice : nullptr;
}

// What the first screen says when the ringer can't learn of the folder for the reason
// error (an errno): what the state folder's check found (a folder of another user's),
// else that the state folder can't be made, with its reason, else that the folder list
// in it can't be written; nullptr when the state folder can't even be named.
const char* state_folder_failure(int error) {
    if (const char* refusal = take_state_folder_notice()) return refusal;
    // Static: row 24 shows it after this returns.
    static char notice[PATH_MAX + 80];
    char path[PATH_MAX];
    if (!program_state_folder(path, false)) return nullptr;
    if (!program_state_folder(path, true))
        std::snprintf(notice, sizeof notice, "Can't make %s: %s. No recovery copies or alarms.",
                      path, std::strerror(errno));
    else
        std::snprintf(notice, sizeof notice, "Alarms can't ring: %s (%s)", std::strerror(error),
                      path);
    return notice;
}

int run_full_screen(const OpenFolder& calendar) {
    char error[256] = "";
    if (!start_terminal(error, sizeof error)) {
        std::fprintf(stderr, "kalviro: %s\n", error);
        return 1;
    }
    std::atexit(stop_terminal);
    start_recovery_copies(calendar);
    // The ringer reads the pages of the folders in use. A state folder that can't be
    // made is said on the first screen, as recovery copies and alarms both need it; the
    // same failure is said again after a save that holds something to ring.
    const char* first_message = nullptr;
    if (!record_calendar_folder(calendar.path, std::time(nullptr)))
        first_message = state_folder_failure(errno);
    // The title names a folder the command line chose.
    if (calendar_folder_chosen()) set_title_folder(calendar.path);
    // The sync's notice waits for the next start when the row is taken.
    if (first_message == nullptr) first_message = sync_notice(calendar);
    // The repeating entries are placed on as the days come, by the sync's helper beside
    // the screen: a failure is the helper's to say the next time it runs in the open.
    start_series_window(calendar.path);
    // Today's flagged appointments ring on row 24 while the calendar runs.
    start_calendar_ringing(calendar, system_wall_clock, system_alarm_store);

    // The month grid lives for the whole run, as the month cycle expects: the recovery
    // copies point at it until the program ends, and std::exit below ends it from
    // inside this frame, so it is kept out of the frame.
    static MonthGrid grid;
    std::tm date = system_wall_clock.local_time();
    // The month of a DATE the command line named, with that day selected.
    if (Day day{}; full_screen_day(day)) date = noon_of(day);
    run_month_cycle(calendar, date, grid, system_wall_clock, system_alarm_store, first_message);
    // Lets go of the recovery copies' lock, and its file when no copy is left.
    stop_recovery();

    clear_screen();
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit must fail a write, so that a save can say so, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const int status = run_command_line(argc, argv, run_full_screen);
    // The full screen shows it on row 24; a command says it here.
    if (const char* notice = take_state_folder_notice())
        std::fprintf(stderr, "kalviro: %s\n", notice);
    return status;
}
