// The month screen's editor with scripted keys, on the 15 March 1990 of a fresh month
// unless a test says otherwise. The 15th is cell 18: week 2, Thursday, line 0 on
// screen row 9 from column 44.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calendar_test_support.h"

namespace {

const std::string unsaved_prompt = "Calendar has not been saved. Continue? (y,n)";

// A note line of a cell: the left rule and ten places.
std::string notes(const std::string& places) {
    return "\xB3" + places + std::string(10 - places.size(), ' ');
}

struct Place {
    int line;
    int character;
};

class CalendarEditorTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        recording::forbid("the month screen");
        use_month(march_1990());
    }

    // A fresh month for date, drawn as the main loop draws it before the editor.
    void use_month(const std::tm& month_date) {
        date = month_date;
        grid = fresh_month(date);
        editing = MonthEditing{};
        month_to_text(grid, editing.file.base);
        editing.cell = -1;
        reset_console();
        draw_month(date, grid);
    }

    // As the month cycle starts the editor after a save that failed.
    void after_failed_save() {
        editing.modified = true;
        editing.message = save_failure_message;
    }

    // Runs the editor with keys, the last of which must make it return.
    KeyEvent edit(const std::vector<KeyEvent>& keys) {
        script_keys(keys);
        const KeyEvent result =
            edit_calendar(calendar, date, grid, editing, recording_clock, recording_store);
        EXPECT_EQ(scripted_keys_left(), 0u) << "the editor returned before the last key";
        return result;
    }

    // Runs the editor until the keys run out, to look at the screen mid-way.
    void edit_until_keys_run_out(const std::vector<KeyEvent>& keys) {
        script_keys(keys);
        EXPECT_THROW(edit_calendar(calendar, date, grid, editing, recording_clock, recording_store),
                     ScriptExhausted);
    }

    // The cells drawn highlighted on screen.
    std::vector<int> highlighted_cells() const {
        std::vector<int> cells;
        for (int index = 0; index < grid_cells; ++index) {
            const DayCell& cell = grid.cells[index];
            if (screen_line_attributes(cell, 0) == table_line(highlight_attributes, 0) &&
                screen_line_attributes(cell, 1) == table_line(highlight_attributes, 1))
                cells.push_back(index);
        }
        return cells;
    }

    void expect_cursor_at(int index, Place place) const {
        int16_t row = -1, column = -1;
        get_cursor(row, column);
        const DayCell& cell = grid.cells[index];
        EXPECT_EQ(row, cell.row + place.line) << "cell " << index;
        EXPECT_EQ(column, cell.column + place.character) << "cell " << index;
    }

    bool prompt_shown() const { return screen_text(24, 0, 44) == unsaved_prompt; }

    std::tm date{};
    MonthGrid grid{};
    MonthEditing editing{};
};

void expect_key(const KeyEvent& actual, int16_t kind, char code) {
    EXPECT_EQ(actual.kind, kind);
    EXPECT_EQ(actual.code, code);
}

