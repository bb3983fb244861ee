// Whole imports of small calendars, each into an empty folder: what the pages and
// blocks hold afterwards, the summary line, the warnings and the status. Each row is
// a way real calendars' files go wrong or a rule the pages have to keep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange_test_support.h"

namespace {

// The calendar folder of the FolderScope that lasts.
OpenFolder scope_calendar{{}, -1};

// A folder of its own for each import, the calendar folder and the current folder
// while it lasts.
class FolderScope {
  public:
    // Order matters: the current folder is remembered before it changes, and the new one is opened
    // as scope_calendar last. That object is shared by the whole test file, so only one
    // FolderScope may live at a time; a second would overwrite the open folder of the first.
    FolderScope() {
        // An array, not a literal, because mkdtemp writes the chosen name over the X's.
        char pattern[] = "/tmp/kalviro-import-XXXXXX";
        folder_ = mkdtemp(pattern);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        EXPECT_TRUE(open_folder(folder_.c_str(), scope_calendar));
        // Keeps whatever goes to the state folder inside the temporary one, so it is removed along
        // with it. files() leaves out the name "state" for that reason.
        setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
    }
    // Closes the folder and returns to the old current folder first, so that nothing here still
    // stands in the tree when it is removed.
    ~FolderScope() {
        close_folder(scope_calendar);
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(folder_);
    }
    // The calendar files import wrote, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // Hidden names and the state folder are not calendar files and would spoil the checks that
        // expect an empty folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (entry.path().filename().string()[0] != '.' && entry.path().filename() != "state")
                names.push_back(entry.path().filename());
        // A directory is listed in no fixed order, so comparisons with a written list need the
        // sort.
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string folder_;
    std::filesystem::path old_;
};

// Turns the stored code page 437 text into UTF-8 for comparison. The text must end with a null and
// be no longer than text_width.
std::string utf8(const char* cp437) {
    // A character of the code page takes at most three bytes in UTF-8; one more byte holds the
    // null.
    char text[text_width * 3 + 1];
    cp437_to_utf8(cp437, std::strlen(cp437), text, sizeof text);
    return text;
}

// Every day of the range that holds something: "1990-03-15 | note" for a block's
// line, "1990-03-15 09:00 y text" for a page line ("--:--" without a time).
std::vector<std::string> held(const std::tm& from, const std::tm& to) {
    std::vector<std::string> lines;
    MonthCache cache;
    // No day has the year -1, so the first read_day cannot take the uninitialised cache for its
    // own month. Later days of a month share what was read.
    cache.year = -1;
    DayAgenda agenda;
    // Counts in day numbers, both ends included, so a range may cross months and years.
    for (int32_t day = day_number(day_of(from)); day <= day_number(day_of(to)); ++day) {
        read_day(scope_calendar, day_of_number(day), cache, agenda);
        char date[iso_day_size];
        format_iso_day(agenda.date, date);
        // Block lines come before page lines within a day, and expected lists have to follow that
        // order. Blank block lines are left out, so a note spread over two lines gives two
        // entries.
        for (const auto& note : agenda.notes)
            if (note[0] != '\0') lines.push_back(std::string(date) + " | " + utf8(note));
        for (int n = 0; n < agenda.line_count; ++n) {
            const AppointmentLine& line = agenda.lines[n].held;
            char time[16] = "--:--";
            // A line without a time keeps "--:--", which tells an all-day text on the page from an
            // appointment at midnight, "00:00".
            if (line.has_time)
                std::snprintf(time, sizeof time, "%02d:%02d", line.time.hour, line.time.minute);
            // The flag's place shows "-" when there is none. A line with a time and no text ends
            // in a space, as in "1990-03-15 09:00 - ", and the expected texts must keep it.
            lines.push_back(std::string(date) + " " + time + " " +
                            (line.flag != '\0' ? std::string(1, line.flag) : "-") + " " +
                            utf8(line.text));
        }
    }
    return lines;
}

struct Outcome {
    // In these tests 0 means that nothing was lost, 1 that at least one event or occurrence was,
    // and 2 that the file was refused as a whole.
    int status;
    std::string out;
    std::string err;
};

// Calls import_command in this process with the text as its standard input and collects both
// outputs. The arguments come by value, because the command's name and the "-" for standard input
// are put before them.
Outcome run_import(const std::string& text, std::vector<std::string> arguments) {
    std::FILE* in = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), in);
    // Writing left the position at the end; without this the import would read an empty file.
    std::rewind(in);
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    // The stream allocates its buffer as it grows; pointer and contents can be relied on only
    // after a flush or close, and the caller frees the memory.
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    arguments.insert(arguments.begin(), {"import", "-"});
    std::vector<char*> argv;
    // The pointers are taken after the insertion above, which may move the strings, and stay valid
    // as the vector is not changed again.
    for (auto& argument : arguments) argv.push_back(argument.data());
    // The day the import takes as today, so a dry run without dates covers 1990-03-01 to
    // 1991-03-01 whenever the test runs.
    const std::tm now = day(1990, 3, 1);
    const int status = import_command(static_cast<int>(argv.size()), argv.data(), scope_calendar,
                                      now, in, out, err);
    // Both outputs are closed before their texts are copied, since closing is what completes the
    // buffers.
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
    Outcome outcome{status, out_text, err_text};
    std::free(out_text);
    std::free(err_text);
    return outcome;
}

