// Standard output shown on the screen model as a teletype stream, or written out.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "test_console.h"

namespace {

using Teletype = ConsoleTest;

void expect_cursor(int row, int column) {
    int16_t r = 0, c = 0;
    get_cursor(r, c);
    EXPECT_EQ(r, row);
    EXPECT_EQ(c, column);
}

// Fills every row with a letter of its own and the given attribute on row 24.
void fill_rows(uint8_t bottom_attribute) {
    // Row 0 gets a and row 24 gets y, so a row's letter tells where it came from after a scroll.
    // Rows above the bottom take whatever attribute is current on entry; afterwards it is normal.
    for (int row = 0; row < screen_rows; ++row) {
        if (row == screen_rows - 1) set_attribute(bottom_attribute);
        put_string(static_cast<int16_t>(row), 0, std::string(10, char('a' + row)).c_str());
    }
    set_attribute(normal_attribute);
}

// The return only moves the cursor: c replaces a, while b stays because nothing is erased.
TEST_F(Teletype, CarriageReturnGoesToColumnZeroOfTheSameRow) {
    set_cursor(4, 0);
    write_standard_output("ab\rc");
    EXPECT_EQ(screen_text(4, 0, 3), "cb ");
    expect_cursor(4, 1);
}

// Starting at column 5 tells the two halves apart: a bare line feed would put the x at column 5 of
// row 4.
TEST_F(Teletype, NewlineIsCarriageReturnAndLineFeed) {
    set_cursor(3, 5);
    write_standard_output("\nx");
    EXPECT_EQ(screen_cell(4, 0).character, 'x');
    expect_cursor(4, 1);
}

// One scroll moves b to row 0 and y to row 23. The reverse attribute travels with its row, and the
// row that comes in at the bottom has 07h throughout.
TEST_F(Teletype, LineFeedOnTheBottomRowScrollsUpWithABlankNormalRow) {
    fill_rows(reverse_attribute);
    set_cursor(24, 7);
    write_standard_output("\n");
    EXPECT_EQ(screen_text(0, 0, 10), std::string(10, 'b'));
    EXPECT_EQ(screen_text(23, 0, 10), std::string(10, 'y'));
    EXPECT_EQ(row_attributes(23).substr(0, 10), std::string(10, '\x70'));
    EXPECT_EQ(row_text(24), std::string(screen_columns, ' '));
    EXPECT_EQ(row_attributes(24), std::string(screen_columns, '\x07'));
    expect_cursor(24, 0);
}

TEST_F(Teletype, WrapsAtColumnEighty) {
    struct Case {
        const char* name;
        int16_t row;
        int bottom_row;  // where the wrapped character lands
        bool scrolls;
    };
    const Case cases[] = {
        {"mid screen", 5, 6, false},
        {"bottom row", 24, 24, true},
    };
    for (const auto& c : cases) {
        reset_console();
        put_string(0, 0, "top");
        set_cursor(c.row, 78);
        write_standard_output("abc");
        // In the bottom case the wrap scrolls the screen before c is written, so a and b, typed on
        // row 24, are found on row 23 and the word on row 0 is gone.
        const int row = c.scrolls ? c.row - 1 : c.row;
        EXPECT_EQ(screen_text(row, 78, 2), "ab") << c.name;
        EXPECT_EQ(screen_cell(c.bottom_row, 0).character, 'c') << c.name;
        EXPECT_EQ(screen_text(0, 0, 3), c.scrolls ? "   " : "top") << c.name;
        expect_cursor(c.bottom_row, 1);
    }
}

// Columns 0 to 3 were made reverse, so x and y at columns 2 and 3 keep 70h, and z at column 4
// keeps its 07h. The current 1Fh appears nowhere.
TEST_F(Teletype, KeepsTheAttributeOfEachCellAndIgnoresTheCurrentOne) {
    set_attribute(reverse_attribute);
    put_string(2, 0, "    ");
    set_attribute(0x1F);
    set_cursor(2, 2);
    write_standard_output("xyz");
    EXPECT_EQ(screen_text(2, 0, 5), "  xyz");
    EXPECT_EQ(row_attributes(2).substr(0, 5), "\x70\x70\x70\x70\x07");
}

// Each break scrolls once. The first line is written on row 24 after the first scroll and then
// rises 20 rows to row 4, so no text is lost. The last line has seven characters, which puts the
// cursor at column 7.
TEST_F(Teletype, TwentyOneLineBreaksFromTheBottomScrollOnlyBlankRowsAway) {
    set_cursor(24, 40);
    std::string text;
    for (int i = 0; i < 21; ++i) text += "\nline " + std::to_string(i);
    write_standard_output(text.c_str());
    EXPECT_EQ(screen_text(4, 0, 6), "line 0");
    EXPECT_EQ(screen_text(24, 0, 7), "line 20");
    expect_cursor(24, 7);
}

TEST_F(Teletype, RedirectedOutputLeavesTheScreenAlone) {
    // The switch is turned back on before the checks, so a failed one cannot leave it off. The
    // bytes must come out unchanged, with no carriage return added to the newlines.
    set_standard_output_is_screen(false);
    testing::internal::CaptureStdout();
    write_standard_output("\nKey Help\n");
    const std::string printed = testing::internal::GetCapturedStdout();
    set_standard_output_is_screen(true);
    EXPECT_EQ(printed, "\nKey Help\n");
    for (int row = 0; row < screen_rows; ++row)
        EXPECT_EQ(row_text(row), std::string(screen_columns, ' ')) << "row " << row;
    expect_cursor(0, 0);
}

// kalviro | true: the reader is gone before the help text is written. With SIGPIPE
// ignored, as the terminal guard has it, the failed write must leave nothing behind
// that the exit would try to write again once SIGPIPE is fatal once more.
TEST(RedirectedOutput, AWriteToAClosedPipeIsNotFatalNowNorAtTheExit) {
    // The statement runs in a child process, so its replaced standard output and signal settings
    // do not reach the test runner. Closing both original ends leaves the pipe without a reader
    // while standard output still holds the write end. Exit code 3 marks a failed setup. Bytes
    // left in a buffer would be flushed by the exit and kill the child by signal, which is not an
    // exit with code 0.
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) std::_Exit(3);
            close(ends[0]);
            close(ends[1]);
            std::signal(SIGPIPE, SIG_IGN);
            set_standard_output_is_screen(false);
            write_standard_output("\nKALVIRO  v. 1.00");
            write_standard_output("\n\nPress any key to continue.");
            std::signal(SIGPIPE, SIG_DFL);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
