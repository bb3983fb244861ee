#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sync_internal.h"

namespace {

std::string event(const std::string& body, const char* end = "\r\n") {
    std::string text =
        "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//t//t//EN\nBEGIN:VEVENT\nUID:a\n"
        "DTSTAMP:20300101T000000Z\n" +
        body + "END:VEVENT\nEND:VCALENDAR\n";
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += end;
        else
            out += c;
    }
    return out;
}

TEST(SameEvents, ComparesWhatThePagesShowNotTheBytes) {
    const std::string base = event("DTSTART:20300315T100000Z\nSUMMARY:Dentist\n");
    struct Case {
        const char* name;
        std::string other;
        bool same;
    } cases[] = {
        {"re-serialised with LF and reordered",
         event("SUMMARY:Dentist\nDTSTART:20300315T100000Z\n", "\n"), true},
        {"another stamp",
         event("DTSTART:20300315T100000Z\nSUMMARY:Dentist\n")
             .replace(event("").find("20300101"), 8, "20300202"),
         true},
        {"a description added", event("DTSTART:20300315T100000Z\nSUMMARY:Dentist\nDESCRIPTION:x\n"),
         true},
        {"another summary", event("DTSTART:20300315T100000Z\nSUMMARY:Dentist, moved\n"), false},
        {"another start", event("DTSTART:20300315T110000Z\nSUMMARY:Dentist\n"), false},
        {"a rule", event("DTSTART:20300315T100000Z\nRRULE:FREQ=DAILY\nSUMMARY:Dentist\n"), false},
        {"an alarm",
         event("DTSTART:20300315T100000Z\nSUMMARY:Dentist\nBEGIN:VALARM\nACTION:DISPLAY\n"
               "TRIGGER:PT0S\nDESCRIPTION:x\nEND:VALARM\n"),
         false},
        {"not iCalendar", "garbage", false},
    };
    for (const Case& c : cases) EXPECT_EQ(same_events(base, c.other), c.same) << c.name;
}

TEST(ChangedEvent, TouchesOnlyWhatTheLineChanged) {
    const std::string server = event(
        "DTSTART;TZID=Europe/Berlin:20300315T110000\nDTEND;TZID=Europe/Berlin:20300315T123000\n"
        "SUMMARY:Dentist\nLOCATION:Main street\n");
    LineView was{true, 11, 0, 0, "Dentist"};
    LineView now = was;
    now.text = "Dentist, bring X-rays";
    std::string text = changed_event(server, "2030-03-15", false, was, now);
    EXPECT_NE(text.find("SUMMARY:Dentist\\, bring X-rays"), std::string::npos) << text;
    EXPECT_NE(text.find("LOCATION:Main street"), std::string::npos) << text;
    EXPECT_NE(text.find("DTSTART;TZID=Europe/Berlin:20300315T110000"), std::string::npos) << text;

    now = was;
    now.flag = 'Y';
    text = changed_event(server, "2030-03-15", false, was, now);
    EXPECT_NE(text.find("BEGIN:VALARM"), std::string::npos) << text;
    EXPECT_NE(text.find("X-KALVIRO-LOUD:TRUE"), std::string::npos) << text;
    EXPECT_NE(text.find("SUMMARY:Dentist\r\n"), std::string::npos) << text;

    // y to nothing drops every alarm.
    const std::string flagged = text;
    was = now;
    now.flag = 0;
    text = changed_event(flagged, "2030-03-15", false, was, now);
    EXPECT_EQ(text.find("VALARM"), std::string::npos) << text;
    EXPECT_EQ(text.find("X-KALVIRO-LOUD"), std::string::npos) << text;
}

