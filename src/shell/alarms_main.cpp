// kalviro-alarms: the ringer, the one executable that links libsystemd (for the
// desktop notification over the session bus). `kalviro alarms` runs it.
#include <unistd.h>

#include "helper_main.h"
#include "ringer.h"

namespace {

// The ringer takes the words after its name; it opens no file the user names, and a
// folder held open for its whole life would keep that folder busy.
int ring_alarms(int argc, char** argv, int origin) {
    close(origin);
    return run_alarms(argc - 1, argv + 1);
}

const HelperCommand alarm_commands[] = {
    {"alarms", ring_alarms},
};

}  // namespace

int main(int argc, char** argv) {
    return run_helper_command("kalviro-alarms", argc, argv, alarm_commands,
                              sizeof alarm_commands / sizeof alarm_commands[0]);
}
