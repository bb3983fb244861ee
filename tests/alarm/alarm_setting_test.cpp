// The alarm setting: its file and the store that keeps it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "alarm.h"
#include "test_console.h"

namespace {

// The alarm setting lives in a file named from the environment.
class AlarmSettingTest : public ConsoleTest {
  protected:
    // The environment belongs to the whole process, so both variables are kept before a test
    // changes them.
    void SetUp() override {
        ConsoleTest::SetUp();
        save("XDG_STATE_HOME", saved_state_home);
        save("HOME", saved_home);
    }
    // Puts the environment back even after a failed assertion, since the test framework still
    // calls TearDown then. The base class cleans up last, the reverse of SetUp.
    void TearDown() override {
        restore("XDG_STATE_HOME", saved_state_home);
        restore("HOME", saved_home);
        ConsoleTest::TearDown();
    }

  private:
    // Copies the text, because the pointer from getenv may not survive a later setenv. An unset
    // variable leaves value empty, which stays distinct from one set to an empty string.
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

// Seconds are fixed at 2, which is why the expected files say ":02". Hour, minute and day are not
// checked, so tests can build settings that must be refused. A folder too long for its field would
// be cut short by snprintf.
AlarmSetting setting_of(int8_t hour, int8_t minute, int16_t year, int8_t month, int8_t day,
                        const std::string& folder) {
    AlarmSetting setting{};
    setting.time = {hour, minute};
    setting.seconds = 2;
    setting.day = {year, month, day};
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
        // HOME is set in each case, also where the state home should win, so a store that looked
        // at HOME first would write to the wrong place and fail.
        setenv("HOME", (folder + "/home").c_str(), 1);
        // An empty XDG_STATE_HOME must act like an unset one and lead to .local/state under HOME.
        // It is passed as a truly empty string here, not as the test folder with nothing after it.
        if (c.state_home)
            setenv("XDG_STATE_HOME",
                   c.state_home->empty() ? "" : (folder + "/" + *c.state_home).c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        const std::string alarm = folder + "/" + c.alarm;

        // The folders on the way do not exist yet, so this first call must make them as well as
        // the file.
        system_alarm_store.set(setting_of(13, 35, 2026, 3, 15, "/home/a/cal"));
        EXPECT_EQ(file_bytes(alarm), "13:35:02\n2026-03-15\n/home/a/cal\n");
        struct stat info {};
        ASSERT_EQ(stat((alarm.substr(0, alarm.rfind('/'))).c_str(), &info), 0);
        // The mask keeps the nine permission bits and leaves out the file type that st_mode also
        // holds.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // It names a calendar folder of the user's: nobody else's to read.
        ASSERT_EQ(stat(alarm.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // The second setting is shorter than the first, so any bytes left over from the old file
        // would show in the comparison. One-digit values must also be padded, 9:5 becoming 09:05.
        system_alarm_store.set(setting_of(9, 5, 2026, 12, 31, "/x"));
        EXPECT_EQ(file_bytes(alarm), "09:05:02\n2026-12-31\n/x\n");
        AlarmSetting read{};
        ASSERT_TRUE(system_alarm_store.read(read));
        EXPECT_EQ(read.time.hour, 9);
        EXPECT_EQ(read.day.day, 31);
        EXPECT_STREQ(read.folder, "/x");
        system_alarm_store.cancel();
        EXPECT_FALSE(file_exists(alarm));
        // With the file gone, reading reports that there is no alarm.
        EXPECT_FALSE(system_alarm_store.read(read));
        system_alarm_store.cancel();  // nothing to cancel: no harm
        EXPECT_FALSE(file_exists(alarm));
        // Only the alarm file itself was ever in its folder.
        EXPECT_TRUE(std::filesystem::is_empty(alarm.substr(0, alarm.rfind('/'))));
        // The last two cases share the path under home. Removing it makes the second of them
        // create its folders afresh.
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
        // Hour and minute 77 and the folder "untouched" are values no accepted file can give, so
        // they show whether a refused file changed anything.
        AlarmSetting setting = setting_of(77, 77, 1, 1, 1, "untouched");
        // The parser gets a length and needs no terminator. The zero byte case relies on this: its
        // 25 bytes are 9 for the time line, 11 for the day line and 5 for the folder line with the
        // zero inside.
        const bool read = parse_alarm_setting(c.bytes.data(), c.bytes.size(), setting);
        ASSERT_EQ(read, c.read.has_value());
        // The 32 extra bytes leave room for the time, the date and the blanks, 20 characters in
        // all, before the longest folder.
        char text[alarm_path_size + 32];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d %04d-%02d-%02d %s", setting.time.hour,
                      setting.time.minute, setting.seconds, setting.day.year, setting.day.month,
                      setting.day.day, setting.folder);
        // On refusal the whole setting must be as it was. A file of one line reads with day
        // 0000-00-00 and no folder, so in that case the old day and folder must have been cleared.
        EXPECT_EQ(text, read ? *c.read : std::string("77:77:02 0001-01-01 untouched"));
    }
}

TEST(AlarmSettingFile, WritesOnlyWhatReadsBack) {
    const struct Case {
        const char* name;
        AlarmSetting setting;
        std::string bytes;  // "" when it cannot be written
    } cases[] = {
        {"a setting", setting_of(11, 45, 2026, 3, 15, "/cal"), "11:45:02\n2026-03-15\n/cal\n"},
        {"a relative folder", setting_of(11, 45, 2026, 3, 15, "cal"), ""},
        {"no folder", setting_of(11, 45, 2026, 3, 15, ""), ""},
        {"a line end in the folder", setting_of(11, 45, 2026, 3, 15, "/a\nb"), ""},
        {"no day", setting_of(11, 45, 0, 0, 0, "/cal"), ""},
        {"hour 24", setting_of(24, 45, 2026, 3, 15, "/cal"), ""},
        {"minute 60", setting_of(11, 60, 2026, 3, 15, "/cal"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char bytes[alarm_setting_bytes];
        // The size returned is 0 when the setting cannot be written. The rules match the parser's:
        // a line end inside the folder would split it into a further line, which reading refuses.
        const std::size_t size = format_alarm_setting(c.setting, bytes);
        EXPECT_EQ(std::string(bytes, size), c.bytes);
        // A refused setting has no bytes to read back, so the round trip is checked for the
        // accepted one.
        if (size == 0) continue;
        AlarmSetting read{};
        ASSERT_TRUE(parse_alarm_setting(bytes, size, read));
        EXPECT_STREQ(read.folder, c.setting.folder);
    }
}

TEST_F(AlarmSettingTest, FailureToSetIsReported) {
    // A file where the state folder should be: nothing can be written, and the caller
    // hears of it with the reason.
    write_file("state", "not a folder");
    // The state home is a plain file, so the kalviro folder below it cannot be made and the system
    // answers ENOTDIR.
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    // Cleared first, so that the value checked afterwards can only come from the call to set.
    errno = 0;
    EXPECT_FALSE(system_alarm_store.set(setting_of(13, 35, 2026, 3, 15, "/cal")));
    EXPECT_EQ(errno, ENOTDIR);
    // Cancelling and reading must also cope with a path that cannot exist. The checks that follow
    // make sure the file in the way was neither changed nor removed, and that nothing was left
    // beside it.
    system_alarm_store.cancel();
    AlarmSetting read{};
    EXPECT_FALSE(system_alarm_store.read(read));
    EXPECT_EQ(file_bytes("state"), "not a folder");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"state"});
}

}  // namespace
