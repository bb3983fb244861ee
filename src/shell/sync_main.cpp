// kalviro-sync: the sync with a CalDAV server, so that only it maps libcurl, libxml2,
// SQLite and libical. `kalviro sync` runs it.
#include "helper_main.h"
#include "sync.h"

namespace {

int sync_from(int argc, char** argv, int) {
    return run_sync(argc, argv);
}

const HelperCommand sync_commands[] = {
    {"sync", sync_from},
};

}  // namespace

int main(int argc, char** argv) {
    return run_helper_command("kalviro-sync", argc, argv, sync_commands,
                              sizeof sync_commands / sizeof sync_commands[0]);
}
