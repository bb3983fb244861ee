// Entry: the command line chooses the calendar folder and a command; without one,
// read the date once, run the month cycle on the terminal, end on Esc.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "calendar.h"
#include "command_line.h"
#include "console.h"
#include "daypage.h"
#include "shell.h"

namespace {

int run_full_screen() {
    char error[256] = "";
    if (!start_terminal(error, sizeof error)) {
        std::fprintf(stderr, "kalviro: %s\n", error);
        return 1;
    }
    std::atexit(stop_terminal);

    // The month grid lives for the whole run, as the month cycle expects.
    static MonthGrid grid;
    std::tm date = system_clock.local_time();
    run_month_cycle(date, grid, system_clock);

    clear_screen();
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit must fail a write, so that a save can say so, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);
    return run_command_line(argc, argv, run_full_screen);
}
