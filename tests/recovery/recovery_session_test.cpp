// The recovery copies of the running editors, with scripted keys and a clock that
// moves only when a step says so: when a copy is written and when not, what opening a
// month or a page does with one, and when it is removed.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "recovery_test_support.h"
#include "shell.h"

namespace {

constexpr const char* month_name = "CAL3.90";
constexpr const char* page_name = "app03-15.90";
const std::string month_message = "Recovered unsaved notes. F3 saves them.";
const std::string page_message = "Recovered unsaved appointments. F3 saves them.";
const std::string leave_month_question = "Calendar has not been saved. Continue? (y,n)";
const std::string leave_page_question = "File has not been saved. Exit? (y,n)";

// Steps: keys, a text typed, and a pause of idle polls while the clock moves on.
std::vector<Step> keys(const std::vector<KeyEvent>& events) {
    return keys_of(events);
}
std::vector<Step> typing(const std::string& text) {
    return typed_steps(text);
}
// ms of idle polls, a second at a time as the terminal gives them.
std::vector<Step> pause(int64_t ms) {
    std::vector<Step> steps;
    for (; ms > 0; ms -= 1000) {
        const int64_t step = ms < 1000 ? ms : 1000;
        steps.push_back(look([step] { advance_clock(step); }));
    }
    return steps;
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    append(a, b);
    return a;
}
std::vector<Step> operator+(std::vector<Step> a, const Step& b) {
    a.push_back(b);
    return a;
}
std::vector<Step> operator+(const Step& a, const std::vector<Step>& b) {
    std::vector<Step> steps{a};
    append(steps, b);
    return steps;
}

class RecoverySessionTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        recording::reset(march_15_1990());
        ASSERT_NE(realpath(folder.c_str(), setup.calendar_folder), nullptr);
        const std::string state = std::string(setup.calendar_folder) + "/.state/kalviro/recovery";
        std::snprintf(setup.folder, sizeof setup.folder, "%s", state.c_str());
        setup.monotonic_ms = test_clock_ms;
        start_recovery(setup);
    }
    void TearDown() override {
        stop_recovery();
        ConsoleTest::TearDown();
    }

    // Runs the month cycle of 15 March 1990 through steps; the last must end it.
    void run_month(const std::vector<Step>& steps) {
        date = march_15_1990();
        script_steps(steps);
        EXPECT_NO_THROW(run_month_cycle(date, grid, recording_clock, recording_store));
        EXPECT_EQ(steps_left(), 0u) << "the month cycle ended before the last step";
    }

    std::string copy_path(const char* file_name) const {
        char name[recovery_file_name_size];
        EXPECT_TRUE(recovery_file_name(setup.calendar_folder, file_name, name));
        return std::string(setup.folder) + "/" + name;
    }
    bool has_copy(const char* file_name) const { return file_exists(copy_path(file_name)); }
    // The copy on disk, which must be whole.
    RecoveryCopy read_copy(RecoveryKind kind, const char* file_name) const {
        RecoveryCopy copy{};
        EXPECT_TRUE(read_recovery_file(setup.folder, setup.calendar_folder, kind, file_name, copy));
        return copy;
    }
    Step expect_copy(const char* file_name, bool present) const {
        return look(
            [this, file_name, present] { EXPECT_EQ(has_copy(file_name), present) << file_name; });
    }

    // A copy left as a killed run would leave it.
    void leave_copy(RecoveryKind kind, const char* file_name, bool base_exists,
                    const std::string& base, const std::string& edited) {
        const RecoveryCopy copy =
            make_copy(kind, file_name, setup.calendar_folder, base_exists, base, edited);
        ASSERT_TRUE(write_recovery_file(setup.folder, copy));
    }

    RecoverySetup setup{};
    std::tm date{};
    MonthGrid grid{};
};

MonthGrid fresh_march() {
    MonthGrid fresh;
    build_month(march_15_1990(), fresh);
    return fresh;
}

ino_t inode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// The 15th's note lines are screen rows 10-12 from column 45.
std::string shown_note(int line) {
    return screen_text(9 + line, 45, 10);
}

