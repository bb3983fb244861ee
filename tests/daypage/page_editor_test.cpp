// The page editor driven by scripted keys: the cursor's paths, typing, Backspace,
// the exit question, the help screens, and F3 with the alarm and a failing save.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daypage.h"
#include "daypage_test_support.h"
#include "files.h"
#include "test_console.h"

namespace {

// The edited page belongs to this day. The clock given to the editor is compared with it on
// saving, so cases with a clock of 9, 10 or 11 October see the same page as a later day's, today's
// or a past one.
const std::tm page_day = make_date(1990, 10, 10);  // WEDNESDAY 10-10-90
// The default clock of run() is one day after page_day. The page is then already past, so a
// flagged line neither sets an alarm nor has the folder noted; a test about alarms must pass its
// own time.
const std::tm another_day = make_date(1990, 10, 11, 11, 0);
constexpr const char* page_name = "app10-10.90";
const std::string question = "File has not been saved. Exit? (y,n)";
// An appointment line with its typed fields blank and its fixed columns in place. Tests compare
// untouched lines with it and build changed ones from it, for example "x" + model_line.substr(1)
// after an x typed in column 0.
const std::string model_line = appointment("  ", "  ", ' ', ' ');

// Each test builds a list of key steps and look steps, and run() plays it against edit_page with
// the recording clock and store. Look steps check the screen while the editor is still running;
// the saved file, the recorded calls and the returned notices are checked once it has left.
class PageEditorTest : public ConsoleTest {
  protected:
    // Runs the editor on page_day through steps, with now as the clock's time; the
    // steps must end with a key that leaves.
    PageNotices run(const std::vector<Step>& steps, const std::tm& now = another_day) {
        // The recording is global and outlives a run, so it starts afresh here; without that, a
        // loop over cases would see the alarm calls of earlier cases.
        recording::reset(now);
        recording::watched_path = page_name;
        script_steps(steps);
        PageNotices notices{};
        // The assignment sits inside the macro, so notices is declared outside it. If the editor
        // throws, the test fails but goes on with the zeroed notices.
        EXPECT_NO_THROW(notices = edit_page(calendar, page_day, recording_clock, recording_store));
        // A step left over means that the editor returned before the script ended, for example
        // because Esc left at once where the exit question was due.
        EXPECT_EQ(steps_left(), 0u);
        return notices;
    }

