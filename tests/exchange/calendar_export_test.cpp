// Notes and page lines as events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_runs.h"
#include "exchange_test_support.h"
#include "stored_files.h"
#include "test_console.h"

namespace {

// A fixed instant handed to the event builders, so that the texts compared here do not depend on
// when the tests run. The 0 makes it a date with a time.
const icaltimetype stamp =
    icaltime_from_timet_with_zone(637498800, 0, icaltimezone_get_utc_timezone());

// Takes over the event and frees it, so the caller must not use it afterwards. An event of nullptr
// has no text to copy; tests that expect one compare the pointer itself instead.
std::string text_of(icalcomponent* event) {
    char* text = icalcomponent_as_ical_string_r(event);
    // Copied before the free below: the _r form of the call returns memory that the caller owns.
    std::string copy = text;
    std::free(text);
    icalcomponent_free(event);
    return copy;
}

// Builds an agenda line as if read from a page. A negative hour means no readable time; shown is
// the time as the page has it and may be unreadable, such as "13:00 pm".
AgendaLine line_of(int line, int hour, int minute, char alarm, const char* shown,
                   const char* text) {
    // Value-initialised, so the time stays zero when has_time is false.
    AgendaLine entry{};
    entry.line = static_cast<int16_t>(line);
    entry.held.has_time = hour >= 0;
    if (entry.held.has_time)
        entry.held.time = {static_cast<int8_t>(hour), static_cast<int8_t>(minute)};
    entry.held.flag = alarm;
    std::snprintf(entry.shown, sizeof entry.shown, "%s", shown);
    std::snprintf(entry.held.text, sizeof entry.held.text, "%s", text);
    return entry;
}

TEST(FolderKey, IsTheStartOfTheSha256OfThePath) {
    // Known SHA-256 digests of "abc" and of the empty string.
    char key[folder_key_digits + 1];
    // The text is hashed as passed, and the key is the first 16 of the digest's 64 hexadecimal
    // digits.
    folder_key("abc", key);
    EXPECT_STREQ(key, "ba7816bf8f01cfea");
    folder_key("", key);
    EXPECT_STREQ(key, "e3b0c44298fc1c14");
}

TEST(EventUid, NamesDayUnitAndFolder) {
    struct Case {
        Day date;
        int line;
        const char* expected;
    } cases[] = {
        {on(1990, 3, 15), 4, "19900315-L4-0123456789abcdef@kalviro"},
        {on(1990, 3, 15), 24, "19900315-L24-0123456789abcdef@kalviro"},
        {on(2026, 12, 1), 0, "20261201-notes-0123456789abcdef@kalviro"},
    };
    for (const Case& c : cases) {
        char uid[64];
        event_uid(c.date, c.line, "0123456789abcdef", uid);
        EXPECT_STREQ(uid, c.expected);
    }
}

TEST(NoteEvent, IsATransparentAllDayEventOfTheLines) {
    DayAgenda day_notes{};
    day_notes.date = on(1990, 3, 15);
    std::strcpy(day_notes.notes[0], "Dentist");
    // Byte 0x82 is é in code page 437; the event has to carry it as UTF-8.
    std::strcpy(day_notes.notes[2], "  3 pm \x82");
    day_notes.note_count = 2;
    const std::string text = text_of(note_event(day_notes, "0123456789abcdef", stamp));
    // The line ends on both sides make the search match a whole property line, so a longer value
    // or another parameter would fail it.
    EXPECT_NE(text.find("\r\nDTSTART;VALUE=DATE:19900315\r\n"), std::string::npos) << text;
    // DTEND of an all-day event is exclusive, so one day on the 15th ends on the 16th.
    EXPECT_NE(text.find("\r\nDTEND;VALUE=DATE:19900316\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nTRANSP:TRANSPARENT\r\n"), std::string::npos) << text;
    // The summary joins the filled lines with one space, dropping the blank line and the leading
    // spaces of the third.
    EXPECT_NE(text.find("\r\nSUMMARY:Dentist 3 pm é\r\n"), std::string::npos) << text;
    // The lines as they stand, the blank one between them too.
    EXPECT_NE(text.find("\r\nDESCRIPTION:Dentist\\n\\n  3 pm é\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nUID:19900315-notes-0123456789abcdef@kalviro\r\n"), std::string::npos);

    // Count and text are cleared together so that the day is empty by either measure.
    day_notes.note_count = 0;
    std::memset(day_notes.notes, 0, sizeof day_notes.notes);
    EXPECT_EQ(note_event(day_notes, "0123456789abcdef", stamp), nullptr);
}

// An hour long: a server that refuses an event of no length takes it.
TEST(AppointmentEvent, StartsAtTheUtcInstantOfTheLocalTimeAndLastsAnHour) {
    // In these TZ strings a minus sign means east of Greenwich. With CET-1CEST 11:45 is 10:45Z in
    // March but 09:45Z in July, and 00:30 on 1 January falls in the year before. 2026-11-01 is the
    // Sunday on which EST5EDT goes back an hour in the night, so noon is already five hours
    // behind: 17:00Z.
    struct Case {
        const char* zone;
        Day date;
        int hour, minute;
        const char* start;
        const char* end;
    } cases[] = {
        {"UTC", on(1990, 3, 15), 11, 45, "DTSTART:19900315T114500Z", "DTEND:19900315T124500Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", on(1990, 3, 15), 11, 45, "DTSTART:19900315T104500Z",
         "DTEND:19900315T114500Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", on(1990, 7, 15), 11, 45, "DTSTART:19900715T094500Z",
         "DTEND:19900715T104500Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", on(1990, 1, 1), 0, 30, "DTSTART:19891231T233000Z",
         "DTEND:19900101T003000Z"},
        {"EST5EDT,M3.2.0,M11.1.0", on(2026, 11, 1), 12, 0, "DTSTART:20261101T170000Z",
         "DTEND:20261101T180000Z"},
        {"UTC", on(1990, 12, 31), 23, 30, "DTSTART:19901231T233000Z", "DTEND:19910101T003000Z"},
    };
    for (const Case& c : cases) {
        // Has to be in place before the event is built, because the conversion to UTC uses the
        // process's zone; the old zone returns at the end of each turn.
        ZoneScope zone(c.zone);
        const std::string text = text_of(
            appointment_event(c.date, line_of(4, c.hour, c.minute, '\0', "", "x"), "k", stamp));
        EXPECT_NE(text.find(std::string("\r\n") + c.start + "\r\n"), std::string::npos)
            << c.zone << "\n"
            << text;
        EXPECT_NE(text.find(std::string("\r\n") + c.end + "\r\n"), std::string::npos)
            << c.zone << "\n"
            << text;
    }
}

TEST(AppointmentEvent, AFlagGivesADisplayAlarmAndYMakesItLoud) {
    ZoneScope zone("UTC");
    struct Case {
        // No flag, a quiet alarm and a loud one; the case of the letter alone makes the difference
        // between the last two.
        char alarm;
        bool has_alarm, loud;
    } cases[] = {{'\0', false, false}, {'y', true, false}, {'Y', true, true}};
    for (const Case& c : cases) {
        const std::string text = text_of(appointment_event(
            on(1990, 3, 15), line_of(7, 11, 45, c.alarm, "11:45 am", "Dentist, bring the X-rays"),
            "0123456789abcdef", stamp));
        // iCalendar separates list values with commas, so a comma inside a text is written with a
        // backslash before it.
        EXPECT_NE(text.find("\r\nSUMMARY:Dentist\\, bring the X-rays\r\n"), std::string::npos);
        EXPECT_NE(text.find("\r\nUID:19900315-L7-0123456789abcdef@kalviro\r\n"), std::string::npos);
        // Whether the block is found is compared with has_alarm, so one check covers rows with and
        // without an alarm. The block is searched as one piece, which also holds its properties to
        // this order; PT0S rings at the start itself.
        EXPECT_EQ(text.find("BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT0S\r\nDESCRIPTION:Dentist"
                            "\\, bring the X-rays\r\nEND:VALARM") != std::string::npos,
                  c.has_alarm)
            << text;
        EXPECT_EQ(text.find("\r\nX-KALVIRO-LOUD:TRUE\r\n") != std::string::npos, c.loud) << text;
    }
}

TEST(AppointmentEvent, ALineWithTextAndNoTimeIsAMarkedAllDayEvent) {
    struct Case {
        // Both lines are without a readable time; the first shows "13:00 pm", which is kept on the
        // page but is no time.
        AgendaLine line;
        const char* flag;  // the X-KALVIRO-FLAG line, "" for none
    } cases[] = {
        {line_of(5, -1, -1, 'y', "13:00 pm", "Not a time"), "\r\nX-KALVIRO-FLAG:y\r\n"},
        {line_of(5, -1, -1, '\0', "", "Call Bob"), ""},
    };
    for (const Case& c : cases) {
        const std::string text = text_of(appointment_event(on(1990, 3, 15), c.line, "k", stamp));
        EXPECT_NE(text.find("\r\nDTSTART;VALUE=DATE:19900315\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\nDTEND;VALUE=DATE:19900316\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\nX-KALVIRO-LINE:TRUE\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\nUID:19900315-L5-k@kalviro\r\n"), std::string::npos) << text;
        // Without a time there is no instant to ring at, so the flag y gives no alarm and travels
        // in X-KALVIRO-FLAG alone.
        EXPECT_EQ(text.find("VALARM"), std::string::npos) << text;
        // A row without a flag must not produce the property at all, not even an empty one.
        if (c.flag[0] != '\0')
            EXPECT_NE(text.find(c.flag), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("X-KALVIRO-FLAG"), std::string::npos) << text;
    }
    // Nothing to show, nothing to export.
    EXPECT_EQ(appointment_event(on(1990, 3, 15), line_of(5, -1, -1, 'y', "", ""), "k", stamp),
              nullptr);
}

TEST(AppointmentEvent, TheLastDayGetsAStartICalendarCanHold) {
    // iCalendar years have four digits. From 23:00 the hour runs into the year 10000, so no end is
    // written. In EST5 22:00 is 03:00Z on the first day of that year, so start and end are wall
    // times without a Z. At the other edge, midnight of 1900-01-01 in CET-1 is 23:00Z in 1899,
    // which can be written.
    struct Case {
        const char* zone;
        int hour;
        const char* start;
        const char* end;  // "" for none: an end in the year 10000 cannot be written
    } cases[] = {
        {"UTC", 23, "\r\nDTSTART:99991231T230000Z\r\n", ""},
        {"UTC", 22, "\r\nDTSTART:99991231T220000Z\r\n", "\r\nDTEND:99991231T230000Z\r\n"},
        // West of Greenwich the instant is in the year 10000: the wall time, floating.
        {"EST5", 22, "\r\nDTSTART:99991231T220000\r\n", "\r\nDTEND:99991231T230000\r\n"},
        {"EST5", 23, "\r\nDTSTART:99991231T230000\r\n", ""},
        {"CET-1", 0, "\r\nDTSTART:18991231T230000Z\r\n", "\r\nDTEND:19000101T000000Z\r\n"},
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        // The hour also chooses the day: 0 means the first day of 1900, any other hour the last
        // day of 9999. A new row at midnight would therefore test 1900.
        const Day date = c.hour == 0 ? on(1900, 1, 1) : on(9999, 12, 31);
        const std::string text =
            text_of(appointment_event(date, line_of(4, c.hour, 0, '\0', "", "x"), "k", stamp));
        EXPECT_NE(text.find(c.start), std::string::npos) << c.zone << "\n" << text;
        if (c.end[0] != '\0')
            EXPECT_NE(text.find(c.end), std::string::npos) << c.zone << "\n" << text;
        else
            EXPECT_EQ(text.find("DTEND"), std::string::npos) << c.zone << "\n" << text;
    }
    DayAgenda last{};
    last.date = on(9999, 12, 31);
    std::strcpy(last.notes[0], "Last");
    last.note_count = 1;
    const std::string text = text_of(note_event(last, "k", stamp));
    EXPECT_NE(text.find("\r\nDTSTART;VALUE=DATE:99991231\r\n"), std::string::npos) << text;
    // The exclusive end of an all-day event on this day would be 1 January 10000, so it is left
    // out here too.
    EXPECT_EQ(text.find("DTEND"), std::string::npos) << text;
}

// Export on 15 March 1990 through the file calls that refuse refused_names.
CommandRun export_run(const std::vector<std::string>& arguments) {
    // run_command supplies the arguments and the two streams; the lambda adds the calendar, the
    // day taken as now and the file calls.
    return run_command(arguments, [](int argc, char** argv, std::FILE* out, std::FILE* err) {
        return export_command(argc, argv, test_calendar(), day(1990, 3, 15), out, err,
                              refusing_file_system_calls());
    });
}

// A page file whose opening is refused, as one of 0000 or of another user's.
class ExportFolder : public CommandFolder {
  protected:
    void SetUp() override {
        CommandFolder::SetUp();
        // The name is that of the page for 15 March 1990: month, day and the year's last two
        // digits. The tests below can still store that page, as the refusal is met by the export.
        refused_names = {"app03-15.90"};
    }
};

TEST_F(ExportFolder, AFileThatCannotBeReadIsNamedWithTheReason) {
    DayPage page;
    for (const int mday : {15, 16}) {
        // Fills the whole page first; the copy below replaces only the start of one line.
        read_page(calendar, day(1990, 3, mday), page);
        // Eighteen bytes are exactly the text without its terminating null, so the rest of the
        // line stays as read_page left it.
        std::memcpy(page.lines[4], "11:45 am y Dentist", 18);
        ASSERT_TRUE(store_page(day(1990, 3, mday), page));
    }
    const CommandRun run = export_run({"export", "1990-03-01", "1990-03-31"});
    const std::string& exported = run.out;
    // A partial export to standard output still counts as failed, though its text is complete for
    // the days that could be read.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kalviro export: cannot read app03-15.90: Permission denied\n");
    // What could be read is exported all the same.
    EXPECT_NE(exported.find("DTSTART:19900316T"), std::string::npos) << exported;
    EXPECT_EQ(exported.find("DTSTART:19900315T"), std::string::npos) << exported;
}

TEST_F(ExportFolder, AFileThatCannotBeReadLeavesTheOutputFileAsItWas) {
    DayPage page;
    read_page(calendar, day(1990, 3, 15), page);
    std::memcpy(page.lines[4], "11:45 am y Dentist", 18);
    ASSERT_TRUE(store_page(day(1990, 3, 15), page));
    // Contents that no export would write, so that a replaced or emptied file shows at once.
    write_file("calendar.ics", "before");
    const CommandRun run = export_run({"export", "-o", "calendar.ics"});
    EXPECT_EQ(run.status, 1);
    // With -o neither the file nor standard output gets the part that could be read, unlike the
    // export without -o above.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "kalviro export: cannot read app03-15.90: Permission denied\n"
              "kalviro export: calendar.ics: the calendar could not be made (left as it was)\n");
    EXPECT_EQ(file_bytes("calendar.ics"), "before");
}

TEST_F(ExportFolder, AFolderNamedByDashOIsSaidToBeOne) {
    ASSERT_EQ(mkdir("out", 0755), 0);
    // With and without the trailing slash: the message has to repeat the name as it was typed.
    for (const char* named : {"out", "out/"}) {
        char command[] = "export";
        char option[] = "-o";
        std::string file = named;
        // argv needs writable text, hence the arrays and file.data(); file must live until the
        // call returns.
        char* argv[] = {command, option, file.data(), nullptr};
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(export_command(3, argv, calendar, day(1990, 3, 15), out, err), 1) << named;
        EXPECT_EQ(contents(err),
                  "kalviro export: " + file + " is a folder: -o names the file to write\n");
        // The folder must still be one afterwards, not replaced by the calendar file.
        struct stat status {};
        EXPECT_EQ(stat("out", &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << named;
    }
}

}  // namespace
