// Ringing inside the full-screen calendar: a key filter around poll_key, so that the
// editors know nothing of it. Each poll that brings no key compares the clock with the
// armed time it knows; the setting is read again at most once a second. A ring shows
// on the message row in reverse video until the next key, which it takes; it waits
// while another message (a question) is on that row.
#include <cstdio>
#include <cstring>

#include "console.h"
#include "ringer.h"
#include "ringer_internal.h"

namespace {

struct CalendarRinging {
    const WallClock* clock;
    const AlarmStore* store;
    bool pending;           // an armed time to come is known
    RingerPlan plan;        // for it
    AlarmSetting setting;   // the setting it came from, its folder filled in
    std::time_t last_read;  // the second the setting was last read
    RingSet queue;          // rings still to show, from next on
    int next;
    RingerPlan queue_plan;  // the time they are of
    bool showing;
    int16_t cursor_row;  // where the cursor was before the ring took it
    int16_t cursor_column;
    RingRecord rung;  // what this calendar rang
    DayPage page;
};

CalendarRinging ringing;

std::time_t now_of(const WallClock& clock) {
    std::tm local = clock.local_time();
    return std::mktime(&local);
}

void read_setting(std::time_t now) {
    ringing.last_read = now;
    ringing.pending = false;
    if (!ringing.store->read(ringing.setting)) return;
    if (one_line_setting(ringing.setting) && !current_calendar_folder(ringing.setting.folder))
        return;
    // A time already past when first seen is the ringer's to call missed, not ours.
    const RingerPlan plan = plan_ringer(&ringing.setting, now, false);
    if (plan.step != RingerStep::wait) return;
    ringing.plan = plan;
    ringing.pending = true;
}

void ring_now(std::time_t now) {
    ringing.pending = false;
    RingerPlan plan = ringing.plan;
    plan.missed = now - plan.instant > on_time_seconds;
    const std::tm date = noon_of(plan.day);
    const DayPage* page =
        read_page_file_in(ringing.setting.folder, date, ringing.page) ? &ringing.page : nullptr;
    due_rings(page, plan.day, plan.time, ringing.rung, ringing.queue);
    for (int i = 0; i < ringing.queue.count; ++i)
        note_rung(ringing.rung, plan.day, plan.time, ringing.queue.rings[i].line);
    ringing.next = 0;
    ringing.queue_plan = plan;
    // A running ringer arms the next time itself; two would only race.
    if (!ringer_running()) arm_after_ring(plan, now, page, ringing.setting.folder, *ringing.store);
    ringing.last_read = -1;
}

void show_next_ring() {
    if (ringing.next >= ringing.queue.count || message_showing()) return;
    const Ring& ring = ringing.queue.rings[ringing.next++];
    char line[ring_line_size];
    ring_line(ring, ringing.queue_plan.time, line);
    char shown[sizeof line + 16];  // show_message takes what fits on the row
    std::snprintf(shown, sizeof shown, "%s%s", line, ringing.queue_plan.missed ? " (missed)" : "");
    get_cursor(ringing.cursor_row, ringing.cursor_column);
    show_message(shown, reverse_attribute);
    if (ring.flag == 'Y') ring_bell();
    ringing.showing = true;
}

void ring_filter(KeyEvent& event) {
    if (ringing.showing) {
        if (event.kind == no_key) return;
        // The key only dismisses: it types nothing and moves nothing.
        hide_message();
        set_cursor(ringing.cursor_row, ringing.cursor_column);
        ringing.showing = false;
        event = {no_key, 0};
    }
    // A key on its way to the editor would take a ring shown now straight off the row,
    // so rings wait for a poll that brings none; until then the clock is not read, and
    // a key costs nothing here. Such polls come between keys and once a second idle.
    if (event.kind != no_key) return;
    const std::time_t now = now_of(*ringing.clock);
    // The armed time known before is checked first: a ringer may already have armed
    // the next one in the setting.
    if (ringing.pending && now >= ringing.plan.instant) ring_now(now);
    if (now != ringing.last_read) read_setting(now);
    show_next_ring();
}

}  // namespace

void start_calendar_ringing(const WallClock& clock, const AlarmStore& store) {
    ringing = {};
    ringing.clock = &clock;
    ringing.store = &store;
    ringing.last_read = -1;
    set_key_filter(ring_filter);
}

void stop_calendar_ringing() {
    set_key_filter(nullptr);
    if (ringing.showing) hide_message();
    ringing.showing = false;
}
