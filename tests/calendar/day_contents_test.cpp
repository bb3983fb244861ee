// What a day holds, read from a month grid, a page and the files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "calendar.h"
#include "stored_files.h"
#include "test_console.h"

namespace {

// Month counts from 1 and the year is written in full, unlike calendar_date: day(1990, 3, 15) is
// 15 March 1990.
std::tm day(int year, int month, int mday) {
    return noon_of(
        Day{static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(mday)});
}

// A page line from its columns: time (0-7), flag (9) and text (11 on).
void set_line(DayPage& page, int n, const char* time, char flag, const char* text) {
    // The line is blanked first, so nothing of the model page's own line remains. Lengths are not
    // checked: time must fit in 8 places and text in what follows text_column.
    char* line = page.lines[n];
    std::memset(line, ' ', page_width);
    std::memcpy(line, time, std::strlen(time));
    line[8] = '\xB3';
    line[9] = flag;
    line[10] = '\xB3';
    std::memcpy(line + text_column, text, std::strlen(text));
}

DayPage model_page() {
    DayPage page;
    parse_page_file(built_in_model_page, built_in_model_page_size, page);
    return page;
}

TEST(DayLines, TakesLinesWithATimeOrTextInPageOrder) {
    DayPage page = model_page();
    // The trailing blanks must be gone from the text that is read back.
    set_line(page, 4, "11:45 am", 'Y', "Dentist, bring the X-rays   ");
    // A time field without digits counts as no time and shows as an empty string; the text alone
    // earns the line its entry.
    set_line(page, 6, "  :    m", ' ', "Call \x82mile");
    set_line(page, 7, "09:00 am", ' ', "");
    // 13 is no hour of a 12-hour clock, so the line has no time, yet its characters are still
    // shown as typed and its flag is kept.
    set_line(page, 9, "13:00 pm", 'y', "Past noon twice");
    set_line(page, 24, "12:15 pm", 'y', "Lunch");

    DayAgenda agenda{};
    read_day_lines(page, agenda);
    // An hour of -1 marks a line expected to have no time, and an alarm of '\0' stands for a blank
    // flag column.
    struct Expected {
        int line, hour, minute;
        char alarm;
        const char* shown;
        const char* text;
    } expected[] = {
        {4, 11, 45, 'Y', "11:45 am", "Dentist, bring the X-rays"},
        {6, -1, -1, '\0', "", "Call \x82mile"},
        {7, 9, 0, '\0', "09:00 am", ""},
        {9, -1, -1, 'y', "13:00 pm", "Past noon twice"},
        {24, 12, 15, 'y', "12:15 pm", "Lunch"},
    };
    // This must stop the test on a mismatch, because the loop below reads five entries.
    ASSERT_EQ(agenda.line_count, 5);
    for (int n = 0; n < 5; ++n) {
        const AgendaLine& line = agenda.lines[n];
        EXPECT_EQ(line.line, expected[n].line);
        EXPECT_EQ(line.held.has_time, expected[n].hour >= 0) << line.line;
        if (line.held.has_time) {
            EXPECT_EQ(line.held.time.hour, expected[n].hour) << line.line;
            EXPECT_EQ(line.held.time.minute, expected[n].minute) << line.line;
        }
        EXPECT_EQ(line.held.flag, expected[n].alarm) << line.line;
        EXPECT_STREQ(line.shown, expected[n].shown) << line.line;
        EXPECT_STREQ(line.held.text, expected[n].text) << line.line;
    }
}

// A day's lines are the page's lines that are not blank by the appointment line's own
// rule, the one the month screen marks a day by: a flag alone counts, an am/pm letter
// alone (a model page's "m" beside it) does not.
TEST(DayLines, CountsWhatTheAppointmentLineCountsAsTyped) {
    struct Case {
        const char* time;
        char flag;
        const char* text;
        bool counted;
    } cases[] = {
        {"  :    m", 'y', "", true},  {"  :    m", 'Y', "", true},  {"  :   am", ' ', "", false},
        {"  :   pm", ' ', "", false}, {" 9:    m", ' ', "", true},  {"  :30  m", ' ', "", true},
        {"  :    m", ' ', "x", true}, {"  :    m", ' ', "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("time \"") + c.time + "\" flag '" + c.flag + "' text \"" + c.text +
                     "\"");
        DayPage page = model_page();
        set_line(page, 5, c.time, c.flag, c.text);
        EXPECT_EQ(appointment_line_blank(page.lines[5]), !c.counted);
        DayAgenda agenda{};
        read_day_lines(page, agenda);
        ASSERT_EQ(agenda.line_count, c.counted ? 1 : 0);
        if (!c.counted) continue;
        EXPECT_EQ(agenda.lines[0].line, 5);
        EXPECT_EQ(agenda.lines[0].held.flag, c.flag == ' ' ? '\0' : c.flag);
    }
}

