// Events into pages and day blocks, and a day's notes and lines out as events and
// back in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "exchange_test_support.h"
#include "test_console.h"

namespace {

// Every line that is not filled in reads "  :    m" followed by the empty flag box, the blank
// state that the tests below compare with.
DayPage model_page() {
    DayPage page;
    parse_page_file(built_in_model_page, built_in_model_page_size, page);
    return page;
}

// Dated 15 March 1990, with every field not set here left zero. An alarm of '\0' means no flag and
// shows as a blank in column 9. Text longer than the field is cut by snprintf.
ImportEvent timed(int hour, int minute, char alarm, const char* text) {
    ImportEvent event{};
    event.date = on(1990, 3, 15);
    event.has_time = true;
    event.time = {static_cast<int8_t>(hour), static_cast<int8_t>(minute)};
    event.alarm = alarm;
    std::snprintf(event.text, sizeof event.text, "%s", text);
    return event;
}

// Leaves has_time false and counts one note for each line. Neither the number of lines nor their
// length is checked here, so callers must stay within the notes array.
ImportEvent all_day(int mday, std::initializer_list<const char*> lines) {
    ImportEvent event{};
    event.date = on(1990, 3, mday);
    for (const char* line : lines) std::strcpy(event.notes[event.note_count++], line);
    return event;
}

// The length is passed because a page line is a fixed run of page_width characters. A line of
// blanks alone gives an empty string, as npos + 1 wraps round to 0.
std::string line_text(const DayPage& page, int n) {
    std::string line(page.lines[n], page_width);
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

std::string block_line(const MonthGrid& grid, int mday, int line) {
    for (const DayCell& cell : grid.cells)
        if (cell_day_number(cell) == mday) return std::string(cell.lines[line], cell_width);
    return "<no block>";
}

// Hour 0 becomes 12 am, 12 stays 12 pm, and 21 becomes 09 pm with its leading zero. The flag keeps
// its case. The expected strings are split after \xB3 because a hex escape takes in every hex
// digit that follows, and the D of "Dentist" is one.
TEST(PlacingTimedEvents, WritesTheTwelveHourFormIntoTheFirstBlankLine) {
    struct Case {
        int hour, minute;
        char alarm;
        const char* expected;
    } cases[] = {
        {11, 45, 'Y',
         "11:45 am\xB3Y\xB3"
         "Dentist"},
        {0, 5, '\0',
         "12:05 am\xB3 \xB3"
         "Dentist"},
        {12, 0, 'y',
         "12:00 pm\xB3y\xB3"
         "Dentist"},
        {21, 30, 'y',
         "09:30 pm\xB3y\xB3"
         "Dentist"},
    };
    for (const Case& c : cases) {
        DayPage page = model_page();
        std::memcpy(page.lines[4] + text_column, "Taken", 5);  // a line with text is in use
        page.lines[5][9] = 'y';                                // so is one with a flag alone
        EXPECT_EQ(place_timed_event(timed(c.hour, c.minute, c.alarm, "Dentist"), page),
                  Placing::placed);
        EXPECT_EQ(line_text(page, 6), c.expected);
        EXPECT_EQ(line_text(page, 7), "  :    m\xB3 \xB3");
    }
}

TEST(PlacingTimedEvents, TheSameTimeAndTextIsNotAddedAgain) {
    DayPage page = model_page();
    ASSERT_EQ(place_timed_event(timed(11, 45, 'y', "Dentist"), page), Placing::placed);
    const DayPage before = page;
    // The alarm takes no part in the comparison: this event has none, the line has 'y', and it
    // still counts as the same. The page must then stay byte for byte as it was, flag included.
    EXPECT_EQ(place_timed_event(timed(11, 45, '\0', "Dentist"), page), Placing::already_there);
    EXPECT_EQ(std::memcmp(&page, &before, sizeof page), 0);
    // The same text at another time is another appointment: a pill at 8 and at 20.
    EXPECT_EQ(place_timed_event(timed(12, 0, '\0', "Dentist"), page), Placing::placed);
    EXPECT_EQ(line_text(page, 5),
              "12:00 pm\xB3 \xB3"
              "Dentist");
    // Lines without text are the same only at the same time.
    EXPECT_EQ(place_timed_event(timed(9, 0, '\0', ""), page), Placing::placed);
    EXPECT_EQ(place_timed_event(timed(9, 0, '\0', ""), page), Placing::already_there);
    EXPECT_EQ(place_timed_event(timed(10, 0, '\0', ""), page), Placing::placed);
}

class ModelFolder : public ConsoleTest {};

// A model page whose lines bring "am" is still blank: the letters are the model's, not
// typed, so an empty day has all its lines free.
TEST_F(ModelFolder, TheModelsAmPmLettersLeaveALineBlank) {
    std::string model;
    for (int n = 0; n < page_lines; ++n) {
        std::string line = n < first_appointment_line ? "" : "  :   am\xB3 \xB3";
        line.resize(page_width, ' ');
        model += line + "\r\n";
    }
    // The file must exist before read_page, which takes the blank lines for a day without its own
    // page from it. \x1A is the DOS end-of-file mark.
    write_file("MODEL.APT", model + '\x1A');
    DayPage page;
    read_page(calendar, day(1990, 3, 15), page);
    // Makes sure that this model is in use: the built-in one has no "a" here, and with it the test
    // would prove nothing.
    ASSERT_EQ(line_text(page, 4), "  :   am\xB3 \xB3");
    ASSERT_EQ(place_timed_event(timed(21, 30, 'y', "Dentist"), page), Placing::placed);
    EXPECT_EQ(line_text(page, 4),
              "09:30 pm\xB3y\xB3"
              "Dentist");
    EXPECT_EQ(line_text(page, 5), "  :   am\xB3 \xB3");
}

TEST(PlacingTimedEvents, AFullPageHasNoRoom) {
    DayPage page = model_page();
    for (int n = first_appointment_line; n < page_lines; ++n) {
        char text[8];
        // The texts must differ, since all the events are at 8:00 and a repeated text would give
        // already_there instead of filling another line.
        std::snprintf(text, sizeof text, "No %d", n);
        ASSERT_EQ(place_timed_event(timed(8, 0, '\0', text), page), Placing::placed);
    }
    const DayPage before = page;
    EXPECT_EQ(place_timed_event(timed(8, 0, '\0', "One too many"), page), Placing::no_room);
    EXPECT_EQ(std::memcmp(&page, &before, sizeof page), 0);
}

TEST(PlacingNoteEvents, FillsTheFirstBlankNoteLines) {
    MonthGrid grid;
    build_month(day(1990, 3, 15), grid);
    ASSERT_EQ(place_note_event(all_day(15, {"Dentist"}), grid), Placing::placed);
    ASSERT_EQ(place_note_event(all_day(15, {"Conference", "in Berlin"}), grid), Placing::placed);
    EXPECT_EQ(block_line(grid, 15, 1),
              "\xB3"
              "Dentist   ");
    EXPECT_EQ(block_line(grid, 15, 2),
              "\xB3"
              "Conference");
    EXPECT_EQ(block_line(grid, 15, 3),
              "\xB3"
              "in Berlin ");
    // The neighbouring day keeps its empty block, a border and ten blanks.
    EXPECT_EQ(block_line(grid, 16, 1), "\xB3          ");

    const MonthGrid before = grid;
    // The block is full by now, so this also shows that a repeat is recognised before room is
    // looked for; otherwise the answer would be no_room.
    EXPECT_EQ(place_note_event(all_day(15, {"Conference", "in Berlin"}), grid),
              Placing::already_there);
    EXPECT_EQ(place_note_event(all_day(15, {"Holiday"}), grid), Placing::no_room);
    EXPECT_EQ(std::memcmp(&grid, &before, sizeof grid), 0);
}

TEST(PlacingNoteEvents, ANewMonthIsLaidOutFromTheDaysWeekday) {
    // No file for February 2026: the 1st is a Sunday, the 28th a Saturday.
    MonthGrid grid;
    build_month(day(2026, 2, 28), grid);
    ImportEvent event = all_day(1, {"Last day"});
    // all_day always dates its event in March 1990, so the date is replaced.
    event.date = on(2026, 2, 28);
    ASSERT_EQ(place_note_event(event, grid), Placing::placed);
    // Weeks start on Sunday, so the 1st falls in cell 0 and the 28th in cell 27, although the
    // month was built from the 28th.
    EXPECT_EQ(std::string(grid.cells[0].lines[0], 2), " 1");
    EXPECT_EQ(std::string(grid.cells[27].lines[1], cell_width), "\xB3Last day  ");
}

// What export makes of a day, import puts back as it was.
TEST(RoundTrip, NotesAndLinesComeBackTheSame) {
    // A fixed zone keeps the result independent of the machine's own. The date used below, 15
    // July, falls in summer time, two hours ahead of UTC.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const icaltimetype stamp =
        icaltime_from_timet_with_zone(637498800, 0, icaltimezone_get_utc_timezone());
    struct Case {
        // Blank lines before, between and after the text, and leading blanks, must keep their
        // places. Bytes such as \x82 are not valid UTF-8 by themselves, so they also test the
        // character conversion both ways.
        const char* notes[3];
        const char* line;  // an appointment line of the page, columns 0-77
    } cases[] = {
        {{"Dentist", "", "  3 pm \x82"},
         "11:45 am\xB3Y\xB3"
         "Dentist, bring the X-rays"},
        {{"", "Caf\x82 \xAB", ""},
         "12:00 am\xB3y\xB3"
         "Midnight \xB3 line"},
        {{"\xDA\xC4\xC4\xBF", "", ""},
         "12:30 pm\xB3 \xB3"
         "Lunch"},
        {{"A", "B", "C"},
         "09:05 pm\xB3y\xB3"
         "x"},
        {{"Indented", "", ""},
         "10:00 am\xB3 \xB3"
         "   three blanks first"},
    };
    for (const Case& c : cases) {
        DayAgenda original{};
        original.date = on(1990, 7, 15);
        for (int n = 0; n < note_lines; ++n) {
            std::strcpy(original.notes[n], c.notes[n]);
            // Counts lines with text, not the last position used: "Dentist", "", "  3 pm" gives 2
            // although the last text is at index 2.
            if (c.notes[n][0] != '\0') ++original.note_count;
        }
        DayPage page = model_page();
        std::memcpy(page.lines[9], c.line, std::strlen(c.line));
        read_day_lines(page, original);
        ASSERT_EQ(original.line_count, 1);

        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
        // The note comes first and the appointment second, which is the order events[0] and
        // events[1] rely on below. The caller owns both the components and the strings from the _r
        // call, so each is freed here.
        for (icalcomponent* event :
             {note_event(original, "k", stamp),
              appointment_event(original.date, original.lines[0], "k", stamp)}) {
            char* part = icalcomponent_as_ical_string_r(event);
            text += part;
            std::free(part);
            icalcomponent_free(event);
        }
        text += "END:VCALENDAR\r\n";

        std::vector<ImportEvent> events;
        ImportError error{};
        ASSERT_TRUE(read_calendar_text(text.data(), text.size(),
                                       range(day(1990, 1, 1), day(1990, 12, 31)), events, error))
            << error.message;
        ASSERT_EQ(events.size(), 2u);
        MonthGrid grid;
        // The grid and page start out empty, so whatever is read back can only have come from the
        // imported events.
        build_month(noon_of(original.date), grid);
        DayPage fresh = model_page();
        EXPECT_EQ(place_note_event(events[0], grid), Placing::placed);
        EXPECT_EQ(place_timed_event(events[1], fresh), Placing::placed);

        DayAgenda back{};
        read_day_notes(grid, 15, back);
        read_day_lines(fresh, back);
        for (int n = 0; n < note_lines; ++n) EXPECT_STREQ(back.notes[n], original.notes[n]);
        ASSERT_EQ(back.line_count, 1);
        // Back on the line its UID names, not merely the first blank one.
        EXPECT_EQ(line_text(fresh, 9), line_text(page, 9));
    }
}

}  // namespace
