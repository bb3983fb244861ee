// What every helper does before its command: the calendar folder handed over by
// `kalviro`, and the saves a killed process left half done.
#include "helper_main.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "files.h"
#include "state.h"

namespace {

// The folder open on the descriptor the variable names. The variable goes, and the
// descriptor is closed on the next exec, so that a program the command starts
// inherits neither.
bool inherited_folder(const char* value, OpenFolder& folder) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || number < 0 || number > INT_MAX) return false;
    return take_folder(static_cast<int>(number), folder);
}

}  // namespace

int run_helper_command(const char* program, int argc, char** argv, const HelperCommand* table,
                       int count) {
    // A file-size limit must fail a write, so that a save can say so, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const HelperCommand* command = nullptr;
    for (int n = 0; argc > 1 && n < count; ++n)
        if (std::strcmp(argv[1], table[n].name) == 0) command = &table[n];
    if (command == nullptr) {
        if (argc > 1) std::fprintf(stderr, "%s: no such command: %s\n", program, argv[1]);
        std::fprintf(stderr, "usage: %s ", program);
        for (int n = 0; n < count; ++n) std::fprintf(stderr, n > 0 ? "|%s" : "%s", table[n].name);
        std::fputs(" [ARGS]  (kalviro --help for more)\n", stderr);
        return 2;
    }

    OpenFolder calendar{{}, -1};
    if (const char* value = std::getenv(calendar_folder_variable)) {
        if (!inherited_folder(value, calendar)) {
            std::fprintf(stderr, "%s: %s=%s is no open folder\n", program, calendar_folder_variable,
                         value);
            return 2;
        }
        unsetenv(calendar_folder_variable);
    } else if (!open_folder(".", calendar)) {
        std::fprintf(stderr, "%s: cannot open the current folder: %s\n", program,
                     std::strerror(errno));
        return 2;
    }

    if (command->path_only) close_folder(calendar);
    restore_interrupted_saves();
    const int status = command->run(argc - 1, argv + 1, calendar);
    close_folder(calendar);
    // What the check of the state folder found, once, after the command's own output.
    if (const char* notice = take_state_folder_notice())
        std::fprintf(stderr, "%s: %s\n", program, notice);
    return status;
}
