// The help screens land on the screen as a teletype from wherever the cursor stands.
#include "help_screens.h"

#include <string>
#include <vector>

#include "test_console.h"

namespace {

using HelpScreensTest = ConsoleTest;

// On a row of blanks find_last_not_of gives npos, and npos + 1 wraps round to 0, so the result is
// the empty string. Leading blanks stay, so the tests can compare indents.
std::string trimmed_row(int row) {
    std::string text = row_text(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST_F(HelpScreensTest, RowsOfEachScreenFromTopAndBottomCursor) {
    const std::string heading = "                         Key Help";
    const std::string prompt = "Press any key to continue.";
    // The help texts move the cursor down 24 rows: from row 0 that ends on row 24 without
    // scrolling, from row 24 it scrolls 24 rows and ends there too. Both starts therefore expect
    // the same rows. The title moves down 7 rows.
    const struct Case {
        const char* name;
        void (*show)();
        int16_t start_row;
        int heading_row;
        int prompt_row;
        int end_row;
    } cases[] = {
        {"calendar help from row 0", show_calendar_help, 0, 2, 23, 24},
        {"calendar help from row 24", show_calendar_help, 24, 2, 23, 24},
        {"page help from row 0", show_page_help, 0, 2, 23, 24},
        {"page help from row 24", show_page_help, 24, 2, 23, 24},
        {"title from row 0", show_title, 0, -1, 6, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text left by the case before would spoil the check for blank rows above the heading.
        reset_console();
        // The column does not matter: every text starts with a line break.
        set_cursor(c.start_row, 37);
        c.show();
        // The title has no heading: -1 skips this check and gives the blank-row loop below nothing
        // to do.
        if (c.heading_row >= 0) {
            EXPECT_EQ(trimmed_row(c.heading_row), heading);
        }
        EXPECT_EQ(trimmed_row(c.prompt_row), prompt);
        // No real position, so a get_cursor that stored nothing would fail both checks.
        int16_t row = -1, column = -1;
        get_cursor(row, column);
        EXPECT_EQ(row, c.end_row);
        EXPECT_EQ(column, 0);
        // Only blank rows scrolled off: nothing above the heading.
        for (int r = 0; r < c.heading_row; ++r) EXPECT_EQ(trimmed_row(r), "") << "row " << r;
    }
}

TEST_F(HelpScreensTest, CalendarHelpLinesKeepTheirColumns) {
    show_calendar_help();
    // Key names are padded to 11 columns and continuation lines start with 11 blanks, so the
    // explanations stand under each other.
    EXPECT_EQ(trimmed_row(3), "TAB        to highlight the next day in the calendar.");
    EXPECT_EQ(trimmed_row(4), "SHIFT TAB  to highlight the previous day in the calendar.");
    EXPECT_EQ(trimmed_row(5), "ARROW keys are used to move around within a day block.");
    EXPECT_EQ(trimmed_row(8), "           in a file with the name 'CALmm-dd.yy'.  Where");
    EXPECT_EQ(trimmed_row(18), "CTRL LEFT  arrow is used to pull up the previous months calendar.");
    EXPECT_EQ(trimmed_row(19), "HOME, END  go to the start, the end of the note line.");
    EXPECT_EQ(trimmed_row(20), "DELETE     removes the character under the cursor.");
    EXPECT_EQ(trimmed_row(21), "F2         asks for a date and goes there; F4 goes to today.");
}

TEST_F(HelpScreensTest, PageHelpLinesKeepTheirColumns) {
    show_page_help();
    EXPECT_EQ(trimmed_row(3), "ARROW keys are used to move around the screen.");
    EXPECT_EQ(trimmed_row(8), "           E.G.   12:01 am,  1:35 pm");
    EXPECT_EQ(trimmed_row(13), "NOTE:      the alarms MUST be in chronological order.");
    EXPECT_EQ(trimmed_row(19), "PAGE UP    is the same as ESC.");
    EXPECT_EQ(trimmed_row(20), "HOME, END  start, end of the field; DELETE closes up the field.");
    EXPECT_EQ(trimmed_row(21), "F3, ESC    both go back to the calendar (ESC without saving).");
}

TEST_F(HelpScreensTest, NoHelpLineIsLongerThan65) {
    for (void (*show)() : {show_calendar_help, show_page_help, show_title}) {
        // Without this, rows left from one screen could be measured as rows of the next.
        reset_console();
        show();
        for (int r = 0; r < screen_rows; ++r) EXPECT_LE(trimmed_row(r).size(), 65u) << "row " << r;
    }
}

TEST_F(HelpScreensTest, TitleNamesTheProgram) {
    show_title();
    EXPECT_EQ(trimmed_row(1), "KALVIRO  v. 1.00");
}

TEST_F(HelpScreensTest, TitleSaysWhereNotesAndPagesAreKept) {
    // 14 + 60 + 9 = 83 characters, more than the 80 columns of a row, so the path must be
    // shortened in the middle even on a row of its own.
    const std::string long_folder = "/home/someone/" + std::string(60, 'f') + "/calendar";
    const struct Case {
        const char* name;
        const char* folder;
        std::vector<std::string> rows;  // from row 4
    } cases[] = {
        {"the folder started in",
         nullptr,
         {"Notes and pages are kept in the current directory.", "", "Press any key to continue."}},
        {"a folder chosen",
         "/home/someone/calendar",
         {"Notes and pages are kept in /home/someone/calendar.", "", "Press any key to continue."}},
        {"a folder too long for the line",
         long_folder.c_str(),
         {"Notes and pages are kept in:",
          "/home/someone/ffffffffffffffffffffffff...fffffffffffffffffffffffffffff/calendar", "",
          "Press any key to continue."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_console();
        set_title_folder(c.folder);
        show_title();
        // The blank row is compared too, so the place of the prompt is fixed: row 6 when the
        // folder fits in the sentence, row 7 when it takes a row of its own.
        for (std::size_t n = 0; n < c.rows.size(); ++n)
            EXPECT_EQ(trimmed_row(4 + static_cast<int>(n)), c.rows[n]) << "row " << 4 + n;
    }
    // The folder outlasts a call of show_title, so it is put back for the tests that expect the
    // default title.
    set_title_folder(nullptr);
}

TEST_F(HelpScreensTest, ScreenIsBlankedWithNormalAttributeFirst) {
    // Reverse text on a row the help writes later: both its characters and its attributes must be
    // gone across all 80 columns.
    set_attribute(reverse_attribute);
    put_string(10, 0, "old text of the month screen");
    set_cursor(0, 0);
    show_page_help();
    EXPECT_EQ(trimmed_row(10), "           for a loud alarm.  If anything else is placed in this");
    EXPECT_EQ(row_attributes(10), std::string(80, normal_attribute));
}

TEST_F(HelpScreensTest, SecondScreenReplacesTheFirstFromWhereItsCursorEnded) {
    show_title();
    // The title ends on row 7, so the heading first lands on row 9; going down 24 rows from row 7
    // scrolls 7 rows, which brings it up to row 2.
    show_calendar_help();
    for (int r = 0; r < screen_rows; ++r) EXPECT_EQ(row_text(r).find("KALVIRO"), std::string::npos);
    // From row 7 the text needs more rows than are left, so it scrolls.
    EXPECT_EQ(trimmed_row(2), "                         Key Help");
}

TEST_F(HelpScreensTest, RedirectedStandardOutputLeavesTheScreenBlank) {
    set_standard_output_is_screen(false);
    testing::internal::CaptureStdout();
    show_calendar_help();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Put back before the checks, because substr below throws when the captured text is too short.
    set_standard_output_is_screen(true);
    // 35 is 2 line breaks, 25 blanks and the 8 characters of the heading.
    EXPECT_EQ(printed.substr(0, 35), "\n\n                         Key Help");
    // 29 is 2 line breaks, the 26 characters of the prompt and the last line break.
    EXPECT_EQ(printed.substr(printed.size() - 29), "\n\nPress any key to continue.\n");
    for (int r = 0; r < screen_rows; ++r) EXPECT_EQ(trimmed_row(r), "");
}

}  // namespace