// A calendar of the given lines, with a VTIMEZONE of a fixed +03:00 named as a system
// zone is, to show that the file's own wins.
std::string calendar(const std::vector<std::string>& body) {
    std::vector<std::string> lines = {"BEGIN:VCALENDAR",
                                      "VERSION:2.0",
                                      "PRODID:-//cases//EN",
                                      "BEGIN:VTIMEZONE",
                                      "TZID:Asia/Tokyo",
                                      "BEGIN:STANDARD",
                                      "DTSTART:19700101T000000",
                                      "TZOFFSETFROM:+0300",
                                      "TZOFFSETTO:+0300",
                                      "END:STANDARD",
                                      "END:VTIMEZONE"};
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back("END:VCALENDAR");
    return ics(lines);
}

// The calendar's own lines start at line 12.
std::vector<std::string> event(const std::vector<std::string>& properties) {
    std::vector<std::string> lines = {"BEGIN:VEVENT"};
    lines.insert(lines.end(), properties.begin(), properties.end());
    lines.push_back("END:VEVENT");
    return lines;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Case {
    // Shown when a row fails, and also used by the loop below to pick out the row of the rule of
    // every second.
    const char* name;
    // Order inside a body can be part of the test: in the SEQUENCE row the change numbered 2
    // stands before the one numbered 1, so taking the last one read would give the wrong day.
    std::vector<std::string> body;  // the calendar's components
    // In the order held() gives: by day, block before page. For the weekly series COUNT=4 gives
    // the 5th, 12th, 19th and 26th; EXDATE removes the 19th, the 12th moves to the 13th and the
    // 26th is cancelled, so two lines remain.
    std::vector<std::string> held;  // what the days of March 1990 hold afterwards
    // Counts occurrences, not VEVENTs: the one event with RDATEs counts as five, its start and
    // four added times, while the RDATE that repeats the start adds nothing. An event equal in
    // day, time and text to one before it goes under "already there".
    const char* summary;            // the summary line
    // Follows what was lost, not what was said: a skipped property, a cut or transliterated text
    // and an unknown zone leave it 0, a skipped event or occurrence makes it 1.
    int status;
    // Without the "kalviro import: standard input: " that the loop puts before each. A cause
    // shared by several events is said once: two events in Mars/Olympus give one message, with the
    // line of the first.
    std::vector<std::string> said;  // lines that standard error holds, in order
    // The default lets rows leave this out; what is given is appended as it stands, line ends
    // included.
    const char* after = "";         // what follows END:VCALENDAR
};

TEST(ImportCases, WhatTheDaysHoldAfterwards) {
    // Local time is UTC here, so times read as local come out as written and the other zones show
    // their offsets plainly.
    ZoneScope zone("UTC");
    // 75 characters; the 67th is inside "next".
    const std::string long_text =
        "Quarterly planning with the whole department about the budget for next year";
    // Five lines of a block, one of a page.
    const std::string meeting = "Quarterly planning with the whole department";
    // Some expected values need working out. A cut text has at most 67 characters: the 30 up to
    // the end of the address and 37 of the x's. The Sydney VTIMEZONE begins in 2006, so 01:00 on 2
    // March 1990 takes the system's summer offset of eleven hours and becomes 14:00 the day
    // before. The rule of every minute from 1980 has over 5.3 million instances before March 1990,
    // and is given up before it reaches the days asked for.
    const Case cases[] = {
        {"empty text properties are empty values, not errors",
         event({"UID:e1", "DTSTART:19900315T090000Z", "SUMMARY:Dentist", "LOCATION:",
                "DESCRIPTION:", "CATEGORIES:", "CLASS:", "COMMENT:", "URL:", "X-WR-CALDESC:"}),
         {"1990-03-15 09:00 - Dentist"},
         "imported 1 event (0 already there)",
         0,
         {}},
        {"an empty SUMMARY, as export writes a line with a time alone",
         event({"UID:e2", "DTSTART:19900315T090000Z", "SUMMARY:"}),
         {"1990-03-15 09:00 - "},
         "imported 1 event (0 already there)",
         0,
         {}},
        // A property skipped is said, and costs the status nothing: nothing the pages
        // would show was lost.
        {"a property KALVIRO does not need costs only itself",
         event({"UID:e3", "DTSTART:19900315T090000Z", "SUMMARY:Pills", "BEGIN:VALARM",
                "ACTION:DISPLAY", "DESCRIPTION:x", "TRIGGER:-P300S", "END:VALARM"}),
         {"1990-03-15 09:00 y Pills"},
         "imported 1 event (0 already there)",
         0,
         {"line 19: cannot read \"TRIGGER:-P300S\": skipped"}},
        {"an empty RRULE is no rule",
         event({"UID:e4", "DTSTART;VALUE=DATE:19900315", "RRULE:", "SUMMARY:Holiday"}),
         {"1990-03-15 | Holiday"},
         "imported 1 event (0 already there)",
         0,
         {"line 15: RRULE has no value: skipped"}},
        {"an event whose DTSTART cannot be read costs that event, named by line and UID",
         join({event({"UID:bad-start", "DTSTART:1990031", "SUMMARY:x"}),
               event({"UID:good", "DTSTART:19900316T100000Z", "SUMMARY:Kept"}),
               event({"UID:no-start", "SUMMARY:y"})}),
         {"1990-03-16 10:00 - Kept"},
         "imported 1 event (0 already there), 2 skipped",
         1,
         {"line 14: cannot read \"DTSTART:1990031\": skipped",
          "line 14: the DTSTART of the event (UID bad-start) cannot be read: skipped",
          "line 22: the event (UID no-start) has no DTSTART: skipped"}},
        {"a line libical cannot take at all costs itself",
         event({"UID:e5", "DTSTART:19900315T090000Z", "GARBAGE", "SUMMARY:Kept"}),
         {"1990-03-15 09:00 - Kept"},
         "imported 1 event (0 already there)",
         0,
         {"line 15: cannot read \"GARBAGE\": skipped"}},
        {"the same text at two times is two lines",
         join({event({"UID:p1", "DTSTART:19900315T200000Z", "SUMMARY:Pill"}),
               event({"UID:p2", "DTSTART:19900315T080000Z", "SUMMARY:Pill"}),
               event({"UID:p3", "DTSTART:19900315T080000Z", "SUMMARY:Pill"})}),
         {"1990-03-15 08:00 - Pill", "1990-03-15 20:00 - Pill"},
         "imported 2 events (1 already there)",
         0,
         {}},
        {"RDATE in its DATE-TIME, PERIOD and zoned forms adds occurrences",
         event({"UID:r1", "DTSTART:19900305T090000Z", "SUMMARY:Choir",
                "RDATE:19900307T090000Z,19900309T090000Z",
                "RDATE;VALUE=PERIOD:19900312T170000Z/19900312T180000Z",
                "RDATE;TZID=Asia/Tokyo:19900314T120000", "RDATE:19900305T090000Z"}),
         {"1990-03-05 09:00 - Choir", "1990-03-07 09:00 - Choir", "1990-03-09 09:00 - Choir",
          "1990-03-12 17:00 - Choir", "1990-03-14 09:00 - Choir"},
         "imported 5 events (0 already there)",
         0,
         {}},
        {"RDATE of dates for an all-day event",
         event({"UID:r2", "DTSTART;VALUE=DATE:19900301", "SUMMARY:Fair",
                "RDATE;VALUE=DATE:19900320,19900327"}),
         {"1990-03-01 | Fair", "1990-03-20 | Fair", "1990-03-27 | Fair"},
         "imported 3 events (0 already there)",
         0,
         {}},
        {"EXDATE, a moved and a cancelled occurrence, a cancelled event",
         join({event({"UID:w", "DTSTART:19900305T090000Z", "RRULE:FREQ=WEEKLY;COUNT=4",
                      "EXDATE:19900319T090000Z", "SUMMARY:Weekly"}),
               event({"UID:w", "RECURRENCE-ID:19900312T090000Z", "DTSTART:19900313T150000Z",
                      "SUMMARY:Weekly, moved"}),
               event({"UID:w", "RECURRENCE-ID:19900326T090000Z", "DTSTART:19900326T090000Z",
                      "STATUS:CANCELLED", "SUMMARY:Weekly"}),
               event({"UID:gone", "DTSTART:19900306T090000Z", "STATUS:CANCELLED",
                      "SUMMARY:Called off"})}),
         {"1990-03-05 09:00 - Weekly", "1990-03-13 15:00 - Weekly, moved"},
         "imported 2 events (0 already there)",
         0,
         {}},
        {"an occurrence moved without its text keeps the series' text",
         join({event({"UID:m", "DTSTART:19900305T090000Z", "RRULE:FREQ=WEEKLY;COUNT=3",
                      "SUMMARY:Yoga"}),
               event({"UID:m", "RECURRENCE-ID:19900312T090000Z", "DTSTART:19900313T180000Z"})}),
         {"1990-03-05 09:00 - Yoga", "1990-03-13 18:00 - Yoga", "1990-03-19 09:00 - Yoga"},
         "imported 3 events (0 already there)",
         0,
         {}},
        {"an event without any text is there, untitled",
         join({event({"UID:u1", "DTSTART:19900315T090000Z"}),
               event({"UID:u2", "DTSTART;VALUE=DATE:19900316", "SUMMARY:"})}),
         {"1990-03-15 09:00 - (no title)", "1990-03-16 | (no title)"},
         "imported 2 events (0 already there)",
         0,
         {}},
        {"of two changes to one occurrence the higher SEQUENCE wins",
         join({event({"UID:q", "DTSTART:19900305T090000Z", "RRULE:FREQ=WEEKLY;COUNT=2",
                      "SUMMARY:Standup"}),
               event({"UID:q", "RECURRENCE-ID:19900312T090000Z", "SEQUENCE:2",
                      "DTSTART:19900313T100000Z", "SUMMARY:Standup, later"}),
               event({"UID:q", "RECURRENCE-ID:19900312T090000Z", "SEQUENCE:1",
                      "DTSTART:19900314T100000Z", "SUMMARY:Standup, earlier"})}),
         {"1990-03-05 09:00 - Standup", "1990-03-13 10:00 - Standup, later"},
         "imported 2 events (0 already there)",
         0,
         {}},
        {"a day that does not exist is skipped, not moved to the next month",
         join({event({"UID:bad-day", "DTSTART:19900332T090000", "SUMMARY:Nowhere"}),
               event({"UID:ok", "DTSTART:19900315T090000Z", "SUMMARY:Kept",
                      "RDATE:19900230T090000Z"})}),
         {"1990-03-15 09:00 - Kept"},
         "imported 1 event (0 already there), 2 skipped",
         1,
         {"line 12: the DTSTART of the event (UID bad-day) names no real day or time (1990-03-32 "
          "09:00): skipped",
          "line 17: UID ok: an RDATE names no real day or time (1990-02-30): skipped"}},
        {"series that lie wholly outside the days imported are counted, with their days",
         join({event({"UID:o1", "DTSTART:19890105T090000Z", "RRULE:FREQ=WEEKLY;COUNT=10",
                      "SUMMARY:Course"}),
               event({"UID:o2", "DTSTART;VALUE=DATE:19890601", "RRULE:FREQ=MONTHLY;UNTIL=19891231",
                      "SUMMARY:Rent"})}),
         {},
         "imported 0 events (0 already there)\n2 events lie outside 1990-03-01..1990-03-31, from "
         "1989-01-05 to 1989-12-01: name the days with --from DATE and --to DATE",
         0,
         {}},
        {"a rule of every second fills each day's page and no more",
         event({"UID:tick", "DTSTART:19900301T000000Z", "RRULE:FREQ=SECONDLY", "SUMMARY:Tick"}),
         {},  // checked below: 21 lines on each day
         "imported 651 events (0 already there), 1550 skipped",
         1,
         {"line 12: UID tick: more than 1550 occurrences did not fit, 1990-03-01..1990-03-31"}},
        {"a COUNT rule that would have to be walked too far is skipped",
         event({"UID:far", "DTSTART:19800101T000000Z", "RRULE:FREQ=MINUTELY;COUNT=9000000",
                "SUMMARY:Far"}),
         {},
         "imported 0 events (0 already there), 1 skipped",
         1,
         {"line 12: UID far: its rule counts more instances before the days imported than "
          "import goes through: skipped"}},
        {"days before 1900 are skipped and named, 9999-12-31 is a day like others",
         join({event({"UID:old", "DTSTART;VALUE=DATE:18991231", "SUMMARY:Old"}),
               event({"UID:late", "DTSTART:99991231T100000Z", "SUMMARY:Last"})}),
         {},
         "imported 1 event (0 already there), 1 skipped",
         1,
         {"line 12: UID old: 1899-12-31 is before 1 January 1900, which the files cannot hold: "
          "skipped"}},
        {"characters code page 437 lacks are transliterated, \"?\" only where none exists",
         event({"UID:t", "DTSTART:19900315T090000Z",
                "SUMMARY:Caf\xC3\xA9 \xE2\x80\x93 \xE2\x80\x9C"
                "fine\xE2\x80\x9D \xE2\x82\xAC"
                "5"
                "\xE2\x80\xA6 \xF0\x9F\x8E\x89"}),
         {"1990-03-15 09:00 - Caf\xC3\xA9 - \"fine\" EUR5... ?"},
         "imported 1 event (0 already there), 1 transliterated",
         0,
         {}},
        {"decomposed accents, as a Mac writes them, are composed first",
         event({"UID:t2", "DTSTART:19900315T090000Z", "SUMMARY:Cafe\xCC\x81 Mu\xCC\x88ller"}),
         {"1990-03-15 09:00 - Caf\xC3\xA9 M\xC3\xBCller"},
         "imported 1 event (0 already there)",
         0,
         {}},
        {"a Greek word is transliterated whole unless the code page holds all of it",
         event({"UID:t3", "DTSTART:19900315T090000Z",
                "SUMMARY:\xCE\xA3\xCF\x85\xCE\xBD\xCE\xAC\xCE\xBD\xCF\x84\xCE\xB7\xCF\x83"
                "\xCE\xB7 \xCE\xBF\xCE\xBC\xCE\xAC\xCE\xB4\xCE\xB1\xCF\x82 "
                "\xCE\xA3\xCE\xA6\xCE\xA9"}),
         {"1990-03-15 09:00 - Synantese omadas \xCE\xA3\xCE\xA6\xCE\xA9"},
         "imported 1 event (0 already there), 1 transliterated",
         0,
         {}},
        {"signs the code page holds or spells otherwise",
         event({"UID:t4", "DTSTART:19900315T090000Z",
                "SUMMARY:\xC2\xA7 3 \xC2\xB6 \xE2\x80\xA2 5\xE2\x80\xB0 Acme\xE2\x84\xA2 "
                "10\xE2\x80\xAF:"}),
         {"1990-03-15 09:00 - \xC2\xA7 3 \xC2\xB6 \xE2\x80\xA2 50/00 AcmeTM 10 :"},
         "imported 1 event (0 already there), 1 transliterated",
         0,
         {}},
        {"a word too long for half the width is cut, not left out",
         event({"UID:l2", "DTSTART:19900315T090000Z",
                "SUMMARY:Join https://meet.example.org/" + std::string(60, 'x') + " now"}),
         {"1990-03-15 09:00 - Join https://meet.example.org/" + std::string(37, 'x')},
         "imported 1 event (0 already there), 1 cut",
         0,
         {}},
        {"a long text is cut at a word boundary",
         event({"UID:l", "DTSTART:19900315T090000Z", "SUMMARY:" + long_text + " and more"}),
         {"1990-03-15 09:00 - Quarterly planning with the whole department about the budget for"},
         "imported 1 event (0 already there), 1 cut",
         0,
         {}},
        {"an all-day text too long for the block goes whole onto the page",
         join({event({"UID:a1", "DTSTART;VALUE=DATE:19900315", "SUMMARY:" + meeting}),
               event({"UID:a2", "DTSTART;VALUE=DATE:19900316", "SUMMARY:Conference in Berlin"}),
               event({"UID:a3", "DTSTART;VALUE=DATE:19900316", "SUMMARY:Holiday"}),
               event({"UID:a4", "DTSTART;VALUE=DATE:19900316", "SUMMARY:Dentist 3pm"})}),
         {"1990-03-15 --:-- - " + meeting, "1990-03-16 | Conference", "1990-03-16 | in Berlin",
          "1990-03-16 | Holiday", "1990-03-16 --:-- - Dentist 3pm"},
         "imported 4 events (0 already there)",
         0,
         {}},
        {"no SUMMARY: the first line of DESCRIPTION, else LOCATION",
         join({event({"UID:d", "DTSTART:19900315T090000Z", "DESCRIPTION:\\nCall Bob\\nabout it"}),
               event({"UID:o", "DTSTART:19900315T100000Z", "LOCATION:Room 4"})}),
         {"1990-03-15 09:00 - Call Bob", "1990-03-15 10:00 - Room 4"},
         "imported 2 events (0 already there)",
         0,
         {}},
        {"zones: the file's VTIMEZONE, the system's, a Windows name, an unknown one",
         join({event({"UID:z1", "DTSTART;TZID=Asia/Tokyo:19900315T120000", "SUMMARY:Own"}),
               event({"UID:z2", "DTSTART;TZID=Europe/Berlin:19900315T120000", "SUMMARY:System"}),
               event({"UID:z3", "DTSTART;TZID=W. Europe Standard Time:19900315T120000",
                      "SUMMARY:Windows"}),
               event({"UID:z4", "DTSTART;TZID=Mars/Olympus:19900315T120000", "SUMMARY:Local"}),
               event({"UID:z5", "DTSTART;TZID=Mars/Olympus:19900315T130000", "SUMMARY:Local"})}),
         {"1990-03-15 09:00 - Own", "1990-03-15 11:00 - System", "1990-03-15 11:00 - Windows",
          "1990-03-15 12:00 - Local", "1990-03-15 13:00 - Local"},
         "imported 5 events (0 already there)",
         0,
         {"line 27: TZID \"Mars/Olympus\" names no time zone known here: read as local time"}},
        {"a VTIMEZONE that cannot be read whole gives way to the system's zone of its name",
         join({{"BEGIN:VTIMEZONE", "TZID:Europe/Paris", "BEGIN:STANDARD", "TZOFFSETFROM:+0200",
                "TZOFFSETTO:0100", "END:STANDARD", "BEGIN:DAYLIGHT", "TZOFFSETFROM:+0100",
                "TZOFFSETTO:+0200", "END:DAYLIGHT", "END:VTIMEZONE", "BEGIN:VTIMEZONE",
                "TZID:Apple custom", "BEGIN:STANDARD", "TZOFFSETTO:+0500", "END:STANDARD",
                "END:VTIMEZONE"},
               event({"UID:v1", "DTSTART;TZID=Europe/Paris:19900315T120000",
                      "RRULE:FREQ=WEEKLY;COUNT=2", "SUMMARY:Paris"}),
               event({"UID:v2", "DTSTART;TZID=Apple custom:19900316T120000", "SUMMARY:Custom"})}),
         {"1990-03-15 11:00 - Paris", "1990-03-16 12:00 - Custom", "1990-03-22 11:00 - Paris"},
         "imported 3 events (0 already there)",
         0,
         {"line 29: TZID \"Europe/Paris\": its VTIMEZONE cannot be read whole: read as the "
          "system's zone of that name",
          "line 35: TZID \"Apple custom\": its VTIMEZONE cannot be read whole: read as local "
          "time"}},
        {"a time before a VTIMEZONE's first onset takes the system's zone of its name",
         join({{"BEGIN:VTIMEZONE", "TZID:Australia/Sydney", "BEGIN:STANDARD",
                "DTSTART:20060402T030000", "TZOFFSETFROM:+0000", "TZOFFSETTO:+1000",
                "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU", "END:STANDARD", "BEGIN:DAYLIGHT",
                "DTSTART:20061029T020000", "TZOFFSETFROM:+1000", "TZOFFSETTO:+1100",
                "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", "END:DAYLIGHT", "END:VTIMEZONE"},
               event(
                   {"UID:s1", "DTSTART;TZID=Australia/Sydney:19900302T010000", "SUMMARY:Before"})}),
         {"1990-03-01 14:00 - Before"},
         "imported 1 event (0 already there)",
         0,
         {}},
        {"zone names of Outlook, of Windows' list and behind a vendor's path",
         join({event({"UID:n1",
                      "DTSTART;TZID=(UTC-05:00) Eastern Time (US & Canada):"
                      "19900315T120000",
                      "SUMMARY:Eastern"}),
               event({"UID:n2",
                      "DTSTART;TZID=\"(GMT+10:00) Canberra, Melbourne, Sydney\":"
                      "19900316T120000",
                      "SUMMARY:Sydney"}),
               event({"UID:n3",
                      "DTSTART;TZID=/softwarestudio.org/Olson_20011030_5/Pacific/Auckland:"
                      "19900325T120000",
                      "SUMMARY:Auckland"}),
               event({"UID:n4", "DTSTART;TZID=(UTC+05:30) Nowhere Known:19900318T120000",
                      "SUMMARY:Stated"})}),
         {"1990-03-15 17:00 - Eastern", "1990-03-16 02:00 - Sydney", "1990-03-18 06:30 - Stated",
          "1990-03-25 00:00 - Auckland"},
         "imported 4 events (0 already there)",
         0,
         {"line 27: TZID \"(UTC+05:30) Nowhere Known\" names no time zone known here: read as "
          "UTC+05:30 all year"}},
        {"a line with a control character is named with it shown as an escape",
         event({"UID:c", "DTSTART:19900315T090000Z", "SUMMARY:Kept", "GAR\x1B[31mBAGE"}),
         {"1990-03-15 09:00 - Kept"},
         "imported 1 event (0 already there)",
         0,
         {"line 16: cannot read \"GAR\\x1B[31mBAGE\": skipped"}},
        {"blank lines after the calendar's end, of any line end, are nothing",
         event({"UID:b", "DTSTART:19900315T090000Z", "SUMMARY:Kept"}),
         {"1990-03-15 09:00 - Kept"},
         "imported 1 event (0 already there)",
         0,
         {},
         "\r\n\n \t\r\n\r"},
        {"a stray END costs only itself",
         {"END:VALARM", "BEGIN:VEVENT", "UID:s", "DTSTART:19900315T090000Z", "SUMMARY:Kept",
          "END:VEVENT"},
         {"1990-03-15 09:00 - Kept"},
         "imported 1 event (0 already there)",
         0,
         {"line 12: END:VALARM closes no open component: skipped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, alive until the end of the turn because held() and the second
        // import read it too.
        FolderScope folder;
        const std::string text = calendar(c.body) + c.after;
        // Both days are included, so the range is the whole of March, the same days that held()
        // reads below.
        const Outcome outcome = run_import(text, {"--from", "1990-03-01", "--to", "1990-03-31"});
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(outcome.out, std::string(c.summary) + "\n");
        // The whole of standard error is compared, so a message too many, or two in another order,
        // fails the row as well as one that does not come.
        std::string expected_err;
        for (const auto& line : c.said)
            expected_err += "kalviro import: standard input: " + line + "\n";
        EXPECT_EQ(outcome.err, expected_err);
        const std::vector<std::string> days = held(day(1990, 3, 1), day(1990, 3, 31));
        // Found by its name, so renaming that row would send it to the comparison with its empty
        // list. Writing out 651 lines would show no more than the checks here.
        if (std::string(c.name).find("every second") != std::string::npos) {
            // Asserted, because the indexes below need the lines to be there. A page has 21 lines,
            // and 31 days of them make the 651 of the summary.
            ASSERT_EQ(days.size(), 31u * 21u);
            EXPECT_EQ(days[0], "1990-03-01 00:00 - Tick");
            // Page times have no seconds, so the sixty instances of a minute give one line: the 21
            // lines run from 00:00 to 00:20, and index 21 is the first of 2 March.
            EXPECT_EQ(days[20], "1990-03-01 00:20 - Tick");
            EXPECT_EQ(days[21], "1990-03-02 00:00 - Tick");
        } else {
            EXPECT_EQ(days, c.held);
        }
        // Importing again changes nothing and finds everything there.
        if (c.status == 0) {
            const Outcome again = run_import(text, {"--from", "1990-03-01", "--to", "1990-03-31"});
            EXPECT_EQ(held(day(1990, 3, 1), day(1990, 3, 31)), days);
            EXPECT_NE(again.out.find("imported 0 events"), std::string::npos) << again.out;
        }
    }
}

TEST(ImportCases, OnlyTheFilesDaysCanHoldAreWritten) {
    ZoneScope zone("UTC");
    FolderScope folder;
    // No --from or --to: outside a dry run, events as far apart as 1900 and 9999 are then taken,
    // though today is set to 1990.
    const Outcome outcome = run_import(
        calendar(join({event({"UID:old", "DTSTART:18991231T100000Z", "SUMMARY:Old"}),
                       event({"UID:late", "DTSTART:99991231T100000Z", "SUMMARY:Last"}),
                       event({"UID:first", "DTSTART;VALUE=DATE:19000101", "SUMMARY:First"})})),
        {});
    // The event of 1899 is lost, which alone makes the status 1; the other two are written all the
    // same.
    EXPECT_EQ(outcome.status, 1);
    // The number after the dot is the year less 1900: 0 for 1900 and 8099 for 9999. The all-day
    // event goes into the month's file, the one with a time onto a page of its own, and 1899
    // leaves no file behind.
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"CAL1.0", "app12-31.8099"}));
    EXPECT_EQ(held(day(9999, 12, 31), day(9999, 12, 31)),
              (std::vector<std::string>{"9999-12-31 10:00 - Last"}));
}

