// The agenda command's output for a small folder, and its argument errors.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agenda.h"
#include "calendar.h"
#include "command_runs.h"
#include "stored_files.h"
#include "test_console.h"

namespace {

// Noon of a date, the form in which the fixture names a day when it builds, reads and stores
// months and pages.
std::tm day(int year, int month, int mday) {
    return noon_of(
        Day{static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(mday)});
}

// Sets the clock for a run. The hour and minute are put in as given, without normalizing, so they
// must already be in range.
std::tm at(int year, int month, int mday, int hour, int minute) {
    std::tm now = day(year, month, mday);
    now.tm_hour = hour;
    now.tm_min = minute;
    return now;
}

// The file system calls can be swapped, which lets a test make opening or reading fail without
// touching the files; by default the real ones are used.
CommandRun agenda(std::vector<std::string> arguments, const std::tm& now,
                  const FileSystemCalls& calls = posix_file_system_calls) {
    arguments.insert(arguments.begin(), "agenda");
    return run_command(arguments, [&](int argc, char** argv, std::FILE* out, std::FILE* err) {
        return agenda_command(argc, argv, test_calendar(), now, out, err, calls);
    });
}

// 15 March 1990: two notes and three lines; 16 March: a page only; 17 March: nothing.
class AgendaFolder : public CommandFolder {
  protected:
    // The base SetUp comes first because everything after it stores files. ASSERT_TRUE ends the
    // setup at the first failed store.
    void SetUp() override {
        CommandFolder::SetUp();
        MonthGrid grid;
        build_month(day(1990, 3, 15), grid);
        // The grid has seven cells to a week, starting on Sunday. 1 March 1990 is a Thursday and
        // stands in cell 4, so the 15th, two weeks later, stands in cell 2 * 7 + 4 = 18.
        std::memcpy(grid.cells[2 * 7 + 4].lines[1] + 1, "Dentist", 7);
        // The quote and the backslash are here for the JSON test, where both need escaping. The
        // length 8 leaves out the terminating NUL, as the line is fixed text.
        std::memcpy(grid.cells[2 * 7 + 4].lines[2] + 1, "3 pm \"\\\"", 8);
        ASSERT_TRUE(store_month(day(1990, 3, 15), grid));

        DayPage page;
        read_page(calendar, day(1990, 3, 15), page);
        set_page_line(page, 4, "11:45 am", 'Y', "Dentist, bring the X-rays");
        // In code page 437, \x82 is é and \xAB is ½; the agenda has to print both as UTF-8.
        set_page_line(page, 5, "03:00 pm", ' ', "Caf\x82 \xAB hour");
        set_page_line(page, 7, "04:30 pm", 'y', "Train");
        ASSERT_TRUE(store_page(day(1990, 3, 15), page));
        read_page(calendar, day(1990, 3, 16), page);
        set_page_line(page, 10, "  :    m", ' ', "No time yet");
        ASSERT_TRUE(store_page(day(1990, 3, 16), page));
        // The 17th gets a page file with no entries, which is a different case from the 14th, for
        // which no page is stored.
        read_page(calendar, day(1990, 3, 17), page);
        ASSERT_TRUE(store_page(day(1990, 3, 17), page));
        // The lines of the 18th are stored out of time order on purpose, with one blank time, one
        // time given twice and two unusual ones.
        read_page(calendar, day(1990, 3, 18), page);
        set_page_line(page, 4, "  :    m", ' ', "Call the bank");
        set_page_line(page, 5, "04:30 pm", 'y', "Train");
        set_page_line(page, 6, "13:30 am", 'y', "Late lunch");
        set_page_line(page, 7, "00:15 am", ' ', "Night owl");
        set_page_line(page, 8, "09:00 am", ' ', "Coffee");
        set_page_line(page, 9, "13:00 pm", ' ', "Past noon twice");
        set_page_line(page, 10, "04:30 pm", ' ', "Second train");
        ASSERT_TRUE(store_page(day(1990, 3, 18), page));
    }
};

// A day's lines by their times as the alarm reads them ("13:30 am" is 13:30, "00:15 am"
// 00:15), one time's lines and those without a time in page order.
TEST_F(AgendaFolder, ListsADaysLinesInTimeOrder) {
    const CommandRun text = agenda({"1990-03-18"}, at(1990, 3, 15, 11, 0));
    EXPECT_EQ(text.out,
              "Sunday 18 March 1990\n"
              "00:15 am     Night owl\n"
              "09:00 am     Coffee\n"
              "13:30 am  y  Late lunch\n"
              "04:30 pm  y  Train\n"
              "04:30 pm     Second train\n"
              "             Call the bank\n"
              "13:00 pm     Past noon twice\n");
    const CommandRun json = agenda({"1990-03-18", "--json"}, at(1990, 3, 15, 11, 0));
    // In JSON "time" is the 24-hour time that was read and "shown" is the text on the page. They
    // differ for "13:00 pm", where "time" is empty, and both are empty for a blank time.
    EXPECT_EQ(
        json.out,
        "[\n  {\"date\": \"1990-03-18\", \"notes\": [], \"appointments\": ["
        "{\"time\": \"00:15\", \"shown\": \"00:15 am\", \"alarm\": \"\", \"text\": \"Night owl\"}, "
        "{\"time\": \"09:00\", \"shown\": \"09:00 am\", \"alarm\": \"\", \"text\": \"Coffee\"}, "
        "{\"time\": \"13:30\", \"shown\": \"13:30 am\", \"alarm\": \"y\", \"text\": \"Late "
        "lunch\"}, "
        "{\"time\": \"16:30\", \"shown\": \"04:30 pm\", \"alarm\": \"y\", \"text\": \"Train\"}, "
        "{\"time\": \"16:30\", \"shown\": \"04:30 pm\", \"alarm\": \"\", \"text\": \"Second "
        "train\"}, "
        "{\"time\": \"\", \"shown\": \"\", \"alarm\": \"\", \"text\": \"Call the bank\"}, "
        "{\"time\": \"\", \"shown\": \"13:00 pm\", \"alarm\": \"\", \"text\": \"Past noon "
        "twice\"}]}\n"
        "]\n");
}

TEST_F(AgendaFolder, PrintsEachDayThatHoldsSomething) {
    // The range runs from the 14th to the 17th, and its first and last days hold nothing. The
    // empty line stands between printed days only, so skipped days leave no gap.
    const CommandRun run = agenda({"1990-03-14", "--days", "4"}, at(1990, 3, 15, 11, 0));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "Thursday 15 March 1990\n"
              "Dentist\n"
              "3 pm \"\\\"\n"
              "11:45 am  Y  Dentist, bring the X-rays\n"
              "03:00 pm     Café ½ hour\n"
              "04:30 pm  y  Train\n"
              "\n"
              "Friday 16 March 1990\n"
              "             No time yet\n");
}