TEST(DayLines, TheModelPageHoldsNothing) {
    DayAgenda agenda{};
    read_day_lines(model_page(), agenda);
    EXPECT_EQ(agenda.line_count, 0);
}

TEST(DayNotes, ReadsTheBlockOfTheDayWithoutTrailingBlanks) {
    MonthGrid grid;
    const std::tm date = day(1990, 3, 15);
    build_month(date, grid);
    // 1 March 1990 was a Thursday: the 15th is week 2, weekday 4.
    DayCell& cell = grid.cells[2 * 7 + 4];
    // Place 0 of a note line holds the vertical bar, so the ten characters of text start at place
    // 1.
    std::memcpy(cell.lines[1] + 1, "Dentist   ", 10);
    std::memcpy(cell.lines[3] + 1, "  3 pm    ", 10);

    DayAgenda agenda{};
    read_day_notes(grid, 15, agenda);
    EXPECT_EQ(agenda.note_count, 2);
    EXPECT_STREQ(agenda.notes[0], "Dentist");
    EXPECT_STREQ(agenda.notes[1], "");
    EXPECT_STREQ(agenda.notes[2], "  3 pm");

    // The same agenda is used again on purpose: its count of 2 must not survive a read that finds
    // nothing.
    read_day_notes(grid, 16, agenda);
    EXPECT_EQ(agenda.note_count, 0);
    read_day_notes(grid, 32, agenda);  // no block shows it
    EXPECT_EQ(agenda.note_count, 0);
}

class DayFiles : public ConsoleTest {};

// A day without a page file has no lines, even where MODEL.APT holds some: the model
// is a form. A day with one reads it as the full screen does, damage and all.
TEST_F(DayFiles, OnlyAPageFileGivesLines) {
    DayPage model = model_page();
    set_line(model, 4, "08:00 am", ' ', "Printed on every new page");
    char bytes[page_file_size];
    format_page_file(model, bytes);
    write_file("MODEL.APT", std::string(bytes, sizeof bytes));
    write_file("app03-16.90", std::string(bytes, sizeof bytes));
    // A short, damaged file: line 4 only, without its line end.
    write_file("app03-17.90", "\r\n\r\n\r\n\r\n07:30 pm\xB3y\xB3Short");

    MonthCache cache{};
    cache.year = -1;
    DayAgenda agenda{};
    read_day(calendar, day_of(day(1990, 3, 15)), cache, agenda);
    EXPECT_EQ(agenda.line_count, 0);
    read_day(calendar, day_of(day(1990, 3, 16)), cache, agenda);
    ASSERT_EQ(agenda.line_count, 1);
    EXPECT_STREQ(agenda.lines[0].held.text, "Printed on every new page");
    read_day(calendar, day_of(day(1990, 3, 17)), cache, agenda);
    ASSERT_EQ(agenda.line_count, 1);
    EXPECT_EQ(agenda.lines[0].line, 4);
    EXPECT_EQ(agenda.lines[0].held.time.hour, 19);
    EXPECT_STREQ(agenda.lines[0].held.text, "Short");
}

TEST_F(DayFiles, NotesComeFromTheMonthFileOnly) {
    MonthGrid grid;
    build_month(day(1990, 3, 15), grid);
    std::memcpy(grid.cells[2 * 7 + 4].lines[2] + 1, "Haircut", 7);
    ASSERT_TRUE(store_month(day(1990, 3, 15), grid));

    MonthCache cache{};
    cache.year = -1;
    DayAgenda agenda{};
    read_day(calendar, day_of(day(1990, 3, 15)), cache, agenda);
    EXPECT_EQ(agenda.note_count, 1);
    EXPECT_STREQ(agenda.notes[1], "Haircut");
    read_day(calendar, day_of(day(1990, 4, 15)), cache, agenda);  // no file for April
    EXPECT_EQ(agenda.note_count, 0);
    EXPECT_FALSE(day_has_something(agenda));
}

}  // namespace