TEST(EventTraits, FindsSeriesAndSchedulingObjects) {
    EXPECT_FALSE(event_traits(event("DTSTART:20300315T100000Z\n")).recurring);
    EXPECT_TRUE(event_traits(event("DTSTART:20300315T100000Z\nRRULE:FREQ=WEEKLY\n")).recurring);
    EXPECT_TRUE(event_traits(event("DTSTART:20300315T100000Z\nORGANIZER:mailto:a@b\n")).scheduling);
    EXPECT_TRUE(event_traits(event("DTSTART:20300315T100000Z\nATTENDEE:mailto:a@b\n")).scheduling);
    EXPECT_EQ(event_traits(event("DTSTART:20300315T100000Z\n")).uid, "a");
    EXPECT_FALSE(event_traits(event("DTSTART;TZID=Europe/Berlin:20300315T100000\n")).zone_guessed);
    EXPECT_TRUE(event_traits(event("DTSTART;TZID=Office time:20300315T100000\n")).zone_guessed);
    EXPECT_FALSE(
        event_traits("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
            .has_event);
}

TEST(RandomUid, DiffersEachTime) {
    const std::string a = random_uid();
    const std::string b = random_uid();
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
}

TEST(NewLineUid, TheSameLinesGetTheSameUidAndAnyChangeAnother) {
    const std::vector<HeldLine> lines = {{"2030-03-15", LineKind::page, 6, "02:00 pm y Passport"}};
    const std::string uid = new_line_uid("http://h/cal/\n/home/ann", lines);
    EXPECT_EQ(uid.size(), 36u);
    EXPECT_EQ(uid[14], '8');
    EXPECT_EQ(new_line_uid("http://h/cal/\n/home/ann", lines), uid);
    std::vector<std::vector<HeldLine>> others(5, lines);
    others[0][0].day = "2030-03-16";
    others[1][0].line = 7;
    others[2][0].kind = LineKind::note;
    others[3][0].text = "02:00 pm y Passport office";
    others[4].push_back({"2030-03-15", LineKind::page, 7, "x"});
    for (const auto& other : others)
        EXPECT_NE(new_line_uid("http://h/cal/\n/home/ann", other), uid);
    EXPECT_NE(new_line_uid("http://h/work/\n/home/ann", lines), uid);
}

// An hour long, so that a server refusing an event of no length takes it.
TEST(NewTimedEvent, EndsAnHourAfterItsStart) {
    struct Case {
        const char* zone;
        const char* start;
        const char* end;
    } cases[] = {
        {"UTC", "\r\nDTSTART:20300315T143000Z\r\n", "\r\nDTEND:20300315T153000Z\r\n"},
        {"Europe/Berlin", "\r\nDTSTART;TZID=Europe/Berlin:20300315T143000\r\n",
         "\r\nDTEND:20300315T143000Z\r\n"},
    };
    const char* was = std::getenv("TZ");
    const std::string saved = was != nullptr ? was : "";
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        const std::string text =
            new_timed_event("u1", "2030-03-15", LineView{true, 14, 30, 0, "Passport office"});
        EXPECT_NE(text.find(c.start), std::string::npos) << c.zone << "\n" << text;
        EXPECT_NE(text.find(c.end), std::string::npos) << c.zone << "\n" << text;
    }
    if (was != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace

namespace {

TEST(ChangedSeries, BlankedIsAnExdateEditedAnOverrideAndTheMasterStays) {
    const std::string series =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:s\r\n"
        "DTSTAMP:20300101T000000Z\r\nDTSTART:20300304T170000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
        "SUMMARY:Yoga\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    LineView was{true, 18, 0, 0, "Yoga"};
    LineView now = was;
    now.text = "Yoga with Ann";
    const std::string text = changed_series(
        series, {{"2030-03-11", false, was, now}, {"2030-03-18", true, was, LineView{}}});
    EXPECT_NE(text.find("RRULE:FREQ=WEEKLY;COUNT=4"), std::string::npos) << text;
    EXPECT_NE(text.find("EXDATE:20300318T170000Z"), std::string::npos) << text;
    EXPECT_NE(text.find("RECURRENCE-ID:20300311T170000Z"), std::string::npos) << text;
    EXPECT_NE(text.find("SUMMARY:Yoga with Ann"), std::string::npos) << text;
    EXPECT_NE(text.find("SUMMARY:Yoga\r\n"), std::string::npos) << text;  // the master's

    // Only overrides, no master: nothing to put an exception on.
    const std::string lone =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:s\r\n"
        "DTSTAMP:20300101T000000Z\r\nRECURRENCE-ID:20300311T170000Z\r\n"
        "DTSTART:20300311T170000Z\r\nSUMMARY:Yoga\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    EXPECT_EQ(changed_series(lone, {{"2030-03-11", true, was, LineView{}}}), "");
}

}  // namespace