TEST_F(AgendaFolder, PrintsJson) {
    // Here the option comes before the date, and the number of days is joined to its option by
    // "=". The second note, 3 pm "\", comes out with each quote and the backslash escaped.
    const CommandRun run = agenda({"--json", "today", "--days=2"}, at(1990, 3, 15, 11, 0));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.out,
        "[\n"
        "  {\"date\": \"1990-03-15\", \"notes\": [\"Dentist\", \"3 pm \\\"\\\\\\\"\"], "
        "\"appointments\": ["
        "{\"time\": \"11:45\", \"shown\": \"11:45 am\", \"alarm\": \"Y\", \"text\": "
        "\"Dentist, bring the X-rays\"}, "
        "{\"time\": \"15:00\", \"shown\": \"03:00 pm\", \"alarm\": \"\", \"text\": \"Café ½ "
        "hour\"}, "
        "{\"time\": \"16:30\", \"shown\": \"04:30 pm\", \"alarm\": \"y\", \"text\": \"Train\"}]},\n"
        "  {\"date\": \"1990-03-16\", \"notes\": [], \"appointments\": [{\"time\": \"\", "
        "\"shown\": \"\", \"alarm\": \"\", \"text\": \"No time yet\"}]}\n"
        "]\n");
}

// Text output is then empty, but JSON still prints an empty array, so a program reading it always
// gets a complete document.
TEST_F(AgendaFolder, NothingFoundIsNoError) {
    const CommandRun text = agenda({"1990-03-17"}, at(1990, 3, 15, 11, 0));
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "");
    const CommandRun json = agenda({"1990-03-17", "--json"}, at(1990, 3, 15, 11, 0));
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "[]\n");
}

// A read that fails at once, as on a failing disk.
long failing_read(int, void*, std::size_t) {
    // The reason in the message is taken from errno: EIO gives the "Input/output error" in the
    // last row of the next test.
    errno = EIO;
    return -1;
}

