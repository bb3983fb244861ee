// Arming the alarm from the appointment lines, and reading the armed day's page.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daypage.h"
#include "daypage_test_support.h"
#include "test_console.h"

namespace {

// An appointment line with its separators in place but no time, letter or flag.
const std::string blank_line = appointment("  ", "  ", ' ', ' ');

struct Line {
    int n;
    std::string text;
};

// Builds a page by way of its file bytes, so that the alarm code gets what parsing yields and not
// a structure filled in by hand. Lines not named are blank; if a number is given twice the later
// text wins. Each number must be below page_lines, since it indexes the vector directly.
DayPage page_with(const std::vector<Line>& lines) {
    std::vector<std::string> texts(page_lines, blank_line);
    // The lines above the first appointment line hold no appointment, so they start as plain
    // blanks without the separators.
    for (int n = 0; n < first_appointment_line; ++n) texts[n] = "";
    for (const Line& line : lines) texts[line.n] = line.text;
    const std::string bytes = page_file(texts);
    DayPage page;
    parse_page_file(bytes.data(), bytes.size(), page);
    return page;
}

TEST(AlarmArming, FirstFlaggedLaterLineSetsTheAlarm) {
    using Calls = std::vector<std::string>;
    const Calls none;
    const auto set = [](const char* time) { return Calls{std::string("set ") + time}; };
    struct Now {
        int hour, minute;
    };
    // A lower-case p adds 12 to hours below 12, so 1:35 rings at 13:35, while 12 with a becomes 0.
    // An upper-case P adds nothing: 1:35 stays in the morning and is past at 11:00, but 11:30 is
    // still to come. Hour 13 with p is refused, and so is -1 with p, although adding 12 to it
    // would give a plausible 11:30.
    const struct Case {
        const char* name;
        Now now;
        // A blank letter in column 6 moves the flag's place from column 9 to column 10. The
        // ordinary layout has the separator there and does not ring; the case with a second y in
        // column 10 does.
        std::vector<Line> lines;
        // A call reads as hour, minute and second in 24-hour form, and the second is 02 in all of
        // these cases. An empty list means the store was neither set nor cancelled.
        Calls calls;
    } cases[] = {
        {"12:30 am is half past midnight", {11, 0}, {{4, appointment("12", "30", 'a', 'y')}}, none},
        {"12:30 pm is half past noon",
         {11, 0},
         {{4, appointment("12", "30", 'p', 'y')}},
         set("12 30 02")},
        {"12:01 am just after midnight",
         {0, 0},
         {{4, appointment("12", "01", 'a', 'y')}},
         set("00 01 02")},
        {"1:35 pm, loud", {13, 0}, {{4, appointment(" 1", "35", 'p', 'Y')}}, set("13 35 02")},
        {"the same time as now is not later",
         {11, 0},
         {{4, appointment("11", "00", 'a', 'y')}},
         none},
        {"one minute later", {11, 0}, {{4, appointment("11", "01", 'a', 'y')}}, set("11 01 02")},
        {"upper-case P leaves the hour", {11, 0}, {{4, appointment(" 1", "35", 'P', 'y')}}, none},
        {"upper-case P, later as typed",
         {11, 0},
         {{4, appointment("11", "30", 'P', 'y')}},
         set("11 30 02")},
        {"the earliest time wins over page order",
         {8, 0},
         {{4, appointment("10", "00", 'a', 'y')}, {5, appointment(" 9", "00", 'a', 'y')}},
         set("09 00 02")},
        {"an earlier line already past is passed over",
         {11, 0},
         {{4, appointment("10", "00", 'a', 'y')}, {5, appointment(" 2", "15", 'p', 'y')}},
         set("14 15 02")},
        {"a later line not flagged is passed over",
         {11, 0},
         {{4, appointment(" 3", "00", 'p', 'n')}, {7, appointment(" 4", "00", 'p', 'y')}},
         set("16 00 02")},
        {"blank hour columns",
         {11, 0},
         {{4, appointment("10", "00", 'a', 'y')}, {5, appointment("  ", "30", 'p', 'y')}},
         none},
        {"single digit in column 0, column 1 blank",
         {11, 0},
         {{4, appointment("10", "00", 'a', 'y')}, {5, appointment("5 ", "30", 'p', 'y')}},
         none},
        {"flag n", {11, 0}, {{4, appointment(" 5", "30", 'p', 'n')}}, none},
        {"flag blank", {11, 0}, {{4, appointment(" 5", "30", 'p', ' ')}}, none},
        {"flag x", {11, 0}, {{4, appointment(" 5", "30", 'p', 'x')}}, none},
        {"lines 1 to 3 are never alarm lines",
         {11, 0},
         {{1, appointment(" 5", "30", 'p', 'y')},
          {2, appointment(" 6", "30", 'p', 'y')},
          {3, appointment(" 7", "30", 'p', 'y')}},
         none},
        {"line 24 is the last alarm line",
         {11, 0},
         {{24, appointment(" 7", "30", 'p', 'y')}},
         set("19 30 02")},
        {"BCD of 21:05", {11, 0}, {{4, appointment(" 9", "05", 'p', 'y')}}, set("21 05 02")},
        {"BCD of 23:59", {11, 0}, {{4, appointment("11", "59", 'p', 'y')}}, set("23 59 02")},
        {"BCD of 15:59", {11, 0}, {{4, appointment(" 3", "59", 'p', 'y')}}, set("15 59 02")},
        {"hour 13 with p cannot ring", {11, 0}, {{4, appointment("13", "00", 'p', 'y')}}, none},
        {"a line that cannot ring does not stop the search",
         {11, 0},
         {{4, appointment("13", "00", 'p', 'y')}, {5, appointment(" 1", "00", 'p', 'y')}},
         set("13 00 02")},
        {"hour 13 with a is 13 o'clock",
         {11, 0},
         {{4, appointment("13", "00", 'a', 'y')}},
         set("13 00 02")},
        {"hour 24 cannot ring", {11, 0}, {{4, appointment("24", "00", 'a', 'y')}}, none},
        {"minute 60 cannot ring", {11, 0}, {{4, appointment("11", "60", 'a', 'y')}}, none},
        {"a negative hour cannot ring", {11, 0}, {{4, appointment("-1", "30", 'a', 'y')}}, none},
        {"a negative hour with p cannot ring",
         {8, 0},
         {{4, appointment("-1", "30", 'p', 'y')}},
         none},
        {"0 with p is noon", {11, 0}, {{4, appointment(" 0", "30", 'p', 'y')}}, set("12 30 02")},
        {"a single minute digit after a blank",
         {11, 0},
         {{4, appointment("11", " 5", 'a', 'y')}},
         set("11 05 02")},
        {"blank letter column shifts the fields", {11, 0}, {{4, "11:45  m\xB3y\xB3"}}, none},
        {"blank letter column, flag read from column 10",
         {11, 0},
         {{4, "11:45  m\xB3yy"}},
         set("11 45 02")},
        {"no time on the page", {11, 0}, {}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset has to come before each arming. A setting left over from the case before would
        // be from this same folder, and a page with nothing to ring would then record a cancel
        // where none is expected.
        recording::reset(make_date(1990, 10, 10, c.now.hour, c.now.minute));
        arm_alarm(day_of(recording::now), clock_time_of(recording::now), page_with(c.lines),
                  "/calendar", recording_store);
        EXPECT_EQ(recording::calls, c.calls);
    }
}

TEST(AlarmArming, TheSettingNamesTheDayAndTheFolder) {
    // make_date turns these into the offsets of std::tm, so the checks below also prove that the
    // setting holds the full year and a month counted from 1.
    recording::reset(make_date(2026, 3, 15, 11, 0));
    arm_alarm(day_of(recording::now), clock_time_of(recording::now),
              page_with({{4, appointment("11", "45", 'a', 'y')}}), "/home/a/cal", recording_store);
    ASSERT_TRUE(recording::setting.has_value());
    EXPECT_EQ(recording::setting->day.year, 2026);
    EXPECT_EQ(recording::setting->day.month, 3);
    EXPECT_EQ(recording::setting->day.day, 15);
    EXPECT_STREQ(recording::setting->folder, "/home/a/cal");
}

// One setting a user: what a page with nothing left to ring does to the setting
// another page armed.
TEST(AlarmArming, NothingLeftCancelsOnlyThisFoldersSetting) {
    using Calls = std::vector<std::string>;
    // Year 0 leaves the day all zero and, with an empty folder, stands for a one-line setting that
    // names neither. Such a setting is cancelled as if it were this folder's own.
    const auto armed_from = [](int16_t year, const char* folder) {
        AlarmSetting setting{};
        setting.time = {9, 30};
        setting.seconds = 2;
        if (year != 0) setting.day = {year, 3, 15};
        std::snprintf(setting.folder, sizeof setting.folder, "%s", folder);
        return std::optional<AlarmSetting>(setting);
    };
    // Without a later time, a setting from this folder is cancelled and one from another folder is
    // left alone. The folder is compared whole, so /calendar2 does not count as /calendar. With a
    // later time the new setting replaces the old one, whichever folder that came from.
    const struct Case {
        const char* name;
        std::optional<AlarmSetting> before;
        std::vector<Line> lines;
        Calls calls;
        bool kept;  // the setting from before is still there
    } cases[] = {
        {"armed from this folder", armed_from(2026, "/calendar"), {}, {"cancel"}, false},
        {"a one-line setting from before", armed_from(0, ""), {}, {"cancel"}, false},
        {"armed from another folder", armed_from(2026, "/other"), {}, {}, true},
        {"a folder whose name only starts the same", armed_from(2026, "/calendar2"), {}, {}, true},
        {"nothing armed", std::nullopt, {}, {}, false},
        {"only past lines, this folder",
         armed_from(2026, "/calendar"),
         {{4, appointment(" 9", "30", 'a', 'y')}},
         {"cancel"},
         false},
        {"a later line replaces another folder's setting",
         armed_from(2026, "/other"),
         {{4, appointment(" 1", "00", 'p', 'y')}},
         {"set 13 00 02"},
         false},
        {"a set that fails keeps the setting before and says so",
         armed_from(2026, "/calendar"),
         {{4, appointment(" 1", "00", 'p', 'y')}},
         {"set failed"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording::reset(make_date(2026, 3, 15, 11, 0));
        // This follows the reset so that the case begins with its own earlier setting, or with
        // none.
        recording::setting = c.before;
        // The expected call doubles as the switch: a case that expects "set failed" makes the
        // store refuse.
        const bool fails = c.calls == Calls{"set failed"};
        recording::set_fails = fails;
        // Cleared first, so that the EACCES checked below can only come from this arming.
        errno = 0;
        const bool armed = arm_alarm(day_of(recording::now), clock_time_of(recording::now),
                                     page_with(c.lines), "/calendar", recording_store);
        // Cancelling, or finding nothing to do, still counts as success; the result is false just
        // when the store refuses the setting.
        EXPECT_EQ(armed, !fails);
        if (fails) {
            EXPECT_EQ(errno, EACCES);
        }
        EXPECT_EQ(recording::calls, c.calls);
        // Where kept is false nothing more is checked, since the calls already tell a cancel or a
        // replacement from no action.
        if (c.kept) {
            ASSERT_TRUE(recording::setting.has_value());
            EXPECT_STREQ(recording::setting->folder, c.before->folder);
        }
    }
}

using PageInFolderTest = ConsoleTest;

// The ringer and the calendar read the armed day's page from its folder: a page that
// fails to read is no page, not a page of what came before the failure.
TEST_F(PageInFolderTest, APageThatFailsToReadIsNone) {
    const std::string bytes =
        page_file({"", "", "", "", appointment("11", "45", 'a', 'y', "Dentist")});
    write_file("app03-15.90", bytes);
    // On Linux this file opens normally, but reading it from address 0 fails because nothing is
    // mapped there. That reaches the read error itself, which a missing file would not.
    ASSERT_EQ(symlink("/proc/self/mem", "app03-16.90"), 0);
    // Day 15 has a whole page, day 16 opens but fails to read, and day 17 has no file.
    const struct Case {
        int day;
        bool read;
    } cases[] = {{15, true}, {16, false}, {17, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        DayPage page{};
        EXPECT_EQ(read_page_file_in(calendar, make_date(1990, 3, c.day), page), c.read);
        if (c.read) {
            EXPECT_EQ(std::string(page.lines[4]), appointment("11", "45", 'a', 'y', "Dentist"));
        }
    }
}

}  // namespace
