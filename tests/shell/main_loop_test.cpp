// The month cycle with scripted keys, in a fresh folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fake_clock.h"
#include "shell.h"
#include "test_console.h"

namespace {

// std::tm counts years from 1900 and months and weekdays from 0, so 90, 2 and 4 stand for 1990,
// March and Thursday. The cell numbers and screen columns in the tests below follow from this
// date.
std::tm fixed_now() {
    std::tm now{};
    now.tm_year = 90;
    now.tm_mon = 2;
    now.tm_mday = 15;
    now.tm_wday = 4;
    now.tm_hour = 11;
    return now;
}
// A note line: the left rule and ten places.
std::string note_line(const std::string& places) {
    // places may hold at most ten characters: the subtraction is unsigned, so an eleventh would
    // wrap it to a huge count.
    return "\xB3" + places + std::string(10 - places.size(), ' ');
}

// The characters of a cell line.
std::string cell_text_of(const MonthGrid& grid, int cell, int line) {
    // The length is given, so the text needs no terminator after the cell line.
    return {grid.cells[cell].lines[line], cell_width};
}

// The month as the file now holds it.
MonthGrid saved_grid() {
    MonthGrid grid{};
    EXPECT_TRUE(load_calendar(test_calendar(), fixed_now(), grid));
    return grid;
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
        run_month_cycle(calendar, date, grid, recording_clock, recording_store);
        EXPECT_EQ(scripted_keys_left(), 0u);
    }
    std::tm date = fixed_now();
    MonthGrid grid{};
};

// The left script is taken by value and extended, so chained sums keep the keys in reading order.
std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The folder's names but the lock file the saves keep for good.
std::vector<std::string> names_beside_the_lock() {
    std::vector<std::string> names = folder_names();
    std::erase(names, ".kalviro.lock");
    return names;
}

// The 15th is cell 18: week 2, Thursday; its note lines are screen rows 10-12 from
// column 45. The 16th, cell 19, stands from column 56.
std::string note_of_the_15th(int line) {
    return screen_text(9 + line, 45, 10);
}

// What another copy saving in the same folder does to the month file: its note in
// one note line of one cell (week 2, so text line 8 + line, from column cell x 11 + 1).
void other_copy_writes(int cell, int line, const std::string& places) {
    std::string bytes = file_bytes("CAL3.90");
    ASSERT_EQ(bytes.size(), month_file_size);
    std::string text = places;
    text.resize(10, ' ');
    bytes.replace((8 + line) * 79 + (cell - 14) * 11 + 1, 10, text);
    write_file("CAL3.90", bytes);
}