TEST_F(AgendaFolder, AFileThatCannotBeReadIsNamedWithTheReason) {
    const FileSystemCalls refusing = refusing_file_system_calls();
    // A copy of the real calls with only read replaced: files still open, and the failure comes
    // when they are read. The refusing table works by name instead, through refused_names.
    FileSystemCalls failing = posix_file_system_calls;
    failing.read = failing_read;
    const struct Case {
        const char* name;
        std::vector<std::string> refused;
        const FileSystemCalls* calls;
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    } cases[] = {
        {"the page file, the notes still shown",
         {"app03-15.90"},
         &refusing,
         {"1990-03-15"},
         "Thursday 15 March 1990\nDentist\n3 pm \"\\\"\n",
         "kalviro agenda: cannot read app03-15.90: Permission denied\n"},
        {"the month file, once for all its days",
         {"CAL3.90"},
         &refusing,
         {"1990-03-16", "--days", "2"},
         "Friday 16 March 1990\n             No time yet\n",
         "kalviro agenda: cannot read CAL3.90: Permission denied\n"},
        {"both, in JSON",
         {"CAL3.90", "app03-15.90"},
         &refusing,
         {"1990-03-15", "--json"},
         "[]\n",
         "kalviro agenda: cannot read CAL3.90: Permission denied\n"
         "kalviro agenda: cannot read app03-15.90: Permission denied\n"},
        {"the page of --next",
         {"app03-15.90"},
         &refusing,
         {"--next"},
         "",
         "kalviro agenda: cannot read app03-15.90: Permission denied\n"},
        {"a read that fails part way",
         {},
         &failing,
         {"1990-03-16"},
         "",
         "kalviro agenda: cannot read CAL3.90: Input/output error\n"
         "kalviro agenda: cannot read app03-16.90: Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row before the run, so that one row's refused files do not carry over
        // into the next.
        refused_names = c.refused;
        const CommandRun run = agenda(c.arguments, at(1990, 3, 15, 11, 0), *c.calls);
        // The status is 1 even when part of the day could be printed: in the first row the notes
        // still appear on out while err names the page file.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// A line counts only while its time is still ahead: at 11:44 the 11:45 line is 1 minute away, and
// at 11:45 it is past. The next flagged line is then 04:30 pm, 4 hours 45 minutes or 285 minutes
// later, and at 16:30 none is left.
TEST_F(AgendaFolder, NextIsTheEarliestFlaggedLineStillToCome) {
    struct Case {
        int hour, minute;
        const char* expected;
    } cases[] = {
        {11, 20, "11:45 am  Dentist, bring the X-rays (in 25 min)\n"},
        {11, 44, "11:45 am  Dentist, bring the X-rays (in 1 min)\n"},
        {11, 45, "04:30 pm  Train (in 285 min)\n"},  // the unflagged 3 pm line never counts
        {16, 30, ""},
    };
    for (const Case& c : cases) {
        const CommandRun run = agenda({"--next"}, at(1990, 3, 15, c.hour, c.minute));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.expected) << c.hour << ":" << c.minute;
    }
    // The 18th has flagged lines, but from the 16th nothing is reported: --next does not look that
    // far ahead.
    EXPECT_EQ(agenda({"--next"}, at(1990, 3, 16, 8, 0)).out, "");
    // What rings is what the status line shows: "13:30 am" rings at 13:30.
    EXPECT_EQ(agenda({"--next"}, at(1990, 3, 18, 12, 0)).out, "13:30 am  Late lunch (in 90 min)\n");
}

TEST_F(AgendaFolder, BadArgumentsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        const char* first_line;
        // True where the arguments do not fit together or an option is unknown; the usage lines
        // follow then. A bad value for a known argument, such as 30 February or "3x" days, gets
        // its one line only.
        bool usage;
    } cases[] = {
        {{"1990-02-30"},
         "kalviro agenda: 1990-02-30 is no date (YYYY-MM-DD, today or tomorrow)",
         false},
        {{"--days", "0"}, "kalviro agenda: --days takes a number of days from 1 to 36600", false},
        {{"--days", "3x"}, "kalviro agenda: --days takes a number of days from 1 to 36600", false},
        {{"--days"}, "kalviro agenda: --days takes a number of days from 1 to 36600", false},
        {{"--days=-1"}, "kalviro agenda: --days takes a number of days from 1 to 36600", false},
        {{"--weeks", "2"}, "kalviro agenda: unknown option --weeks", true},
        {{"today", "tomorrow"}, "kalviro agenda: one date only, not also tomorrow", true},
        {{"--next", "--json"}, "kalviro agenda: --next stands alone", true},
        {{"today", "--next"}, "kalviro agenda: --next stands alone", true},
    };
    for (const Case& c : cases) {
        const CommandRun run = agenda(c.arguments, at(1990, 3, 15, 11, 0));
        EXPECT_EQ(run.status, 2) << c.first_line;
        EXPECT_EQ(run.out, "");
        std::string expected = std::string(c.first_line) + "\n";
        if (c.usage)
            expected +=
                "usage: kalviro agenda [DATE] [--days N] [--json] | kalviro agenda --next\n";
        // The whole of err is compared, so a usage text printed after a mere bad value would fail
        // here too.
        EXPECT_EQ(run.err, expected);
    }
}

}  // namespace
