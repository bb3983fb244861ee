/*
 * Checks how calendar events are compared, edited, created and given exceptions when page lines
 * meet iCalendar texts. Most tests build a small VCALENDAR, pass it in with the line as it was and
 * as it is now, and search the returned text for exact pieces. A piece that begins and ends with
 * CRLF has to be a whole property line. The page's times are local ones, so some tests set the
 * process-wide TZ variable and put it back afterwards. Tables of cases carry a name that is
 * printed when a check fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sync_internal.h"

namespace {

// The body is written with plain "\n", and each of its lines must end with one, because END:VEVENT
// is appended straight after it. The loop then turns every "\n" of the whole text into the wanted
// line end, CRLF by default.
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

// Line ends, property order, DTSTAMP and an added DESCRIPTION leave two events the same. The
// summary, the start, a rule or an alarm makes them differ, and so does a text that is no calendar
// at all.
TEST(SameEvents, ComparesWhatThePagesShowNotTheBytes) {
    const std::string base = event("DTSTART:20300315T100000Z\nSUMMARY:Dentist\n");
    // The case with another stamp finds the date's offset in an event with an empty body. That
    // offset also fits the longer text, because DTSTAMP comes before the body, and an eight-digit
    // date replaces an eight-digit date, so nothing else moves.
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
    // Hour 11, minute 0 and no flag, the wall time of the DTSTART above. The old line has to
    // describe the event as it stands, since the difference between was and now is what gets
    // written.
    LineView was{true, 11, 0, 0, "Dentist"};
    LineView now = was;
    now.text = "Dentist, bring X-rays";
    std::string text = changed_event(server, "2030-03-15", false, was, now);
    // A comma in a text value is escaped in iCalendar, so the typed "Dentist, bring X-rays" is
    // stored with a backslash before the comma. The place and the start with its TZID must come
    // through as they were.
    EXPECT_NE(text.find("SUMMARY:Dentist\\, bring X-rays"), std::string::npos) << text;
    EXPECT_NE(text.find("LOCATION:Main street"), std::string::npos) << text;
    EXPECT_NE(text.find("DTSTART;TZID=Europe/Berlin:20300315T110000"), std::string::npos) << text;

    // Starting again from the old line leaves the flag as the only difference, so the summary has
    // to stay plain "Dentist". The CRLF in that search rules out the longer summary of the first
    // edit.
    now = was;
    now.flag = 'Y';
    text = changed_event(server, "2030-03-15", false, was, now);
    EXPECT_NE(text.find("BEGIN:VALARM"), std::string::npos) << text;
    EXPECT_NE(text.find("X-KALVIRO-LOUD:TRUE"), std::string::npos) << text;
    EXPECT_NE(text.find("SUMMARY:Dentist\r\n"), std::string::npos) << text;

    // y to nothing drops the alarm at the start.
    const std::string flagged = text;
    // The input is now the text that the previous call wrote, so the old line must be the flagged
    // one. Both the alarm and the loud mark have to go when the flag does.
    was = now;
    now.flag = 0;
    text = changed_event(flagged, "2030-03-15", false, was, now);
    EXPECT_EQ(text.find("VALARM"), std::string::npos) << text;
    EXPECT_EQ(text.find("X-KALVIRO-LOUD"), std::string::npos) << text;
}

// A flag stands for the alarm at the start that export writes; the phone's other
// alarms stay whatever the flag does.
TEST(ChangedEvent, AFlagGovernsOnlyTheAlarmAtTheStart) {
    // An alarm of another action and another time: an email one day ahead. It has a SUMMARY of its
    // own, which is not the event's.
    const std::string email =
        "BEGIN:VALARM\nACTION:EMAIL\nTRIGGER:-P1D\nSUMMARY:Tomorrow\nDESCRIPTION:x\n"
        "ATTENDEE:mailto:ann@example.org\nEND:VALARM\n";
    const std::string before =
        "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT10M\nDESCRIPTION:soon\nEND:VALARM\n";
    // The offset is zero here as well, but counted from the event's end. Telling alarms apart by
    // PT0S alone would remove this one together with the alarm at the start.
    const std::string after_end =
        "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;RELATED=END:PT0S\nDESCRIPTION:over\n"
        "END:VALARM\n";
    // The alarm that a flag stands for: shown on the display, with a zero offset from the start.
    const std::string at_start =
        "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:PT0S\nDESCRIPTION:Dentist\nEND:VALARM\n";
    const std::string head = "DTSTART:20300315T100000Z\nDTEND:20300315T110000Z\nSUMMARY:Dentist\n";
    struct Case {
        const char* name;
        std::string alarms;
        // The flag before and after: 0 for none, 'y' for an alarm, 'Y' for an alarm with the loud
        // mark.
        char was, now;
        int display_at_start;  // alarms at the start after
        std::vector<const char*> kept;
    } cases[] = {
        {"off: the email a day ahead stays", email + at_start, 'y', 0, 0, {"ACTION:EMAIL"}},
        {"off: ten minutes before and at the end stay",
         before + after_end + at_start,
         'Y',
         0,
         0,
         {"TRIGGER:-PT10M", "TRIGGER;RELATED=END:PT0S"}},
        {"on: an alarm at the start beside the email", email, 0, 'y', 1, {"ACTION:EMAIL"}},
        {"on with one at the start already: not twice", at_start, 0, 'Y', 1, {}},
    };
    for (const Case& c : cases) {
        // Both lines have the same time and text, so whatever changes in the result comes from the
        // flag.
        const std::string text =
            changed_event(event(head + c.alarms), "2030-03-15", false,
                          {true, 11, 0, c.was, "Dentist"}, {true, 11, 0, c.now, "Dentist"});
        ASSERT_FALSE(text.empty()) << c.name;
        int at = 0;
        // Counting shows a doubled alarm, which a plain search would miss.
        // "TRIGGER;RELATED=END:PT0S" is not counted, because a parameter stands between TRIGGER
        // and the colon.
        for (std::size_t n = text.find("TRIGGER:PT0S"); n != std::string::npos;
             n = text.find("TRIGGER:PT0S", n + 1))
            ++at;
        EXPECT_EQ(at, c.display_at_start) << c.name << "\n" << text;
        for (const char* part : c.kept)
            EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << part << "\n" << text;
        // The mark must be there exactly when the new flag is 'Y'. The case that ends in 'y' gets
        // its alarm without it.
        EXPECT_EQ(text.find("X-KALVIRO-LOUD") != std::string::npos, c.now == 'Y') << c.name;
    }
}

// An RRULE is enough for a series, and either an ORGANIZER or an ATTENDEE alone is enough for a
// scheduling object.
TEST(EventTraits, FindsSeriesAndSchedulingObjects) {
    EXPECT_FALSE(event_traits(event("DTSTART:20300315T100000Z\n")).recurring);
    EXPECT_TRUE(event_traits(event("DTSTART:20300315T100000Z\nRRULE:FREQ=WEEKLY\n")).recurring);
    EXPECT_TRUE(event_traits(event("DTSTART:20300315T100000Z\nORGANIZER:mailto:a@b\n")).scheduling);
    EXPECT_TRUE(event_traits(event("DTSTART:20300315T100000Z\nATTENDEE:mailto:a@b\n")).scheduling);
    EXPECT_EQ(event_traits(event("DTSTART:20300315T100000Z\n")).uid, "a");
    EXPECT_FALSE(event_traits(event("DTSTART;TZID=Europe/Berlin:20300315T100000\n")).zone_guessed);
    // "Office time" is not a name in the time zone database, unlike Europe/Berlin, so the zone of
    // such a start can only be guessed and the result has to say so.
    EXPECT_TRUE(event_traits(event("DTSTART;TZID=Office time:20300315T100000\n")).zone_guessed);
    // A to-do has a UID too, so finding one does not prove that the calendar holds an event.
    EXPECT_FALSE(
        event_traits("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
            .has_event);
}

TEST(RandomUid, DiffersEachTime) {
    const std::string a = random_uid();
    const std::string b = random_uid();
    // 36 characters are the text form of a UUID: 32 hex digits and four hyphens.
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
}

// The UID is worked out from the given text and the lines and is not random, so a second attempt
// with the same lines arrives at the same UID instead of making another event.
TEST(NewLineUid, TheSameLinesGetTheSameUidAndAnyChangeAnother) {
    const std::vector<HeldLine> lines = {{"2030-03-15", LineKind::page, 6, "02:00 pm y Passport"}};
    const std::string uid = new_line_uid("http://h/cal/\n/home/ann", lines);
    EXPECT_EQ(uid.size(), 36u);
    // In the 8-4-4-4-12 form the third group starts at index 8 + 1 + 4 + 1 = 14, and its first
    // digit is the UUID's version.
    EXPECT_EQ(uid[14], '8');
    EXPECT_EQ(new_line_uid("http://h/cal/\n/home/ann", lines), uid);
    // Five copies, each changed in one respect: day, line number, kind, text, and one line more. A
    // UID that left any of these out would give two different entries the same identity.
    std::vector<std::vector<HeldLine>> others(5, lines);
    others[0][0].day = "2030-03-16";
    others[1][0].line = 7;
    others[2][0].kind = LineKind::note;
    others[3][0].text = "02:00 pm y Passport office";
    others[4].push_back({"2030-03-15", LineKind::page, 7, "x"});
    for (const auto& other : others)
        EXPECT_NE(new_line_uid("http://h/cal/\n/home/ann", other), uid);
    // The same lines under another calendar address must not share a UID either.
    EXPECT_NE(new_line_uid("http://h/work/\n/home/ann", lines), uid);
}

// An hour long, so that a server refusing an event of no length takes it.
TEST(NewTimedEvent, EndsAnHourAfterItsStart) {
    // In Berlin the start is written in the zone but the end in UTC. 14:30 plus an hour is 15:30
    // there, which is 14:30Z in mid-March, one hour behind. The two lines show the same digits and
    // are still an hour apart.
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
    // The value is copied before TZ is changed, because setenv may make the pointer from getenv
    // stale. Later the pointer is only compared with null.
    const std::string saved = was != nullptr ? was : "";
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        // tzset makes the C library read TZ again. Without it, local time conversions could go on
        // using the zone of the case before.
        tzset();
        const std::string text =
            new_timed_event("u1", "2030-03-15", LineView{true, 14, 30, 0, "Passport office"});
        EXPECT_NE(text.find(c.start), std::string::npos) << c.zone << "\n" << text;
        EXPECT_NE(text.find(c.end), std::string::npos) << c.zone << "\n" << text;
    }
    // A variable that was not set is removed again, not left behind as an empty one, so that later
    // tests find the environment as it was.
    if (was != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace

namespace {

TEST(ChangedSeries, BlankedIsAnExdateEditedAnOverrideAndTheMasterStays) {
    // Weekly from Monday 4 March, four times: the 4th, 11th, 18th and 25th at 17:00Z. That is the
    // line's 18:00 in a zone one hour ahead of UTC.
    const std::string series =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:s\r\n"
        "DTSTAMP:20300101T000000Z\r\nDTSTART:20300304T170000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
        "SUMMARY:Yoga\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    LineView was{true, 18, 0, 0, "Yoga"};
    LineView now = was;
    now.text = "Yoga with Ann";
    // Two changes go in with one call. The edit of the 11th becomes an event of its own with a
    // RECURRENCE-ID, and the blanked 18th becomes an EXDATE on the master, whose rule must still
    // count four.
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
    // An empty text is the answer when no change can be made, so a caller has to tell it apart
    // from a calendar to send.
    EXPECT_EQ(changed_series(lone, {{"2030-03-11", true, was, LineView{}}}), "");
}

}  // namespace

namespace {

// The system's zone for a test, put back after it.
class ZoneFor {
  public:
    // Keeps a copy of the old value before setenv, which may overwrite what getenv pointed to. TZ
    // belongs to the whole process, so two of these must be undone in the reverse order of their
    // making.
    explicit ZoneFor(const char* zone) {
        const char* was = std::getenv("TZ");
        had_ = was != nullptr;
        if (had_) was_ = was;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Runs as well when an ASSERT leaves the test early, so a failed case does not pass its zone
    // on to the tests after it.
    ~ZoneFor() {
        if (had_)
            setenv("TZ", was_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Remembers whether TZ was set at all, which an empty was_ could not tell.
    bool had_ = false;
    std::string was_;
};

// Puts one or more events into a single calendar. Each must already end with CRLF, as
// END:VCALENDAR follows directly.
std::string series_of(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\n" + events +
           "END:VCALENDAR\r\n";
}

// The start and the end are whole property lines without their CRLF, so that a case can choose
// between a UTC time and one with a TZID.
std::string yoga(const char* start, const char* end, const std::string& more = "") {
    return "BEGIN:VEVENT\r\nUID:s\r\nDTSTAMP:20300101T000000Z\r\n" + std::string(start) + "\r\n" +
           end + "\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\nSUMMARY:Yoga\r\n" + more + "END:VEVENT\r\n";
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Overrides are made from the occurrence the line stood for: its own start and end in
// the series' zone, the RECURRENCE-ID it was (moved or not); the page's days and times
// are Berlin's whatever the series' zone.
TEST(ChangedSeries, OverridesAndExdatesAreOfTheOccurrenceTheLineWas) {
    // The page times below are Berlin's, one hour ahead of UTC on these March days: 18:00 on a
    // line is 17:00Z.
    ZoneFor berlin("Europe/Berlin");
    // The occurrence of 11 March, 17:00Z, moved to 13 March, 09:00Z. The page shows it on the 13th
    // at 10:00, while its RECURRENCE-ID still names the original slot.
    const std::string moved_override =
        "BEGIN:VEVENT\r\nUID:s\r\nDTSTAMP:20300101T000000Z\r\nRECURRENCE-ID:20300311T170000Z\r\n"
        "DTSTART:20300313T090000Z\r\nDTEND:20300313T100000Z\r\nSUMMARY:Yoga moved\r\n"
        "END:VEVENT\r\n";
    struct Case {
        const char* name;
        std::string series;
        // The page's day, whether the line was blanked, then the line before and after. The day is
        // the one on the page, which need not be the occurrence's date in the series' own zone.
        OccurrenceChange change;
        // An override keeps the length of its occurrence. In the first case 18:00 becomes 19:30 in
        // Berlin, so the start is 18:30Z and the end, an hour on, 19:30Z.
        std::vector<std::string> present;
        // Two for an edit, the master and its override, even where an override existed before: it
        // is replaced, not joined by a second one. One for a blanked line, because a moved
        // occurrence's override has to go when the EXDATE comes.
        int events;  // VEVENTs after
    } cases[] = {
        {"UTC series, a time changed",
         series_of(yoga("DTSTART:20300304T170000Z", "DTEND:20300304T180000Z")),
         {"2030-03-11", false, {true, 18, 0, 0, "Yoga"}, {true, 19, 30, 0, "Yoga with Ann"}},
         {"\r\nRECURRENCE-ID:20300311T170000Z\r\n", "\r\nDTSTART:20300311T183000Z\r\n",
          "\r\nDTEND:20300311T193000Z\r\n", "SUMMARY:Yoga with Ann"},
         2},
        {"UTC series, blanked",
         series_of(yoga("DTSTART:20300304T170000Z", "DTEND:20300304T180000Z")),
         {"2030-03-18", true, {true, 18, 0, 0, "Yoga"}, {}},
         {"\r\nEXDATE:20300318T170000Z\r\n"},
         1},
        {"Berlin series, a time changed",
         series_of(yoga("DTSTART;TZID=Europe/Berlin:20300304T180000",
                        "DTEND;TZID=Europe/Berlin:20300304T190000")),
         {"2030-03-11", false, {true, 18, 0, 0, "Yoga"}, {true, 19, 30, 0, "Yoga"}},
         {"\r\nRECURRENCE-ID;TZID=Europe/Berlin:20300311T180000\r\n",
          "\r\nDTSTART;TZID=Europe/Berlin:20300311T193000\r\n",
          "\r\nDTEND;TZID=Europe/Berlin:20300311T203000\r\n"},
         2},
        // 07:00 in Tokyo is 23:00 the day before in Berlin.
        {"Tokyo series, its text changed",
         series_of(yoga("DTSTART;TZID=Asia/Tokyo:20300305T070000",
                        "DTEND;TZID=Asia/Tokyo:20300305T080000")),
         {"2030-03-11", false, {true, 23, 0, 0, "Yoga"}, {true, 23, 0, 0, "Yoga early"}},
         {"\r\nRECURRENCE-ID;TZID=Asia/Tokyo:20300312T070000\r\n",
          "\r\nDTSTART;TZID=Asia/Tokyo:20300312T070000\r\n",
          "\r\nDTEND;TZID=Asia/Tokyo:20300312T080000\r\n", "SUMMARY:Yoga early"},
         2},
        {"Tokyo series, blanked",
         series_of(yoga("DTSTART;TZID=Asia/Tokyo:20300305T070000",
                        "DTEND;TZID=Asia/Tokyo:20300305T080000")),
         {"2030-03-18", true, {true, 23, 0, 0, "Yoga"}, {}},
         {"\r\nEXDATE;TZID=Asia/Tokyo:20300319T070000\r\n"},
         1},
        {"a moved occurrence edited where it was moved to",
         series_of(yoga("DTSTART:20300304T170000Z", "DTEND:20300304T180000Z") + moved_override),
         {"2030-03-13", false, {true, 10, 0, 0, "Yoga moved"}, {true, 10, 0, 0, "Yoga moved!"}},
         {"\r\nRECURRENCE-ID:20300311T170000Z\r\n", "\r\nDTSTART:20300313T090000Z\r\n",
          "\r\nDTEND:20300313T100000Z\r\n", "SUMMARY:Yoga moved!"},
         2},
        {"a moved occurrence blanked",
         series_of(yoga("DTSTART:20300304T170000Z", "DTEND:20300304T180000Z") + moved_override),
         {"2030-03-13", true, {true, 10, 0, 0, "Yoga moved"}, {}},
         {"\r\nEXDATE:20300311T170000Z\r\n"},
         1},
    };
    for (const Case& c : cases) {
        const std::string text = changed_series(c.series, {c.change});
        // Stops at once, as the checks below would only repeat the failure of an empty result.
        ASSERT_FALSE(text.empty()) << c.name;
        for (const std::string& part : c.present)
            EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << part << "\n" << text;
        EXPECT_EQ(count_of(text, "BEGIN:VEVENT"), c.events) << c.name << "\n" << text;
        // A zone and a "Z" together say two things at once.
        for (std::size_t at = text.find("TZID="); at != std::string::npos;
             at = text.find("TZID=", at + 1)) {
            // Cuts from "TZID=" to the end of that line, so the last character is the last one of
            // the time, as in "TZID=Asia/Tokyo:20300312T070000".
            const std::string line = text.substr(at, text.find("\r\n", at) - at);
            EXPECT_NE(line.back(), 'Z') << c.name << ": " << line;
        }
        // The master keeps its own start, end and rule.
        EXPECT_EQ(count_of(text, "RRULE:FREQ=WEEKLY;COUNT=4"), 1) << c.name;
    }
    // A single event's time changed: its zone's wall time, no "Z".
    const std::string single = changed_event(
        event(
            "DTSTART;TZID=Europe/Berlin:20300315T110000\nDTEND;TZID=Europe/Berlin:20300315T123000\n"
            "SUMMARY:Dentist\n"),
        "2030-03-15", false, {true, 11, 0, 0, "Dentist"}, {true, 12, 30, 0, "Dentist"});
    // The line moves from 11:00 to 12:30, and the event's 90 minutes move with it, which puts the
    // end at 14:00.
    EXPECT_NE(single.find("\r\nDTSTART;TZID=Europe/Berlin:20300315T123000\r\n"), std::string::npos)
        << single;
    EXPECT_NE(single.find("\r\nDTEND;TZID=Europe/Berlin:20300315T140000\r\n"), std::string::npos)
        << single;
    // A day the series has no occurrence on changes nothing.
    EXPECT_EQ(changed_series(series_of(yoga("DTSTART:20300304T170000Z", "DTEND:20300304T180000Z")),
                             {{"2030-03-12", true, {true, 18, 0, 0, "Yoga"}, {}}}),
              "");
}

}  // namespace

namespace {

// A page edit of a summary the page showed transliterated is made on the original
// where the unchanged start and end of the line map back to it.
TEST(SummaryAfterEdit, MapsTheEditOntoTheOriginalWhereItCan) {
    const std::string lunch =
        "Lunch \xF0\x9F\x8D\xA3 with \xE7\x94\xB0\xE4\xB8\xAD\xE3\x81\x95"
        "\xE3\x82\x93 \xE2\x80\x93 Ginza";  // 🍣, 田中さん, en dash
    // What the page shows has other lengths than the original: the emoji is one "?", and two
    // Chinese characters become "tian zhong". Positions in one text therefore cannot be used in
    // the other without a mapping.
    const std::string shown = "Lunch ? with tian zhongsan - Ginza";
    const std::string quarterly = "Quarterly review: budget & headcount for the year";
    // In the case with the end replaced, the five bytes of "Ginza" go and "Shibuya" takes their
    // place, while the emoji and the Japanese name before it survive. Blanks at the ends of the
    // original are kept too: "Dr " goes in after the two leading ones.
    struct Case {
        const char* name;
        std::string original, shown, edited;
        std::string summary;
        // True where the edit could not be mapped and the edited text becomes the whole summary.
        // That covers a cut text as well, since its unseen rest would otherwise be lost without a
        // trace.
        bool kept;
    } cases[] = {
        {"appended", lunch, shown, shown + ", table 4", lunch + ", table 4", false},
        {"the start changed", lunch, shown, "Early l" + shown.substr(1),
         "Early l" + lunch.substr(1), false},
        {"the end replaced", lunch, shown, "Lunch ? with tian zhongsan - Shibuya",
         lunch.substr(0, lunch.size() - 5) + "Shibuya", false},
        {"inside the transliteration", lunch, shown, "Lunch ? with tian zhongsan-san - Ginza",
         "Lunch ? with tian zhongsan-san - Ginza", true},
        {"unchanged", lunch, shown, shown, lunch, false},
        {"a text the page showed cut", quarterly, "Quarterly review: budget &",
         "Quarterly review: budget & staff", "Quarterly review: budget & staff", true},
        {"letters of code page 437 map one to one", "Caf\xC3\xA9 M\xC3\xBCller \xE2\x80\x93 Bonn",
         "Caf\x82 M\x81ller - Bonn", "Caf\x82 M\x81ller - Bonn at 9",
         "Caf\xC3\xA9 M\xC3\xBCller \xE2\x80\x93 Bonn at 9", false},
        {"blanks the page dropped stay", "  Dentist \xF0\x9F\xA6\xB7 ", "Dentist ?", "Dr Dentist ?",
         "  Dr Dentist \xF0\x9F\xA6\xB7 ", false},
        {"a shown text that is not the original's", "Dentist", "Doctor", "Doctor now", "Doctor now",
         true},
    };
    for (const Case& c : cases) {
        const EditedSummary got = summary_after_edit(c.original, c.shown, c.edited);
        EXPECT_EQ(got.summary, c.summary) << c.name;
        EXPECT_EQ(got.kept_original, c.kept) << c.name;
    }
}

}  // namespace

namespace {

// An event for the whole of 20 March: the DTEND of a dated event is the first day after it. The
// summary goes in as given, without escaping.
std::string note_event_of(const std::string& summary, const std::string& more = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:n\r\n"
           "DTSTAMP:20300101T000000Z\r\nDTSTART;VALUE=DATE:20300320\r\n"
           "DTEND;VALUE=DATE:20300321\r\nSUMMARY:" +
           summary + "\r\n" + more + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A block's lines go up joined as the summary was broken into them, and an edit of
// a summary the block showed transliterated is made on the original where it maps.
TEST(ChangedNoteEvent, JoinsTheLinesAsTheyWereBrokenAndKeepsTheOriginal) {
    struct Case {
        const char* name;
        std::string summary;
        // The lines of the block before and after. "Besprechun" and "g." join without a blank,
        // because the summary has none there, while "budget" and "& headcount" get back the one
        // that the break took. Joining them all alike would damage one of the two.
        std::vector<std::string> was, now;
        std::string expected;     // the SUMMARY line after
        std::string description;  // the start of DESCRIPTION after, "" for none
    } cases[] = {
        {"a word cut at the break, and an en dash",
         "M\xC3\xBCller \xE2\x80\x93 Besprechung.",
         {"M\x81ller - Besprechun", "g."},
         {"M\x81ller - Besprechun", "g. um 9"},
         "SUMMARY:M\xC3\xBCller \xE2\x80\x93 Besprechung. um 9",
         ""},
        {"a blank at the break",
         "Quarterly review: budget & headcount",
         {"Quarterly review: budget", "& headcount"},
         {"Quarterly review: budget", "& headcount, Q3"},
         "SUMMARY:Quarterly review: budget & headcount\\, Q3",
         ""},
        {"an edit inside a transliteration",
         "\xE7\x94\xB0\xE4\xB8\xAD\xE3\x81\x95\xE3\x82\x93",
         {"tian zhongsan"},
         {"tian zhong"},
         "SUMMARY:tian zhong",
         "DESCRIPTION:\xE7\x94\xB0\xE4\xB8\xAD\xE3\x81\x95\xE3\x82\x93"},
    };
    for (const Case& c : cases) {
        const std::string text = changed_note_event(note_event_of(c.summary), c.was, c.now);
        // The CRLF on both sides makes this the complete line, so leftovers of the old summary
        // behind the new one would fail. iCalendar folds lines longer than 75 octets, so an
        // expected line must stay below that to be found in one piece.
        EXPECT_NE(text.find("\r\n" + c.expected + "\r\n"), std::string::npos) << c.name << "\n"
                                                                              << text;
        // Where the edit could be mapped, the original lives on in the summary, and no DESCRIPTION
        // may appear. Where it could not, the original text has to be found there.
        if (!c.description.empty())
            EXPECT_NE(text.find("\r\n" + c.description), std::string::npos) << c.name << "\n"
                                                                            << text;
        else
            EXPECT_EQ(text.find("DESCRIPTION"), std::string::npos) << c.name << "\n" << text;
    }
}

}  // namespace
