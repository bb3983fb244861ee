// Arming the alarm from the appointment lines, and the alarm setting file.
#include <sys/stat.h>
#include <unistd.h>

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

const std::string blank_line = appointment("  ", "  ", ' ', ' ');

struct Line {
    int n;
    std::string text;
};

DayPage page_with(const std::vector<Line>& lines) {
    std::vector<std::string> texts(page_lines, blank_line);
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
    const auto set = [](const char* time) { return Calls{"cancel", std::string("set ") + time}; };
    struct Now {
        int hour, minute;
    };
    const struct Case {
        const char* name;
        Now now;
        std::vector<Line> lines;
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
        recording::reset(make_date(1990, 10, 10, c.now.hour, c.now.minute));
        arm_alarm(recording::now, page_with(c.lines), "/calendar", recording_clock);
        EXPECT_EQ(recording::calls, c.calls);
    }
}

TEST(AlarmArming, TheSettingNamesTheDayAndTheFolder) {
    recording::reset(make_date(2026, 3, 15, 11, 0));
    arm_alarm(recording::now, page_with({{4, appointment("11", "45", 'a', 'y')}}), "/home/a/cal",
              recording_clock);
    ASSERT_TRUE(recording::setting.has_value());
    EXPECT_EQ(recording::setting->year, 2026);
    EXPECT_EQ(recording::setting->month, 3);
    EXPECT_EQ(recording::setting->day, 15);
    EXPECT_STREQ(recording::setting->folder, "/home/a/cal");
}

// One setting a user: what a page with nothing left to ring does to the setting
// another page armed.
TEST(AlarmArming, NothingLeftCancelsOnlyThisFoldersSetting) {
    using Calls = std::vector<std::string>;
    const auto armed_from = [](int16_t year, const char* folder) {
        AlarmSetting setting{};
        setting.hours = 0x09;
        setting.minutes = 0x30;
        setting.seconds = 0x02;
        setting.year = year;
        setting.month = year == 0 ? 0 : 3;
        setting.day = year == 0 ? 0 : 15;
        std::snprintf(setting.folder, sizeof setting.folder, "%s", folder);
        return std::optional<AlarmSetting>(setting);
    };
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
         {"cancel", "set 13 00 02"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording::reset(make_date(2026, 3, 15, 11, 0));
        recording::setting = c.before;
        arm_alarm(recording::now, page_with(c.lines), "/calendar", recording_clock);
        EXPECT_EQ(recording::calls, c.calls);
        if (c.kept) {
            ASSERT_TRUE(recording::setting.has_value());
            EXPECT_STREQ(recording::setting->folder, c.before->folder);
        }
    }
}

