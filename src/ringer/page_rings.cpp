// What rings comes from the pages themselves: the flagged lines of a folder's page of
// today, kept from one read of the page to the next, so that a line typed after its
// time (for the record) is told from one that stood there waiting.
#include <cstdio>
#include <cstring>

#include "ringer.h"

namespace {

bool held_before(const PageRings& before, const ClockTime& time, const char* line) {
    for (int i = 0; i < before.count; ++i) {
        const PageRing& kept = before.rings[i];
        if (same_time(kept.time, time) && std::strncmp(kept.ring.line, line, page_width) == 0)
            return true;
    }
    return false;
}

}  // namespace

void take_page_rings(const DayPage* page, const Day& day, std::time_t seen_since,
                     PageRings& rings) {
    PageRings before = rings;
    if (!same_day(before.day, day)) before.count = 0;
    rings.day = day;
    rings.count = 0;
    for (int n = first_appointment_line; page != nullptr && n < page_lines; ++n) {
        AppointmentLine line{};
        read_appointment_line(page->lines[n], line);
        if (!line_rings(line)) continue;
        const std::time_t instant =
            armed_instant(day, line.time.hour, line.time.minute, ring_second);
        if (instant == -1) continue;
        if (instant <= seen_since && !held_before(before, line.time, page->lines[n])) continue;
        PageRing& kept = rings.rings[rings.count++];
        std::snprintf(kept.ring.line, sizeof kept.ring.line, "%s", page->lines[n]);
        kept.ring.flag = line.flag;
        kept.time = line.time;
        kept.instant = instant;
    }
}

int due_page_rings(const PageRings& rings, uint64_t folder, std::time_t now,
                   const RingRecord& record, int (&due)[most_rings]) {
    int count = 0;
    for (int i = 0; i < rings.count; ++i) {
        const PageRing& kept = rings.rings[i];
        if (kept.instant > now || was_rung(record, folder, rings.day, kept.time, kept.ring.line))
            continue;
        // Insertion in time order; equal times keep page order.
        int at = count++;
        while (at > 0 && rings.rings[due[at - 1]].instant > kept.instant) {
            due[at] = due[at - 1];
            --at;
        }
        due[at] = i;
    }
    return count;
}

std::time_t next_page_ring(const PageRings& rings, std::time_t now) {
    std::time_t next = -1;
    for (int i = 0; i < rings.count; ++i) {
        const std::time_t instant = rings.rings[i].instant;
        if (instant > now && (next == -1 || instant < next)) next = instant;
    }
    return next;
}