TEST_F(CalendarEditorTest, EntrySelectsTheCellOfTheDay) {
    struct Case {
        const char* name;
        std::tm date;
        bool remove_numbers;
        int cell;
    };
    const Case cases[] = {
        {"the 15th", march_1990(), false, 18},
        {"the 1st", calendar_date(1, 4, 2, 90), false, 4},
        {"the 31st", calendar_date(31, 6, 2, 90), false, 34},
        {"day 1 in cell 0", calendar_date(28, 6, 1, 87), false, 27},
        {"the first cell, cell 0", calendar_date(1, 0, 1, 87), false, 0},
        {"no cell shows the day", march_1990(), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_month(c.date);
        if (c.remove_numbers)
            for (DayCell& cell : grid.cells) cell.lines[0][0] = cell.lines[0][1] = ' ';
        expect_key(edit({keys::escape}), character_key, ascii::escape);
        EXPECT_EQ(highlighted_cells(), std::vector<int>{c.cell});
        expect_cursor_at(c.cell, {1, 1});
        EXPECT_EQ(date.tm_mday, c.date.tm_mday);
        EXPECT_EQ(date.tm_wday, c.date.tm_wday);
    }
}

TEST_F(CalendarEditorTest, CursorAndSelectionFollowTheMovementKeys) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> keys;  // from line 1, character 1 of cell 18
        int cell;
        Place place;
    };
    const Case cases[] = {
        {"Right: the next place", {keys::right}, 18, {1, 2}},
        {"Right from character 10 of line 1: character 1 of line 2",
         times(10, keys::right),
         18,
         {2, 1}},
        {"Right stops at the last place", times(33, keys::right), 18, {3, 10}},
        {"Left: the previous place", {keys::right, keys::right, keys::left}, 18, {1, 2}},
        {"Left from character 1 of line 2: character 10 of line 1",
         {keys::down, keys::left},
         18,
         {1, 10}},
        {"Left stops at the first place", {keys::left, keys::left}, 18, {1, 1}},
        {"Down: one line down", times(2, keys::right) + std::vector{keys::down}, 18, {2, 3}},
        {"Down on line 3: the last place",
         times(3, keys::right) + times(3, keys::down),
         18,
         {3, 10}},
        {"Up: one line up",
         std::vector{keys::down, keys::down} + times(4, keys::right) + std::vector{keys::up},
         18,
         {2, 5}},
        {"Up on line 1: the first place of line 1",
         times(4, keys::right) + std::vector{keys::up},
         18,
         {1, 1}},
        {"Enter: the first place of the next line",
         times(4, keys::right) + std::vector{keys::enter},
         18,
         {2, 1}},
        {"Enter on line 2 goes to line 3", {keys::down, keys::right, keys::enter}, 18, {3, 1}},
        {"Enter on line 3: the last place",
         {keys::down, keys::down, keys::right, keys::enter},
         18,
         {3, 10}},
        {"Backspace on the first place: nothing", {keys::backspace}, 18, {1, 1}},
        {"Tab: the next cell, on its first place",
         times(5, keys::right) + std::vector{keys::tab},
         19,
         {1, 1}},
        {"Shift+Tab: the previous cell", {keys::down, keys::shift_tab}, 17, {1, 1}},
        {"Shift+Tab on cell 0: cell 41", times(19, keys::shift_tab), 41, {1, 1}},
        {"Tab on cell 41: cell 0", times(19, keys::shift_tab) + std::vector{keys::tab}, 0, {1, 1}},
        {"Tab through every cell comes round again", times(42, keys::tab), 18, {1, 1}},
        {"keys without a meaning",
         {keys::page_up, keys::ext(scan::f5), keys::ext(scan::insert), keys::ext(ascii::backspace),
          keys::ext(ascii::tab), keys::ext(ascii::escape), keys::ch('\x01'), keys::ch('\x1F'),
          keys::foreign, keys::none},
         18,
         {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_month(march_1990());
        const MonthGrid before = grid;
        // Esc returns at once: moving never counts as a change.
        expect_key(edit(c.keys + std::vector{keys::escape}), character_key, ascii::escape);
        EXPECT_EQ(highlighted_cells(), std::vector<int>{c.cell});
        expect_cursor_at(c.cell, c.place);
        EXPECT_FALSE(prompt_shown());
        EXPECT_TRUE(same_grid(before, grid));
    }
}

TEST_F(CalendarEditorTest, TypingAndBackspaceOnTheEdges) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> keys;  // from line 1, character 1 of cell 18
        std::string line1, line2, line3;
        Place place;
    };
    const Case cases[] = {
        {"characters go in one after the other", typed("abc"), "abc", "", "", {1, 4}},
        {"from character 10 of line 1 typing goes on on line 2",
         times(9, keys::right) + typed("xy"),
         "         x",
         "y",
         "",
         {2, 2}},
        {"from character 10 of line 2 typing goes on on line 3",
         std::vector{keys::down} + times(9, keys::right) + typed("xy"),
         "",
         "         x",
         "y",
         {3, 2}},
        {"on the last place every further character overwrites it",
         std::vector{keys::down, keys::down} + times(9, keys::right) + typed("xyz"),
         "",
         "",
         "         z",
         {3, 10}},
        {"Backspace blanks the place before",
         typed("abc") + std::vector{keys::backspace},
         "ab",
         "",
         "",
         {1, 3}},
        {"Backspace on character 1 of line 2 blanks character 10 of line 1",
         times(9, keys::right) + typed("q") + std::vector{keys::backspace},
         "",
         "",
         "",
         {1, 10}},
        {"Backspace after typing on the last place blanks character 9",
         std::vector{keys::down, keys::down} + times(7, keys::right) + typed("abc") +
             std::vector{keys::backspace},
         "",
         "",
         "       a c",
         {3, 9}},
        {"Enter between typed characters",
         typed("ab") + std::vector{keys::enter} + typed("c"),
         "ab",
         "c",
         "",
         {2, 2}},
        {"7Fh is a character", {keys::ch('\x7F')}, "\x7F", "", "", {1, 2}},
        {"codes 80h to FFh are characters: accents, line drawing, the no-break blank",
         {keys::ch('\x80'), keys::ch('\x82'), keys::ch('\xE1'), keys::ch('\x9C'), keys::ch('\xAB'),
          keys::ch('\xC4'), keys::ch('\xFF'), keys::ch('a')},
         "\x80\x82\xE1\x9C\xAB\xC4\xFF"
         "a",
         "",
         "",
         {1, 9}},
        {"a character code page 437 lacks types nothing",
         {keys::ch('a'), keys::foreign, keys::ch('b')},
         "ab",
         "",
         "",
         {1, 3}},
        {"a blank is a character", typed("a b"), "a b", "", "", {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_month(march_1990());
        take_bell();
        expect_key(edit(c.keys + std::vector{keys::f3}), extended_key, scan::f3);
        // Only what cannot be typed sounds the bell.
        bool foreign = false;
        for (const KeyEvent& key : c.keys) foreign = foreign || key.kind == foreign_character_key;
        EXPECT_EQ(take_bell(), foreign);
        const DayCell& cell = grid.cells[18];
        const std::string expected[cell_lines] = {"15" + std::string(9, '\xC4'), notes(c.line1),
                                                  notes(c.line2), notes(c.line3)};
        for (int line = 0; line < cell_lines; ++line) {
            EXPECT_EQ(cell_text(cell, line), expected[line]) << "line " << line;
            EXPECT_EQ(screen_line_text(cell, line), expected[line]) << "line " << line;
            EXPECT_EQ(screen_line_attributes(cell, line), table_line(highlight_attributes, line));
        }
        expect_cursor_at(18, c.place);
        // Nothing but the selected cell's note places changed.
        MonthGrid others = grid;
        std::memcpy(others.cells[18].lines, fresh_month(date).cells[18].lines,
                    sizeof others.cells[18].lines);
        EXPECT_TRUE(same_grid(fresh_month(date), others));
    }
}

TEST_F(CalendarEditorTest, HomeEndAndDeleteWorkOnTheNoteLine) {
    const KeyEvent home = keys::ext(scan::home), end = keys::ext(scan::end),
                   del = keys::ext(scan::del);
    struct Case {
        const char* name;
        std::vector<KeyEvent> keys;  // from line 1, character 1 of cell 18
        std::string line1, line2, line3;
        Place place;
    };
    const Case cases[] = {
        {"Home goes to the line's first place",
         typed("abc") + std::vector{home},
         "abc",
         "",
         "",
         {1, 1}},
        {"Home on line 2 stays on line 2",
         typed("abc") + std::vector{keys::enter} + typed("de") + std::vector{home},
         "abc",
         "de",
         "",
         {2, 1}},
        {"End goes after the line's last character",
         typed("ab cd") + std::vector{home, end},
         "ab cd",
         "",
         "",
         {1, 6}},
        {"End on an empty line stays on its first place",
         std::vector{keys::down, end},
         "",
         "",
         "",
         {2, 1}},
        {"End on a full line goes to its last place",
         typed("0123456789") + std::vector{keys::up, end},
         "0123456789",
         "",
         "",
         {1, 10}},
        {"typing after End adds to the line",
         typed("ab") + std::vector{home, end} + typed("c"),
         "abc",
         "",
         "",
         {1, 4}},
        {"Delete closes up the rest of the line",
         typed("abcd") + std::vector{home, keys::right, del},
         "acd",
         "",
         "",
         {1, 2}},
        {"Delete never pulls the next line up",
         typed("0123456789xy") + std::vector{keys::up, end, del},
         "012345678",
         "xy",
         "",
         {1, 10}},
        {"Delete on a blank place",
         typed("a c") + std::vector{home, keys::right, del},
         "ac",
         "",
         "",
         {1, 2}},
        {"Delete right after typing on the last place takes that place",
         std::vector{keys::down, keys::down} + times(8, keys::right) + typed("yz") +
             std::vector{del},
         "",
         "",
         "        y",
         {3, 10}},
        {"Delete on an empty line changes nothing but counts",
         std::vector{del},
         "",
         "",
         "",
         {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_month(march_1990());
        edit_until_keys_run_out(c.keys);
        const DayCell& cell = grid.cells[18];
        const std::string expected[] = {notes(c.line1), notes(c.line2), notes(c.line3)};
        for (int line = 1; line < cell_lines; ++line) {
            EXPECT_EQ(cell_text(cell, line), expected[line - 1]) << "line " << line;
            EXPECT_EQ(screen_line_text(cell, line), expected[line - 1]) << "line " << line;
            EXPECT_EQ(screen_line_attributes(cell, line), table_line(highlight_attributes, line));
        }
        expect_cursor_at(18, c.place);
    }
    // Delete is a change, even on a blank; Home and End are moves.
    use_month(march_1990());
    edit_until_keys_run_out({del, keys::escape});
    EXPECT_TRUE(prompt_shown());
    use_month(march_1990());
    expect_key(edit({home, end, keys::escape}), character_key, ascii::escape);
}

TEST_F(CalendarEditorTest, CellsWithoutADayNumberTakeNotes) {
    const std::vector<KeyEvent> keys =
        times(19, keys::shift_tab) + typed("late") + std::vector{keys::shift_tab} + typed("x");
    edit(keys + std::vector{keys::f3});
    EXPECT_EQ(cell_text(grid.cells[41], 1), notes("late"));
    EXPECT_EQ(cell_text(grid.cells[40], 1), notes("x"));
    EXPECT_EQ(cell_text(grid.cells[41], 0), "  " + std::string(9, '\xC4'));
    EXPECT_EQ(screen_line_text(grid.cells[41], 1), notes("late"));
    EXPECT_EQ(screen_line_attributes(grid.cells[41], 1), table_line(normal_attributes, 1));
    EXPECT_EQ(highlighted_cells(), std::vector<int>{40});
}

TEST_F(CalendarEditorTest, LeavingWithUnsavedNotesAsksAndYesReturnsTheKeyThatAsked) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> change;
        KeyEvent leave;
        char answer;
        int16_t kind;
        char code;
    };
    const Case cases[] = {
        {"Esc, y", typed("a"), keys::escape, 'y', character_key, ascii::escape},
        {"Esc, Y", typed("a"), keys::escape, 'Y', character_key, ascii::escape},
        {"Ctrl+Right, y", typed("a"), keys::ctrl_right, 'y', extended_key, scan::ctrl_right},
        {"Ctrl+Left, Y", typed("a"), keys::ctrl_left, 'Y', extended_key, scan::ctrl_left},
        {"after a Backspace that blanked a place",
         {keys::right, keys::backspace},
         keys::escape,
         'y',
         character_key,
         ascii::escape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_month(march_1990());
        expect_key(edit(c.change + std::vector{c.leave, keys::ch(c.answer)}), c.kind, c.code);
        EXPECT_TRUE(prompt_shown());
        EXPECT_EQ(row_attributes(24).substr(0, 44), std::string(44, '\x70'));
    }

    // Without changes the same keys return at once.
    for (const KeyEvent& leave : {keys::escape, keys::ctrl_right, keys::ctrl_left}) {
        use_month(march_1990());
        expect_key(edit({keys::right, leave}), leave.kind, leave.code);
        EXPECT_FALSE(prompt_shown());
    }
}

TEST_F(CalendarEditorTest, PromptDropsEveryOtherKey) {
    const std::vector<KeyEvent> dropped = {keys::ch('x'),   keys::escape,    keys::up,
                                           keys::f3,        keys::f1,        keys::tab,
                                           keys::none,      keys::ext('y'),  keys::page_down,
                                           keys::ctrl_left, keys::backspace, keys::ch('\xFF')};
    expect_key(edit(typed("a") + std::vector{keys::ctrl_right} + dropped + typed("y")),
               extended_key, scan::ctrl_right);
    EXPECT_TRUE(prompt_shown());
    EXPECT_EQ(cell_text(grid.cells[18], 1), notes("a"));
    EXPECT_EQ(highlighted_cells(), std::vector<int>{18});
    int16_t row = -1, column = -1;
    get_cursor(row, column);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(column, 44);
    EXPECT_EQ(date.tm_mday, 15);
}

TEST_F(CalendarEditorTest, AnswerNoKeepsTheNotesAndAsksAgainNextTime) {
    for (char answer : {'n', 'N'}) {
        SCOPED_TRACE(answer);
        use_month(march_1990());
        edit_until_keys_run_out(std::vector{keys::tab} + typed("kept") +
                                std::vector{keys::escape, keys::ch(answer)});
        EXPECT_FALSE(prompt_shown());
        EXPECT_EQ(screen_text(0, 0, 22), "MARCH 1990     F1 Help");
        EXPECT_EQ(screen_line_text(grid.cells[19], 1), notes("kept"));
        EXPECT_EQ(highlighted_cells(), std::vector<int>{19});
        expect_cursor_at(19, {1, 1});
        EXPECT_EQ(cell_text(grid.cells[19], 1), notes("kept"));
    }

    // The next Esc asks again, and the notes typed after the answer go on the first place.
    use_month(march_1990());
    expect_key(edit(typed("ab") + std::vector{keys::escape, keys::ch('n')} + typed("c") +
                    std::vector{keys::escape, keys::ch('y')}),
               character_key, ascii::escape);
    EXPECT_TRUE(prompt_shown());
    EXPECT_EQ(cell_text(grid.cells[18], 1), notes("cb"));
}

TEST_F(CalendarEditorTest, HelpAndSaveReturnAtOnceWithUnsavedNotes) {
    for (const KeyEvent& key : {keys::f1, keys::f3}) {
        use_month(march_1990());
        expect_key(edit(typed("note") + std::vector{key}), extended_key, key.code);
        EXPECT_FALSE(prompt_shown());
        EXPECT_EQ(cell_text(grid.cells[18], 1), notes("note"));
    }
}

TEST_F(CalendarEditorTest, AfterAFailedSaveTheMessageShowsUntilAKeyAndLeavingAsks) {
    // 30 September 1990 stands in cell 35, whose last line is row 24: the message
    // goes over the highlighted cell, and the next key gives the cell back.
    use_month(calendar_date(30, 0, 8, 90));
    after_failed_save();
    script_steps({look([] {
                      EXPECT_EQ(screen_text(24, 0, 24), std::string(save_failure_message) + " ");
                      EXPECT_EQ(row_attributes(24).substr(0, 23), std::string(23, '\x70'));
                  }),
                  key_step(keys::right), look([this] {
                      EXPECT_EQ(screen_line_text(grid.cells[35], 3), notes(""));
                      EXPECT_EQ(screen_line_attributes(grid.cells[35], 3),
                                table_line(highlight_attributes, 3));
                  })});
    EXPECT_THROW(edit_calendar(calendar, date, grid, editing, recording_clock, recording_store),
                 ScriptExhausted);
    EXPECT_EQ(highlighted_cells(), std::vector<int>{35});
    expect_cursor_at(35, {1, 2});

    for (const KeyEvent& leave : {keys::escape, keys::ctrl_right, keys::ctrl_left}) {
        use_month(march_1990());
        after_failed_save();
        expect_key(edit({leave, keys::ch('y')}), leave.kind, leave.code);
        EXPECT_TRUE(prompt_shown());
    }

    use_month(march_1990());
    after_failed_save();
    expect_key(edit({keys::f3}), extended_key, scan::f3);
    EXPECT_TRUE(editing.modified);
}

TEST_F(CalendarEditorTest, ASavedPageTheRingerCannotLearnOfSaysSoOnTheMonth) {
    // 15 March 1990 in cell 18; its page saved with a flagged line while the folder
    // list is refused: back on the month, row 24 says why alarms cannot ring.
    recording::reset(calendar_date(15, 4, 2, 90));
    recording::now.tm_hour = 9;
    recording::note_fails = EACCES;
    date = calendar_date(15, 4, 2, 90);
    reset_console();
    draw_month(date, grid);
    const std::string notice = "Saved. Alarms can't ring: Permission denied";
    std::vector<Step> steps = keys_of({keys::page_down});
    append(steps, keys_of(typed("1145ay")));
    append(steps, {key_step(keys::f3), look([&] {
                       EXPECT_EQ(row_text(0).substr(0, 10), "MARCH 1990");
                       EXPECT_EQ(screen_text(24, 0, static_cast<int>(notice.size())), notice);
                   }),
                   key_step(keys::right), look([&] {
                       EXPECT_NE(screen_text(24, 0, static_cast<int>(notice.size())), notice);
                   })});
    script_steps(steps);
    EXPECT_THROW(edit_calendar(calendar, date, grid, editing, recording_clock, recording_store),
                 ScriptExhausted);
    EXPECT_EQ(file_bytes("app03-15.90").substr(4 * 80, 10), "11:45 am\xB3y");  // the save stands
}

TEST_F(CalendarEditorTest, ASavedPageWithALineThatCannotRingSaysWhichOnTheMonth) {
    // The line is named before the folder's trouble, as the user can mend it; the save
    // stands, and the next key takes the notice away.
    for (const int note_fails : {0, EACCES}) {
        SCOPED_TRACE(note_fails);
        std::remove("app03-15.90");
        recording::reset(calendar_date(15, 4, 2, 90));
        recording::now.tm_hour = 9;
        recording::note_fails = note_fails;
        date = calendar_date(15, 4, 2, 90);
        reset_console();
        draw_month(date, grid);
        const std::string notice = "Line 5: 06:99 am can't ring";
        std::vector<Step> steps = keys_of({keys::page_down});
        append(steps, keys_of(typed("1145ayFine")));
        append(steps, keys_of({keys::enter}));
        append(steps, keys_of(typed("0699ayBad time")));
        append(steps, {key_step(keys::f3), look([&] {
                           EXPECT_EQ(row_text(0).substr(0, 10), "MARCH 1990");
                           EXPECT_EQ(screen_text(24, 0, 30), notice + "   ");
                           EXPECT_EQ(static_cast<int>(screen_cell(24, 0).attribute),
                                     reverse_attribute);
                       }),
                       key_step(keys::right), look([&] {
                           EXPECT_NE(screen_text(24, 0, static_cast<int>(notice.size())), notice);
                       })});
        script_steps(steps);
        EXPECT_THROW(edit_calendar(calendar, date, grid, editing, recording_clock, recording_store),
                     ScriptExhausted);
        EXPECT_EQ(file_bytes("app03-15.90").substr(5 * 80, 10), "06:99 am\xB3y");
    }
}

TEST_F(CalendarEditorTest, ResumesOnTheCellAndPlaceItLeftWithTheModifiedFlag) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> before;  // keys of the first run, ended by F1 or F3
        int cell;
        Place place;
        bool modified;
    };
    const Case cases[] = {
        {"typed in the 15th", typed("abc") + std::vector{keys::f3}, 18, {1, 4}, true},
        {"moved to another cell and line",
         std::vector{keys::tab, keys::tab, keys::down} + times(3, keys::right) +
             std::vector{keys::f1},
         20,
         {2, 4},
         false},
        {"a cell without a day number",
         times(19, keys::shift_tab) + typed("z") + std::vector{keys::f3},
         41,
         {1, 2},
         true},
        {"typed on the last place",
         std::vector{keys::down, keys::down} + times(9, keys::right) + typed("xy") +
             std::vector{keys::f3},
         18,
         {3, 10},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_month(march_1990());
        edit(c.before);
        EXPECT_EQ(editing.cell, c.cell);
        EXPECT_EQ(editing.modified, c.modified);
        // The month cycle draws the month again between runs.
        reset_console();
        draw_month(date, grid);
        edit_until_keys_run_out({});
        EXPECT_EQ(highlighted_cells(), std::vector<int>{c.cell});
        expect_cursor_at(c.cell, c.place);
        // Leaving asks exactly when the first run left notes unsaved.
        std::vector<KeyEvent> leaving{keys::escape};
        if (c.modified) leaving.push_back(keys::ch('y'));
        edit(leaving);
        EXPECT_EQ(prompt_shown(), c.modified);
    }
}

TEST_F(CalendarEditorTest, PageDownWithoutADayNumberDoesNothing) {
    struct Case {
        const char* name;
        const char* number;  // what cell 19 shows for its day number
    };
    const Case cases[] = {
        {"two blanks", "  "},
        {"a damaged 00", "00"},
        {"a damaged -5", "-5"},
        {"a damaged 45, no day of any month", "45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_month(march_1990());
        std::memcpy(grid.cells[19].lines[0], c.number, 2);
        put_string(0, 30, "not redrawn");
        expect_key(edit({keys::tab, keys::page_down, keys::escape}), character_key, ascii::escape);
        EXPECT_EQ(screen_text(0, 30, 11), "not redrawn");
        EXPECT_EQ(date.tm_mday, 15);
        EXPECT_EQ(date.tm_wday, 4);
        EXPECT_EQ(highlighted_cells(), std::vector<int>{19});
        expect_cursor_at(19, {1, 1});
    }
}

TEST_F(CalendarEditorTest, PageDownOpensTheDayAndRedrawsTheMonth) {
    // May 1990: day 1 a Tuesday in cell 2, so cell 18 (a Thursday) shows 17. The
    // weekday given on entry is wrong on purpose: the cell's column sets it.
    const std::tm may = calendar_date(1, 2, 4, 90);
    date = may;
    grid = fresh_month(may);
    date.tm_mday = 17;
    date.tm_wday = 0;
    reset_console();
    draw_month(date, grid);
    put_string(0, 30, "junk");

    // PgUp leaves the day page; the month screen ignores it.
    edit_until_keys_run_out(typed("a") + std::vector{keys::page_down, keys::page_up});
    EXPECT_EQ(date.tm_mday, 17);
    EXPECT_EQ(date.tm_wday, 4);
    EXPECT_EQ(date.tm_mon, 4);
    EXPECT_EQ(date.tm_year, 90);
    EXPECT_EQ(row_text(0), "MAY 1990       F1 Help" + std::string(58, ' '));
    EXPECT_EQ(highlighted_cells(), std::vector<int>{18});
    expect_cursor_at(18, {1, 1});
    EXPECT_EQ(cell_text(grid.cells[18], 1), notes("a"));
    EXPECT_EQ(screen_line_text(grid.cells[18], 1), notes("a"));

    // The note typed before the page is still unsaved.
    date.tm_wday = 0;
    edit_until_keys_run_out(typed("a") + std::vector{keys::page_down, keys::page_up, keys::escape});
    EXPECT_TRUE(prompt_shown());
}

}  // namespace