TEST(ImportCases, ARecurringEventThatMeetsFullPagesIsNamedOnce) {
    ZoneScope zone("UTC");
    FolderScope folder;
    std::vector<std::string> body;
    // The 16th and the 17th hold a page of lines each before the rule comes.
    for (int mday : {16, 17})
        for (int n = 0; n < appointment_lines; ++n) {
            char start[48];
            // Each slot has a minute of its own, 08:00 to 08:20, and its own text, so none is
            // taken for one already there and each uses up a line.
            std::snprintf(start, sizeof start, "DTSTART:199003%02dT08%02d00Z", mday, n);
            // The day times 100 plus the slot keeps the UIDs apart: 1600 to 1620 for the 16th,
            // 1700 to 1720 for the 17th.
            const auto one = event({"UID:f" + std::to_string(mday * 100 + n), start,
                                    "SUMMARY:Slot " + std::to_string(n)});
            body.insert(body.end(), one.begin(), one.end());
        }
    const auto rule = event(
        {"UID:daily", "DTSTART:19900315T200000Z", "RRULE:FREQ=DAILY;COUNT=4", "SUMMARY:Walk"});
    body.insert(body.end(), rule.begin(), rule.end());
    const Outcome outcome =
        run_import(calendar(body), {"--from", "1990-03-01", "--to", "1990-03-31"});
    EXPECT_EQ(outcome.status, 1);
    // The 42 slots and the walks on the 15th and 18th make 44; the walks on the two full days are
    // the 2 skipped.
    EXPECT_EQ(outcome.out, "imported 44 events (0 already there), 2 skipped\n");
    EXPECT_EQ(outcome.err,
              "kalviro import: standard input: line 222: UID daily: 2 occurrences did not "
              "fit, 1990-03-16..1990-03-17\n");
    const auto days = held(day(1990, 3, 15), day(1990, 3, 18));
    // The days on either side of the full ones still get their walk: a full page costs that
    // occurrence and does not end the rule.
    EXPECT_EQ(std::count(days.begin(), days.end(), "1990-03-15 20:00 - Walk"), 1);
    EXPECT_EQ(std::count(days.begin(), days.end(), "1990-03-18 20:00 - Walk"), 1);
    // Two walks and two full pages, so nothing pushed a slot out of its line.
    EXPECT_EQ(days.size(), 2u + 2u * appointment_lines);
}