    // Reads the file anew on each call, so it shows what the last save put on disk and not the
    // page in the editor's memory.
    static std::string saved_line(int n) { return page_file_line(file_bytes(page_name), n); }
};

// The first list is taken by value and extended, so the caller's list stays as it was and can
// serve in another script.
std::vector<Step> then(std::vector<Step> steps, const std::vector<Step>& more) {
    append(steps, more);
    return steps;
}

// F3 is the leaving key here, which holds only while the save succeeds without a question. A
// script whose save fails or meets another copy's change needs more steps after it.
std::vector<Step> keys_then_f3(const std::vector<KeyEvent>& keys) {
    return then(keys_of(keys), {key_step(keys::f3)});
}

// Works on its own copy of the keys, so a path from moves_to can be given one more key within a
// single expression.
std::vector<KeyEvent> plus(std::vector<KeyEvent> keys, const KeyEvent& key) {
    keys.push_back(key);
    return keys;
}

// The question starts at column 0 of row 24 and the cursor waits right behind it. The text has 36
// characters, so the expected position is (24, 36).
void expect_question_shown() {
    EXPECT_EQ(screen_text(24, 0, static_cast<int>(question.size())), question);
    EXPECT_EQ(cursor_position(), std::make_pair(24, static_cast<int>(question.size())));
}

// The folder's names but the lock file the saves keep for good.
std::vector<std::string> names_beside_the_lock() {
    std::vector<std::string> names = folder_names();
    std::erase(names, ".kalviro.lock");
    return names;
}

// Searches row by row, so a text that runs from one row into the next is not found.
bool screen_shows(const std::string& text) {
    for (int row = 0; row < screen_rows; ++row)
        if (row_text(row).find(text) != std::string::npos) return true;
    return false;
}

// Every case puts the cursor on one position, presses one key and saves with F3, so a single run
// proves both where the key leads and what it did to the page. The typed columns are 0, 1, 3, 4,
// 6, 9 and 11 to 77, and the paths must skip the fixed ones between them.
TEST_F(PageEditorTest, CursorPaths) {
    // Every typed column holds a character, so what a key wrote or blanked shows.
    const std::string full_line = appointment("12", "34", 'a', 'y', std::string(67, 'T'));
    const KeyEvent x = keys::ch('x');
    const struct Case {
        const char* name;
        int row, column;
        KeyEvent key;
        int to_row, to_column;
    } cases[] = {
        {"right from 1", 4, 1, keys::right, 4, 3},
        {"typed at 1", 4, 1, x, 4, 3},
        {"right from 4", 4, 4, keys::right, 4, 6},
        {"typed at 4", 4, 4, x, 4, 6},
        {"right from 6", 4, 6, keys::right, 4, 9},
        {"typed at 6", 4, 6, x, 4, 9},
        {"right from 9", 4, 9, keys::right, 4, 11},
        {"typed at 9", 4, 9, x, 4, 11},
        {"left from 11", 4, 11, keys::left, 4, 9},
        {"backspace at 11", 4, 11, keys::backspace, 4, 9},
        {"left from 9", 4, 9, keys::left, 4, 6},
        {"backspace at 9", 4, 9, keys::backspace, 4, 6},
        {"left from 6", 4, 6, keys::left, 4, 4},
        {"backspace at 6", 4, 6, keys::backspace, 4, 4},
        {"left from 3", 4, 3, keys::left, 4, 1},
        {"backspace at 3", 4, 3, keys::backspace, 4, 1},
        {"left from 0", 4, 0, keys::left, 4, 0},
        {"backspace at 0", 4, 0, keys::backspace, 4, 0},
        {"right from 77", 4, 77, keys::right, 4, 77},
        {"typed at 77", 4, 77, x, 4, 77},
        {"right inside the text", 7, 40, keys::right, 7, 41},
        {"enter", 10, 40, keys::enter, 11, 0},
        {"enter on line 24", 24, 40, keys::enter, 24, 0},
        {"up", 10, 40, keys::up, 9, 40},
        {"down", 10, 40, keys::down, 11, 40},
        {"up on line 4", 4, 6, keys::up, 4, 6},
        {"down on line 24", 24, 9, keys::down, 24, 9},
        {"a key with no meaning", 12, 9, keys::tab, 12, 9},
    };
    std::vector<std::string> lines(page_lines, full_line);
    lines[1] = "heading";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written again for each case, because the F3 of the case before has saved its
        // change into it.
        write_file(page_name, page_file(lines));
        run(keys_then_f3(plus(moves_to(c.row, c.column), c.key)));
        // Checked after the editor has returned, so it also requires that a successful save leaves
        // the cursor where it was.
        EXPECT_EQ(cursor_position(), std::make_pair(c.to_row, c.to_column));

        std::string expected = full_line;
        // A typed character replaces the one under the cursor, at the column where the key was
        // pressed; nothing to its right moves.
        if (c.key.kind == character_key && c.key.code == 'x') expected[c.column] = 'x';
        // Backspace blanks the column it lands on, not the one it came from. From column 11 it
        // lands on 9, so the flag goes and the separator in column 10 stays. In column 0 it can't
        // move and blanks column 0 itself.
        if (c.key.kind == character_key && c.key.code == ascii::backspace)
            expected[c.to_column] = ' ';
        // With -1 no row matches and every appointment line must be unchanged. A character key
        // other than x and Backspace leaves expected equal to full_line, so the row chosen for it
        // makes no difference.
        const int changed_row = c.key.kind == character_key ? c.row : -1;
        for (int n = first_appointment_line; n < page_lines; ++n)
            EXPECT_EQ(saved_line(n), n == changed_row ? expected : full_line) << "line " << n;
    }
}

// Eleven keys fill columns 0, 1, 3, 4, 6 and 9, then 11 to 15 for "Hello", which leaves the cursor
// on 16. The second half types past the right edge, where the cursor stays on column 77.
TEST_F(PageEditorTest, TypingFillsTheTypedColumnsAndNeverTheFixedOnes) {
    std::vector<Step> steps = typed_steps("1234pyHello");
    steps.push_back(look([] {
        EXPECT_EQ(row_text(4), padded("12:34 pm\xB3y\xB3Hello") + "  ");
        EXPECT_EQ(cursor_position(), std::make_pair(4, 16));
    }));
    steps.push_back(key_step(keys::enter));
    // The path is made for row 4 but used on row 5. That works because it starts in column 0 and
    // needs no move up or down.
    append(steps, keys_of(moves_to(4, 75)));  // from column 0 of line 5
    // The letters a, b and c go to columns 75, 76 and 77. The cursor can't go further, so d and e
    // overwrite column 77 in turn and "abe" remains.
    append(steps, typed_steps("abcde"));
    steps.push_back(look([] {
        EXPECT_EQ(screen_text(5, 74, 6), " abe  ");
        EXPECT_EQ(cursor_position(), std::make_pair(5, 77));
    }));
    steps.push_back(key_step(keys::f3));
    run(steps);

    EXPECT_EQ(saved_line(4), padded("12:34 pm\xB3y\xB3Hello"));
    std::string line5 = model_line;
    line5.replace(75, 3, "abe");
    EXPECT_EQ(saved_line(5), line5);
    EXPECT_EQ(saved_line(6), model_line);
}

