// The screen model: put_string, the cursor, attributes and clear_screen.
#include <string>
#include <vector>

#include "test_console.h"

namespace {

using ScreenModel = ConsoleTest;

struct CursorPosition {
    int16_t row;
    int16_t column;
};

CursorPosition cursor() {
    CursorPosition position{};
    get_cursor(position.row, position.column);
    return position;
}

// Every row of the screen, to prove that a write touched nothing else.
std::string whole_screen() {
    std::string text;
    // Attributes go in beside the characters, so a write that changed nothing but a cell's colour
    // would show up as well.
    for (int row = 0; row < screen_rows; ++row) text += row_text(row) + row_attributes(row);
    return text;
}

TEST_F(ScreenModel, StartsBlankWithNormalAttributeAndCursorAtOrigin) {
    for (int row = 0; row < screen_rows; ++row) {
        EXPECT_EQ(row_text(row), std::string(screen_columns, ' ')) << "row " << row;
        // 0x07 is the byte normal_attribute leaves in a cell.
        EXPECT_EQ(row_attributes(row), std::string(screen_columns, '\x07')) << "row " << row;
    }
    EXPECT_EQ(cursor().row, 0);
    EXPECT_EQ(cursor().column, 0);
}

TEST_F(ScreenModel, PutStringWritesFromItsPositionAndLeavesCursorAfterText) {
    put_string(5, 10, "abc");
    // The window covers columns 8 to 14, two blanks on either side of the text, so a write that
    // began early or ran on would show.
    EXPECT_EQ(screen_text(5, 8, 7), "  abc  ");
    EXPECT_EQ(cursor().row, 5);
    EXPECT_EQ(cursor().column, 13);
}

// A coordinate of -1 keeps the cursor's own, each one independently of the other. Zero is a real
// position, which the last case pins down: row 0 from a cursor on row 7 must land on row 0.
TEST_F(ScreenModel, MinusOneKeepsThatCoordinateOfTheCursor) {
    struct Case {
        const char* name;
        int16_t row, column;
        int expected_row, expected_column;
    };
    const Case cases[] = {
        {"both kept", -1, -1, 7, 30},
        {"row kept, column 0", -1, 0, 7, 0},
        {"column kept", 3, -1, 3, 30},
        {"row 0 is not kept", 0, 5, 0, 5},
    };
    for (const auto& c : cases) {
        reset_console();
        // Both coordinates are non-zero, so a kept one cannot be mistaken for a default of 0.
        set_cursor(7, 30);
        put_string(c.row, c.column, "xy");
        EXPECT_EQ(screen_text(c.expected_row, c.expected_column, 2), "xy") << c.name;
        EXPECT_EQ(cursor().row, c.expected_row) << c.name;
        EXPECT_EQ(cursor().column, c.expected_column + 2) << c.name;
    }
}

TEST_F(ScreenModel, EmptyTextOnlyMovesTheCursor) {
    // With text already on the screen, an empty write that blanked or rewrote cells would be
    // noticed.
    put_string(1, 1, "text");
    const std::string before = whole_screen();
    put_string(7, 20, "");
    EXPECT_EQ(whole_screen(), before);
    EXPECT_EQ(cursor().row, 7);
    EXPECT_EQ(cursor().column, 20);
}

TEST_F(ScreenModel, ControlBytesAreGlyphsInOneCellAndMoveNothing) {
    for (const char control : {'\x07', '\x08', '\x0A', '\x0D', '\x1B'}) {
        reset_console();
        // The array is spelled out with its own terminator because the control byte changes from
        // case to case.
        const char text[] = {'a', control, 'b', '\0'};
        put_string(2, 0, text);
        EXPECT_EQ(screen_cell(2, 0).character, 'a') << int(control);
        // The byte goes through uint8_t to match the cell's unsigned character, and int(control)
        // makes a failure print its number instead of sending a bell or escape to the log.
        EXPECT_EQ(screen_cell(2, 1).character, static_cast<uint8_t>(control)) << int(control);
        EXPECT_EQ(screen_cell(2, 2).character, 'b') << int(control);
        // Row 3 is where a line feed obeyed as a control would have put the b.
        EXPECT_EQ(row_text(3), std::string(screen_columns, ' ')) << int(control);
        EXPECT_EQ(cursor().row, 2) << int(control);
        EXPECT_EQ(cursor().column, 3) << int(control);
    }
}

TEST_F(ScreenModel, ReverseAttributeLastsUntilNormalIsSet) {
    set_attribute(reverse_attribute);
    put_string(0, 0, "one");
    put_string(1, 0, "two");
    set_attribute(normal_attribute);
    put_string(2, 0, "three");
    // The fourth cell was not written and stays 0x07: the attribute goes to cells as they are
    // written, not to the rest of the row.
    EXPECT_EQ(row_attributes(0).substr(0, 4), "\x70\x70\x70\x07");
    EXPECT_EQ(row_attributes(1).substr(0, 3), "\x70\x70\x70");
    EXPECT_EQ(row_attributes(2).substr(0, 5), std::string(5, '\x07'));
}

TEST_F(ScreenModel, OnlyTheLowByteOfTheAttributeCounts) {
    // Of 0x1270 the high byte 0x12 is dropped and 0x70 reaches the cell.
    set_attribute(0x1270);
    put_string(0, 0, "x");
    EXPECT_EQ(screen_cell(0, 0).attribute, 0x70);
}

TEST_F(ScreenModel, ClearScreenBlanksWithNormalAndKeepsCursorAndAttribute) {
    set_attribute(reverse_attribute);
    put_string(10, 40, "reverse");
    set_cursor(12, 3);
    clear_screen();
    EXPECT_EQ(screen_text(10, 40, 7), "       ");
    // The blanks are normal although reverse is still the current attribute; the write at the kept
    // cursor below then shows that reverse survived the clear.
    EXPECT_EQ(row_attributes(10), std::string(screen_columns, '\x07'));
    EXPECT_EQ(cursor().row, 12);
    EXPECT_EQ(cursor().column, 3);
    put_string(-1, -1, "r");
    EXPECT_EQ(screen_cell(12, 3).attribute, reverse_attribute);
}

TEST_F(ScreenModel, CellsOffTheScreenAreNotWritten) {
    // From column 78, a and b fill the last two cells while c and d fall on columns 80 and 81.
    // They are dropped, not carried to row 4, yet the cursor still counts them: 78 + 4 = 82.
    put_string(3, 78, "abcd");
    EXPECT_EQ(screen_text(3, 78, 2), "ab");
    EXPECT_EQ(row_text(4), std::string(screen_columns, ' '));
    EXPECT_EQ(cursor().column, 82);

    const std::string before = whole_screen();
    put_string(30, 0, "below the screen");
    EXPECT_EQ(whole_screen(), before);
}

TEST_F(ScreenModel, ALongTextNeverWrapsBackToTheLeft) {
    std::string text;
    // 300 characters go past 256, where a column kept in one byte would start again at 0. The
    // letters repeat every 26, so character 256 is a W and would show up over the A in column 0.
    for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('A' + i % 26));
    put_string(0, 0, text.c_str());
    EXPECT_EQ(row_text(0), text.substr(0, screen_columns));
    EXPECT_EQ(row_text(1), std::string(screen_columns, ' '));
}