TEST(ImportCases, ARefusedFileWritesNothing) {
    ZoneScope zone("UTC");
    struct Refused {
        // Given raw, not through calendar(), so line numbers count from the first line of the text
        // itself.
        std::string text;
        const char* said;
    } cases[] = {
        {"just some words\r\n",
         "line 1: no calendar: it begins \"just some words\", not BEGIN:VCALENDAR"},
        {"", "no calendar in it (no BEGIN:VCALENDAR)"},
        {ics({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "DTSTART:19900315T090000Z", "SUMMARY:cut"}),
         "line 4: the text ends inside the VEVENT begun at line 2 (END:VEVENT missing)"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:19900315T090000Z\r\nSUMMARY:Cut sh",
         "line 4: the text ends inside the VEVENT begun at line 2 (END:VEVENT missing)"},
    };
    for (const Refused& c : cases) {
        FolderScope folder;
        const Outcome outcome = run_import(c.text, {});
        // Status 2 sets a refusal apart from the 1 of an import that lost some events.
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, std::string("kalviro import: standard input: ") + c.said + "\n");
        // The two texts that end early hold a readable DTSTART and SUMMARY by then, yet nothing of
        // the unfinished event may reach a page.
        EXPECT_TRUE(folder.files().empty());
    }
}

TEST(ImportCases, DryRunSaysWhereEachEventWouldGoAndWritesNothing) {
    ZoneScope zone("UTC");
    FolderScope folder;
    const Outcome outcome = run_import(
        calendar(
            join({event({"UID:a", "DTSTART:19900315T090000Z", "SUMMARY:Dentist \xE2\x80\x93 X"}),
                  event({"UID:b", "DTSTART;VALUE=DATE:19900315", "SUMMARY:Conference in Berlin"}),
                  event({"UID:c", "DTSTART:19900316T090000Z", "SUMMARY:Bad", "RRULE:"})})),
        {"--dry-run", "--verbose"});
    // An RRULE without a value costs only the rule, and a transliteration loses no event, so the
    // dry run counts as complete.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out,
              "1990-03-15 09:00 \"Dentist - X\": page line 4, transliterated\n"
              "1990-03-15 \"Conference in Berlin\": block lines 1-2\n"
              "1990-03-16 09:00 \"Bad\": page line 4\n"
              "would import 3 events (0 already there), 1 transliterated\n");
    EXPECT_EQ(outcome.err,
              "kalviro import: standard input: line 26: RRULE has no value: skipped\n"
              "kalviro import: 1990-03-15 09:00 \"Dentist - X\" (line 12): transliterated\n");
    EXPECT_TRUE(folder.files().empty());
}

