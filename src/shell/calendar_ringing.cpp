// Ringing inside the full-screen calendar: a key filter around poll_key, so that the
// editors know nothing of it. It draws on the message row, so it stands above the
// calendar with the rest of the screen's cycle, and takes the ringer's page rings and
// record for what is due. What rings comes from the calendar folder's own page of
// today, as for the ringer: the page file is looked at (one stat) at most once a
// second on polls that bring no key, read again when it changed, at the start of a
// day and after each ring, and each flagged line that stood on it before its time
// rings at that time. A ring shows on the message row in reverse video until the
// next key, which it takes; it waits while another message (a question) is on that
// row. What it rang goes into the ringer's record too, so that a ringer started
// afterwards does not ring it again as missed.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "console.h"
#include "ringer.h"
#include "shell.h"
#include "state.h"

namespace {

// The page file as last read: a save replaces it (a rename), so the same file, size
// and time mean the same page, and one stat stands in for reading it again.
struct PageSeen {
    bool there;
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
};

struct ShownRing {
    Ring ring;
    ClockTime time;
    bool missed;
};

struct CalendarRinging {
    const WallClock* clock;
    const AlarmStore* store;
    const OpenFolder* folder;  // the calendar folder
    uint64_t key;              // folder_key_of(its path)
    PageRings rings;           // today's page's lines to ring
    PageSeen seen;
    std::time_t last_look;        // the second the page file was last looked at, -1 before
    ShownRing queue[most_rings];  // rings still to show, from next on
    int count;
    int next;
    bool showing;
    int16_t cursor_row;  // where the cursor was before the ring took it
    int16_t cursor_column;
    RingRecord rung;  // what this calendar rang, and what the record file held
};

CalendarRinging ringing;

std::time_t now_of(const WallClock& clock) {
    std::tm local = clock.local_time();
    return std::mktime(&local);
}

PageSeen page_seen(const Day& day) {
    char path[PATH_MAX];
    struct stat info {};
    if (!stored_file_path(page_file_kind, *ringing.folder, noon_of(day), path) ||
        stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool same_seen(const PageSeen& a, const PageSeen& b) {
    return a.there == b.there && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

void read_rings(const Day& day, std::time_t seen_since) {
    ringing.seen = page_seen(day);
    DayPage page;
    const bool read = ringing.seen.there && read_page_file_in(*ringing.folder, noon_of(day), page);
    take_page_rings(read ? &page : nullptr, day, seen_since, ringing.rings);
}

// Reads the page again when the day turned or the file changed.
void look_at_page(std::time_t now) {
    const Day today = local_day_of(now);
    if (!same_day(today, ringing.rings.day)) {
        // A line already past when the calendar first looks is the ringer's to call
        // missed, not ours; after midnight, what passed since the last look rings.
        read_rings(today, ringing.last_look == -1 ? now : ringing.last_look);
    } else if (!same_seen(page_seen(today), ringing.seen)) {
        read_rings(today, now);
    }
    ringing.last_look = now;
}

void ring_now(std::time_t now) {
    DueRing due[most_due_rings];
    const int found = due_page_rings(ringing.rings, ringing.key, now, 0, ringing.rung, due);
    if (found == 0) return;
    for (int i = 0; i < found && ringing.count < most_rings; ++i) {
        PageRing& line = ringing.rings.rings[due[i].index];
        line.rung = true;
        ringing.queue[ringing.count++] = {line.ring, line.time,
                                          now - line.instant > on_time_seconds};
        note_rung(ringing.rung, ringing.key, ringing.rings.day, line.time, line.ring.line);
    }
    save_ring_record(ringing.rung, ringing.rings.day);
    const Day today = ringing.rings.day;
    const ClockTime rung_time = ringing.rings.rings[due[found - 1].index].time;
    read_rings(today, now);
    // A running ringer arms the next time itself; two would only race.
    if (ringer_running()) return;
    DayPage page;
    const bool read = read_page_file_in(*ringing.folder, noon_of(today), page);
    arm_after_ring(rung_time, now, read ? &page : nullptr, ringing.folder->path, *ringing.store);
}

void show_next_ring() {
    if (ringing.next >= ringing.count || message_showing()) return;
    const ShownRing& shown_ring = ringing.queue[ringing.next++];
    if (ringing.next == ringing.count) ringing.next = ringing.count = 0;
    char line[ring_line_size];
    ring_line(shown_ring.ring, shown_ring.time, line);
    char shown[sizeof line + 16];  // show_message takes what fits on the row
    std::snprintf(shown, sizeof shown, "%s%s", line, shown_ring.missed ? " (missed)" : "");
    get_cursor(ringing.cursor_row, ringing.cursor_column);
    // The ring has the row to itself: the rest of a page line after it would read as
    // part of its text.
    show_row_message(shown, reverse_attribute);
    if (shown_ring.ring.flag == 'Y') ring_bell();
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
    if (now != ringing.last_look) look_at_page(now);
    ring_now(now);
    show_next_ring();
}

}  // namespace

void start_calendar_ringing(const OpenFolder& folder, const WallClock& clock,
                            const AlarmStore& store) {
    ringing = {};
    ringing.clock = &clock;
    ringing.store = &store;
    ringing.last_look = -1;
    ringing.folder = &folder;
    ringing.key = folder_key_of(folder.path);
    set_key_filter(ring_filter);
}

void stop_calendar_ringing() {
    set_key_filter(nullptr);
    if (ringing.showing) hide_message();
    ringing.showing = false;
}
