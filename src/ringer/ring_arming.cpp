// The ringer's files as the full-screen calendar sees them too: whether a ringer runs,
// and arming the next time after a ring, which either of them does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "ringer_internal.h"

std::tm date_of(const RingDay& day) {
    std::tm date{};
    date.tm_year = day.year - 1900;
    date.tm_mon = day.month - 1;
    date.tm_mday = day.day;
    date.tm_hour = 12;
    date.tm_isdst = -1;
    return date;
}

void arm_after_ring(const RingerPlan& plan, std::time_t now, const DayPage* page,
                    const char* folder, const Clock& clock) {
    std::tm after{};
    localtime_r(&now, &after);
    if (after.tm_hour * 60 + after.tm_min < plan.time.hour * 60 + plan.time.minute) {
        after.tm_hour = plan.time.hour;
        after.tm_min = plan.time.minute;
    }
    static DayPage blank;
    if (page == nullptr) {
        for (auto& line : blank.lines) line[0] = '\0';
        page = &blank;
    }
    arm_alarm(after, *page, folder, clock);
}

bool ringer_running() {
    char folder[alarm_path_size];
    if (!alarm_state_folder(folder, false)) return false;
    char path[alarm_path_size + 16];
    std::snprintf(path, sizeof path, "%s/%s", folder, ringer_lock_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}
