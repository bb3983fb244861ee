// kalviro-sync: the sync with a CalDAV server, so that only it maps libcurl, libxml2,
// SQLite and libical. `kalviro sync` runs it.
#include "helper_main.h"
#include "sync.h"
#include "sync_series.h"

namespace {

const HelperCommand sync_commands[] = {
    {"sync", run_sync, false},
    // A repeating entry is built with libical, so `add --every` comes here.
    {"add", run_add_series, false},
    {"repeats", run_repeats, false},
};

}  // namespace

int main(int argc, char** argv) {
    return run_helper_command("kalviro-sync", argc, argv, sync_commands,
                              sizeof sync_commands / sizeof sync_commands[0]);
}