TEST_F(MainLoopTest, EscEndsWithoutWritingAnything) {
    run({keys::escape});
    EXPECT_EQ(screen_text(0, 0, 22), "MARCH 1990     F1 Help");
    // The plain folder list is used here on purpose: not even the lock file may appear when
    // nothing is saved.
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(MainLoopTest, SavedNotesAreShownAsReadBackFromTheFile) {
    run(typed("Dentist") + std::vector<KeyEvent>{keys::f3, keys::escape});
    EXPECT_EQ(names_beside_the_lock(), std::vector<std::string>{"CAL3.90"});
    EXPECT_EQ(file_bytes("CAL3.90").size(), month_file_size);
    // The 15th is cell 18: week 2, Thursday; its first note line is screen row 10.
    EXPECT_EQ(screen_text(10, 45, 7), "Dentist");
}

TEST_F(MainLoopTest, HelpScreensWaitForAKeyEachAndKeepTheUnsavedNotes) {
    std::vector<Step> steps = typed_steps("kept");
    append(steps, keys_of({keys::f1}));
    steps.push_back(look([] { EXPECT_NE(screen_text(0, 0, 10), "MARCH 1990"); }));
    append(steps, keys_of({keys::escape}));
    steps.push_back(look([] { EXPECT_NE(screen_text(0, 0, 10), "MARCH 1990"); }));
    append(steps, keys_of({keys::ch('x')}));
    steps.push_back(look([] {
        EXPECT_EQ(screen_text(0, 0, 10), "MARCH 1990");
        EXPECT_EQ(note_of_the_15th(1), "kept      ");
    }));
    // The next character goes on after the notes, and leaving still asks.
    append(steps, typed_steps("!"));
    append(steps, keys_of({keys::escape, keys::ch('y')}));
    script_steps(steps);
    run_month_cycle(calendar, date, grid, recording_clock, recording_store);
    EXPECT_EQ(steps_left(), 0u);
    EXPECT_EQ(screen_text(24, 0, 44), "Calendar has not been saved. Continue? (y,n)");
    EXPECT_EQ(cell_text_of(grid, 18, 1), note_line("kept!"));
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(MainLoopTest, AfterASaveTheNextCharacterLandsWhereTheCursorWas) {
    for (const bool save_fails : {false, true}) {
        SCOPED_TRACE(save_fails ? "the save failed" : "the save went through");
        std::filesystem::remove_all("CAL3.90");
        if (save_fails) {
            ASSERT_EQ(mkdir("CAL3.90", 0755), 0);
        }
        // The 16th, second note line, third place.
        run(std::vector<KeyEvent>{keys::tab, keys::down, keys::right, keys::right} + typed("ab") +
            std::vector<KeyEvent>{keys::f3} + typed("c") +
            std::vector<KeyEvent>{keys::f3, keys::escape} +
            (save_fails ? std::vector<KeyEvent>{keys::ch('y')} : std::vector<KeyEvent>{}));
        // Two moves right leave two blanks, "ab" takes places three and four, and "c" typed after
        // the save must land in place five.
        EXPECT_EQ(cell_text_of(grid, 19, 2), note_line("  abc"));
        EXPECT_EQ(screen_text(11, 56, 10), "  abc     ");
        if (!save_fails) {
            EXPECT_EQ(cell_text_of(saved_grid(), 19, 2), note_line("  abc"));
        }
    }
}

TEST_F(MainLoopTest, SaveShowsTheOtherCopysNotesAndKeepsOurs) {
    run(typed("ours") + std::vector<KeyEvent>{keys::f3, keys::escape});
    other_copy_writes(19, 2, "theirs");
    other_copy_writes(18, 3, "also");

    std::vector<Step> steps = typed_steps("OURS");
    steps.push_back(key_step(keys::f3));
    steps.push_back(look([] {
        EXPECT_EQ(note_of_the_15th(1), "OURS      ");
        EXPECT_EQ(note_of_the_15th(3), "also      ");
        EXPECT_EQ(screen_text(11, 56, 10), "theirs    ");
    }));
    // Saved: leaving asks nothing.
    steps.push_back(key_step(keys::escape));
    script_steps(steps);
    run_month_cycle(calendar, date, grid, recording_clock, recording_store);
    EXPECT_EQ(steps_left(), 0u);
    const MonthGrid saved = saved_grid();
    EXPECT_EQ(cell_text_of(saved, 18, 1), note_line("OURS"));
    EXPECT_EQ(cell_text_of(saved, 18, 3), note_line("also"));
    EXPECT_EQ(cell_text_of(saved, 19, 2), note_line("theirs"));
}

TEST_F(MainLoopTest, ConflictAsksAndNoWritesNothingAndKeepsEditing) {
    const std::string question = "Changed elsewhere too. Overwrite? (y,n)";
    for (const char answer : {'n', 'y'}) {
        SCOPED_TRACE(answer);
        std::filesystem::remove("CAL3.90");
        run(std::vector<KeyEvent>{keys::f3, keys::escape});
        // Both copies read a note there: one filled from blank on both sides would be two
        // notes, not a conflict.
        other_copy_writes(18, 1, "base");
        std::vector<Step> steps = typed_steps("ours");
        steps.push_back(look([] { other_copy_writes(18, 1, "theirs"); }));
        steps.push_back(key_step(keys::f3));
        steps.push_back(look([&question] {
            EXPECT_EQ(screen_text(24, 0, static_cast<int>(question.size())), question);
            EXPECT_EQ(row_attributes(24).substr(0, question.size()),
                      std::string(question.size(), '\x70'));
        }));
        append(steps, keys_of({keys::ch('q'), keys::ch(answer)}));
        steps.push_back(look([] { EXPECT_EQ(note_of_the_15th(1), "ours      "); }));
        append(steps, typed_steps("!"));
        append(steps, keys_of({keys::escape, keys::ch('y')}));
        script_steps(steps);
        run_month_cycle(calendar, date, grid, recording_clock, recording_store);
        EXPECT_EQ(steps_left(), 0u);
        EXPECT_EQ(cell_text_of(saved_grid(), 18, 1),
                  answer == 'n' ? note_line("theirs") : note_line("ours"));
        EXPECT_EQ(cell_text_of(grid, 18, 1), note_line("ours!"));
    }
}

TEST_F(MainLoopTest, FailedSaveKeepsTheNotesOnScreenWithTheMessage) {
    ASSERT_EQ(mkdir("CAL3.90", 0755), 0);
    script_keys(typed("Keep me") + std::vector<KeyEvent>{keys::f3});
    EXPECT_THROW(run_month_cycle(calendar, date, grid, recording_clock, recording_store),
                 ScriptExhausted);
    EXPECT_EQ(screen_text(24, 0, 48), "Unable to write to file CAL3.90: Is a directory ");
    EXPECT_EQ(screen_text(10, 45, 7), "Keep me");
}

TEST_F(MainLoopTest, AfterAFailedSaveLeavingAsksFirst) {
    ASSERT_EQ(mkdir("CAL3.90", 0755), 0);
    // The y is used up only if leaving asks; after a successful save it would remain and fail the
    // check in run.
    run(typed("Keep me") + std::vector<KeyEvent>{keys::f3, keys::escape, keys::ch('y')});
    EXPECT_EQ(screen_text(24, 0, 44), "Calendar has not been saved. Continue? (y,n)");
}

TEST_F(MainLoopTest, NextAndPreviousMonthAcrossTheYear) {
    date.tm_mon = 11;
    date.tm_mday = 1;
    date.tm_wday = 6;  // 1 December 1990 was a Saturday
    script_keys({keys::ctrl_right});
    EXPECT_THROW(run_month_cycle(calendar, date, grid, recording_clock, recording_store),
                 ScriptExhausted);
    EXPECT_EQ(screen_text(0, 0, 12), "JANUARY 1991");
    script_keys({keys::ctrl_left});
    EXPECT_THROW(run_month_cycle(calendar, date, grid, recording_clock, recording_store),
                 ScriptExhausted);
    EXPECT_EQ(screen_text(0, 0, 13), "DECEMBER 1990");
    EXPECT_EQ(date.tm_mday, 31);
}

// The day number of the block whose first note place holds the cursor.
std::string day_at_cursor() {
    int16_t row = 0, column = 0;
    get_cursor(row, column);
    return screen_text(row - 1, column - 1, 2);
}

TEST_F(MainLoopTest, F2GoesToADateTypedAndF4ToToday) {
    const KeyEvent f2 = keys::ext(scan::f2), f4 = keys::ext(scan::f4);
    const std::vector<KeyEvent> enter = {keys::enter};
    const struct Case {
        const char* name;
        std::vector<KeyEvent> keys;
        const char* header;
        const char* day;     // selected
        const char* row_24;  // what row 24 starts with, "" for nothing said
    } cases[] = {
        {"another month", std::vector{f2} + typed(" 4-10-90") + enter, "APRIL 1990", "10", ""},
        {"the same month", std::vector{f2} + typed("3-20-90") + enter, "MARCH 1990", "20", ""},
        {"a year in four digits", std::vector{f2} + typed("11-19-2027") + enter, "NOVEMBER 2027",
         "19", ""},
        {"as the commands take it", std::vector{f2} + typed("2027-11-19") + enter, "NOVEMBER 2027",
         "19", ""},
        {"the answer typed again after Backspace",
         std::vector{f2} + typed("5-1-90x") + std::vector{keys::backspace} + enter, "MAY 1990",
         " 1", ""},
        {"today by the word", std::vector{keys::ctrl_right, f2} + typed("today") + enter,
         "MARCH 1990", "15", ""},
        {"F4 today from another month", std::vector{keys::ctrl_right, keys::ctrl_right, f4},
         "MARCH 1990", "15", ""},
        {"F4 in today's month", std::vector{keys::tab, keys::tab, f4}, "MARCH 1990", "15", ""},
        {"no such date", std::vector{f2} + typed("2-30-90") + enter, "MARCH 1990", "15",
         "Not a date: 2-30-90"},
        {"Esc asks nothing more", std::vector{f2} + typed("4-1-90") + std::vector{keys::escape},
         "MARCH 1990", "15", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording::reset(fixed_now());
        reset_console();
        date = fixed_now();
        script_keys(c.keys);
        EXPECT_THROW(run_month_cycle(calendar, date, grid, recording_clock, recording_store),
                     ScriptExhausted);
        EXPECT_EQ(screen_text(0, 0, static_cast<int>(std::strlen(c.header))), c.header);
        EXPECT_EQ(screen_text(24, 0, static_cast<int>(std::strlen(c.row_24))), c.row_24);
        if (c.row_24[0] == '\0') {
            EXPECT_EQ(day_at_cursor(), c.day);
        }
    }
}

TEST_F(MainLoopTest, GoingToAnotherMonthAsksAboutUnsavedNotes) {
    const KeyEvent f4 = keys::ext(scan::f4);
    recording::reset(fixed_now());
    // In April, a note typed: F4 asks; n keeps April and the note, y goes to March.
    script_keys(std::vector{keys::ctrl_right} + typed("note") + std::vector{f4, keys::ch('n')});
    EXPECT_THROW(run_month_cycle(calendar, date, grid, recording_clock, recording_store),
                 ScriptExhausted);
    EXPECT_EQ(screen_text(0, 0, 10), "APRIL 1990");
    EXPECT_EQ(screen_text(2, 1, 4), "note");
    script_keys({f4, keys::ch('y')});
    EXPECT_THROW(run_month_cycle(calendar, date, grid, recording_clock, recording_store),
                 ScriptExhausted);
    EXPECT_EQ(screen_text(0, 0, 10), "MARCH 1990");
    EXPECT_FALSE(file_exists("CAL4.90"));
}

// A page file whose line 4 is line (every other line blank).
std::string page_with_line_4(const std::string& line) {
    std::string bytes;
    for (int n = 0; n < 25; ++n) {
        std::string text = n == 4 ? line : "";
        text.resize(78, ' ');
        bytes += text + "\r\n";
    }
    return bytes + "\x1A";
}

// The last two characters of the day-number line of the block of a day of March 1990
// (1 March was a Thursday).
std::string marks_of(int day) {
    const int cell = day + 3;
    return screen_text(cell / 7 * 4 + 1, cell % 7 * 11 + 9, 2);
}

TEST_F(MainLoopTest, ADayWhosePageHoldsAppointmentsIsMarked) {
    write_file("app03-10.90", page_with_line_4("11:45 am\xB3y\xB3"
                                               "Dentist"));
    write_file("app03-12.90", page_with_line_4("09:00 am\xB3Y\xB3"
                                               "Loud"));
    write_file("app03-13.90", page_with_line_4("  :    m\xB3 \xB3"
                                               "No time, no flag"));
    write_file("app03-14.90", page_with_line_4("  :    m\xB3 \xB3"));  // a form, nothing typed
    const std::string rule = "\xC4\xC4";
    std::vector<Step> steps;
    steps.push_back(look([&] {
        EXPECT_EQ(marks_of(10), "\xC4\x07");
        EXPECT_EQ(marks_of(12), "\x0D\x07");
        EXPECT_EQ(marks_of(13), "\xC4\x07");
        EXPECT_EQ(marks_of(14), rule);
        EXPECT_EQ(marks_of(15), rule);
        // The page files are read once a month: a page gone since still shows its mark.
        std::remove("app03-10.90");
    }));
    // Moving the selection over a marked day keeps its mark, in the highlight.
    for (int n = 0; n < 3; ++n) steps.push_back(key_step(keys::shift_tab));
    steps.push_back(look([&] {
        EXPECT_EQ(marks_of(12), "\x0D\x07");
        EXPECT_EQ(static_cast<int>(screen_cell(9, 20).attribute), reverse_attribute);
        EXPECT_EQ(marks_of(10), "\xC4\x07");
    }));
    // A page saved marks its day at once; the notes saved with F3 hold no mark.
    steps.push_back(key_step(keys::tab));
    steps.push_back(key_step(keys::tab));
    steps.push_back(key_step(keys::tab));
    steps.push_back(key_step(keys::page_down));
    for (const KeyEvent& key : typed("0930aYX")) steps.push_back(key_step(key));
    steps.push_back(key_step(keys::f3));
    steps.push_back(look([&] { EXPECT_EQ(marks_of(15), "\x0D\x07"); }));
    for (const KeyEvent& key : typed("note")) steps.push_back(key_step(key));
    steps.push_back(key_step(keys::f3));
    // The next month reads its own pages: the 10th's is gone now.
    steps.push_back(key_step(keys::ctrl_right));
    steps.push_back(key_step(keys::ctrl_left));
    steps.push_back(look([&] {
        EXPECT_EQ(marks_of(10), rule);
        EXPECT_EQ(marks_of(12), "\x0D\x07");
    }));
    recording::reset(fixed_now());
    script_steps(steps);
    EXPECT_THROW(run_month_cycle(calendar, date, grid, recording_clock, recording_store),
                 ScriptExhausted);
    const std::string month = file_bytes("CAL3.90");
    EXPECT_NE(month.find("note"), std::string::npos);
    EXPECT_EQ(month.find('\x07'), std::string::npos);
    EXPECT_EQ(month.find('\x0D', 0), month.find("\r\n"));  // only the line ends
}

}  // namespace
