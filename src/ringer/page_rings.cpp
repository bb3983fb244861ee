// What rings comes from the pages themselves: the flagged lines of a folder's page of
// today, kept from one read of the page to the next, so that a line typed after its
// time (for the record) is told from one that stood there waiting.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ringer.h"

namespace {

const PageRing* held_before(const PageRings& before, const ClockTime& time, const char* line) {
    for (int i = 0; i < before.count; ++i) {
        const PageRing& kept = before.rings[i];
        if (same_time(kept.time, time) && std::strncmp(kept.ring.line, line, page_width) == 0)
            return &kept;
    }
    return nullptr;
}

// Puts a due ring into due in time order; equal times keep the order they came in.
void insert_due(const DueRing& ring, DueRing (&due)[most_due_rings], int& count) {
    int at = count++;
    while (at > 0 && due[at - 1].instant > ring.instant) {
        due[at] = due[at - 1];
        --at;
    }
    due[at] = ring;
}

}  // namespace

void take_page_rings(const DayPage* page, const Day& day, std::time_t counts_after,
                     PageRings& rings, const WaitingLines* waiting) {
    PageRings before = rings;
    if (!same_day(before.day, day)) before.count = 0;
    rings.day = day;
    rings.count = 0;
    for (int n = first_appointment_line; page != nullptr && n < page_lines; ++n) {
        AppointmentLine line{};
        read_appointment_line(page->lines[n], line);
        if (!line_rings(line)) continue;
        PageRing& kept = rings.rings[rings.count];
        if (const PageRing* held = held_before(before, line.time, page->lines[n])) {
            // It keeps the pass of its time it waits for, and since when it stood.
            kept = *held;
            kept.ring.flag = line.flag;
            ++rings.count;
            continue;
        }
        std::time_t instants[2];
        const int passes =
            wall_instants(day, line.time.hour, line.time.minute, ring_second, instants);
        std::time_t after = counts_after;
        if (waiting != nullptr && waiting->since < after &&
            was_rung(*waiting->lines, waiting->folder, day, line.time, page->lines[n]))
            after = waiting->since;
        int pass = 0;
        while (pass < passes && instants[pass] <= after) ++pass;
        if (pass == passes) continue;  // typed after its time, for the record
        std::snprintf(kept.ring.line, sizeof kept.ring.line, "%s", page->lines[n]);
        kept.ring.flag = line.flag;
        kept.time = line.time;
        kept.instant = instants[pass];
        kept.counts_after = after;
        kept.rung = false;
        kept.warned = false;
        ++rings.count;
    }
}

namespace {

// The moment of a line's warning ahead of its time; -1 when it has none: no warnings
// are wanted, or the line was not yet on its page then.
std::time_t ahead_instant(const PageRing& kept, std::time_t ahead_seconds) {
    if (ahead_seconds <= 0) return -1;
    const std::time_t instant = kept.instant - ahead_seconds;
    return instant > kept.counts_after ? instant : -1;
}

}  // namespace

int due_page_rings(const PageRings& rings, uint64_t folder, std::time_t now,
                   std::time_t ahead_seconds, const RingRecord& record,
                   DueRing (&due)[most_due_rings]) {
    int count = 0;
    for (int i = 0; i < rings.count; ++i) {
        const PageRing& kept = rings.rings[i];
        const auto index = static_cast<int16_t>(i);
        if (kept.instant <= now) {
            if (!kept.rung && !was_rung(record, folder, rings.day, kept.time, kept.ring.line))
                insert_due({index, false, kept.instant}, due, count);
            continue;
        }
        // A warning not given before the time itself came is not given at all.
        const std::time_t warning = ahead_instant(kept, ahead_seconds);
        if (warning != -1 && warning <= now && !kept.warned &&
            !was_rung(record, folder, rings.day, kept.time, kept.ring.line, true))
            insert_due({index, true, warning}, due, count);
    }
    return count;
}

std::time_t next_page_ring(const PageRings& rings, std::time_t now, std::time_t ahead_seconds) {
    std::time_t next = -1;
    for (int i = 0; i < rings.count; ++i) {
        const PageRing& kept = rings.rings[i];
        const std::time_t warning = ahead_instant(kept, ahead_seconds);
        for (const std::time_t instant : {warning, kept.instant})
            if (instant != -1 && instant > now && (next == -1 || instant < next)) next = instant;
    }
    return next;
}
