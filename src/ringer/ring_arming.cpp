// The ringer's files as the full-screen calendar sees them too: whether a ringer runs,
// and arming the next time after a ring, which either of them does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "ringer.h"

void arm_after_ring(const ClockTime& rung, std::time_t now, const DayPage* page, const char* folder,
                    const AlarmStore& store) {
    std::tm local{};
    localtime_r(&now, &local);
    ClockTime after = clock_time_of(local);
    if (minutes_of_day(after) < minutes_of_day(rung)) after = rung;
    DayPage blank;
    if (page == nullptr) {
        for (auto& line : blank.lines) line[0] = '\0';
        page = &blank;
    }
    arm_alarm(day_of(local), after, *page, folder, store);
}

bool ringer_running() {
    char folder[alarm_path_size];
    if (!alarm_state_folder(folder, false)) return false;
    char path[alarm_path_size + 16];
    std::snprintf(path, sizeof path, "%s/%s", folder, ringer_lock_name);
    // Another user's file there is no ringer of the user's.
    const int fd = open_own_state_file(path);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}