// A dry run over the next twelve months of a calendar of past years says where its
// events are and how to reach them; one event in the days is enough to say nothing.
TEST(ImportCases, ADryRunThatFindsNothingInItsDaysSaysWhereTheEventsAre) {
    ZoneScope zone("UTC");
    FolderScope folder;
    // Kept apart because both runs use it: first alone, then beside an event that lies in the
    // days.
    const auto old_series = event({"UID:y", "DTSTART:19800301T090000Z",
                                   "RRULE:FREQ=YEARLY;UNTIL=19851231T000000Z", "SUMMARY:Old"});
    Outcome outcome = run_import(calendar(old_series), {"--dry-run"});
    EXPECT_EQ(outcome.status, 0);
    // The series has six occurrences, 1980 to 1985, but counts as one event outside; the dates are
    // its first and last occurrence. UNTIL is the end of 1985, so the last is 1 March of that
    // year.
    EXPECT_EQ(outcome.out,
              "would import 0 events (0 already there)\n"
              "1 event lies outside 1990-03-01..1991-03-01, from 1980-03-01 to 1985-03-01: name "
              "the days with --from DATE and --to DATE\n");
    // The same folder can serve again, since a dry run leaves nothing in it that the second one
    // could find.
    outcome = run_import(
        calendar(join({old_series, event({"UID:n", "DTSTART:19900305T090000Z", "SUMMARY:Now"})})),
        {"--dry-run"});
    // The old series still lies outside but is no longer mentioned, because one event was found in
    // the days.
    EXPECT_EQ(outcome.out,
              "1990-03-05 09:00 \"Now\": page line 4\nwould import 1 event (0 already there)\n");
    EXPECT_TRUE(folder.files().empty());
}