TEST_F(RecoverySessionTest, NothingIsWrittenWhileNothingChanged) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"moving about the month", keys({keys::right, keys::down, keys::tab, keys::shift_tab}) +
                                       pause(10000) + keys({keys::escape})},
        {"a typed note blanked again", typing("x") + keys({keys::backspace}) + pause(10000) +
                                           keys({keys::escape, keys::ch('y')})},
        {"moving about a page", keys({keys::page_down, keys::down, keys::right}) + pause(10000) +
                                    keys({keys::page_up, keys::escape})},
    };
    for (const Case& c : cases) {
        run_month(c.steps);
        EXPECT_FALSE(file_exists(setup.folder)) << c.what << ": the recovery folder was made";
        EXPECT_EQ(folder_names(), std::vector<std::string>{}) << c.what;
    }
}

TEST_F(RecoverySessionTest, NotesAreCopiedOnceNoKeyCameForTwoSeconds) {
    // A key before the pause is over starts it again.
    run_month(typing("Den") + pause(1500) + expect_copy(month_name, false) + typing("tist") +
              pause(1500) + expect_copy(month_name, false) + pause(1000) +
              expect_copy(month_name, true) + look([this] {
                  const RecoveryCopy copy = read_copy(RecoveryKind::month, month_name);
                  EXPECT_FALSE(copy.base_exists);
                  EXPECT_EQ(std::string(copy.base, month_file_size), month_bytes(fresh_march()));
                  EXPECT_EQ(std::string(copy.edited, month_file_size),
                            month_bytes(month_with(march_15_1990(), 18, 1, "Dentist")));
              }) +
              keys({keys::escape, keys::ch('y')}));
    EXPECT_FALSE(file_exists(month_name)) << "the user's file was written";
}

TEST_F(RecoverySessionTest, ACopyIsWrittenAgainOnlyAfterTheTextChanged) {
    const auto remove_copy = look([this] { ASSERT_EQ(unlink(copy_path(month_name).c_str()), 0); });
    run_month(typing("a") + pause(3000) + expect_copy(month_name, true) + remove_copy +
              pause(5000) + expect_copy(month_name, false) + keys({keys::right, keys::left}) +
              pause(5000) + expect_copy(month_name, false) + typing("b") + pause(3000) +
              expect_copy(month_name, true) + keys({keys::escape, keys::ch('y')}));
}

TEST_F(RecoverySessionTest, TheCopyGoesWhenSavedOrGivenUpAndStaysOtherwise) {
    struct Case {
        const char* what;
        std::vector<Step> steps;  // after typing and the pause
        const char* copy;         // the file whose copy is checked
        bool copy_stays;
        bool file_saved;
    };
    const Case cases[] = {
        {"month saved", keys({keys::f3}) + expect_copy(month_name, false) + keys({keys::escape}),
         month_name, false, true},
        {"month left with y", keys({keys::escape, keys::ch('y')}), month_name, false, false},
        {"month left for the next with y",
         keys({keys::ctrl_right, keys::ch('y')}) + expect_copy(month_name, false) +
             keys({keys::escape}),
         month_name, false, false},
        {"month kept with n",
         keys({keys::escape, keys::ch('n')}) + expect_copy(month_name, true) +
             keys({keys::escape, keys::ch('y')}),
         month_name, false, false},
        {"month left through the help",
         keys({keys::f1, keys::escape, keys::escape}) + expect_copy(month_name, true) +
             keys({keys::escape, keys::ch('y')}),
         month_name, false, false},
    };
    for (const Case& c : cases) {
        run_month(typing("Dentist") + pause(3000) + expect_copy(c.copy, true) + c.steps);
        EXPECT_EQ(has_copy(c.copy), c.copy_stays) << c.what;
        EXPECT_EQ(file_exists(month_name), c.file_saved) << c.what;
        unlink(month_name);
    }

    const Case page_cases[] = {
        {"page saved", keys({keys::f3}), page_name, false, true},
        {"page left with y", keys({keys::escape, keys::ch('y')}), page_name, false, false},
        {"page kept with n",
         keys({keys::page_up, keys::ch('n')}) + expect_copy(page_name, true) +
             keys({keys::escape, keys::ch('y')}),
         page_name, false, false},
    };
    for (const Case& c : page_cases) {
        run_month(keys({keys::page_down}) + typing("1145") + pause(3000) +
                  expect_copy(page_name, true) + c.steps + keys({keys::escape}));
        EXPECT_EQ(has_copy(page_name), c.copy_stays) << c.what;
        EXPECT_EQ(file_exists(page_name), c.file_saved) << c.what;
        unlink(page_name);
    }
}