// A line read from a file may lack the model's fixed columns. Typing far behind its text must
// leave blanks in between: "10" takes columns 0 and 1, 38 blanks follow, and x stands in column
// 40.
TEST_F(PageEditorTest, CharacterTypedPastTheEndOfAShortLineJoinsIt) {
    std::string bytes = "old header\r\nheading\r\n\r\n\r\n10\r\n";
    for (int n = 5; n < page_lines; ++n) bytes += "\r\n";
    write_file(page_name, bytes + '\x1A');
    run(keys_then_f3(plus(moves_to(4, 40), keys::ch('x'))));
    EXPECT_EQ(saved_line(4), padded("10" + std::string(38, ' ') + "x"));
    EXPECT_EQ(saved_line(5), std::string(78, ' '));
}

// Column 0 of a new page is already blank, so Backspace alters no character there. The page still
// counts as changed and Esc asks before leaving; answering y leaves without writing a file.
TEST_F(PageEditorTest, BackspaceCountsAsAChangeEvenOverABlank) {
    std::vector<Step> steps = keys_of({keys::backspace, keys::escape});
    steps.push_back(look(expect_question_shown));
    steps.push_back(key_step(keys::ch('y')));
    run(steps);
    EXPECT_FALSE(file_exists(page_name));
}

// Codes from 20h up are typed into the page, including 7Fh and the whole upper range up to FFh.
// Lower codes are ignored without a sound, and a character without a code page 437 equivalent is
// refused with the bell.
TEST_F(PageEditorTest, CharacterCodes) {
    const struct Case {
        const char* name;
        KeyEvent key;
        bool typed;
    } cases[] = {
        {"blank", keys::ch(' '), true},
        {"tilde", keys::ch('~'), true},
        {"7Fh", keys::ch('\x7F'), true},
        {"80h", keys::ch('\x80'), true},
        {"e acute", keys::ch('\x82'), true},
        {"sharp s", keys::ch('\xE1'), true},
        {"one half", keys::ch('\xAB'), true},
        {"B3h", keys::ch('\xB3'), true},
        {"FFh", keys::ch('\xFF'), true},
        {"01h", keys::ch('\x01'), false},
        {"tab", keys::tab, false},
        {"1Fh", keys::ch('\x1F'), false},
        {"a character code page 437 lacks", keys::foreign, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new page from the model; otherwise the character saved by the case
        // before would already stand in column 0.
        std::filesystem::remove(page_name);
        reset_console();
        // Clears a bell still noted from the case before, so the check at the end of the loop sees
        // this case's key alone.
        take_bell();
        // Esc leaves at once unless the character changed the page.
        std::vector<Step> steps = keys_of({c.key, keys::escape});
        steps.push_back(look([&c] {
            expect_question_shown();
            // The cast brings the cell to the same type as the key code. Codes from 80h up may be
            // negative as char and would otherwise compare unequal.
            EXPECT_EQ(static_cast<char>(screen_cell(4, 0).character), c.key.code);
        }));
        steps.push_back(key_step(keys::ch('n')));
        steps.push_back(key_step(keys::f3));
        // For an ignored key the script ends at Esc. If the key had changed the page, the exit
        // question would appear and find no answer in the script.
        run(c.typed ? steps : keys_of({c.key, keys::escape}));
        if (c.typed) {
            EXPECT_EQ(saved_line(4)[0], c.key.code);
            EXPECT_EQ(cursor_position(), std::make_pair(4, 1));
        } else {
            EXPECT_FALSE(file_exists(page_name));
            EXPECT_EQ(row_text(4), model_line + "  ");
            EXPECT_EQ(cursor_position(), std::make_pair(4, 0));
        }
        EXPECT_EQ(take_bell(), c.key.kind == foreign_character_key);
    }
}

// F1 opens two help screens, each left by one key, so a and b are used up there and never reach
// the page. If help took one key fewer, b would be typed and leaving would bring up the question.
TEST_F(PageEditorTest, MovingEnterAndHelpAreNoChanges) {
    for (const KeyEvent& leave : {keys::escape, keys::page_up}) {
        SCOPED_TRACE(leave.kind);
        reset_console();
        run(keys_of({keys::down, keys::right, keys::enter, keys::up, keys::left, keys::f1,
                     keys::ch('a'), keys::ch('b'), keys::page_down, keys::ctrl_right,
                     keys::ext(scan::f2), keys::tab, leave}));
        EXPECT_FALSE(file_exists(page_name));
        EXPECT_NE(screen_text(24, 0, static_cast<int>(question.size())), question);
    }
}

// While the question stands, keys other than y and n in either case do nothing: F3 doesn't save,
// Esc doesn't leave and F1 opens no help. Both ways out, Esc and Page Up, ask it, and n returns to
// the page with its changes.
TEST_F(PageEditorTest, ExitQuestionTakesOnlyYesOrNo) {
    std::vector<Step> steps = typed_steps("x");
    steps.push_back(key_step(keys::escape));
    steps.push_back(look(expect_question_shown));
    append(steps, keys_of({keys::escape, keys::up, keys::f3, keys::page_up, keys::f1, keys::ch('q'),
                           keys::enter, keys::backspace, keys::ch('\x80'), keys::ch('Z')}));
    steps.push_back(look([] {
        expect_question_shown();
        EXPECT_FALSE(file_exists(page_name));
        EXPECT_EQ(row_text(4), "x" + model_line.substr(1) + "  ");
    }));
    steps.push_back(key_step(keys::ch('n')));
    steps.push_back(look([] {
        // The page again, with the change, the question gone, the cursor where it was.
        EXPECT_EQ(row_text(24), model_line + "  ");
        EXPECT_EQ(row_text(4), "x" + model_line.substr(1) + "  ");
        EXPECT_EQ(screen_text(0, 0, 26), "WEDNESDAY 10-10-90 F1 Help");
        EXPECT_EQ(cursor_position(), std::make_pair(4, 1));
    }));
    steps.push_back(key_step(keys::escape));
    steps.push_back(look(expect_question_shown));
    steps.push_back(key_step(keys::ch('N')));
    steps.push_back(look([] { EXPECT_EQ(cursor_position(), std::make_pair(4, 1)); }));
    steps.push_back(key_step(keys::page_up));
    steps.push_back(look(expect_question_shown));
    steps.push_back(key_step(keys::ch('Y')));
    run(steps);
    EXPECT_FALSE(file_exists(page_name));
}

// The keys used to leave the two help screens are F3 and Esc, which would save or leave on the
// page. Here each just moves on, and the Q typed afterwards lands in column 1, behind the x, so
// the cursor survived as well.
TEST_F(PageEditorTest, HelpReturnsToThePageWithItsChanges) {
    std::vector<Step> steps = typed_steps("x");
    steps.push_back(key_step(keys::f1));
    steps.push_back(look([] { EXPECT_TRUE(screen_shows("KALVIRO  v. 1.00")); }));
    steps.push_back(key_step(keys::f3));  // only moves on
    steps.push_back(look([] {
        EXPECT_TRUE(screen_shows("PAGE UP    is the same as ESC."));
        EXPECT_FALSE(file_exists(page_name));
    }));
    steps.push_back(key_step(keys::escape));  // only moves on
    steps.push_back(look([] {
        EXPECT_EQ(screen_text(0, 0, 26), "WEDNESDAY 10-10-90 F1 Help");
        EXPECT_EQ(row_text(4), "x" + model_line.substr(1) + "  ");
        EXPECT_EQ(cursor_position(), std::make_pair(4, 1));
    }));
    append(steps, keys_then_f3({keys::ch('Q')}));
    run(steps);
    EXPECT_EQ(saved_line(4), "xQ" + model_line.substr(2));
}

// An alarm is set when the page's date equals the clock's in day, month and year and the time is
// still to come. The last three cases each alter one of these parts, so a comparison that forgot
// one would show up as an unexpected call.
TEST_F(PageEditorTest, SaveArmsTheAlarmOnlyOnTodaysPage) {
    const struct Case {
        const char* name;
        std::tm now;
        std::vector<std::string> calls;
    } cases[] = {
        {"today", make_date(1990, 10, 10, 11, 0), {"set 11 45 02 (file present)"}},
        {"today, the appointment past", make_date(1990, 10, 10, 12, 0), {}},
        {"another day of the month", make_date(1990, 10, 11, 11, 0), {}},
        {"the same day of another month", make_date(1990, 11, 10, 11, 0), {}},
        {"the same day of another year", make_date(1991, 10, 10, 11, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(page_name);
        run(keys_then_f3(typed("1145ay")), c.now);
        // The alarm is armed from the page once it is written: every call saw the file.
        EXPECT_EQ(recording::calls, c.calls);
        EXPECT_EQ(saved_line(4), appointment("11", "45", 'a', 'y'));
    }
}

TEST_F(PageEditorTest, ASaveWhoseAlarmCannotBeSetSaysSoAndStands) {
    // Today's page: the alarm setting refuses the time, the folder is noted all the same.
    std::filesystem::remove(page_name);
    // run() is not used here, since it resets the recording right before the editor starts and
    // leaves no moment at which to switch the failure on.
    recording::reset(make_date(1990, 10, 10, 11, 0));
    recording::set_fails = true;
    script_steps(keys_then_f3(typed("1145ay")));
    PageNotices notices{};
    EXPECT_NO_THROW(notices = edit_page(calendar, page_day, recording_clock, recording_store));
    EXPECT_EQ(saved_line(4), appointment("11", "45", 'a', 'y'));
    EXPECT_EQ(recording::calls, std::vector<std::string>{"set failed"});
    // The folder is noted although the alarm was refused, so the one failure must not cut the
    // save's remaining work short.
    EXPECT_EQ(recording::folders,
              std::vector<std::string>{std::filesystem::current_path().string()});
    EXPECT_STREQ(notices.alarms, "Saved. Alarms can't ring: Permission denied");
    EXPECT_STREQ(notices.ring, "");
}

// Noting the folder depends on the page holding a flagged line and its day not being past. Where
// nothing is to be noted, note_fails is set all the same: an empty notice then proves that noting
// was not even tried.
TEST_F(PageEditorTest, ASaveTheRingerCannotLearnOfSaysSoAndStands) {
    const std::string folder_path = std::filesystem::current_path().string();
    const struct Case {
        const char* name;
        std::tm now;
        std::string typed;
        int note_fails;  // errno of noting the folder, 0 when it works
        std::vector<std::string> folders;
        const char* notice;
    } cases[] = {
        {"today's flagged line: the folder is noted",
         make_date(1990, 10, 10, 11, 0),
         "1145ay",
         0,
         {folder_path},
         nullptr},
        {"a later day's flagged line, the folder list refused",
         make_date(1990, 10, 9, 11, 0),
         "1145ay",
         EACCES,
         {},
         "Saved. Alarms can't ring: Permission denied"},
        {"today, the state folder no folder",
         make_date(1990, 10, 10, 11, 0),
         "1145aY",
         ENOTDIR,
         {},
         "Saved. Alarms can't ring: Not a directory"},
        {"an earlier day: nothing to ring, nothing noted",
         make_date(1990, 10, 11, 11, 0),
         "1145ay",
         EACCES,
         {},
         nullptr},
        {"no flagged line: nothing noted",
         make_date(1990, 10, 10, 11, 0),
         "1145a ",
         EACCES,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(page_name);
        recording::reset(c.now);
        recording::note_fails = c.note_fails;
        script_steps(keys_then_f3(typed(c.typed)));
        PageNotices notices{};
        EXPECT_NO_THROW(notices = edit_page(calendar, page_day, recording_clock, recording_store));
        // The save stands either way.
        EXPECT_EQ(saved_line(4).substr(0, 10),
                  appointment("11", "45", 'a', c.typed[5]).substr(0, 10));
        EXPECT_EQ(recording::folders, c.folders);
        EXPECT_STREQ(notices.alarms, c.notice == nullptr ? "" : c.notice);
        EXPECT_STREQ(notices.ring, "");
    }
}

TEST_F(PageEditorTest, SaveWithoutChangesStillWritesTheDaysFile) {
    const std::string model = model_page_file(
        {"model's line 0", " My own heading", "", "", appointment("  ", "  ", ' ', ' ', "call")});
    const struct Case {
        const char* name;
        bool model_file;
    } cases[] = {{"from MODEL.APT", true}, {"from the built-in model", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(page_name);
        std::filesystem::remove("MODEL.APT");
        if (c.model_file) write_file("MODEL.APT", model);
        run(keys_of({keys::f3}));
        std::string expected =
            c.model_file ? model : std::string(built_in_model_page, built_in_model_page_size);
        expected.replace(0, 78, padded("WEDNESDAY 10-10-90"));
        EXPECT_EQ(file_bytes(page_name), expected);
        if (c.model_file) {
            // The model serves as a source alone: saving the day's page must leave it as it was.
            EXPECT_EQ(file_bytes("MODEL.APT"), model);
        }
    }
}

TEST_F(PageEditorTest, FailedSaveStaysInTheEditorWithTheChanges) {
    // A folder at the page's name makes the write fail with EISDIR, while reading falls back to
    // the model page, so the editor still opens normally.
    ASSERT_EQ(mkdir(page_name, 0755), 0);
    // The message names the file that could not be written, and why.
    const std::string failure =
        std::string(save_failure_message) + " " + page_name + ": " + std::strerror(EISDIR);
    std::vector<Step> steps = typed_steps("1145ay");
    steps.push_back(key_step(keys::f3));
    steps.push_back(look([&failure] {
        // The message covers just the start of row 24. The rest of the row still shows the page's
        // own line, so the expected text is joined from both.
        EXPECT_EQ(row_text(24), failure + model_line.substr(failure.size()) + "  ");
        EXPECT_EQ(cursor_position(), std::make_pair(4, 11));
        // Nothing was written, so nothing is armed from it.
        EXPECT_TRUE(recording::calls.empty());
    }));
    // The next key takes the message away.
    steps.push_back(key_step(keys::right));
    steps.push_back(look([] {
        EXPECT_EQ(row_text(24), model_line + "  ");
        EXPECT_EQ(cursor_position(), std::make_pair(4, 12));
    }));
    steps.push_back(key_step(keys::f3));
    steps.push_back(look(
        [&failure] { EXPECT_EQ(screen_text(24, 0, static_cast<int>(failure.size())), failure); }));
    steps.push_back(key_step(keys::escape));  // the changes are still unsaved
    steps.push_back(look([] {
        expect_question_shown();
        EXPECT_EQ(row_text(4), appointment("11", "45", 'a', 'y') + "  ");
    }));
    steps.push_back(key_step(keys::ch('y')));
    // The clock is on the page's day, 45 minutes before the appointment. A page that had been
    // written would set an alarm, which gives the checks for no calls their force.
    run(steps, make_date(1990, 10, 10, 11, 0));

    struct stat info {};
    ASSERT_EQ(stat(page_name, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The folder still holds nothing but the page's name and the lock file, so a failed save may
    // leave no half-written file behind.
    EXPECT_EQ(names_beside_the_lock(), std::vector<std::string>{page_name});
    EXPECT_TRUE(recording::calls.empty());  // no try wrote the page, none armed
}

TEST_F(PageEditorTest, ChangedElsewhereTooAsksAndNoKeepsEditing) {
    const std::string changed = "Changed elsewhere too. Overwrite? (y,n)";
    const std::string theirs = appointment("10", "00", 'a', ' ', "theirs");
    for (const char answer : {'n', 'y'}) {
        SCOPED_TRACE(answer);
        // Both copies read the line with a time on it: a line filled from blank on both
        // sides would be two lines, not a conflict.
        {
            std::vector<std::string> lines(page_lines);
            std::string model(built_in_model_page, built_in_model_page_size);
            for (int n = 0; n < page_lines; ++n) lines[n] = page_file_line(model, n);
            lines[4] = appointment("08", "00", ' ', ' ');
            write_file(page_name, page_file(lines));
        }
        reset_console();
        std::vector<Step> steps = typed_steps("0900");
        // Another copy saves the same line while this one edits it.
        steps.push_back(look([&theirs] {
            std::vector<std::string> lines(page_lines);
            std::string model(built_in_model_page, built_in_model_page_size);
            for (int n = 0; n < page_lines; ++n) lines[n] = page_file_line(model, n);
            lines[4] = theirs;
            write_file(page_name, page_file(lines));
        }));
        steps.push_back(key_step(keys::f3));
        steps.push_back(look([&changed] {
            EXPECT_EQ(screen_text(24, 0, static_cast<int>(changed.size())), changed);
            EXPECT_EQ(row_attributes(24).substr(0, changed.size()),
                      std::string(changed.size(), '\x70'));
        }));
        steps.push_back(key_step(keys::ch(answer)));
        // After n the editor goes on with the changes unsaved, so the script needs Esc and a y to
        // leave. After y the save is made and the editor leaves by itself, so nothing more may
        // follow.
        if (answer == 'n') {
            steps.push_back(look([] {
                EXPECT_EQ(row_text(24), model_line + "  ");
                EXPECT_EQ(row_text(4), appointment("09", "00", ' ', ' ') + "  ");
                EXPECT_EQ(cursor_position(), std::make_pair(4, 6));
            }));
            // Still unsaved: leaving asks.
            steps.push_back(key_step(keys::escape));
            steps.push_back(look(expect_question_shown));
            steps.push_back(key_step(keys::ch('y')));
        }
        run(steps);
        // An overwrite takes the whole line: 09:00 stands and the other copy's letter and text are
        // gone, so the two versions are not mixed column by column.
        EXPECT_EQ(saved_line(4), answer == 'n' ? theirs : appointment("09", "00", ' ', ' '));
    }
}

// A save reports the first flagged line that can't ring, or would ring at another hour than it
// shows. "930ay" shows how this comes about: 9, 3, 0, a and y fall into columns 0, 1, 3, 4 and 6,
// so the line reads 93:0a ym, and it is named although its flag column is blank.
TEST_F(PageEditorTest, SaveNamesTheFirstLineThatCannotRingAsItShows) {
    const struct Case {
        const char* name;
        std::vector<std::string> lines;  // typed from column 0 of lines 4, 5, ...
        const char* notice;              // nullptr: none
    } cases[] = {
        {"minutes 99", {"0699ayBad time"}, "Line 4: 06:99 am can't ring"},
        {"hour 25", {"2599pyLate"}, "Line 4: 25:99 pm can't ring"},
        {"three digits put the flag in the am/pm column",
         {"930ay Three digits"},
         "Line 4: 93:0a ym can't ring"},
        {"13 pm", {"1330pyX"}, "Line 4: 13:30 pm can't ring"},
        {"minute 61", {"0961pyX"}, "Line 4: 09:61 pm can't ring"},
        {"a flag without a time", {"     y"}, "Line 4: no time, can't ring"},
        {"upper-case P rings in the night", {"0135PyX"}, "Line 4: 01:35 Pm rings at 01:35 am"},
        {"upper-case A at twelve rings at noon", {"1230AYX"}, "Line 4: 12:30 Am rings at 12:30 pm"},
        {"13 am rings in the afternoon", {"1330ayX"}, "Line 4: 13:30 am rings at 01:30 pm"},
        {"the first of two is named",
         {"0930ayFine", "0699ay", "0799ay"},
         "Line 5: 06:99 am can't ring"},
        {"good lines say nothing", {"0930ayA", "1245pYB", "1200ay"}, nullptr},
        {"a line not flagged says nothing", {"0699anX", "     n"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(page_name);
        std::vector<KeyEvent> keys;
        for (const std::string& line : c.lines) {
            const auto typed_line = typed(line);
            keys.insert(keys.end(), typed_line.begin(), typed_line.end());
            keys.push_back(keys::enter);
        }
        const PageNotices notices = run(keys_then_f3(keys));
        // The save stands whatever the lines hold.
        EXPECT_EQ(saved_line(4).substr(0, 1), c.lines[0].substr(0, 1));
        EXPECT_STREQ(notices.ring, c.notice == nullptr ? "" : c.notice);
        // The notice must fit one screen row of 80 columns, whatever the line holds.
        EXPECT_LE(std::strlen(notices.ring), 80u);
    }
}

TEST(RingTrouble, UpperCasePRingsAtTheHourTypedAndIsSaidSo) {
    // The reader takes only lower-case letters as am or pm, as the page help asks, so
    // what rings and what the agenda shows agree; the save names such a line instead.
    const std::string line = appointment("01", "35", 'P', 'y', "Night");
    // ring_trouble judges the line and also leaves what it read here. The checks below use that
    // result, and the second call fills the same record again: hour 1 for P, hour 13 for p.
    AppointmentLine read{};
    EXPECT_EQ(ring_trouble(line.c_str(), read), RingTrouble::rings_otherwise);
    ASSERT_TRUE(line_rings(read));
    EXPECT_EQ(read.time.hour, 1);
    EXPECT_EQ(read.time.minute, 35);
    EXPECT_EQ(ring_trouble(appointment("01", "35", 'p', 'y').c_str(), read), RingTrouble::none);
    EXPECT_EQ(read.time.hour, 13);
}

// A colon typed in the hour leads to the minutes. In "9:30ay" the 9 stands in column 0 when the
// colon comes, so it moves to column 1 behind a blank. In "09:30ay" the cursor is already in the
// minutes, and the colon changes nothing.
TEST_F(PageEditorTest, ATypedColonMovesOverTheColon) {
    const struct Case {
        const char* name;
        std::string typed;
        std::string saved;   // columns 0-9
        const char* notice;  // what the save says, nullptr: nothing
    } cases[] = {
        {"one-digit hour takes its leading blank", "9:30ay", " 9:30 am\xB3y", nullptr},
        {"two-digit hour", "09:30ay", "09:30 am\xB3y", nullptr},
        {"two-digit hour, p", "12:05pY", "12:05 pm\xB3Y", nullptr},
        {"colon first moves over the hour", ":30ay", "  :30 am\xB3y", "Line 4: :30 am can't ring"},
        {"no colon still works", "0930ay", "09:30 am\xB3y", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(page_name);
        std::vector<Step> steps = typed_steps(c.typed);
        steps.push_back(look([&c] { EXPECT_EQ(screen_text(4, 0, 10), c.saved); }));
        steps.push_back(key_step(keys::f3));
        const PageNotices notices = run(steps);
        EXPECT_EQ(saved_line(4).substr(0, 10), c.saved);
        EXPECT_STREQ(notices.ring, c.notice == nullptr ? "" : c.notice);
    }
    // A colon in the text is text.
    std::filesystem::remove(page_name);
    run(keys_then_f3(plus(moves_to(4, 20), keys::ch(':'))));
    EXPECT_EQ(saved_line(4)[20], ':');
}

// The file's kind decides the name: the month file has the plain month number, the page file
// two-digit fields. An error number of 0 means that no reason is known, and the colon is then left
// out too.
TEST(SaveFailureNotice, NamesTheFileAndTheReasonWhenThereIsOne) {
    const std::tm march_15 = make_date(1990, 3, 15);
    EXPECT_STREQ(save_failure_notice(month_file_kind, march_15, 0),
                 "Unable to write to file CAL3.90");
    EXPECT_STREQ(save_failure_notice(month_file_kind, march_15, EACCES),
                 "Unable to write to file CAL3.90: Permission denied");
    EXPECT_STREQ(save_failure_notice(page_file_kind, march_15, ENOSPC),
                 "Unable to write to file app03-15.90: No space left on device");
}

// Each field is edited by itself. End stops behind the last character of the text, column 24 for
// 13 characters from 11 on, but stays on the last column of a full two-column field. Delete closes
// up its own field and leaves the fixed columns and the other fields in place.
TEST_F(PageEditorTest, HomeEndAndDeleteWorkInTheFieldOfTheCursor) {
    const KeyEvent home = keys::ext(scan::home), end = keys::ext(scan::end),
                   del = keys::ext(scan::del);
    const std::string typed_line = "1145ayDentist Smith";
    const std::string line = appointment("11", "45", 'a', 'y', "Dentist Smith");
    const struct Case {
        const char* name;
        std::vector<KeyEvent> keys;  // after typing typed_line on line 4
        int column;                  // where the cursor ends
        std::string saved;           // line 4 as saved
    } cases[] = {
        {"Home in the text", {home}, 11, line},
        {"End in the text", {home, end}, 24, line},
        {"Home in the minutes",
         {keys::enter, keys::up, keys::right, keys::right, keys::right, home},
         3,
         line},
        {"End in the hour", {keys::enter, keys::up, end}, 1, line},
        {"End on a blank flag stays on it",
         {keys::enter, keys::enter, keys::right, keys::right, keys::right, keys::right, keys::right,
          end},
         9,
         line},
        {"Delete in the text closes it up",
         {home, del},
         11,
         appointment("11", "45", 'a', 'y', "entist Smith")},
        {"Delete in the middle of the text",
         {home, keys::right, keys::right, del},
         13,
         appointment("11", "45", 'a', 'y', "Detist Smith")},
        {"Delete in the hour closes up the hour alone",
         {keys::enter, keys::up, del},
         0,
         appointment("1 ", "45", 'a', 'y', "Dentist Smith")},
        {"Delete in the minutes leaves the fixed columns",
         {keys::enter, keys::up, keys::right, keys::right, del},
         3,
         appointment("11", "5 ", 'a', 'y', "Dentist Smith")},
        {"Delete of the flag",
         {keys::enter, keys::up, end, keys::right, keys::right, keys::right, keys::right, del},
         9,
         appointment("11", "45", 'a', ' ', "Dentist Smith")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(page_name);
        std::vector<Step> steps = typed_steps(typed_line);
        append(steps, keys_of(c.keys));
        steps.push_back(look([&c] {
            EXPECT_EQ(cursor_position().second, c.column);
            EXPECT_EQ(screen_text(4, 0, 78), c.saved);
        }));
        steps.push_back(key_step(keys::f3));
        run(steps);
        EXPECT_EQ(saved_line(4), c.saved);
    }
}

}  // namespace
