// When alarms are due: the next alarm of a page, missed alarms, and the changes of
// daylight saving time, all on given instants.
#include <gtest/gtest.h>

#include <optional>

#include "daypage_test_support.h"
#include "ringer_test_support.h"

namespace {

TEST(NextAlarm, EarliestFlaggedTimeLaterThanNow) {
    struct Now {
        int hour, minute;
    };
    const struct Case {
        const char* name;
        Now now;
        std::vector<std::string> lines;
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
        ClockTime time{-1, -1};
        const bool found = next_alarm_time(
            clock_time_of(make_date(2026, 3, 15, c.now.hour, c.now.minute)), page, time);
        ASSERT_EQ(found, c.next.has_value());
        if (!found) continue;
        EXPECT_EQ(time.hour, c.next->hour);
        EXPECT_EQ(time.minute, c.next->minute);
    }
}

TEST(DaylightSaving, ArmedTimesAcrossTheChanges) {
    const TimeZone zone(central_europe);
    const struct Case {
        const char* name;
        Day day;
        int hour, minute;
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
    take_page_rings(&page, day, utc(2026, 10, 24, 22, 0, 0), rings);

    // First pass, 02:30 summer time: it rings and is kept.
    const std::time_t first = utc(2026, 10, 25, 0, 30, 2);
    EXPECT_EQ(next_page_ring(rings, first - 1), first);
    DueRing due[most_due_rings];
    ASSERT_EQ(due_page_rings(rings, folder, first, 0, record, due), 1);
    note_rung(record, folder, day, rings.rings[due[0].index].time,
              rings.rings[due[0].index].ring.line);

    // The page saved again at 02:10 winter time is read once more; when the clock
    // shows 02:30 the second time, nothing is left to ring.
    const std::time_t second_pass = utc(2026, 10, 25, 1, 30, 2);
    std::tm local{};
    localtime_r(&second_pass, &local);
    ASSERT_EQ(local.tm_hour, 2);
    ASSERT_EQ(local.tm_min, 30);
    take_page_rings(&page, day, utc(2026, 10, 25, 1, 10, 0), rings);
    EXPECT_EQ(next_page_ring(rings, utc(2026, 10, 25, 1, 10, 0)), -1);
    EXPECT_EQ(due_page_rings(rings, folder, second_pass, 0, record, due), 0);
}

TEST(DaylightSaving, ASkippedTimeRingsAtTheChangeNotMissed) {
    const TimeZone zone(central_europe);
    const Day day{2026, 3, 29};
    const DayPage page = page_of_lines({appointment(" 2", "30", 'a', 'y', "Skipped")});
    const std::time_t change = utc(2026, 3, 29, 1, 0, 0);
    PageRings rings{};
    take_page_rings(&page, day, utc(2026, 3, 28, 23, 0, 0), rings);
    EXPECT_EQ(next_page_ring(rings, change - 1), change);
    DueRing due[most_due_rings];
    const RingRecord none{};
    EXPECT_EQ(due_page_rings(rings, folder_key_of("/calendar"), change - 1, 0, none, due), 0);
    ASSERT_EQ(due_page_rings(rings, folder_key_of("/calendar"), change, 0, none, due), 1);
    EXPECT_LE(change - rings.rings[due[0].index].instant, on_time_seconds);  // on time, not missed
}

TEST(ArmAfterRing, TheNextTimeOfThePageOrNothing) {
    const Day today{2026, 3, 15};
    const std::string dentist = appointment("11", "45", 'a', 'y', "Dentist");
    const std::string later = appointment("11", "50", 'a', 'y', "Later");
    const TimeZone zone("UTC0");
    const std::time_t rang = utc(2026, 3, 15, 11, 45, 2);
    const struct Case {
        const char* name;
        bool page_there;
        std::vector<std::string> lines;
        std::time_t now;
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
        recording::reset(make_date(2026, 3, 15, 11, 45));
        recording::setting = armed_for(11, 45, today, "/calendar");
        const DayPage page = page_of_lines(c.lines);
        arm_after_ring({11, 45}, c.now, c.page_there ? &page : nullptr, "/calendar",
                       recording_store);
        EXPECT_EQ(recording::calls, c.calls);
    }
}

}  // namespace