TEST(AlarmArming, ReadsTheTimeInTwentyFourHourForm) {
    const struct Case {
        std::string line;
        std::optional<AlarmTime> time;
    } cases[] = {
        {appointment("12", "00", 'a', 'y'), AlarmTime{0, 0}},
        {appointment("12", "00", 'p', 'Y'), AlarmTime{12, 0}},
        {appointment(" 1", "00", 'a', 'y'), AlarmTime{1, 0}},
        {appointment("11", "59", 'p', 'y'), AlarmTime{23, 59}},
        {appointment(" 1", "35", 'P', 'y'), AlarmTime{1, 35}},
        {appointment("11", "59", 'p', 'N'), std::nullopt},
        {"", std::nullopt},
        {"11:30", std::nullopt},
        {"11:30 pm", std::nullopt},
        {"11:30 pm y", AlarmTime{23, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AlarmTime time{-1, -1};
        const bool read = read_alarm_line(c.line.c_str(), time);
        ASSERT_EQ(read, c.time.has_value());
        if (!read) continue;
        EXPECT_EQ(time.hour, c.time->hour);
        EXPECT_EQ(time.minute, c.time->minute);
    }
}

// The alarm setting lives in a file named from the environment.
class AlarmSettingTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        save("XDG_STATE_HOME", saved_state_home);
        save("HOME", saved_home);
    }
    void TearDown() override {
        restore("XDG_STATE_HOME", saved_state_home);
        restore("HOME", saved_home);
        ConsoleTest::TearDown();
    }

  private:
    static void save(const char* name, std::optional<std::string>& value) {
        const char* current = std::getenv(name);
        if (current != nullptr) value = current;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> saved_state_home;
    std::optional<std::string> saved_home;
};

AlarmSetting setting_of(uint8_t hours, uint8_t minutes, int16_t year, int8_t month, int8_t day,
                        const std::string& folder) {
    AlarmSetting setting{};
    setting.hours = hours;
    setting.minutes = minutes;
    setting.seconds = 0x02;
    setting.year = year;
    setting.month = month;
    setting.day = day;
    std::snprintf(setting.folder, sizeof setting.folder, "%s", folder.c_str());
    return setting;
}

TEST_F(AlarmSettingTest, SetWritesTheSettingAndCancelRemovesIt) {
    const struct Case {
        const char* name;
        std::optional<std::string> state_home;  // relative to the test folder
        std::string alarm;                      // the same
    } cases[] = {
        {"state home set", "state", "state/kalviro/alarm"},
        {"state home set, folders to make", "deep/er/state", "deep/er/state/kalviro/alarm"},
        {"state home empty", "", "home/.local/state/kalviro/alarm"},
        {"state home unset", std::nullopt, "home/.local/state/kalviro/alarm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("HOME", (folder + "/home").c_str(), 1);
        if (c.state_home)
            setenv("XDG_STATE_HOME",
                   c.state_home->empty() ? "" : (folder + "/" + *c.state_home).c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        const std::string alarm = folder + "/" + c.alarm;

        system_clock.set_alarm(setting_of(0x13, 0x35, 2026, 3, 15, "/home/a/cal"));
        EXPECT_EQ(file_bytes(alarm), "13:35:02\n2026-03-15\n/home/a/cal\n");
        struct stat info {};
        ASSERT_EQ(stat((alarm.substr(0, alarm.rfind('/'))).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // It names a calendar folder of the user's: nobody else's to read.
        ASSERT_EQ(stat(alarm.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        system_clock.set_alarm(setting_of(0x09, 0x05, 2026, 12, 31, "/x"));
        EXPECT_EQ(file_bytes(alarm), "09:05:02\n2026-12-31\n/x\n");
        AlarmSetting read{};
        ASSERT_TRUE(system_clock.read_alarm(read));
        EXPECT_EQ(read.hours, 0x09);
        EXPECT_EQ(read.day, 31);
        EXPECT_STREQ(read.folder, "/x");
        system_clock.cancel_alarm();
        EXPECT_FALSE(file_exists(alarm));
        EXPECT_FALSE(system_clock.read_alarm(read));
        system_clock.cancel_alarm();  // nothing to cancel: no harm
        EXPECT_FALSE(file_exists(alarm));
        // Only the alarm file itself was ever in its folder.
        EXPECT_TRUE(std::filesystem::is_empty(alarm.substr(0, alarm.rfind('/'))));
        std::filesystem::remove_all(folder + "/home");
    }
}

TEST(AlarmSettingFile, ReadsWhatIsWrittenAndTheOneLineOfBefore) {
    const struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> read;  // "HH:MM:SS YYYY-MM-DD folder" when it reads
    } cases[] = {
        {"three lines", "11:45:02\n2026-03-15\n/home/a/cal\n", "11:45:02 2026-03-15 /home/a/cal"},
        {"no final line end", "11:45:02\n2026-03-15\n/cal", "11:45:02 2026-03-15 /cal"},
        {"CR LF line ends", "11:45:02\r\n2026-03-15\r\n/cal\r\n", "11:45:02 2026-03-15 /cal"},
        {"a folder with blanks", "00:00:02\n2024-02-29\n/a b/c \n", "00:00:02 2024-02-29 /a b/c "},
        {"one line from before", "11:45:02\n", "11:45:02 0000-00-00 "},
        {"one line, no line end", "23:59:02", "23:59:02 0000-00-00 "},
        {"empty", "", std::nullopt},
        {"hour 24", "24:00:02\n", std::nullopt},
        {"minute 60", "11:60:02\n", std::nullopt},
        {"a hex digit that is no BCD", "1A:45:02\n", std::nullopt},
        {"short time", "11:45\n", std::nullopt},
        {"time with a blank", "11:45:02 \n", std::nullopt},
        {"day line missing its folder", "11:45:02\n2026-03-15\n", std::nullopt},
        {"no real day", "11:45:02\n2026-02-29\n/cal\n", std::nullopt},
        {"month 13", "11:45:02\n2026-13-01\n/cal\n", std::nullopt},
        {"relative folder", "11:45:02\n2026-03-15\ncal\n", std::nullopt},
        {"empty folder", "11:45:02\n2026-03-15\n\n", std::nullopt},
        {"a fourth line", "11:45:02\n2026-03-15\n/cal\nmore\n", std::nullopt},
        {"a blank second line", "11:45:02\n\n", std::nullopt},
        {"zero byte in the folder", std::string("11:45:02\n2026-03-15\n/c\0l\n", 25), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlarmSetting setting = setting_of(0x77, 0x77, 1, 1, 1, "untouched");
        const bool read = parse_alarm_setting(c.bytes.data(), c.bytes.size(), setting);
        ASSERT_EQ(read, c.read.has_value());
        char text[alarm_path_size + 32];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X %04d-%02d-%02d %s", setting.hours,
                      setting.minutes, setting.seconds, setting.year, setting.month, setting.day,
                      setting.folder);
        EXPECT_EQ(text, read ? *c.read : std::string("77:77:02 0001-01-01 untouched"));
    }
}

TEST(AlarmSettingFile, WritesOnlyWhatReadsBack) {
    const struct Case {
        const char* name;
        AlarmSetting setting;
        std::string bytes;  // "" when it cannot be written
    } cases[] = {
        {"a setting", setting_of(0x11, 0x45, 2026, 3, 15, "/cal"), "11:45:02\n2026-03-15\n/cal\n"},
        {"a relative folder", setting_of(0x11, 0x45, 2026, 3, 15, "cal"), ""},
        {"no folder", setting_of(0x11, 0x45, 2026, 3, 15, ""), ""},
        {"a line end in the folder", setting_of(0x11, 0x45, 2026, 3, 15, "/a\nb"), ""},
        {"no day", setting_of(0x11, 0x45, 0, 0, 0, "/cal"), ""},
        {"hour not BCD", setting_of(0x1A, 0x45, 2026, 3, 15, "/cal"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static char bytes[alarm_setting_bytes];
        const std::size_t size = format_alarm_setting(c.setting, bytes);
        EXPECT_EQ(std::string(bytes, size), c.bytes);
        if (size == 0) continue;
        AlarmSetting read{};
        ASSERT_TRUE(parse_alarm_setting(bytes, size, read));
        EXPECT_STREQ(read.folder, c.setting.folder);
    }
}

TEST_F(AlarmSettingTest, FailureToSetIsSilent) {
    // A file where the state folder should be: nothing can be written, nothing thrown.
    write_file("state", "not a folder");
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    system_clock.set_alarm(setting_of(0x13, 0x35, 2026, 3, 15, "/cal"));
    system_clock.cancel_alarm();
    AlarmSetting read{};
    EXPECT_FALSE(system_clock.read_alarm(read));
    EXPECT_EQ(file_bytes("state"), "not a folder");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"state"});
}

TEST_F(AlarmSettingTest, LocalTimeIsTheSystemClocks) {
    const std::time_t before = std::time(nullptr);
    std::tm now = system_clock.local_time();
    const std::time_t after = std::time(nullptr);
    const std::time_t read = std::mktime(&now);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}

}  // namespace