// A month file that cannot be written costs the events import placed in it: they count
// as skipped, and the message gives the reason and says how many, one event or several.
TEST(ImportCases, AFileThatCannotBeWrittenNamesWhatItCost) {
    ZoneScope zone("UTC");
    struct Unwritable {
        std::vector<std::string> body;
        // Ends with its line end, unlike the summaries of the large table, as it is compared
        // directly.
        const char* summary;
        const char* said;
    };
    const Unwritable cases[] = {
        {event({"UID:a", "DTSTART;VALUE=DATE:19900315", "SUMMARY:Fair"}),
         "imported 0 events (0 already there), 1 skipped\n", "(1 event not imported)"},
        {join({event({"UID:a", "DTSTART;VALUE=DATE:19900315", "SUMMARY:Fair"}),
               event({"UID:b", "DTSTART;VALUE=DATE:19900316", "SUMMARY:Fete"})}),
         "imported 0 events (0 already there), 2 skipped\n", "(2 events not imported)"},
    };
    for (const Unwritable& c : cases) {
        // Has to come before the folder below is created, because that name is relative and must
        // land inside this scope's folder.
        FolderScope folder;
        // A folder where the month file would go: no save can replace it.
        std::filesystem::create_directory("CAL3.90");
        // Both days lie in March 1990 and so in the one file CAL3.90. Placing succeeds and only
        // the save fails, so the events are moved from imported to skipped afterwards.
        const Outcome outcome = run_import(calendar(c.body), {});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, c.summary);
        // One message for the file, whatever the number of events in it, with the system's own
        // reason in the middle.
        EXPECT_EQ(outcome.err,
                  std::string("kalviro import: CAL3.90: Unable to write to file: Is a directory ") +
                      c.said + "\n");
    }
}

