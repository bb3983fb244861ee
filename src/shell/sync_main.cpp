// kalviro-sync: the sync with a CalDAV server, so that only it maps libcurl, libxml2,
// SQLite and libical. `kalviro sync` runs it.
#include "helper_main.h"
#include "sync.h"
#include "sync_series.h"

namespace {

int sync_from(int argc, char** argv, OpenFolder& calendar) {
    return run_sync(argc, argv, calendar);
}

// A repeating entry is built with libical, so `add --every` comes here.
int add_series_from(int argc, char** argv, OpenFolder& calendar) {
    return run_add_series(argc, argv, calendar);
}

int repeats_from(int argc, char** argv, OpenFolder& calendar) {
    return run_repeats(argc, argv, calendar);
}

const HelperCommand sync_commands[] = {
    {"sync", sync_from},
    {"add", add_series_from},
    {"repeats", repeats_from},
};

}  // namespace

int main(int argc, char** argv) {
    return run_helper_command("kalviro-sync", argc, argv, sync_commands,
                              sizeof sync_commands / sizeof sync_commands[0]);
}
