// What the ringer rang, so that nothing rings twice.
#include <cstdio>
#include <cstring>

#include "files.h"
#include "ringer.h"
#include "state.h"

namespace {

// Reads exactly count bytes with no end check, so the caller must know they are there. "09" gives
// 0, then 0 * 10 + 9 = 9; a byte that is no digit gives -1, which no real number here can be.
int digits(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Lower case only: "A" gives -1, and parse_entry then drops the whole line.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "YYYY-MM-DD HH:MM", then " " and 16 hex digits of the folder or, from before the
// folder was kept, nothing, then " ahead" for a warning ahead of the time, then "|" and
// at most 78 bytes of line.
constexpr std::size_t time_head = 16;
constexpr std::size_t folder_digits = 16;
constexpr char ahead_mark[] = " ahead";
constexpr std::size_t ahead_length = sizeof ahead_mark - 1;

bool parse_entry(const char* text, std::size_t length, RungAlarm& entry) {
    // From here on text[time_head] can be read, the byte that tells the two forms apart.
    if (length <= time_head) return false;
    entry.folder = any_folder;
    std::size_t entry_head = time_head + 1;
    if (text[time_head] == ' ') {
        if (length < time_head + 1 + folder_digits + 1) return false;
        for (std::size_t i = 0; i < folder_digits; ++i) {
            const int digit = hex_digit(text[time_head + 1 + i]);
            if (digit < 0) return false;
            // Sixteen digits of four bits fill the 64 exactly; the shifting starts from zero
            // because any_folder is 0.
            entry.folder = entry.folder << 4 | static_cast<uint64_t>(digit);
        }
        entry_head = time_head + 1 + folder_digits + 1;
        // Sixteen zeros would read as any_folder and match rings of every folder, so such a line
        // is refused.
        if (entry.folder == any_folder) return false;
        // entry_head is one past the "|", so the mark is looked for where the "|" would stand: at
        // 33, which moves the head from 34 to 40.
        if (length >= entry_head + ahead_length &&
            std::memcmp(text + entry_head - 1, ahead_mark, ahead_length) == 0) {
            entry.ahead = true;
            entry_head += ahead_length;
        }
    }
    // Bounds the copy below: what follows the head fits entry.line with its terminator. An empty
    // line passes.
    if (length < entry_head || length > entry_head + page_width) return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[entry_head - 1] != '|')
        return false;
    const int hour = digits(text + 11, 2);
    const int minute = digits(text + 14, 2);
    if (!parse_iso_day(text, 10, entry.day) || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return false;
    // A zero byte would end entry.line early, and was_rung would then compare less than the file
    // held.
    if (std::memchr(text, '\0', length) != nullptr) return false;
    entry.time = {static_cast<int8_t>(hour), static_cast<int8_t>(minute)};
    std::memcpy(entry.line, text + entry_head, length - entry_head);
    entry.line[length - entry_head] = '\0';
    return true;
}

}  // namespace

uint64_t folder_key_of(const char* folder) {
    // A digest of 0 becomes 1, since 0 is kept for entries that match any folder.
    const uint64_t key = folder_digest(folder);
    return key == any_folder ? 1 : key;
}

bool was_rung(const RingRecord& record, uint64_t folder, const Day& day, const ClockTime& time,
              const char* line, bool ahead) {
    for (int i = 0; i < record.count; ++i) {
        const RungAlarm& entry = record.entries[i];
        // The wildcard works one way: a stored any_folder entry matches each folder asked for, but
        // asking with any_folder finds only such entries.
        if (entry.ahead == ahead && (entry.folder == any_folder || entry.folder == folder) &&
            same_day(entry.day, day) && same_time(entry.time, time) &&
            std::strncmp(entry.line, line, page_width) == 0)
            return true;
    }
    return false;
}

void note_rung(RingRecord& record, uint64_t folder, const Day& day, const ClockTime& time,
               const char* line, bool ahead) {
    // A ring already held keeps its place and its age.
    if (was_rung(record, folder, day, time, line, ahead)) return;
    if (record.count == rung_entries) {
        // Full: the oldest entry, at index 0, is shifted out and the new one takes the last place.
        std::memmove(&record.entries[0], &record.entries[1],
                     sizeof record.entries[0] * (rung_entries - 1));
        --record.count;
    }
    RungAlarm& entry = record.entries[record.count++];
    entry.folder = folder;
    entry.day = day;
    entry.time = time;
    entry.ahead = ahead;
    std::snprintf(entry.line, sizeof entry.line, "%s", line);
}

void merge_ring_records(RingRecord& record, const RingRecord& other) {
    // Static because a whole record is large for the stack; calls must therefore not overlap.
    static RingRecord merged;
    merged = other;
    // With A, B in other and B, C in record the result is A, B, C.
    for (int i = 0; i < record.count; ++i) {
        const RungAlarm& entry = record.entries[i];
        note_rung(merged, entry.folder, entry.day, entry.time, entry.line, entry.ahead);
    }
    record = merged;
}

// Packs the kept entries forward in place, order unchanged; kept never passes i, so nothing is
// overwritten before it is read. With today the 10th, the 3rd stays and the 2nd goes.
void prune_ring_record(RingRecord& record, const Day& today) {
    const Day earliest = add_days(today, -most_catch_up_days);
    int kept = 0;
    for (int i = 0; i < record.count; ++i)
        if (compare_days(record.entries[i].day, earliest) >= 0)
            record.entries[kept++] = record.entries[i];
    record.count = static_cast<int16_t>(kept);
}

std::size_t format_ring_record(const RingRecord& record, char (&bytes)[ring_record_bytes]) {
    std::size_t size = 0;
    for (int i = 0; i < record.count; ++i) {
        const RungAlarm& entry = record.entries[i];
        char day[iso_day_size];
        format_iso_day(entry.day, day);
        char folder[folder_digits + 2] = "";
        if (entry.folder != any_folder)
            std::snprintf(folder, sizeof folder, " %s", digest_text(entry.folder).text);
        // The ahead mark goes out only behind a folder, the one place parse_entry looks for it.
        const int length =
            std::snprintf(bytes + size, sizeof bytes - size, "%s %02d:%02d%s%s|%.78s\n", day,
                          entry.time.hour, entry.time.minute, folder,
                          entry.ahead && entry.folder != any_folder ? ahead_mark : "", entry.line);
        // snprintf returns the length it wanted, so a cut line shows here; it is not added to
        // size, and the counted text ends on a whole line.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof bytes - size) break;
        size += static_cast<std::size_t>(length);
    }
    return size;
}

void parse_ring_record(const char* bytes, std::size_t size, RingRecord& record) {
    record.count = 0;
    std::size_t at = 0;
    for (ByteLine line{}; next_byte_line(bytes, size, at, line);) {
        const char* start = line.text;
        const std::size_t length = line.length;
        // Fresh for each line: parse_entry sets ahead only when it finds the mark, and may leave a
        // refused entry half filled.
        RungAlarm entry{};
        if (!parse_entry(start, length, entry)) continue;
        // Going through note_rung drops repeated lines and, in a file that is too long, the
        // earliest ones.
        note_rung(record, entry.folder, entry.day, entry.time, entry.line, entry.ahead);
    }
}
