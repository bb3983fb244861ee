// The ringer's files as the full-screen calendar sees them too: whether a ringer runs,
// what rang, and arming the next time after a ring, which either of them does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "files.h"
#include "ringer.h"
#include "state.h"

namespace {

bool record_path(char (&path)[alarm_path_size], bool create) {
    return state_file_path(ring_record_name, path, create);
}

}  // namespace

void load_ring_record(RingRecord& record) {
    record.count = 0;
    char path[alarm_path_size];
    if (!record_path(path, false)) return;
    static char bytes[ring_record_bytes];
    const long size = read_small_file(path, bytes, sizeof bytes);
    if (size >= 0) parse_ring_record(bytes, static_cast<std::size_t>(size), record);
}

void save_ring_record(RingRecord& record, const Day& today) {
    char path[alarm_path_size];
    if (!record_path(path, true)) return;
    static RingRecord kept;
    load_ring_record(kept);
    merge_ring_records(record, kept);
    prune_ring_record(record, today);
    static char bytes[ring_record_bytes];
    const std::size_t size = format_ring_record(record, bytes);
    replace_state_file(path, bytes, size);
}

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
    char path[alarm_path_size];
    if (!state_file_path(ringer_lock_name, path, false)) return false;
    // Another user's file there is no ringer of the user's.
    const int fd = open_own_state_file(path);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}