// A COUNT rule that starts inside the days imported and runs past the walking bound
// keeps what it gave up to the bound, as a rule without COUNT does: every second from
// the 15th fills that day's page, and the rest is named.
TEST(ImportCases, ACountRuleBegunInTheDaysKeepsWhatItGaveUpToTheBound) {
    ZoneScope zone("UTC");
    FolderScope folder;
    // A hundred million seconds are about 1157 days, so the rule runs far past 31 March and COUNT
    // cannot be what ends it within the range.
    const Outcome outcome =
        run_import(calendar(event({"UID:tick", "DTSTART:19900315T000000Z",
                                   "RRULE:FREQ=SECONDLY;COUNT=100000000", "SUMMARY:Tick"})),
                   {"--from", "1990-03-01", "--to", "1990-03-31"});
    EXPECT_EQ(outcome.status, 1);
    const auto days = held(day(1990, 3, 15), day(1990, 3, 15));
    // Asserted before front() is used, which needs at least one line; it also shows that the page
    // was filled completely.
    ASSERT_EQ(days.size(), static_cast<std::size_t>(appointment_lines));
    EXPECT_EQ(days.front(), "1990-03-15 00:00 - Tick");
    // The date is cut after its first digit on purpose: any last day from the 10th to the 19th
    // passes, so the test does not depend on exactly where the bound falls.
    EXPECT_NE(outcome.err.find("UID tick: its rule gives more instances than import goes "
                               "through; none after 1990-03-1"),
              std::string::npos)
        << outcome.err;
    // A rule given up before it reaches the days is reported as skipped, as in the row "UID far"
    // above; this one kept its instances, so the word must not appear.
    EXPECT_EQ(outcome.err.find("skipped"), std::string::npos) << outcome.err;
}

}  // namespace
