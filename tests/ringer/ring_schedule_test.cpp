// When alarms are due: the next alarm of a page, missed alarms, and the changes of
// daylight saving time, all on given instants.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daypage_test_support.h"
#include "ringer_test_support.h"

namespace {

// Runs the code that decides when an alarm rings against tables of fixed instants and clock times,
// so no case depends on the real clock. Most tests build a page from appointment lines, let
// take_page_rings turn it into PageRings, ask next_page_ring what comes next and due_page_rings
// what rings now. Each DueRing holds an index into the PageRings it came from, so that object must
// not be refilled before the index is used. note_rung writes a ring into a RingRecord, which
// due_page_rings consults to leave out what has already rung. Tests that convert local time hold a
// TimeZone object for their whole length, because it changes the TZ of the process.
TEST(NextAlarm, EarliestFlaggedTimeLaterThanNow) {
    struct Now {
        int hour, minute;
    };
    const struct Case {
        const char* name;
        Now now;
        std::vector<std::string> lines;
        // Empty means that next_alarm_time must return false; the time it was given is then not
        // looked at.
        std::optional<ClockTime> next;
    } cases[] = {
        {"several flagged lines, in order",
         {8, 0},
         {appointment(" 9", "00", 'a', 'y'), appointment("10", "00", 'a', 'y')},
         ClockTime{9, 0}},
        {"out of time order, the earliest is lower down",
         {8, 0},
         {appointment(" 3", "00", 'p', 'y'), appointment("10", "00", 'a', 'Y'),
          appointment(" 9", "30", 'a', 'y')},
         ClockTime{9, 30}},
        {"past lines are passed over",
         {11, 0},
         {appointment(" 9", "00", 'a', 'y'), appointment(" 2", "00", 'p', 'y'),
          appointment("10", "59", 'a', 'y')},
         ClockTime{14, 0}},
        {"the same minute as now is not later",
         {11, 45},
         {appointment("11", "45", 'a', 'y'), appointment("11", "46", 'a', 'y')},
         ClockTime{11, 46}},
        {"12 am is midnight: past at 11",
         {11, 0},
         {appointment("12", "15", 'a', 'y'), appointment("12", "15", 'p', 'y')},
         ClockTime{12, 15}},
        {"12 am is midnight: next just after it",
         {0, 0},
         {appointment("12", "15", 'p', 'y'), appointment("12", "15", 'a', 'y')},
         ClockTime{0, 15}},
        {"after a ring, now is the ring's minute",
         {11, 45},
         {appointment("11", "45", 'a', 'y'), appointment("11", "45", 'a', 'Y'),
          appointment("11", "50", 'a', 'y')},
         ClockTime{11, 50}},
        {"unflagged lines are no alarms",
         {8, 0},
         {appointment(" 9", "00", 'a', 'n'), appointment("10", "00", 'a', ' '),
          appointment("11", "00", 'a', 'y')},
         ClockTime{11, 0}},
        {"none left: the last is now",
         {23, 0},
         {appointment(" 9", "00", 'a', 'y'), appointment("11", "00", 'p', 'y')},
         std::nullopt},
        {"none left at all", {23, 59}, {appointment("11", "59", 'p', 'y')}, std::nullopt},
        {"an empty page", {0, 0}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DayPage page = page_of_lines(c.lines);
        // Starts at a time no clock shows, so a function that returns true without writing the
        // time fails the comparisons below.
        ClockTime time{-1, -1};
        const bool found = next_alarm_time(
            clock_time_of(make_date(2026, 3, 15, c.now.hour, c.now.minute)), page, time);
        // An ASSERT, not an EXPECT: if the function found a time where none is expected, going on
        // would dereference an empty optional.
        ASSERT_EQ(found, c.next.has_value());
        if (!found) continue;
        EXPECT_EQ(time.hour, c.next->hour);
        EXPECT_EQ(time.minute, c.next->minute);
    }
}

TEST(DaylightSaving, ArmedTimesAcrossTheChanges) {
    // Must be alive before the first conversion of local time and stay so to the end of the loop;
    // its destructor puts the old TZ back for the tests that follow.
    const TimeZone zone(central_europe);
    const struct Case {
        const char* name;
        Day day;
        int hour, minute;
        // Written in UTC, so the expected value does not itself depend on the zone rule under
        // test. For example, 11:45:02 is 10:45:02 UTC in January (one hour ahead) and 09:45:02 UTC
        // in July (two hours ahead).
        std::time_t instant;
    } cases[] = {
        {"winter", {2026, 1, 15}, 11, 45, utc(2026, 1, 15, 10, 45, 2)},
        {"summer", {2026, 7, 15}, 11, 45, utc(2026, 7, 15, 9, 45, 2)},
        {"spring day, before the change", {2026, 3, 29}, 1, 59, utc(2026, 3, 29, 0, 59, 2)},
        // 02:00-02:59 do not exist that night: the first moment after is 03:00 CEST.
        {"spring, a skipped time", {2026, 3, 29}, 2, 30, utc(2026, 3, 29, 1, 0, 0)},
        {"spring, the first skipped minute", {2026, 3, 29}, 2, 0, utc(2026, 3, 29, 1, 0, 0)},
        {"spring, just after the change", {2026, 3, 29}, 3, 0, utc(2026, 3, 29, 1, 0, 2)},
        // 02:00-02:59 come twice: the first pass is still summer time.
        {"autumn, the repeated hour", {2026, 10, 25}, 2, 30, utc(2026, 10, 25, 0, 30, 2)},
        {"autumn, before it", {2026, 10, 25}, 1, 30, utc(2026, 10, 24, 23, 30, 2)},
        {"autumn, after it", {2026, 10, 25}, 3, 30, utc(2026, 10, 25, 2, 30, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 2 is the second within the minute at which an alarm is armed. A skipped time does
        // not get it: 02:30 on 29 March gives 01:00:00 UTC, the change itself, while 03:00, which
        // exists, gives 01:00:02.
        EXPECT_EQ(armed_instant(c.day, c.hour, c.minute, 2), c.instant);
    }
}

TEST(DaylightSaving, TheRepeatedHourRingsOnce) {
    const TimeZone zone(central_europe);
    const Day day{2026, 10, 25};
    const DayPage page = page_of_lines({appointment(" 2", "30", 'a', 'y', "Night train")});
    const uint64_t folder = folder_key_of("/calendar");
    RingRecord record{};
    PageRings rings{};
    // 22:00 UTC on the 24th is midnight local time at the start of the 25th, so the line is on the
    // page before either pass of 02:30.
    take_page_rings(&page, day, utc(2026, 10, 24, 22, 0, 0), rings);

    // First pass, 02:30 summer time: it rings and is kept.
    const std::time_t first = utc(2026, 10, 25, 0, 30, 2);
    // Asked one second before, since next_page_ring looks for what is strictly later than the
    // instant it is given.
    EXPECT_EQ(next_page_ring(rings, first - 1), first);
    DueRing due[most_due_rings];
    // The 0 asks for no warnings ahead of time. The count is asserted because due[0] is read next
    // and holds nothing meaningful if no ring is due.
    ASSERT_EQ(due_page_rings(rings, folder, first, 0, record, due), 1);
    // The ring is noted by folder, day, clock time and line, without its instant. This must come
    // before the page is taken again below, as the index refers to the present contents of rings.
    note_rung(record, folder, day, rings.rings[due[0].index].time,
              rings.rings[due[0].index].ring.line);

    // The page saved again at 02:10 winter time is read once more; when the clock
    // shows 02:30 the second time, nothing is left to ring.
    const std::time_t second_pass = utc(2026, 10, 25, 1, 30, 2);
    std::tm local{};
    localtime_r(&second_pass, &local);
    // Checks the premise of the test: 01:30:02 UTC must really read 02:30 in this zone, or the
    // last expectations would pass without testing the repeated hour.
    ASSERT_EQ(local.tm_hour, 2);
    ASSERT_EQ(local.tm_min, 30);
    // rings must be the object filled before, not a fresh one: it still knows that the line was on
    // the page for the first pass. ALineAddedInTheRepeatedHourRings shows the contrast, where a
    // line first read between the two passes waits for the second.
    take_page_rings(&page, day, utc(2026, 10, 25, 1, 10, 0), rings);
    EXPECT_EQ(next_page_ring(rings, utc(2026, 10, 25, 1, 10, 0)), -1);
    EXPECT_EQ(due_page_rings(rings, folder, second_pass, 0, record, due), 0);
}

TEST(DaylightSaving, ASkippedTimeRingsAtTheChangeNotMissed) {
    const TimeZone zone(central_europe);
    const Day day{2026, 3, 29};
    const DayPage page = page_of_lines({appointment(" 2", "30", 'a', 'y', "Skipped")});
    // At 01:00 UTC the local clock jumps from 02:00 to 03:00, so this is the earliest instant at
    // which 02:30 can count as reached.
    const std::time_t change = utc(2026, 3, 29, 1, 0, 0);
    PageRings rings{};
    take_page_rings(&page, day, utc(2026, 3, 28, 23, 0, 0), rings);
    EXPECT_EQ(next_page_ring(rings, change - 1), change);
    DueRing due[most_due_rings];
    const RingRecord none{};
    // One second before the change nothing may ring, although the next minute the clock shows is
    // already past 02:30.
    EXPECT_EQ(due_page_rings(rings, folder_key_of("/calendar"), change - 1, 0, none, due), 0);
    ASSERT_EQ(due_page_rings(rings, folder_key_of("/calendar"), change, 0, none, due), 1);
    // Lateness is measured from the instant kept for the ring, not from the 02:30 written on the
    // page, which has no instant of its own that day.
    EXPECT_LE(change - rings.rings[due[0].index].instant, on_time_seconds);  // on time, not missed
}

TEST(WallInstants, OneOrTwoPassesOfATime) {
    const TimeZone zone(central_europe);
    const struct Case {
        const char* name;
        Day day;
        int hour, minute;
        // In order of time, the earlier pass first. On 25 October 02:36:02 is 00:36:02 UTC while
        // summer time lasts and 01:36:02 UTC an hour later.
        std::vector<std::time_t> instants;
    } cases[] = {
        {"an ordinary day", {2026, 10, 24}, 2, 36, {utc(2026, 10, 24, 0, 36, 2)}},
        {"the repeated hour: summer time, then winter time",
         {2026, 10, 25},
         2,
         36,
         {utc(2026, 10, 25, 0, 36, 2), utc(2026, 10, 25, 1, 36, 2)}},
        {"just before the repeated hour", {2026, 10, 25}, 1, 59, {utc(2026, 10, 24, 23, 59, 2)}},
        {"just after it", {2026, 10, 25}, 3, 0, {utc(2026, 10, 25, 2, 0, 2)}},
        {"a skipped time: the change alone", {2026, 3, 29}, 2, 30, {utc(2026, 3, 29, 1, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two places are enough, since a clock time comes at most twice on a day with one change;
        // wall_instants returns how many of them it filled.
        std::time_t instants[2] = {};
        const int count = wall_instants(c.day, c.hour, c.minute, 2, instants);
        // Building the vector from the first count entries checks the number of passes and their
        // instants in one comparison.
        EXPECT_EQ(std::vector<std::time_t>(instants, instants + count), c.instants);
    }
}

// A line of 02:36 on the autumn day in Berlin, 02:00-02:59 passing twice: 00:00-00:59
// UTC in summer time, 01:00-01:59 UTC in winter time.
TEST(DaylightSaving, ALineAddedInTheRepeatedHourRings) {
    const TimeZone zone(central_europe);
    const Day day{2026, 10, 25};
    const std::string line = appointment(" 2", "36", 'a', 'y', "Night train");
    const DayPage page = page_of_lines({line});
    const uint64_t folder = folder_key_of("/calendar");
    const std::time_t first = utc(2026, 10, 25, 0, 36, 2);
    const std::time_t second = utc(2026, 10, 25, 1, 36, 2);
    const struct Case {
        const char* name;
        std::time_t added;  // when the page was read with the line on it first
        std::time_t rings;  // -1: never
    } cases[] = {
        {"added the evening before: the first pass", utc(2026, 10, 24, 20, 0, 0), first},
        {"added at 02:30 summer time: the first pass", utc(2026, 10, 25, 0, 30, 0), first},
        {"added at 02:40 summer time, after the first: the second", utc(2026, 10, 25, 0, 40, 0),
         second},
        {"added at 02:34 winter time: the second", utc(2026, 10, 25, 1, 34, 0), second},
        {"added at 02:40 winter time: after both, never", utc(2026, 10, 25, 1, 40, 0), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so that c.added is the first time the line is seen. What an earlier
        // case left behind would decide which pass the line waits for.
        PageRings rings{};
        take_page_rings(&page, day, c.added, rings);
        EXPECT_EQ(next_page_ring(rings, c.added), c.rings);
        // With no ring to come there is no instant around which the checks below could be made.
        if (c.rings == -1) continue;
        // Read again a minute later (another save): it keeps the pass it waits for, and
        // rings there once, not before.
        take_page_rings(&page, day, c.added + 60, rings);
        RingRecord record{};
        DueRing due[most_due_rings];
        // Where the second pass is expected, this also shows that the first, already over when the
        // line was added, is not made up for as a late ring.
        EXPECT_EQ(due_page_rings(rings, folder, c.rings - 1, 0, record, due), 0);
        ASSERT_EQ(due_page_rings(rings, folder, c.rings, 0, record, due), 1);
        note_rung(record, folder, day, rings.rings[due[0].index].time, padded(line).c_str());
        // An hour after the second pass both are over. A line that rang at the first pass and was
        // noted must not come due again through the second.
        EXPECT_EQ(due_page_rings(rings, folder, second + 3600, 0, record, due), 0);
    }
}

TEST(CatchUp, TheDaysBeforeTodayUpToAWeekBack) {
    const Day today{2026, 3, 2};
    const struct Case {
        const char* name;
        // The day of the last check. It is itself among the days to catch up, as lines later on
        // that day may have been missed; today is not.
        Day from;
        std::vector<std::string> days;
    } cases[] = {
        {"checked today", today, {}},
        {"checked yesterday", {2026, 3, 1}, {"2026-03-01"}},
        {"three days back, across the month",
         {2026, 2, 27},
         {"2026-02-27", "2026-02-28", "2026-03-01"}},
        {"a week back",
         {2026, 2, 23},
         {"2026-02-23", "2026-02-24", "2026-02-25", "2026-02-26", "2026-02-27", "2026-02-28",
          "2026-03-01"}},
        {"a month back: the last week only",
         {2026, 2, 1},
         {"2026-02-23", "2026-02-24", "2026-02-25", "2026-02-26", "2026-02-27", "2026-02-28",
          "2026-03-01"}},
        {"a check after today (the clock went back)", {2026, 3, 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the longest answer: however far back the last check lies, no more than a week
        // is returned.
        Day days[most_catch_up_days];
        // The days come oldest first. From 27 February to 2 March gives 27, 28 and 1 March; from 1
        // February the start moves up to 23 February, seven days before today. A start after today
        // gives 0, so the loop below names nothing.
        const int count = catch_up_days(c.from, today, days);
        std::vector<std::string> named;
        for (int i = 0; i < count; ++i) {
            char text[iso_day_size];
            format_iso_day(days[i], text);
            named.push_back(text);
        }
        EXPECT_EQ(named, c.days);
    }
}

// A page read afresh at 11:00, its last check at 10:00: which of its lines ring late,
// by when the page was written.
TEST(Missed, ALineRingsLateOnlyWhenItsPageWasWrittenBeforeItsTime) {
    // With UTC0 local time equals UTC, so the instants below can be read as the clock times on the
    // page.
    const TimeZone zone("UTC0");
    const Day today{2026, 3, 15};
    const std::time_t check = utc(2026, 3, 15, 10, 0);
    const std::time_t now = utc(2026, 3, 15, 11, 0);
    const std::string half_past = appointment("10", "30", 'a', 'y', "Half past");
    const std::string quarter_to = appointment("10", "50", 'a', 'y', "Quarter to");
    const std::string at_noon = appointment("12", "00", 'p', 'y', "Noon");
    const std::string before_check = appointment(" 9", "30", 'a', 'y', "Before the check");
    const uint64_t folder = folder_key_of("/calendar");
    // The ringer before saw 10:30 waiting at its last check (and 9:30, already gone).
    RingRecord waited{};
    note_rung(waited, folder, today, {10, 30}, padded(half_past).c_str());
    // The 9:30 line is noted too, yet no case expects it late: its time lies before the 10:00
    // check, and having been seen there does not bring it back.
    note_rung(waited, folder, today, {9, 30}, padded(before_check).c_str());
    // Same day, time and line as in waited, only the folder key differs, so a case using it shows
    // that the folder is part of the match.
    RingRecord waited_elsewhere{};
    note_rung(waited_elsewhere, folder_key_of("/other"), today, {10, 30},
              padded(half_past).c_str());
    const struct Case {
        const char* name;
        std::time_t written;
        // Null stands for having no record of what waited at the last check; take_page_rings then
        // gets no WaitingLines at all.
        const RingRecord* waiting;
        std::vector<std::string> late;
    } cases[] = {
        {"written the day before", utc(2026, 3, 14, 18, 0), nullptr, {"Half past", "Quarter to"}},
        {"written at 10:45: only what came after",
         utc(2026, 3, 15, 10, 45),
         nullptr,
         {"Quarter to"}},
        {"written at 10:55: nothing late", utc(2026, 3, 15, 10, 55), nullptr, {}},
        {"written in the future (a clock behind): nothing late",
         utc(2026, 3, 16, 9, 0),
         nullptr,
         {}},
        {"written at 10:55, but 10:30 waited at the last check",
         utc(2026, 3, 15, 10, 55),
         &waited,
         {"Half past"}},
        {"what waited in another folder does not count",
         utc(2026, 3, 15, 10, 55),
         &waited_elsewhere,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DayPage page = page_of_lines({before_check, half_past, quarter_to, at_noon});
        PageRings rings{};
        const WaitingLines waiting{c.waiting, folder, check};
        // lines_count_after gives the instant from which lines count. A page written the day
        // before leaves 10:30 and 10:50 late, one written at 10:45 only 10:50, and one written at
        // 10:55 or in the future neither. The waiting lines are the exception: a line seen waiting
        // at the check rings late even if the page was saved after its time.
        take_page_rings(&page, today, lines_count_after(check, c.written, now), rings,
                        c.waiting != nullptr ? &waiting : nullptr);
        DueRing due[most_due_rings];
        // Empty, so nothing is held back as already rung. The record of waiting lines goes to
        // take_page_rings above and plays no part here.
        const RingRecord none{};
        const int count = due_page_rings(rings, folder, now, 0, none, due);
        std::vector<std::string> late;
        for (int i = 0; i < count; ++i) {
            Ring ring = rings.rings[due[i].index].ring;
            char text[page_width + 1];
            ring_text(ring, text);
            late.push_back(text);
        }
        EXPECT_EQ(late, c.late);
        // What is still to come rings whenever the page was written.
        EXPECT_EQ(next_page_ring(rings, now), utc(2026, 3, 15, 12, 0, 2));
    }
}

// A line of 11:45 with warnings 15 minutes ahead: what is due at each moment.
TEST(Ahead, AWarningBeforeTheTimeAsWellAsTheRingAtIt) {
    const TimeZone zone("UTC0");
    const Day today{2026, 3, 15};
    const std::string line = appointment("11", "45", 'a', 'Y', "Dentist");
    const DayPage page = page_of_lines({line});
    const uint64_t folder = folder_key_of("/calendar");
    const std::time_t ahead = 15 * 60;
    // 900 seconds before the ring: 11:45:02 less 15 minutes is 11:30:02, the two seconds included.
    const std::time_t warning = utc(2026, 3, 15, 11, 30, 2);
    const std::time_t ring = utc(2026, 3, 15, 11, 45, 2);
    RingRecord warned{};
    // The last argument marks the warning as given, not the ring. Without it, as for rang below,
    // the ring itself is noted, and then neither is due any more.
    note_rung(warned, folder, today, {11, 45}, padded(line).c_str(), true);
    RingRecord rang{};
    note_rung(rang, folder, today, {11, 45}, padded(line).c_str());
    const RingRecord none{};
    const struct Case {
        const char* name;
        // Decides whether a warning is still wanted: read at 11:35, after the warning's moment of
        // 11:30:02, the line gets none, even though its ring is still ahead.
        std::time_t read_at;  // the page read then, afresh
        std::time_t now;
        std::time_t ahead_seconds;
        // A reference, so none, warned and rang must be declared before the table and outlive it.
        const RingRecord& record;
        std::vector<std::string> due;  // "ahead" or "at"
        std::time_t next;
    } cases[] = {
        {"before the warning", utc(2026, 3, 15, 11, 0), warning - 1, ahead, none, {}, warning},
        {"the warning", utc(2026, 3, 15, 11, 0), warning, ahead, none, {"ahead"}, ring},
        {"the warning, late", utc(2026, 3, 15, 11, 0), warning + 600, ahead, none, {"ahead"}, ring},
        {"warned: nothing until the time",
         utc(2026, 3, 15, 11, 0),
         warning + 1,
         ahead,
         warned,
         {},
         ring},
        {"the time", utc(2026, 3, 15, 11, 0), ring, ahead, warned, {"at"}, -1},
        {"the time come, never warned: the ring alone",
         utc(2026, 3, 15, 11, 0),
         ring,
         ahead,
         none,
         {"at"},
         -1},
        {"typed after the warning's moment: no warning",
         utc(2026, 3, 15, 11, 35),
         warning + 600,
         ahead,
         none,
         {},
         ring},
        {"no warnings asked for", utc(2026, 3, 15, 11, 0), warning, 0, none, {}, ring},
        {"rung", utc(2026, 3, 15, 11, 0), ring + 60, ahead, rang, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRings rings{};
        take_page_rings(&page, today, c.read_at, rings);
        DueRing due[most_due_rings];
        // A warning stays due from its moment until the time itself, so at 11:40:02 it is given
        // ten minutes late. From 11:45:02 on the ring takes its place, and a warning never given
        // is dropped, not added to it.
        const int count = due_page_rings(rings, folder, c.now, c.ahead_seconds, c.record, due);
        std::vector<std::string> kinds;
        for (int i = 0; i < count; ++i) kinds.push_back(due[i].ahead ? "ahead" : "at");
        EXPECT_EQ(kinds, c.due);
        // next_page_ring takes no record and goes by instants alone: asked at 11:30:02 it already
        // answers 11:45:02, whether or not the warning was given.
        EXPECT_EQ(next_page_ring(rings, c.now, c.ahead_seconds), c.next);
    }
}

TEST(ArmAfterRing, TheNextTimeOfThePageOrNothing) {
    const Day today{2026, 3, 15};
    const std::string dentist = appointment("11", "45", 'a', 'y', "Dentist");
    const std::string later = appointment("11", "50", 'a', 'y', "Later");
    const TimeZone zone("UTC0");
    const std::time_t rang = utc(2026, 3, 15, 11, 45, 2);
    const struct Case {
        const char* name;
        // False passes a null page, which is not the same as a page without lines; either way
        // nothing is left to arm.
        bool page_there;
        std::vector<std::string> lines;
        std::time_t now;
        // What the store was asked to do, in order; a set lists hour, minute and second.
        std::vector<std::string> calls;
    } cases[] = {
        {"a later line", true, {dentist, later}, rang, {"set 11 50 02"}},
        {"nothing later: this folder's setting goes", true, {dentist}, rang, {"cancel"}},
        {"the page is gone", false, {}, rang, {"cancel"}},
        {"rung late: times passed meanwhile are not armed",
         true,
         {dentist, later},
         utc(2026, 3, 15, 11, 55, 0),
         {"cancel"}},
        {"the clock shows an earlier time than the one rung: armed past it",
         true,
         {appointment("11", "40", 'a', 'y'), dentist, later},
         utc(2026, 3, 15, 11, 30, 0),
         {"set 11 50 02"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording is shared by all cases, so its calls and clock must be reset before each
        // one, or the calls of the case before would be compared again.
        recording::reset(make_date(2026, 3, 15, 11, 45));
        // Starts from a setting armed in the same folder for the time that has just rung, so that
        // there is something to replace or cancel.
        recording::setting = armed_for(11, 45, today, "/calendar");
        const DayPage page = page_of_lines(c.lines);
        // The next time must be later than both the one rung and now. At 11:55 the 11:50 line has
        // passed, so the setting is cancelled. With the clock back at 11:30, the 11:40 line is
        // still ahead of now but before the 11:45 just rung, so 11:50 is armed.
        arm_after_ring({11, 45}, c.now, c.page_there ? &page : nullptr, "/calendar",
                       recording_store);
        EXPECT_EQ(recording::calls, c.calls);
    }
}

}  // namespace
