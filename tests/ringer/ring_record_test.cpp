// Which lines ring, and the record that keeps anything from ringing twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daypage_test_support.h"
#include "ringer_test_support.h"

namespace {

const Day today{2026, 3, 15};
const ClockTime quarter_to_noon{11, 45};

std::vector<std::string> lines_of(const RingSet& rings) {
    std::vector<std::string> lines;
    for (int i = 0; i < rings.count; ++i)
        lines.push_back(std::string(1, rings.rings[i].flag) + " " + rings.rings[i].line);
    return lines;
}

TEST(DueRings, EachFlaggedLineOfTheTimeThatHasNotRung) {
    const std::string dentist = appointment("11", "45", 'a', 'y', "Dentist");
    const std::string call = appointment("11", "45", 'a', 'Y', "Call");
    const std::string later = appointment("11", "50", 'a', 'y', "Later");
    const std::string unflagged = appointment("11", "45", 'a', 'n', "Quiet");
    RingRecord dentist_rang{};
    note_rung(dentist_rang, today, quarter_to_noon, padded(dentist).c_str());
    RingRecord rang_yesterday{};
    note_rung(rang_yesterday, {2026, 3, 14}, quarter_to_noon, padded(dentist).c_str());
    RingRecord time_rang{};
    note_rung(time_rang, today, quarter_to_noon, "");
    const RingRecord none{};

    const struct Case {
        const char* name;
        bool page_there;
        std::vector<std::string> lines;
        const RingRecord& record;
        std::vector<std::string> rings;
    } cases[] = {
        {"two lines of the time, in page order",
         true,
         {later, dentist, unflagged, call},
         none,
         {"y " + dentist, "Y " + call}},
        {"one already rang", true, {dentist, call}, dentist_rang, {"Y " + call}},
        {"all rang", true, {dentist}, dentist_rang, {}},
        {"what rang another day does not count", true, {dentist}, rang_yesterday, {"y " + dentist}},
        {"no such line left: the time alone", true, {later, unflagged}, none, {"y "}},
        {"the page is gone: the time alone", false, {}, none, {"y "}},
        {"the time alone rang already", false, {}, time_rang, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DayPage page = page_of_lines(c.lines);
        RingSet rings{};
        due_rings(c.page_there ? &page : nullptr, today, quarter_to_noon, c.record, rings);
        EXPECT_EQ(lines_of(rings), c.rings);
    }
}

TEST(RingRecord, ReadsBackWhatItWrites) {
    RingRecord record{};
    note_rung(record, today, quarter_to_noon,
              padded("11:45 am\xB3y\xB3"
                     "Caf\x82 \r")
                  .c_str());
    note_rung(record, today, {0, 5}, "");
    note_rung(record, {1999, 12, 31}, {23, 59}, "x|y");
    note_rung(record, today, quarter_to_noon,
              padded("11:45 am\xB3y\xB3"
                     "Caf\x82 \r")
                  .c_str());
    ASSERT_EQ(record.count, 3);  // the same ring is kept once

    static char bytes[ring_record_bytes];
    const std::size_t size = format_ring_record(record, bytes);
    RingRecord read{};
    parse_ring_record(bytes, size, read);
    ASSERT_EQ(read.count, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(
            was_rung(read, record.entries[i].day, record.entries[i].time, record.entries[i].line));
    }
    EXPECT_FALSE(was_rung(read, today, {0, 6}, ""));
}

TEST(RingRecord, ADamagedLineDamagesOnlyItself) {
    const struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"no bar", "2026-03-15 11:45 text"},
        {"month 13", "2026-13-15 11:45|"},
        {"hour 24", "2026-03-15 24:00|"},
        {"letters in the year", "20x6-03-15 11:45|"},
        {"a line too long", "2026-03-15 11:45|" + std::string(79, 'x')},
        {"cut short", "2026-03-15 11:4"},
        {"a zero byte", std::string("2026-03-15 11:45|a\0b", 20)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = "2026-03-15 09:00|first\n" + c.line + "\n2026-03-15 10:00|last";
        RingRecord read{};
        parse_ring_record(bytes.data(), bytes.size(), read);
        EXPECT_EQ(read.count, 2);
        EXPECT_TRUE(was_rung(read, today, {9, 0}, "first"));
        EXPECT_TRUE(was_rung(read, today, {10, 0}, "last"));
    }
}

TEST(RingRecord, KeepsTheLatestWhenFull) {
    RingRecord record{};
    for (int i = 0; i < rung_entries + 5; ++i)
        note_rung(record, today, {static_cast<int8_t>(i / 60), static_cast<int8_t>(i % 60)}, "");
    EXPECT_EQ(record.count, rung_entries);
    EXPECT_FALSE(was_rung(record, today, {0, 4}, ""));
    EXPECT_TRUE(was_rung(record, today, {0, 5}, ""));
    EXPECT_TRUE(was_rung(record, today, {1, 8}, ""));
}

}  // namespace