TEST_F(ScreenModel, SetCursorKeepsOnlyTheLowByte) {
    // 0x0105 leaves row 5 and 0x0210 leaves column 0x10, which is 16.
    set_cursor(0x0105, 0x0210);
    EXPECT_EQ(cursor().row, 5);
    EXPECT_EQ(cursor().column, 0x10);
}

// Reading the cursor, setting an attribute and moving the cursor to where it already stands leave
// the number alone; a write or a real move raises it. The checks ask for a larger number, not for
// a step of one.
TEST_F(ScreenModel, GenerationCountsVisibleChangesOnly) {
    const uint64_t start = screen_generation();
    int16_t row = 0, column = 0;
    get_cursor(row, column);
    set_attribute(reverse_attribute);
    EXPECT_EQ(screen_generation(), start);
    put_string(0, 0, "x");
    const uint64_t after_write = screen_generation();
    EXPECT_GT(after_write, start);
    set_cursor(0, 1);  // already there
    EXPECT_EQ(screen_generation(), after_write);
    set_cursor(4, 4);
    EXPECT_GT(screen_generation(), after_write);
}

TEST_F(ScreenModel, MessagesCoverRow24AndGiveItBack) {
    const std::string line = "12:30 pm y RING TEXT and the rest of the page line";
    const struct Case {
        const char* name;
        // Both ways of showing a message share this signature, so one loop runs them and the table
        // holds just the row each should leave.
        void (*show)(const char*, uint8_t);
        std::string shown;  // row 24 while the message shows
    } cases[] = {
        {"a message covers its own columns", show_message,
         "Alarm" + line.substr(5) + std::string(80 - line.size(), ' ')},
        {"a row message blanks the rest of the row", show_row_message,
         "Alarm" + std::string(75, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_console();
        set_attribute(0x07);
        put_string(24, 0, line.c_str());
        // The cursor starts away from row 24, so finding it at column 5 afterwards proves the
        // message put it behind its five letters.
        set_cursor(4, 2);
        const std::string before = whole_screen();
        c.show("Alarm", reverse_attribute);
        EXPECT_TRUE(message_showing());
        EXPECT_EQ(row_text(24), c.shown);
        // The sixth cell is normal in both cases: a row message blanks the rest of the row without
        // reversing it.
        EXPECT_EQ(row_attributes(24).substr(0, 6), "\x70\x70\x70\x70\x70\x07");
        EXPECT_EQ(cursor().row, 24);
        EXPECT_EQ(cursor().column, 5);
        // A second message over the first still gives back what stood before both.
        show_message("Another one", normal_attribute);
        hide_message();
        set_cursor(4, 2);
        EXPECT_FALSE(message_showing());
        EXPECT_EQ(whole_screen(), before);
    }
}

// A text over 80 characters is shortened inside a long word, so that both ends of the message stay
// readable. Here the folder with its colon is 51 characters and becomes "/hom...iro:", which is
// 11, and the message goes from 120 to exactly 80.
TEST(FitToRow, ALongMessageKeepsItsStartAndItsEnd) {
    const std::string folder = "/home/a-user-with-a-long-name/.local/state/kalviro";
    std::string words;
    // Nine times ten characters make 90, too long for the row, but with four-letter words that
    // offer nothing to shorten.
    for (int n = 0; n < 9; ++n) words += "nine char ";
    const struct Case {
        const char* name;
        std::string text;
        std::string fitted;
    } cases[] = {
        {"fits as it is", "Unable to write to file CAL3.90", "Unable to write to file CAL3.90"},
        {"exactly the row", std::string(80, 'x'), std::string(80, 'x')},
        {"the folder's middle gives way",
         "Not using " + folder + ": it is not a folder of yours. No recovery copies or alarms.",
         "Not using /hom...iro: it is not a folder of yours. No recovery copies or alarms."},
        {"no word long enough: cut at the row's end", words, words.substr(0, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One more than the row, for the terminator; the returned length leaves it out.
        char out[screen_columns + 1];
        EXPECT_EQ(fit_to_row(c.text.c_str(), out), c.fitted.size());
        EXPECT_EQ(std::string(out), c.fitted);
        EXPECT_LE(std::string(out).size(), 80u);
    }
}

TEST_F(ScreenModel, AMessageTooLongForTheRowIsFittedToIt) {
    const std::string text =
        "Not using /home/a-user-with-a-long-name/.local/state/kalviro: it "
        "is not a folder of yours. No recovery copies or alarms.";
    show_message(text.c_str(), reverse_attribute);
    const std::string end = "No recovery copies or alarms.";
    EXPECT_EQ(row_text(24).substr(0, 17), "Not using /hom...");
    // The end of the message must finish flush with the last column.
    EXPECT_EQ(row_text(24).substr(80 - end.size()), end);
}

// Joins two key sequences, so that a case can read as typed text followed by single keys. The left
// one is taken by value, extended and returned.
std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The keys are scripted before the question is asked, and wait_for_answer then consumes them. The
// third Backspace in its case finds nothing left to take back and must not eat into the question.
TEST_F(ScreenModel, AnAnswerIsTypedAfterItsQuestionAndTheRowGivenBack) {
    using namespace keys;
    const KeyEvent f5 = ext(scan::f5);
    const struct Case {
        const char* name;
        std::vector<KeyEvent> keys;
        bool answered;
        std::string answer;
    } cases[] = {
        {"typed and Enter", typed("3-15-90") + std::vector{enter}, true, "3-15-90"},
        {"Backspace takes back",
         typed("ab") + std::vector{backspace, backspace, backspace} + typed("c") +
             std::vector{enter},
         true, "c"},
        {"keys that type nothing are dropped",
         std::vector{f5, up, tab, foreign} + typed("x") + std::vector{enter}, true, "x"},
        {"Esc leaves", typed("abc") + std::vector{escape}, false, ""},
        {"no more than fits", typed("0123456789") + std::vector{enter}, true, "0123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_console();
        put_string(24, 0, "the last row of the screen");
        set_cursor(3, 4);
        const std::string before = whole_screen();
        std::vector<Step> steps;
        for (const KeyEvent& key : c.keys) {
            steps.push_back(key_step(key));
            // After an x the script looks at the screen while the question is still open. The
            // question takes 6 columns, so the x stands in column 6 and the cursor in 7, and the
            // dropped keys before it have left no mark.
            if (key.kind == character_key && key.code == 'x')
                steps.push_back(look([] {
                    EXPECT_EQ(row_text(24), "Date? x" + std::string(73, ' '));
                    EXPECT_EQ(cursor().column, 7);
                }));
        }
        script_steps(steps);
        // Eight bytes hold seven characters and the terminator, which is why ten typed digits come
        // back as 0123456.
        char answer[8];
        EXPECT_EQ(wait_for_answer("Date? ", answer, sizeof answer), c.answered);
        // After Esc the contents of the buffer are not checked.
        if (c.answered) {
            EXPECT_EQ(std::string(answer), c.answer);
        }
        set_cursor(3, 4);
        EXPECT_FALSE(message_showing());
        EXPECT_EQ(whole_screen(), before);
    }
}

TEST(ConsoleWithoutBackend, PollReportsNoKeyAtOnce) {
    set_console_backend(nullptr);
    // The event starts out as a key, so a poll that left it untouched would fail the test.
    KeyEvent event{character_key, 'x'};
    poll_key(event);
    EXPECT_EQ(event.kind, no_key);
    EXPECT_EQ(event.code, 0);
}

}  // namespace
