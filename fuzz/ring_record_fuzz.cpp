// Fuzzes the reader of the ringer's record of what rang with any bytes the file could
// hold.
//
// Input: the file's bytes.
//
// What the ringer relies on: at most rung_entries entries, each a real time of day
// with a month 1-12 and day 1-31 and a line of at most 78 bytes with its zero byte;
// each entry counts as rung for its folder; writing the record and reading it back
// gives the same entries, folders included.
#include <cstring>

#include "fuzz_check.h"
#include "ringer_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static RingRecord record;
    parse_ring_record(reinterpret_cast<const char*>(data), size, record);
    FUZZ_REQUIRE(record.count >= 0 && record.count <= rung_entries);
    for (int i = 0; i < record.count; ++i) {
        const RungAlarm& entry = record.entries[i];
        FUZZ_REQUIRE(entry.day.month >= 1 && entry.day.month <= 12);
        FUZZ_REQUIRE(entry.day.day >= 1 && entry.day.day <= 31);
        FUZZ_REQUIRE(entry.time.hour >= 0 && entry.time.hour <= 23);
        FUZZ_REQUIRE(entry.time.minute >= 0 && entry.time.minute <= 59);
        FUZZ_REQUIRE(std::memchr(entry.line, '\0', sizeof entry.line) != nullptr);
        FUZZ_REQUIRE(was_rung(record, entry.folder, entry.day, entry.time, entry.line));
        // An entry of one folder is not another's.
        if (record.count == 1 && entry.folder != any_folder)
            FUZZ_REQUIRE(!was_rung(record, entry.folder ^ 1, entry.day, entry.time, entry.line));
    }

    static char written[ring_record_bytes];
    const std::size_t length = format_ring_record(record, written);
    static RingRecord back;
    parse_ring_record(written, length, back);
    FUZZ_REQUIRE(back.count == record.count);
    for (int i = 0; i < record.count; ++i) {
        const RungAlarm& a = record.entries[i];
        const RungAlarm& b = back.entries[i];
        FUZZ_REQUIRE(a.day.year == b.day.year && a.day.month == b.day.month &&
                     a.day.day == b.day.day);
        FUZZ_REQUIRE(a.time.hour == b.time.hour && a.time.minute == b.time.minute);
        FUZZ_REQUIRE(std::strcmp(a.line, b.line) == 0);
        FUZZ_REQUIRE(a.folder == b.folder);
    }
    return 0;
}
