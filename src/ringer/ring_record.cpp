// What the ringer rang, so that nothing rings twice, and which lines of a page ring
// at a time.
#include <cstdio>
#include <cstring>

#include "ringer_internal.h"

namespace {

int digits(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD HH:MM|" then at most 78 bytes of line.
constexpr std::size_t entry_head = 17;

bool parse_entry(const char* text, std::size_t length, RungAlarm& entry) {
    if (length < entry_head || length > entry_head + page_width) return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != '|')
        return false;
    const int hour = digits(text + 11, 2);
    const int minute = digits(text + 14, 2);
    if (!parse_iso_day(text, 10, entry.day) || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return false;
    if (std::memchr(text, '\0', length) != nullptr) return false;
    entry.time = {static_cast<int8_t>(hour), static_cast<int8_t>(minute)};
    std::memcpy(entry.line, text + entry_head, length - entry_head);
    entry.line[length - entry_head] = '\0';
    return true;
}

}  // namespace

bool was_rung(const RingRecord& record, const Day& day, const ClockTime& time, const char* line) {
    for (int i = 0; i < record.count; ++i) {
        const RungAlarm& entry = record.entries[i];
        if (same_day(entry.day, day) && same_time(entry.time, time) &&
            std::strncmp(entry.line, line, page_width) == 0)
            return true;
    }
    return false;
}

void note_rung(RingRecord& record, const Day& day, const ClockTime& time, const char* line) {
    if (was_rung(record, day, time, line)) return;
    if (record.count == rung_entries) {
        std::memmove(&record.entries[0], &record.entries[1],
                     sizeof record.entries[0] * (rung_entries - 1));
        --record.count;
    }
    RungAlarm& entry = record.entries[record.count++];
    entry.day = day;
    entry.time = time;
    std::snprintf(entry.line, sizeof entry.line, "%s", line);
}

std::size_t format_ring_record(const RingRecord& record, char (&bytes)[ring_record_bytes]) {
    std::size_t size = 0;
    for (int i = 0; i < record.count; ++i) {
        const RungAlarm& entry = record.entries[i];
        char day[iso_day_size];
        format_iso_day(entry.day, day);
        const int length = std::snprintf(bytes + size, sizeof bytes - size, "%s %02d:%02d|%.78s\n",
                                         day, entry.time.hour, entry.time.minute, entry.line);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof bytes - size) break;
        size += static_cast<std::size_t>(length);
    }
    return size;
}

void parse_ring_record(const char* bytes, std::size_t size, RingRecord& record) {
    record.count = 0;
    std::size_t at = 0;
    while (at < size) {
        const char* start = bytes + at;
        const void* lf = std::memchr(start, '\n', size - at);
        const std::size_t length =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start)
                          : size - at;
        at += length + 1;
        RungAlarm entry{};
        if (!parse_entry(start, length, entry)) continue;
        note_rung(record, entry.day, entry.time, entry.line);
    }
}

void due_rings(const DayPage* page, const Day& day, const ClockTime& time, const RingRecord& record,
               RingSet& rings) {
    rings.count = 0;
    bool on_page = false;
    for (int n = first_appointment_line; page != nullptr && n < page_lines; ++n) {
        AppointmentLine line{};
        read_appointment_line(page->lines[n], line);
        if (!line_rings(line) || !same_time(line.time, time)) continue;
        on_page = true;
        if (was_rung(record, day, time, page->lines[n])) continue;
        Ring& ring = rings.rings[rings.count++];
        std::snprintf(ring.line, sizeof ring.line, "%s", page->lines[n]);
        ring.flag = line.flag;
    }
    if (on_page || was_rung(record, day, time, "")) return;
    Ring& alone = rings.rings[rings.count++];
    alone.line[0] = '\0';
    alone.flag = 'y';
}