TEST_F(RecoverySessionTest, ARecoveredMonthShowsUnsavedWithTheMessageUntilTheNextKey) {
    leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
               month_bytes(month_with(march_15_1990(), 18, 1, "Dentist")));
    const ino_t left_copy = inode_of(copy_path(month_name));
    run_month(look([] {
                  EXPECT_EQ(shown_note(1), "Dentist   ");
                  EXPECT_EQ(screen_text(24, 0, static_cast<int>(month_message.size())),
                            month_message);
                  EXPECT_EQ(row_attributes(24).substr(0, month_message.size()),
                            std::string(month_message.size(), '\x70'));
              }) +
              keys({keys::right}) + look([] {
                  EXPECT_NE(screen_text(24, 0, 9), "Recovered") << "the message outlived a key";
              }) +
              // The copy on disk holds what is shown: nothing to write after a pause.
              pause(3000) + look([this, left_copy] {
                  EXPECT_EQ(inode_of(copy_path(month_name)), left_copy) << "copied again";
              }) +
              // Unsaved: leaving asks.
              keys({keys::escape}) +
              look([] { EXPECT_EQ(screen_text(24, 0, 44), leave_month_question); }) +
              keys({keys::ch('n'), keys::f3}) + look([this] {
                  EXPECT_FALSE(has_copy(month_name));
                  MonthGrid saved;
                  ASSERT_TRUE(load_calendar(march_15_1990(), saved));
                  EXPECT_EQ(note(saved, 18, 1), "Dentist   ");
              }) +
              keys({keys::escape}));
}

TEST_F(RecoverySessionTest, ARecoveredPageShowsUnsavedWithTheMessage) {
    const DayPage model = model_page(march_15_1990());
    DayPage edited = model;
    set_page_line(edited, 4, "11:45 am\xB3y\xB3 Dentist");
    leave_copy(RecoveryKind::page, page_name, false, page_bytes(model), page_bytes(edited));
    run_month(
        keys({keys::page_down}) + look([] {
            EXPECT_EQ(screen_text(4, 0, 19), "11:45 am\xB3y\xB3 Dentist");
            EXPECT_EQ(screen_text(24, 0, static_cast<int>(page_message.size())), page_message);
            EXPECT_EQ(screen_cell(24, 0).attribute, reverse_attribute);
        }) +
        keys({keys::page_up}) +
        look([] { EXPECT_EQ(screen_text(24, 0, 36), leave_page_question); }) +
        keys({keys::ch('n'), keys::f3}) + expect_copy(page_name, false) + keys({keys::escape}));
    DayPage saved;
    read_page(march_15_1990(), saved);
    EXPECT_EQ(page_line(saved, 4), page_line(edited, 4));
}

TEST_F(RecoverySessionTest, ACopyOfAChangedFileIsMergedOntoIt) {
    const std::tm march = march_15_1990();
    // The copy began on the file as it was; someone else then wrote the 16th and,
    // in the conflicting case, the 15th too.
    MonthGrid theirs = fresh_march();
    set_note(theirs, 19, 1, "Bank");
    MonthGrid clashing = theirs;
    set_note(clashing, 18, 1, "Doctor");

    struct Case {
        const char* what;
        MonthGrid file;
        const char* message;
    };
    const Case cases[] = {
        {"beside", theirs, "Recovered unsaved notes onto the changed file. F3 saves them."},
        {"under", clashing,
         "Recovered notes kept over the file's changes. F3 saves them, Esc drops them."},
    };
    for (const Case& c : cases) {
        leave_copy(RecoveryKind::month, month_name, true, month_bytes(fresh_march()),
                   month_bytes(month_with(march, 18, 1, "Dentist")));
        write_file(month_name, month_bytes(c.file));
        const std::string message = c.message;
        run_month(look([&message] {
                      EXPECT_EQ(shown_note(1), "Dentist   ");
                      EXPECT_EQ(screen_text(10, 56, 10), "Bank      ");
                      EXPECT_EQ(screen_text(24, 0, static_cast<int>(message.size())), message);
                  }) +
                  // Copied again over the changed file once the pause is over.
                  pause(3000) + look([this] {
                      const RecoveryCopy copy = read_copy(RecoveryKind::month, month_name);
                      MonthGrid base;
                      parse_month_file(march_15_1990(), copy.base, copy.content_size, base);
                      EXPECT_EQ(note(base, 19, 1), "Bank      ");
                  }) +
                  keys({keys::escape, keys::ch('y')}));
        EXPECT_FALSE(has_copy(month_name)) << c.what;
    }
}

