// The month cycle with scripted keys, in a fresh folder.
#include <sys/stat.h>

#include <string>

#include "fake_clock.h"
#include "shell.h"
#include "test_console.h"

namespace {

std::tm fixed_now() {
    std::tm now{};
    now.tm_year = 90;
    now.tm_mon = 2;
    now.tm_mday = 15;
    now.tm_wday = 4;
    now.tm_hour = 11;
    return now;
}
class MainLoopTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        recording::forbid("the month screen");
    }

    // Runs the month cycle of 15 March 1990 with these keys; it must end on Esc.
    void run(std::vector<KeyEvent> script) {
        script_keys(script);
        run_month_cycle(date, grid, recording_clock);
        EXPECT_EQ(scripted_keys_left(), 0u);
    }
    std::tm date = fixed_now();
    MonthGrid grid{};
};

std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(MainLoopTest, EscEndsWithoutWritingAnything) {
    run({keys::escape});
    EXPECT_EQ(screen_text(0, 0, 22), "MARCH 1990     F1 Help");
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(MainLoopTest, SavedNotesAreShownAsReadBackFromTheFile) {
    run(typed("Dentist") + std::vector<KeyEvent>{keys::f3, keys::escape});
    EXPECT_EQ(folder_names(), std::vector<std::string>{"CAL3.90"});
    EXPECT_EQ(file_bytes("CAL3.90").size(), month_file_size);
    // The 15th is cell 18: week 2, Thursday; its first note line is screen row 10.
    EXPECT_EQ(screen_text(10, 45, 7), "Dentist");
}

TEST_F(MainLoopTest, HelpScreensWaitForAKeyEachAndUnsavedNotesAreDropped) {
    run(typed("lost") + std::vector<KeyEvent>{keys::f1, keys::escape, keys::ch('x'), keys::escape});
    EXPECT_EQ(screen_text(0, 0, 10), "MARCH 1990");
    EXPECT_EQ(screen_text(10, 45, 4), "    ");
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(MainLoopTest, FailedSaveKeepsTheNotesOnScreenWithTheMessage) {
    ASSERT_EQ(mkdir("CAL3.90", 0755), 0);
    script_keys(typed("Keep me") + std::vector<KeyEvent>{keys::f3});
    EXPECT_THROW(run_month_cycle(date, grid, recording_clock), ScriptExhausted);
    EXPECT_EQ(screen_text(24, 0, 23), "Unable to write to file");
    EXPECT_EQ(screen_text(10, 45, 7), "Keep me");
}

TEST_F(MainLoopTest, AfterAFailedSaveLeavingAsksFirst) {
    ASSERT_EQ(mkdir("CAL3.90", 0755), 0);
    run(typed("Keep me") + std::vector<KeyEvent>{keys::f3, keys::escape, keys::ch('y')});
    EXPECT_EQ(screen_text(24, 0, 44), "Calendar has not been saved. Continue? (y,n)");
}

TEST_F(MainLoopTest, NextAndPreviousMonthAcrossTheYear) {
    date.tm_mon = 11;
    date.tm_mday = 1;
    date.tm_wday = 6;  // 1 December 1990 was a Saturday
    script_keys({keys::ctrl_right});
    EXPECT_THROW(run_month_cycle(date, grid, recording_clock), ScriptExhausted);
    EXPECT_EQ(screen_text(0, 0, 12), "JANUARY 1991");
    script_keys({keys::ctrl_left});
    EXPECT_THROW(run_month_cycle(date, grid, recording_clock), ScriptExhausted);
    EXPECT_EQ(screen_text(0, 0, 13), "DECEMBER 1990");
    EXPECT_EQ(date.tm_mday, 31);
}

}  // namespace
