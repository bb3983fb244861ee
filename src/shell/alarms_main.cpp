// kalviro-alarms: the ringer, the one executable that links libsystemd (for the
// desktop notification over the session bus). `kalviro alarms` runs it.
#include "helper_main.h"
#include "ringer.h"

namespace {

// The ringer takes the words after its name, and only the calendar folder's path: it
// reads its folders by path, and one held open for its whole life would keep that
// folder busy.
int ring_alarms(int argc, char** argv, const OpenFolder& calendar) {
    return run_alarms(argc - 1, argv + 1, calendar.path);
}

const HelperCommand alarm_commands[] = {
    {"alarms", ring_alarms, true},
};

}  // namespace

int main(int argc, char** argv) {
    return run_helper_command("kalviro-alarms", argc, argv, alarm_commands,
                              sizeof alarm_commands / sizeof alarm_commands[0]);
}