TEST_F(RecoverySessionTest, ACopyHoldingNothingNewIsDroppedUnseen) {
    const MonthGrid saved = month_with(march_15_1990(), 18, 1, "Dentist");
    write_file(month_name, month_bytes(saved));
    leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
               month_bytes(saved));
    // Not modified: Esc leaves at once.
    run_month(look([] { EXPECT_NE(screen_text(24, 0, 9), "Recovered"); }) + keys({keys::escape}));
    EXPECT_FALSE(has_copy(month_name));
}

TEST_F(RecoverySessionTest, ADamagedCopyIsIgnored) {
    const std::string good = copy_file_bytes(make_copy(
        RecoveryKind::month, month_name, setup.calendar_folder, false, month_bytes(fresh_march()),
        month_bytes(month_with(march_15_1990(), 18, 1, "Dentist"))));
    const std::string damaged[] = {
        good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 2) + "X\n",
        "not a copy at all\n",
    };
    for (const std::string& bytes : damaged) {
        leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
                   month_bytes(fresh_march()));
        write_file(copy_path(month_name), bytes);
        // Not modified: Esc leaves at once.
        run_month(look([] {
                      EXPECT_EQ(shown_note(1), "          ");
                      EXPECT_NE(screen_text(24, 0, 9), "Recovered");
                  }) +
                  keys({keys::escape}));
    }
}

TEST_F(RecoverySessionTest, ARecoveryFolderThatCannotBeMadeLeavesEditingAndSavingAlone) {
    write_file(".state", "in the way");
    run_month(typing("Dentist") + pause(5000) + keys({keys::f3, keys::escape}));
    MonthGrid saved;
    ASSERT_TRUE(load_calendar(march_15_1990(), saved));
    EXPECT_EQ(note(saved, 18, 1), "Dentist   ");
    EXPECT_EQ(file_bytes(".state"), "in the way");
}

TEST_F(RecoverySessionTest, TheEndingHookCopiesTheMonthAndThePageAtOnceExceptForCtrlC) {
    struct Case {
        int signal;
        bool copied;
    };
    const Case cases[] = {{SIGHUP, true}, {SIGTERM, true}, {SIGQUIT, true}, {SIGINT, false}};
    for (const Case& c : cases) {
        start_recovery(setup);  // arms the hook again: it runs once a run
        const Case now = c;
        // No pause: the copies are due to the signal alone.
        run_month(typing("Dentist") + keys({keys::page_down}) + typing("0930") + look([this, now] {
                      run_ending_hook(now.signal);
                      EXPECT_EQ(has_copy(month_name), now.copied) << now.signal;
                      EXPECT_EQ(has_copy(page_name), now.copied) << now.signal;
                  }) +
                  keys({keys::escape, keys::ch('y'), keys::escape, keys::ch('y')}));
        EXPECT_FALSE(has_copy(month_name));
        EXPECT_FALSE(has_copy(page_name));
    }
    // What the hook wrote is whole and holds both texts.
    start_recovery(setup);
    run_month(typing("Dentist") + keys({keys::page_down}) + typing("0930") + look([this] {
                  run_ending_hook(SIGTERM);
                  const RecoveryCopy month = read_copy(RecoveryKind::month, month_name);
                  MonthGrid edited;
                  parse_month_file(march_15_1990(), month.edited, month.content_size, edited);
                  EXPECT_EQ(note(edited, 18, 1), "Dentist   ");
                  const RecoveryCopy page = read_copy(RecoveryKind::page, page_name);
                  EXPECT_EQ(std::string(page.edited + 4 * (page_width + 2), 5), "09:30");
              }) +
              keys({keys::escape, keys::ch('y'), keys::escape, keys::ch('y')}));
}

}  // namespace
