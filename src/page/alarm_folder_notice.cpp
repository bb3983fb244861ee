// After a save: the ringer reads the pages of the folders in use, so a page that holds
// something to ring has its folder noted; when that fails the save still stands, and
// row 24 says why alarms cannot ring from it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "page.h"
#include "state.h"

namespace {

constexpr int row_width = 80;

// The notice of the last call, which the caller copies or prints.
char notice[row_width + 1];

bool holds_a_ring(const DayPage& page) {
    for (int n = first_appointment_line; n < page_lines; ++n) {
        AppointmentLine line{};
        read_appointment_line(page.lines[n], line);
        if (line_rings(line)) return true;
    }
    return false;
}

}  // namespace

const char* note_folder_after_save(const OpenFolder& folder, const std::tm& date,
                                   const WallClock& clock, const AlarmStore& store) {
    const std::tm now = clock.local_time();
    if (compare_days(day_of(date), day_of(now)) < 0) return nullptr;
    DayPage written;
    if (!read_page_file_in(folder, date, written) || !holds_a_ring(written)) return nullptr;
    std::tm local = now;
    if (store.note_folder(folder.path, static_cast<int64_t>(std::mktime(&local)))) return nullptr;
    std::snprintf(notice, sizeof notice, "%s%s", alarms_cannot_ring_message, std::strerror(errno));
    return notice;
}
