// The one reader and writer of an appointment line: what each line holds, for the
// alarm, the ringer, the agenda, export and import alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daypage.h"
#include "daypage_test_support.h"

namespace {

// For each line what it holds. Where the alarm's reading and the agenda's fixed
// columns once disagreed, the line holds what rings: "00:30 am", "11:45 Pm",
// "11:45  m" and "11:4  am" now hold a time.
TEST(AppointmentLine, WhatEachLineHolds) {
    // Hour and minute count only where has_time is true; elsewhere their zeros are fillers. A flag
    // of 0 means none, which is what n, N and a blank give. The flag is read apart from the time:
    // 24:00 with y has no time but keeps its y. "11:30" ends before the letter column and holds no
    // time, while "11:30 pm" is long enough. Text starts at column 11, so the last row's 66 blanks
    // and z fill all 67 columns up to 77: leading blanks stay, trailing ones go.
    const struct Case {
        std::string line;
        bool has_time;
        int hour, minute;
        char flag;
        std::string text;
    } cases[] = {
        {appointment("12", "00", 'a', 'y'), true, 0, 0, 'y', ""},
        {appointment("12", "00", 'p', 'Y'), true, 12, 0, 'Y', ""},
        {appointment(" 1", "00", 'a', 'y'), true, 1, 0, 'y', ""},
        {appointment("11", "59", 'p', 'y'), true, 23, 59, 'y', ""},
        {appointment(" 1", "35", 'P', 'y'), true, 1, 35, 'y', ""},
        {appointment("11", "59", 'p', 'N'), true, 23, 59, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"11:30", false, 0, 0, 0, ""},
        {"11:30 pm", true, 23, 30, 0, ""},
        {"11:30 pm y", true, 23, 30, 'y', ""},
        {"11:45 am", true, 11, 45, 0, ""},
        {"12:00 am", true, 0, 0, 0, ""},
        {"12:30 pm", true, 12, 30, 0, ""},
        {"01:05 pm", true, 13, 5, 0, ""},
        {" 9:00 am", true, 9, 0, 0, ""},
        {"09:59 pm", true, 21, 59, 0, ""},
        {"  :    m", false, 0, 0, 0, ""},
        {"13:00 pm", false, 0, 0, 0, ""},
        {"00:30 am", true, 0, 30, 0, ""},
        {"11:60 am", false, 0, 0, 0, ""},
        {"11:45 Pm", true, 11, 45, 0, ""},
        {"11:45  m", true, 11, 45, 0, ""},
        {"1a:45 am", false, 0, 0, 0, ""},
        {"11:4  am", true, 11, 4, 0, ""},
        {appointment("13", "30", 'a', 'y'), true, 13, 30, 'y', ""},
        {appointment("01", "00", 'P', 'y'), true, 1, 0, 'y', ""},
        {appointment("00", "15", 'a', 'y'), true, 0, 15, 'y', ""},
        {appointment(" 0", "30", 'p', 'y'), true, 12, 30, 'y', ""},
        {appointment("24", "00", 'a', 'y'), false, 0, 0, 'y', ""},
        {appointment("11", "60", 'a', 'y'), false, 0, 0, 'y', ""},
        {appointment("-1", "30", 'a', 'y'), false, 0, 0, 'y', ""},
        {appointment("-1", "30", 'p', 'y'), false, 0, 0, 'y', ""},
        {appointment("  ", "30", 'p', 'y'), false, 0, 0, 'y', ""},
        {appointment("5 ", "30", 'p', 'y'), false, 0, 0, 'y', ""},
        {appointment("11", " 5", 'a', 'y'), true, 11, 5, 'y', ""},
        // The letter column blank: the letter, and so the flag, are read one further on.
        {"11:45  m\xB3y\xB3", true, 11, 45, 0, ""},
        {"11:45  m\xB3yy", true, 11, 45, 'y', ""},
        {appointment(" 3", "00", 'p', 'n', "Dentist  "), true, 15, 0, 0, "Dentist"},
        {appointment("  ", "  ", ' ', 'Y', "  Call \x82mile"), false, 0, 0, 'Y', "  Call \x82mile"},
        {appointment("  ", "  ", 'a', ' '), false, 0, 0, 0, ""},
        {padded(appointment(" 9", "00", 'a', 'y').substr(0, 11) + std::string(66, ' ') + "z"), true,
         9, 0, 'y', std::string(66, ' ') + "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AppointmentLine line{};
        // Overwrites the zeros with a pattern, so a field the reader forgets to set shows up
        // instead of passing as 0 or an empty text.
        std::memset(&line, 0x55, sizeof line);
        read_appointment_line(c.line.c_str(), line);
        // A mismatch here ends the whole test, not just this row, because the checks below depend
        // on has_time.
        ASSERT_EQ(line.has_time, c.has_time);
        // Without a time the reader may leave hour and minute as they are, so they are not looked
        // at.
        if (c.has_time) {
            EXPECT_EQ(line.time.hour, c.hour);
            EXPECT_EQ(line.time.minute, c.minute);
        }
        EXPECT_EQ(line.flag, c.flag);
        EXPECT_EQ(std::string(line.text), c.text);
        // Ringing needs both a valid time and a flag: 11:30 pm without a flag stays silent, and so
        // does 24:00 with y.
        EXPECT_EQ(line_rings(line), c.has_time && c.flag != 0);
    }
}

// Blankness cannot be worked out from what the reader returns, since a typed n reads as no flag
// but still makes the line not blank. The am/pm letter alone does not count as typed.
TEST(AppointmentLine, BlankIsNothingTyped) {
    // The last row keeps 77 characters and adds x, so the x sits in column 77, the final one; a
    // check that stopped one column early would call that line blank.
    const struct Case {
        const char* name;
        std::string line;
        bool blank;
    } cases[] = {
        {"the model page's line", appointment("  ", "  ", ' ', ' '), true},
        {"a model page with am", appointment("  ", "  ", 'a', ' '), true},
        {"a model page with pm", appointment("  ", "  ", 'p', ' '), true},
        {"an empty line", "", true},
        {"an hour digit", appointment(" 9", "  ", ' ', ' '), false},
        {"a minute digit", appointment("  ", " 5", ' ', ' '), false},
        {"a flag", appointment("  ", "  ", 'a', 'y'), false},
        {"any flag typed", appointment("  ", "  ", 'a', 'n'), false},
        {"text", appointment("  ", "  ", 'a', ' ', "x"), false},
        {"text in the last column", padded(appointment("  ", "  ", ' ', ' ').substr(0, 77) + "x"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appointment_line_blank(c.line.c_str()), c.blank);
    }
}

// Each row writes a line over an older one, compares every column, and then reads it back, so
// writer and reader are held to the same columns.
TEST(AppointmentLine, WritesWhatReadsBackAndKeepsTheSeparators) {
    // Hours go in on the 24-hour clock and come out on the 12-hour one: 0:30 is written as 12:30
    // a, 23:59 as 11:59 p. Without a time the digits are blanked and the old letter stays, as the
    // a in "Text alone" shows. The old text goes completely, even when the new one is shorter. The
    // row that starts from an empty line gets its colon and m, but columns 8 and 10 stay blank
    // there instead of gaining a \xB3.
    const struct Case {
        const char* name;
        std::string before;
        AppointmentLine line;
        std::string after;
    } cases[] = {
        {"a morning time, flagged",
         appointment("  ", "  ", ' ', ' '),
         {true, {9, 5}, 'y', "Dentist"},
         appointment("09", "05", 'a', 'y', "Dentist")},
        {"midnight and noon open their halves",
         appointment("  ", "  ", ' ', ' '),
         {true, {0, 30}, 0, ""},
         appointment("12", "30", 'a', ' ')},
        {"noon",
         appointment("  ", "  ", ' ', ' '),
         {true, {12, 0}, 'Y', "Lunch"},
         appointment("12", "00", 'p', 'Y', "Lunch")},
        {"an evening time over an old one",
         appointment("10", "00", 'a', 'y', "Something longer"),
         {true, {23, 59}, 0, "Late"},
         appointment("11", "59", 'p', ' ', "Late")},
        {"no time blanks the digits only",
         appointment("10", "00", 'a', 'y', "Old"),
         {false, {0, 0}, 0, "Text alone"},
         appointment("  ", "  ", 'a', ' ', "Text alone")},
        {"a short line is filled with blanks", "", {true, {13, 5}, 0, "x"}, padded("01:05 pm   x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the 78 columns and the closing zero; the longest before text is exactly 78
        // characters, so the copy cuts nothing.
        char line[page_width + 1];
        std::snprintf(line, sizeof line, "%s", c.before.c_str());
        write_appointment_line(c.line, line);
        EXPECT_EQ(std::string(line), c.after);
        AppointmentLine back{};
        read_appointment_line(line, back);
        EXPECT_EQ(back.has_time, c.line.has_time);
        // The time read back must equal the 24-hour one given, so the turn to am or pm and back
        // loses nothing.
        if (c.line.has_time) {
            EXPECT_EQ(back.time.hour, c.line.time.hour);
            EXPECT_EQ(back.time.minute, c.line.time.minute);
        }
        // Holds because no text in the table ends in a blank; the reader would drop those.
        EXPECT_STREQ(back.text, c.line.text);
    }
}

}  // namespace
