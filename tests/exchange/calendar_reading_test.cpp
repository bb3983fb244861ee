// iCalendar text into import events: times, all-day days, recurrence, and the errors
// that name their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_test_support.h"
#include "import_internal.h"

namespace {

// Hands iCalendar text built in memory to the reader and checks the events, warnings and errors
// that come back. Lists of property lines become text through ics or event_text, read_all runs the
// reader over it and expects success, and when turns each event into a short string that a table
// can hold. Tests of warnings and refusals call the reader themselves, because they need what
// read_all does not hand on. Times come out as local time, so a test that checks them sets TZ with
// ZoneScope before it reads.
const ImportRange march_1990 = range(day(1990, 3, 1), day(1990, 3, 31));

std::vector<ImportEvent> read_all(const std::string& text, const ImportRange& within = march_1990) {
    std::vector<ImportEvent> events;
    ImportError error{};
    // EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion returns void and would not
    // compile in a function with a result. After a failed read the function still returns, so
    // callers that index the events check their number first.
    EXPECT_TRUE(read_calendar_text(text.data(), text.size(), within, events, error))
        << "line " << error.line << ": " << error.message;
    return events;
}

std::string when(const ImportEvent& event) {
    char date[iso_day_size];
    format_iso_day(event.date, date);
    char text[48];
    // Without a time the hour and minute are not looked at, so an all-day event cannot pass for
    // one at 00:00.
    if (!event.has_time)
        std::snprintf(text, sizeof text, "%s all day", date);
    else
        std::snprintf(text, sizeof text, "%s %02d:%02d", date, event.time.hour, event.time.minute);
    return text;
}

std::string event_text(const std::vector<std::string>& properties) {
    std::vector<std::string> lines = {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//t//EN",
                                      "BEGIN:VEVENT"};
    lines.insert(lines.end(), properties.begin(), properties.end());
    lines.push_back("END:VEVENT");
    lines.push_back("END:VCALENDAR");
    return ics(lines);
}

TEST(ReadingEvents, StartsBecomeLocalDaysAndTimes) {
    // A POSIX zone counts west of Greenwich as positive, so CET-1 is one hour ahead of UTC. Summer
    // time starts on the last Sunday of March, the 25th in 1990, so on the 15th 10:45 UTC is still
    // 11:45 and 23:30 UTC is 00:30 on the 16th.
    const char* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
    struct Case {
        const char* zone;
        std::vector<std::string> start;
        const char* expected;
    } cases[] = {
        {"UTC", {"DTSTART:19900315T104500Z"}, "1990-03-15 10:45"},
        {berlin, {"DTSTART:19900315T104500Z"}, "1990-03-15 11:45"},
        {berlin, {"DTSTART:19900315T233000Z"}, "1990-03-16 00:30"},  // the next local day
        {berlin, {"DTSTART:19900315T114500"}, "1990-03-15 11:45"},   // floating: as it stands
        {"UTC", {"DTSTART;VALUE=DATE:19900315"}, "1990-03-15 all day"},
        {berlin, {"DTSTART;VALUE=DATE:19900315"}, "1990-03-15 all day"},
        {"UTC",
         {"DTSTART;TZID=Fixed/Plus3:19900315T114500"},
         "1990-03-15 08:45"},  // through the VTIMEZONE below
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        // Each row's text carries this VTIMEZONE, though only the last row names it. Both offsets
        // are +03:00, so it has no change of clocks: 11:45 there is 08:45 UTC.
        std::vector<std::string> lines = {
            "BEGIN:VCALENDAR",    "VERSION:2.0",      "BEGIN:VTIMEZONE",
            "TZID:Fixed/Plus3",   "BEGIN:STANDARD",   "DTSTART:19700101T000000",
            "TZOFFSETFROM:+0300", "TZOFFSETTO:+0300", "END:STANDARD",
            "END:VTIMEZONE",      "BEGIN:VEVENT",     "SUMMARY:x"};
        lines.insert(lines.end(), c.start.begin(), c.start.end());
        lines.push_back("END:VEVENT");
        lines.push_back("END:VCALENDAR");
        const auto events = read_all(ics(lines));
        // Fatal, since the next line reads events[0]. The ZoneScope still puts the old zone back
        // when the test returns here.
        ASSERT_EQ(events.size(), 1u) << c.expected;
        EXPECT_EQ(when(events[0]), c.expected) << c.zone;
    }
}

TEST(ReadingEvents, AlarmsTextAndNotes) {
    ZoneScope zone("UTC");
    const auto events = read_all(
        ics({"BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VEVENT", "DTSTART:19900315T114500Z",
             "SUMMARY:  Dentist\\, bring the X-rays  ", "BEGIN:VALARM", "ACTION:AUDIO",
             "TRIGGER:-PT15M", "END:VALARM", "END:VEVENT", "BEGIN:VEVENT",
             "DTSTART:19900315T120000Z", "SUMMARY:Loud", "X-KALVIRO-LOUD:TRUE", "BEGIN:VALARM",
             "ACTION:DISPLAY", "DESCRIPTION:d", "TRIGGER:PT0S", "END:VALARM", "END:VEVENT",
             // The mark alone, without an alarm, flags nothing.
             "BEGIN:VEVENT", "DTSTART:19900315T130000Z", "SUMMARY:Quiet", "X-KALVIRO-LOUD:TRUE",
             "END:VEVENT", "BEGIN:VEVENT", "DTSTART:19900315T140000Z",
             "SUMMARY:" + std::string(80, 'x') + "\xC3\xA9", "END:VEVENT", "BEGIN:VEVENT",
             "DTSTART;VALUE=DATE:19900316", "SUMMARY:Conference in Berlin, Germany, all week",
             "END:VEVENT", "BEGIN:VEVENT", "DTSTART;VALUE=DATE:19900317", "SUMMARY:Dentist 3 pm",
             "DESCRIPTION:Dentist\\n\\n  3 pm", "END:VEVENT", "BEGIN:VEVENT",
             "DTSTART;VALUE=DATE:19900318", "SUMMARY:Holiday", "DESCRIPTION:Office closed all day",
             "END:VEVENT", "END:VCALENDAR"}));
    // The checks below go by position: events come back in the order of the text.
    ASSERT_EQ(events.size(), 7u);
    // The escaped comma is a plain one again, and the two blanks at each end are gone.
    EXPECT_STREQ(events[0].text, "Dentist, bring the X-rays");
    // An alarm alone gives 'y'; with X-KALVIRO-LOUD:TRUE beside it, the next event gives 'Y'.
    EXPECT_EQ(events[0].alarm, 'y');
    EXPECT_EQ(events[1].alarm, 'Y');
    EXPECT_EQ(events[2].alarm, '\0');
    // The 80 letters have no blank to cut at, so the cut falls right at column 67. The two-byte
    // character after them lies beyond it and leaves no half behind.
    EXPECT_EQ(std::string(events[3].text), std::string(67, 'x'));  // cut to the text columns
    // All-day text wraps at blanks into at most three lines of ten.
    EXPECT_EQ(events[4].note_count, 3);
    // "Conference" and "in Berlin," fill their ten columns exactly. "Germany, all" would need
    // twelve, so "all" would start a fourth line and is dropped with "week".
    EXPECT_STREQ(events[4].notes[0], "Conference");
    EXPECT_STREQ(events[4].notes[1], "in Berlin,");
    EXPECT_STREQ(events[4].notes[2], "Germany,");
    // A description that lays the summary out in lines keeps the lines as they were.
    EXPECT_EQ(events[5].note_count, 3);
    // The description has the summary's words, "Dentist 3 pm", spread over lines. Its empty line
    // and the leading blanks are therefore layout and must survive.
    EXPECT_STREQ(events[5].notes[0], "Dentist");
    EXPECT_STREQ(events[5].notes[1], "");
    EXPECT_STREQ(events[5].notes[2], "  3 pm");
    // Any other description is no layout: the summary goes in.
    EXPECT_EQ(events[6].note_count, 1);
    EXPECT_STREQ(events[6].notes[0], "Holiday");
}

// COUNT counts occurrences before EXDATE takes any away: four weekly ones from 5 March less the
// 12th leave three, and none is added in April. DTEND is the first day no longer covered, so 30
// March to 2 April makes three days. BYMONTHDAY=-1 is the last day of each month, 28 February and
// 31 March here.
TEST(ReadingEvents, RecurrenceWithinTheRange) {
    ZoneScope zone("UTC");
    struct Case {
        std::vector<std::string> properties;
        // Bounds what a rule yields, which is all that ends a rule without COUNT. A single event
        // is returned wherever it lies: the last row reads one of 1990 with a range in 2026.
        ImportRange within;
        std::vector<std::string> expected;
    } cases[] = {
        {{"DTSTART:19900305T090000Z", "RRULE:FREQ=WEEKLY;COUNT=4", "SUMMARY:Weekly"},
         march_1990,
         {"1990-03-05 09:00", "1990-03-12 09:00", "1990-03-19 09:00", "1990-03-26 09:00"}},
        {{"DTSTART:19900305T090000Z", "RRULE:FREQ=WEEKLY", "SUMMARY:Weekly"},
         range(day(1990, 3, 10), day(1990, 3, 20)),
         {"1990-03-12 09:00", "1990-03-19 09:00"}},
        {{"DTSTART:19900305T090000Z", "RRULE:FREQ=WEEKLY;COUNT=4", "EXDATE:19900312T090000Z",
          "SUMMARY:Weekly"},
         march_1990,
         {"1990-03-05 09:00", "1990-03-19 09:00", "1990-03-26 09:00"}},
        {{"DTSTART;VALUE=DATE:19890315", "RRULE:FREQ=YEARLY", "SUMMARY:Birthday"},
         range(day(1990, 1, 1), day(1991, 12, 31)),
         {"1990-03-15 all day", "1991-03-15 all day"}},
        {{"DTSTART;VALUE=DATE:19900330", "DTEND;VALUE=DATE:19900402", "SUMMARY:Away"},
         march_1990,  // a single event keeps all its days
         {"1990-03-30 all day", "1990-03-31 all day", "1990-04-01 all day"}},
        {{"DTSTART;VALUE=DATE:19900101", "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1", "SUMMARY:Pay day"},
         range(day(1990, 2, 1), day(1990, 3, 31)),
         {"1990-02-28 all day", "1990-03-31 all day"}},
        {{"DTSTART:19900315T100000Z", "SUMMARY:Single, long before the range"},
         range(day(2026, 1, 1), day(2026, 12, 31)),
         {"1990-03-15 10:00"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& event : read_all(event_text(c.properties), c.within))
            got.push_back(when(event));
        // Comparing whole lists catches an extra, a missing or a misplaced day alike. The message
        // reads two properties, so a row needs at least two.
        EXPECT_EQ(got, c.expected) << c.properties[0] << " " << c.properties[1];
    }
}

// Both events share a UID, and RECURRENCE-ID names the start being replaced, not the new one. The
// rule gives 5, 12 and 19 March; the 12th gives way to the 13th at 15:00.
TEST(ReadingEvents, AMovedOccurrenceReplacesItsDay) {
    ZoneScope zone("UTC");
    const auto events = read_all(
        ics({"BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VEVENT", "UID:weekly-1",
             "DTSTART:19900305T090000Z", "RRULE:FREQ=WEEKLY;COUNT=3", "SUMMARY:Weekly",
             "END:VEVENT", "BEGIN:VEVENT", "UID:weekly-1", "RECURRENCE-ID:19900312T090000Z",
             "DTSTART:19900313T150000Z", "SUMMARY:Weekly, moved", "END:VEVENT", "END:VCALENDAR"}));
    std::vector<std::string> got;
    for (const auto& event : events) got.push_back(when(event) + " " + event.text);
    // The moved occurrence comes last although its date is earlier than the 19th: events are not
    // sorted by day.
    EXPECT_EQ(got, (std::vector<std::string>{"1990-03-05 09:00 Weekly", "1990-03-19 09:00 Weekly",
                                             "1990-03-13 15:00 Weekly, moved"}));
}

TEST(ReadingEvents, UnknownComponentsAndPropertiesAreSkipped) {
    ZoneScope zone("UTC");
    const auto events =
        read_all(ics({"BEGIN:VCALENDAR", "VERSION:2.0", "FLAVOUR:strawberry", "BEGIN:VTODO",
                      "SUMMARY:todo", "END:VTODO", "BEGIN:X-THING", "X-A:1", "END:X-THING",
                      "BEGIN:VEVENT", "DTSTART:19900315T090000Z", "NONSENSE;A=B:c", "X-OTHER:y",
                      "SUMMARY:kept", "END:VEVENT", "END:VCALENDAR"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(events[0].text, "kept");
    // An event's source line is that of its BEGIN:VEVENT. Nine lines stand before it, those of the
    // skipped components among them.
    EXPECT_EQ(events[0].source_line, 10);
}

TEST(ReadingEvents, ALineThatCannotBeReadCostsItselfAndIsNamed) {
    ZoneScope zone("UTC");
    struct Case {
        std::string text;
        int line;
        const char* message;
        std::size_t events;  // read despite it
    } cases[] = {
        {event_text({"DTSTART:1990031", "SUMMARY:x"}), 5,
         "cannot read \"DTSTART:1990031\": skipped", 0},
        {event_text({"SUMMARY:x", "GARBAGE", "DTSTART:19900315T090000Z"}), 6,
         "cannot read \"GARBAGE\": skipped", 1},
        // A folded line counts as the lines it takes.
        {event_text({"SUMMARY:a long", " folded", "  summary", "RRULE:FREQ=SOMETIMES",
                     "DTSTART:19900315T090000Z"}),
         8, "cannot read \"RRULE:FREQ=SOMETIMES\": skipped", 1},
        {ics({"BEGIN:VCALENDAR", "END:VCALENDAR", "END:VEVENT"}), 3,
         "END:VEVENT closes no open component: skipped", 0},
        {event_text({"SUMMARY:no start"}), 4, "the event (UID none) has no DTSTART: skipped", 0},
    };
    for (const Case& c : cases) {
        CalendarReading reading{};
        ImportError error{};
        // Skipped lines do not make the reading fail: it returns true and tells of them in the
        // warnings.
        ASSERT_TRUE(read_calendar(c.text.data(), c.text.size(), march_1990, reading, error))
            << c.message;
        ASSERT_FALSE(reading.warnings.empty()) << c.message;
        // Only the first warning is compared, as one fault can lead to more: an event that loses
        // its DTSTART cannot be kept either.
        EXPECT_EQ(reading.warnings[0].line, c.line) << c.message;
        EXPECT_STREQ(reading.warnings[0].message, c.message);
        EXPECT_EQ(reading.events.size(), c.events) << c.message;
    }
}

TEST(ReadingEvents, OnlyTextThatIsNoCalendarOrIsCutShortIsRefused) {
    struct Case {
        std::string text;
        // Where the text ends, for one cut short, and not where the open event began; that line is
        // in the message. A last line without a line end still counts, and 0 means there is no
        // line to name.
        int line;
        const char* message;
    } cases[] = {
        {ics({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "DTSTART:19900315T090000Z", "SUMMARY:cut"}), 4,
         "the text ends inside the VEVENT begun at line 2 (END:VEVENT missing)"},
        {std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:cut, no line end"), 3,
         "the text ends inside the VEVENT begun at line 2 (END:VEVENT missing)"},
        {"", 0, "no calendar in it (no BEGIN:VCALENDAR)"},
        {"just some words\r\n", 1,
         "no calendar: it begins \"just some words\", not BEGIN:VCALENDAR"},
    };
    for (const Case& c : cases) {
        std::vector<ImportEvent> events;
        ImportError error{};
        EXPECT_FALSE(read_calendar_text(c.text.data(), c.text.size(), march_1990, events, error))
            << c.message;
        EXPECT_EQ(error.line, c.line) << c.message;
        EXPECT_STREQ(error.message, c.message);
        // The first row's event already had its start and summary when the text broke off, yet
        // nothing of it is handed over.
        EXPECT_TRUE(events.empty());
    }
}

}  // namespace
