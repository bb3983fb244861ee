// Entry: read the date once, run the month cycle on the terminal, end on Esc.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "calendar.h"
#include "console.h"
#include "daypage.h"
#include "ringer.h"
#include "shell.h"

namespace {

constexpr const char* usage =
    "usage: kalviro (no arguments: it keeps its files in the current folder)";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf(
            "kalviro: a month calendar and appointment book for the terminal; "
            "run it without arguments and press F1 for the keys\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kalviro %s\n", KALVIRO_VERSION);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "alarms") == 0) return run_alarms(argc - 2, argv + 2);
    if (argc > 1) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }

    // A file-size limit must fail the write, so the save can say so, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);

    char error[256] = "";
    if (!start_terminal(error, sizeof error)) {
        std::fprintf(stderr, "kalviro: %s\n", error);
        return 1;
    }
    std::atexit(stop_terminal);
    start_calendar_ringing(system_clock);

    // The month grid lives for the whole run, as the month cycle expects.
    static MonthGrid grid;
    std::tm date = system_clock.local_time();
    run_month_cycle(date, grid, system_clock);

    clear_screen();
    std::exit(0);
}
