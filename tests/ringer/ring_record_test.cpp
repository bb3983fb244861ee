// Which lines ring, and the record that keeps anything from ringing twice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daypage_test_support.h"
#include "ringer_test_support.h"

namespace {

// The date and time are fixed, so no test depends on the real clock. The same values are spelled
// out as text in the record lines further down ("2026-03-15 11:45"), so a change here has to be
// made there as well.
const Day today{2026, 3, 15};
const ClockTime quarter_to_noon{11, 45};

// Written in a record as 16 lowercase hex digits with the leading zero kept: 0123456789abcdef. The
// literal record lines below contain that text, so this value and those strings must change
// together.
constexpr uint64_t folder_a = 0x0123456789abcdefull;
constexpr uint64_t folder_b = 0x1111111111111111ull;

// Seconds matter because a line does not ring on the stroke of its minute: the cases below expect
// nothing at 11:45:01 and the ring at 11:45:02.
std::time_t at(int hour, int minute, int second = 0) {
    return armed_instant(today, hour, minute, second);
}

// The lines of rings due at now from folder, flag and line, in the order they ring.
std::vector<std::string> due_lines(const PageRings& rings, std::time_t now, uint64_t folder,
                                   const RingRecord& record) {
    // Each due entry holds an index into rings.rings rather than the line itself, so the text has
    // to be looked up before the page is taken again. Flag and line are joined as "y " plus the
    // padded line, which lets a case check order, flag and text in one comparison.
    DueRing due[most_due_rings];
    const int count = due_page_rings(rings, folder, now, 0, record, due);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(std::string(1, rings.rings[due[i].index].ring.flag) + " " +
                        rings.rings[due[i].index].ring.line);
    return lines;
}

TEST(PageRings, EachFlaggedLineDueThatHasNotRungInTimeOrder) {
    // Declared before any instant is worked out, so that at() and the code under test reckon in
    // the same zone, one without daylight saving.
    const TimeZone zone("UTC0");
    const std::string dentist = appointment("11", "45", 'a', 'y', "Dentist");
    const std::string call = appointment("11", "45", 'a', 'Y', "Call");
    const std::string earlier = appointment("11", "30", 'a', 'y', "Earlier");
    const std::string later = appointment("11", "50", 'a', 'y', "Later");
    const std::string unflagged = appointment("11", "45", 'a', 'n', "Quiet");
    RingRecord dentist_rang{};
    // The four records hold the same line and time and differ only in day or folder, so each case
    // shows which part of the key decides. The line is noted padded because that is the form in
    // which a page's ring carries it; the bare text is not what would be compared.
    note_rung(dentist_rang, folder_a, today, quarter_to_noon, padded(dentist).c_str());
    RingRecord rang_yesterday{};
    note_rung(rang_yesterday, folder_a, {2026, 3, 14}, quarter_to_noon, padded(dentist).c_str());
    RingRecord rang_elsewhere{};
    note_rung(rang_elsewhere, folder_b, today, quarter_to_noon, padded(dentist).c_str());
    RingRecord rang_before_folders{};
    note_rung(rang_before_folders, any_folder, today, quarter_to_noon, padded(dentist).c_str());
    const RingRecord none{};

    // The record is held by reference, so the records above must outlive the table. Each case
    // reads the page at 11:00, before the earliest line at 11:30, so every flagged line is still
    // waiting and only now and the record decide what rings.
    const struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::time_t now;
        const RingRecord& record;
        std::vector<std::string> rings;
    } cases[] = {
        {"two lines of the time, in page order",
         {later, dentist, unflagged, call},
         at(11, 45, 2),
         none,
         {"y " + padded(dentist), "Y " + padded(call)}},
        {"not yet: a second before", {dentist}, at(11, 45, 1), none, {}},
        {"late lines ring in time order, not page order",
         {later, dentist, earlier},
         at(11, 55),
         none,
         {"y " + padded(earlier), "y " + padded(dentist), "y " + padded(later)}},
        {"one already rang", {dentist, call}, at(11, 45, 2), dentist_rang, {"Y " + padded(call)}},
        {"what rang another day does not count",
         {dentist},
         at(11, 45, 2),
         rang_yesterday,
         {"y " + padded(dentist)}},
        {"what rang from another folder does not count",
         {dentist},
         at(11, 45, 2),
         rang_elsewhere,
         {"y " + padded(dentist)}},
        {"an entry from before the folder was kept counts for any folder",
         {dentist},
         at(11, 45, 2),
         rang_before_folders,
         {}},
        {"no page: nothing rings, not even the time", {}, at(11, 45, 2), none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DayPage page = page_of_lines(c.lines);
        PageRings rings{};
        // An empty list stands for a missing page and passes null, which is different from a page
        // of blank lines.
        take_page_rings(c.lines.empty() ? nullptr : &page, today, at(11, 0), rings);
        EXPECT_EQ(due_lines(rings, c.now, folder_a, c.record), c.rings);
    }
}

// Taking a page depends on what rings already holds: a line that was waiting at the previous read
// stays due once its time has passed, while a passed line seen for the first time is left out. The
// order of the reads is therefore part of the test.
TEST(PageRings, ALineTypedAfterItsTimeNeverRings) {
    const TimeZone zone("UTC0");
    const std::string dentist = appointment("11", "45", 'a', 'y', "Dentist");
    const std::string later = appointment("11", "50", 'a', 'y', "Later");
    const std::string noted = appointment("11", "40", 'a', 'y', "Noted afterwards");
    const RingRecord none{};

    // Read at 11:00: both lines wait. Read again at 11:47, after a save that added a
    // line of 11:40: the 11:45 line stood there before its time and still rings, the
    // 11:40 one was typed for the record.
    PageRings rings{};
    const DayPage before = page_of_lines({dentist, later});
    take_page_rings(&before, today, at(11, 0), rings);
    EXPECT_EQ(rings.count, 2);
    const DayPage after = page_of_lines({noted, dentist, later});
    take_page_rings(&after, today, at(11, 47), rings);
    EXPECT_EQ(due_lines(rings, at(11, 47), folder_a, none),
              std::vector<std::string>{"y " + padded(dentist)});
    // A ring already due is not reported as the next one: at 11:47 the 11:45 line is skipped and
    // the answer is 11:50 at ring_second.
    EXPECT_EQ(next_page_ring(rings, at(11, 47)), at(11, 50, ring_second));

    // A line whose text changed after its time is a line of its own: it does not ring.
    const DayPage changed = page_of_lines({appointment("11", "45", 'a', 'y', "Dentist, done")});
    take_page_rings(&changed, today, at(11, 48), rings);
    // The 11:50 line is gone from this page too, so the empty result also shows that a new read
    // drops lines the page no longer has.
    EXPECT_TRUE(due_lines(rings, at(11, 48), folder_a, none).empty());

    // Read afresh (a start, a new day): what passed since the last check rings, what
    // passed before it does not.
    PageRings fresh{};
    const DayPage page = page_of_lines({noted, dentist, later});
    // The third argument is the moment of the last check. With 11:42, the 11:40 line counts as
    // passed and the 11:45 and 11:50 lines wait, although the page is first asked about at 11:52.
    take_page_rings(&page, today, at(11, 42), fresh);
    EXPECT_EQ(due_lines(fresh, at(11, 52), folder_a, none),
              (std::vector<std::string>{"y " + padded(dentist), "y " + padded(later)}));
    // -1 means no ring is left to wait for, so a caller must test for it before using the result
    // as an instant.
    EXPECT_EQ(next_page_ring(fresh, at(11, 52)), -1);

    // What another day's read kept does not carry over.
    take_page_rings(&page, {2026, 3, 16}, armed_instant({2026, 3, 16}, 12, 0, 0), fresh);
    EXPECT_EQ(fresh.count, 0);
}

TEST(RingRecord, ReadsBackWhatItWrites) {
    RingRecord record{};
    // The text has bytes above 0x7F, a trailing space and a carriage return, none of which may be
    // lost or altered on the way through the file. The literal is split after \xB3 because the C
    // of "Caf" is a hex digit and would otherwise be read as part of the escape.
    note_rung(record, folder_a, today, quarter_to_noon,
              padded("11:45 am\xB3y\xB3"
                     "Caf\x82 \r")
                  .c_str());
    note_rung(record, any_folder, today, {0, 5}, "");
    // The text has a bar of its own, the character that ends the fields before it, so reading must
    // split at the first bar only.
    note_rung(record, folder_b, {1999, 12, 31}, {23, 59}, "x|y");
    note_rung(record, folder_a, today, quarter_to_noon,
              padded("11:45 am\xB3y\xB3"
                     "Caf\x82 \r")
                  .c_str());
    note_rung(record, folder_b, today, quarter_to_noon,
              padded("11:45 am\xB3y\xB3"
                     "Caf\x82 \r")
                  .c_str());
    ASSERT_EQ(record.count, 4);  // the same ring is kept once, each folder's apart

    static char bytes[ring_record_bytes];
    const std::size_t size = format_ring_record(record, bytes);
    RingRecord read{};
    parse_ring_record(bytes, size, read);
    ASSERT_EQ(read.count, 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Compared directly because was_rung also accepts an entry of any_folder for whatever
        // folder is asked, and would not notice a folder lost in the file.
        EXPECT_EQ(read.entries[i].folder, record.entries[i].folder);
        EXPECT_TRUE(was_rung(read, record.entries[i].folder, record.entries[i].day,
                             record.entries[i].time, record.entries[i].line));
    }
    EXPECT_FALSE(was_rung(read, folder_a, today, {0, 6}, ""));
    EXPECT_FALSE(was_rung(read, folder_a, {1999, 12, 31}, {23, 59}, "x|y"));
    EXPECT_TRUE(was_rung(read, folder_b, today, {0, 5}, ""));  // the entry of any folder
}

TEST(RingRecord, AWarningAheadIsARingOfItsOwn) {
    RingRecord record{};
    // The last argument marks a warning and is part of the key. Asking for the plain ring before
    // it is noted shows that a warning does not silence the ring itself.
    note_rung(record, folder_a, today, quarter_to_noon, "Dentist", true);
    EXPECT_TRUE(was_rung(record, folder_a, today, quarter_to_noon, "Dentist", true));
    EXPECT_FALSE(was_rung(record, folder_a, today, quarter_to_noon, "Dentist"));
    note_rung(record, folder_a, today, quarter_to_noon, "Dentist");
    ASSERT_EQ(record.count, 2);
    static char bytes[ring_record_bytes];
    const std::size_t size = format_ring_record(record, bytes);
    EXPECT_EQ(std::string(bytes, size),
              "2026-03-15 11:45 0123456789abcdef ahead|Dentist\n"
              "2026-03-15 11:45 0123456789abcdef|Dentist\n");
    RingRecord read{};
    parse_ring_record(bytes, size, read);
    ASSERT_EQ(read.count, 2);
    EXPECT_TRUE(read.entries[0].ahead);
    EXPECT_FALSE(read.entries[1].ahead);
    // A line whose text starts as the mark does is no warning.
    const std::string odd = "2026-03-15 11:45 0123456789abcdef| ahead|x\n";
    // The mark counts only before the first bar; here the folder is followed by the bar at once,
    // so " ahead|x" is all text. Since read held two entries and now holds one, parsing replaces
    // the contents instead of adding to them.
    parse_ring_record(odd.data(), odd.size(), read);
    ASSERT_EQ(read.count, 1);
    EXPECT_FALSE(read.entries[0].ahead);
    EXPECT_STREQ(read.entries[0].line, " ahead|x");
}

TEST(RingRecord, MergingKeepsBothSidesOnceTheOtherSidesFirst) {
    RingRecord ringer{};
    note_rung(ringer, folder_a, today, {9, 0}, "Ringer's");
    note_rung(ringer, folder_a, today, {10, 0}, "Both");
    RingRecord calendar{};
    note_rung(calendar, folder_a, today, {10, 0}, "Both");
    note_rung(calendar, folder_a, today, {11, 0}, "Calendar's");
    // The first argument receives the result, with the second one's entries placed ahead of its
    // own: 9:00, 10:00, 11:00. Order matters because a full record gives up its earliest entries
    // first.
    merge_ring_records(calendar, ringer);
    ASSERT_EQ(calendar.count, 3);
    EXPECT_STREQ(calendar.entries[0].line, "Ringer's");
    EXPECT_STREQ(calendar.entries[1].line, "Both");
    EXPECT_STREQ(calendar.entries[2].line, "Calendar's");
}

TEST(RingRecord, PruningDropsOnlyDaysNoRingerRingsAnyLonger) {
    RingRecord record{};
    for (const Day day : {Day{2026, 3, 7}, Day{2026, 3, 8}, Day{2026, 3, 14}, today})
        note_rung(record, folder_a, day, quarter_to_noon, "Dentist");
    // With today the 15th, the 8th is seven days back and stays, the 7th is eight days back and
    // goes. The rest keep their order, which the index checks below rely on.
    prune_ring_record(record, today);
    ASSERT_EQ(record.count, 3);
    EXPECT_TRUE(same_day(record.entries[0].day, {2026, 3, 8}));  // a week back: kept
    EXPECT_TRUE(same_day(record.entries[2].day, today));
}

// Hundreds of folders ringing at one time: more rings than a record keeps. What rang
// in a run is kept with its line, so nothing rings twice however full the record.
TEST(PageRings, WhatRangInARunDoesNotRingAgainWhenTheRecordForgetsIt) {
    const TimeZone zone("UTC0");
    const std::string dentist = appointment("11", "45", 'a', 'y', "Dentist");
    const DayPage page = page_of_lines({dentist});
    PageRings rings{};
    take_page_rings(&page, today, at(11, 0), rings);
    // The record stays empty throughout, standing in for one that has forgotten the ring, so only
    // the mark kept in rings can prevent a second one.
    const RingRecord none{};
    DueRing due[most_due_rings];
    ASSERT_EQ(due_page_rings(rings, folder_a, at(11, 45, 2), 0, none, due), 1);
    // Asking what is due marks nothing; whoever rings must set this. Without it the 11:45 line
    // would still be due at 11:46.
    rings.rings[due[0].index].rung = true;
    EXPECT_EQ(due_page_rings(rings, folder_a, at(11, 46), 0, none, due), 0);
    // Read again after a save: the line keeps that it rang.
    take_page_rings(&page, today, at(11, 47), rings);
    EXPECT_EQ(due_page_rings(rings, folder_a, at(11, 47), 0, none, due), 0);
}

TEST(RingRecord, AnEntryOfBeforeTheFolderWasKeptReadsAsAnyFolders) {
    const std::string bytes = "2026-03-15 11:45|Dentist\n2026-03-15 11:50 0123456789abcdef|Later\n";
    RingRecord read{};
    // The first line has no folder field and matches both folders; the second names folder_a and
    // matches that one alone.
    parse_ring_record(bytes.data(), bytes.size(), read);
    ASSERT_EQ(read.count, 2);
    EXPECT_TRUE(was_rung(read, folder_a, today, quarter_to_noon, "Dentist"));
    EXPECT_TRUE(was_rung(read, folder_b, today, quarter_to_noon, "Dentist"));
    EXPECT_TRUE(was_rung(read, folder_a, today, {11, 50}, "Later"));
    EXPECT_FALSE(was_rung(read, folder_b, today, {11, 50}, "Later"));
    // Written again, the old entry keeps its form.
    static char written[ring_record_bytes];
    // The length is worked out before the string is built, so written is already filled when its
    // bytes are copied.
    EXPECT_EQ(std::string(written, format_ring_record(read, written)), bytes);
}

TEST(RingRecord, ADamagedLineDamagesOnlyItself) {
    // Each case breaks one part of the line format. The zero byte case gives its length, 17
    // characters up to the bar plus 3 of text, because a plain literal would end at the zero and
    // leave a valid line.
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
        {"a folder of 15 digits", "2026-03-15 11:45 0123456789abcde|x"},
        {"a folder in capitals", "2026-03-15 11:45 0123456789ABCDEF|x"},
        {"the zero folder", "2026-03-15 11:45 0000000000000000|x"},
        {"no bar after the folder", "2026-03-15 11:45 0123456789abcdef x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad line sits between two good ones, so reading has to find its way again at the
        // next newline. The last line has no newline and must still be read.
        const std::string bytes = "2026-03-15 09:00|first\n" + c.line + "\n2026-03-15 10:00|last";
        RingRecord read{};
        parse_ring_record(bytes.data(), bytes.size(), read);
        // Two, not three: a damaged line is dropped whole, not kept in a shortened or repaired
        // form.
        EXPECT_EQ(read.count, 2);
        EXPECT_TRUE(was_rung(read, folder_a, today, {9, 0}, "first"));
        EXPECT_TRUE(was_rung(read, folder_a, today, {10, 0}, "last"));
    }
}

TEST(RingRecord, KeepsTheLatestWhenFull) {
    RingRecord record{};
    // Entry i gets minute i of the day, so no two are duplicates and each takes a place: i = 65 is
    // 1:05. Five more than fit push out 0:00 to 0:04, leaving 0:05 as the earliest. The casts are
    // needed because braces do not allow narrowing from int.
    for (int i = 0; i < rung_entries + 5; ++i)
        note_rung(record, folder_a, today,
                  {static_cast<int8_t>(i / 60), static_cast<int8_t>(i % 60)}, "");
    EXPECT_EQ(record.count, rung_entries);
    EXPECT_FALSE(was_rung(record, folder_a, today, {0, 4}, ""));
    EXPECT_TRUE(was_rung(record, folder_a, today, {0, 5}, ""));
    // 1:08 is entry 68, which is noted only if rung_entries is at least 64; a smaller capacity
    // would fail here.
    EXPECT_TRUE(was_rung(record, folder_a, today, {1, 8}, ""));
}

}  // namespace
