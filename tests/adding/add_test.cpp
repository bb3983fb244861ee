// kalviro add: the words for a day and a time, where an entry goes in a small folder,
// what it says, and the lines another copy is typing in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adding.h"
#include "calendar.h"
#include "command_runs.h"
#include "recovery.h"
#include "stored_files.h"
#include "test_console.h"

namespace {

// Builds a Day from plain ints. The casts are needed because braces refuse to narrow an int, and
// they check nothing: a month or day has to fit int8_t, a year int16_t.
Day on(int year, int month, int mday) {
    return {static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(mday)};
}

// A weekday name means the first such day after today, so 1 to 7 days ahead: from Monday the 11th,
// "tuesday" is the 12th and "monday" the 18th. Case does not matter, but only the full name or its
// first three letters count, so "mo" and "mond" are refused. 9999-12-31 is itself a Friday, so
// "friday" from there would fall in the year 10000 and is refused as well.
TEST(AddDates, TheWordsForADay) {
    // 2027-01-11 is a Monday.
    const Day monday = on(2027, 1, 11);
    struct Case {
        const char* word;
        Day today;
        bool read;
        Day expected;
    } cases[] = {
        {"today", monday, true, monday},
        {"tomorrow", monday, true, on(2027, 1, 12)},
        {"tuesday", monday, true, on(2027, 1, 12)},
        {"Sunday", monday, true, on(2027, 1, 17)},
        // The next Monday, not today: "today" says today.
        {"monday", monday, true, on(2027, 1, 18)},
        {"MON", monday, true, on(2027, 1, 18)},
        {"fri", monday, true, on(2027, 1, 15)},
        // Across the end of a month and a year.
        {"saturday", on(2027, 12, 31), true, on(2028, 1, 1)},
        {"2027-02-28", monday, true, on(2027, 2, 28)},
        {"2028-02-29", monday, true, on(2028, 2, 29)},
        {"2027-02-29", monday, false, {}},
        {"friday", on(9999, 12, 31), false, {}},
        {"mond", monday, false, {}},
        {"mo", monday, false, {}},
        {"next", monday, false, {}},
        {"12-01-2027", monday, false, {}},
        {"", monday, false, {}},
    };
    for (const Case& c : cases) {
        // The date starts as a day that no row expects, which lets the loop also check that a
        // refused word leaves the caller's date as it was.
        Day date = on(1999, 9, 9);
        EXPECT_EQ(read_add_date(c.word, c.today, date), c.read) << c.word;
        const Day expected = c.read ? c.expected : on(1999, 9, 9);
        EXPECT_TRUE(same_day(date, expected)) << c.word;
    }
}

// A word is a time, bad or none, and the line between the last two is fine: "25:00" has the shape
// of a time and is bad, while "2560" is ordinary text because four bare digits count only when
// they make a real time. "15" alone is text, yet "15" before "pm" is bad. The count of words is
// filled in for none too: "Call" before "pm" gives 2, so the count alone does not show that a time
// was read.
TEST(AddTimes, TheFormsPeopleType) {
    struct Case {
        const char* word;
        const char* next;
        TimeWord read;
        int words;
        int hour, minute;
    } cases[] = {
        {"15:00", "Dentist", TimeWord::time, 1, 15, 0},
        {"9:30", nullptr, TimeWord::time, 1, 9, 30},
        {"00:05", nullptr, TimeWord::time, 1, 0, 5},
        {"3pm", nullptr, TimeWord::time, 1, 15, 0},
        {"3PM", nullptr, TimeWord::time, 1, 15, 0},
        {"3:30pm", nullptr, TimeWord::time, 1, 15, 30},
        {"11:45am", nullptr, TimeWord::time, 1, 11, 45},
        {"12am", nullptr, TimeWord::time, 1, 0, 0},
        {"12pm", nullptr, TimeWord::time, 1, 12, 0},
        {"12:30am", nullptr, TimeWord::time, 1, 0, 30},
        {"0930", nullptr, TimeWord::time, 1, 9, 30},
        {"2359", nullptr, TimeWord::time, 1, 23, 59},
        {"3", "pm", TimeWord::time, 2, 15, 0},
        {"3:30", "PM", TimeWord::time, 2, 15, 30},
        {"10", "am", TimeWord::time, 2, 10, 0},
        // Nonsense that was meant as a time: a usage error, not a line of text.
        {"25:00", nullptr, TimeWord::bad, 1, 0, 0},
        {"3:75pm", nullptr, TimeWord::bad, 1, 0, 0},
        {"13pm", nullptr, TimeWord::bad, 1, 0, 0},
        {"0pm", nullptr, TimeWord::bad, 1, 0, 0},
        {"9:5", nullptr, TimeWord::bad, 1, 0, 0},
        {"15:00pm", nullptr, TimeWord::bad, 1, 0, 0},
        {"3.30pm", nullptr, TimeWord::bad, 1, 0, 0},
        {"15", "pm", TimeWord::bad, 2, 0, 0},
        // Words that are text.
        {"Team", "meeting", TimeWord::none, 1, 0, 0},
        {"Dentist", nullptr, TimeWord::none, 1, 0, 0},
        {"3", "amigos", TimeWord::none, 1, 0, 0},
        {"15", nullptr, TimeWord::none, 1, 0, 0},
        {"100", "push-ups", TimeWord::none, 1, 0, 0},
        {"2560", "steps", TimeWord::none, 1, 0, 0},
        {"ab:cd", nullptr, TimeWord::none, 1, 0, 0},
        {"Call", "pm", TimeWord::none, 2, 0, 0},
    };
    for (const Case& c : cases) {
        ClockTime time{-1, -1};
        int words = 0;
        EXPECT_EQ(read_add_time(c.word, c.next, time, words), c.read) << c.word;
        EXPECT_EQ(words, c.words) << c.word;
        // Hour and minute are compared only where a time was read; the zeros in the bad and none
        // rows are fillers.
        if (c.read == TimeWord::time) {
            EXPECT_EQ(time.hour, c.hour) << c.word;
            EXPECT_EQ(time.minute, c.minute) << c.word;
        }
    }
}

// Runs within one test share a folder, so the line numbers a test expects depend on its earlier
// runs. Each test counts from the first free line again and so relies on starting with an empty
// folder.
class AddCommand : public CommandFolder {
  protected:
    // Runs add with 1990-03-12 (a Monday) as today.
    CommandRun add(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "add");
        // A fixed now keeps the results apart from the real clock: "tomorrow" is 1990-03-13 and
        // "monday" is 1990-03-19 in every test here.
        std::tm now = noon_of(on(1990, 3, 12));
        now.tm_hour = 9;
        return run_command(arguments, [&](int argc, char** argv, std::FILE* out, std::FILE* err) {
            return add_command(argc, argv, test_calendar(), now, out, err);
        });
    }
};

// Reads the line back from the stored page, so the tests check the file and not just what the
// command says. Page lines have a fixed width and are padded with blanks, hence the explicit
// length and the trimming. On a blank line find_last_not_of gives npos, which plus 1 wraps to 0,
// so the result is an empty string.
std::string page_line(const Day& date, int n) {
    DayPage page;
    read_page(test_calendar(), noon_of(date), page);
    std::string line(page.lines[n], page_width);
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

// Reads a note line back from the stored month. Unlike page_line it keeps the padding, so expected
// texts must be filled up to note_width, as in "Holiday   ". A missing file or day comes back as a
// text in angle brackets, which makes the failed comparison say what was missing.
std::string block_line(const Day& date, int line) {
    MonthGrid grid;
    if (!load_calendar(test_calendar(), noon_of(date), grid)) return "<no month file>";
    for (const DayCell& cell : grid.cells)
        if (cell_day_number(cell) == date.day) return std::string(cell.lines[line] + 1, note_width);
    return "<no block>";
}

TEST_F(AddCommand, PlacesAndSaysWhere) {
    // The expected page lines are split after \xB3 because a hex escape takes every hex digit that
    // follows: the D of "Dentist" would otherwise become part of the escape.
    struct Case {
        std::vector<std::string> arguments;
        const char* out;
        bool page;
        int line;
        const char* expected;  // the page line, or the block line's ten characters
    } cases[] = {
        {{"tomorrow", "3pm", "Dentist"},
         "1990-03-13 page line 4\n",
         true,
         4,
         "03:00 pm\xB3 \xB3"
         "Dentist"},
        {{"tomorrow", "--alarm", "11:45", "Lunch", "with", "Ann"},
         "1990-03-13 page line 5\n",
         true,
         5,
         "11:45 am\xB3y\xB3"
         "Lunch with Ann"},
        {{"1990-03-13", "9:30", "pm", "--loud", "Train"},
         "1990-03-13 page line 6\n",
         true,
         6,
         "09:30 pm\xB3Y\xB3"
         "Train"},
        {{"monday", "Holiday"}, "1990-03-19 block line 1\n", false, 1, "Holiday   "},
        {{"monday", "Conference", "in", "Berlin"},
         "1990-03-19 block lines 2-3\n",
         false,
         2,
         "Conference"},
        // The block is full: a line without a time on the page.
        {{"monday", "Call", "the", "plumber"},
         "1990-03-19 page line 4\n",
         true,
         4,
         "  :    m\xB3 \xB3"
         "Call the plumber"},
        // Text that starts with a dash, after "--"; "--" makes a time word text too.
        {{"today", "--", "-5", "kg"}, "1990-03-12 block line 1\n", false, 1, "-5 kg     "},
        {{"today", "--", "15:00", "is", "the", "plan"},
         "1990-03-12 block lines 2-3\n",
         false,
         2,
         "15:00 is  "},
    };
    for (const Case& c : cases) {
        const CommandRun run = add(c.arguments);
        EXPECT_EQ(run.status, 0) << c.out << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        Day date{};
        // The day to read back comes from the first ten characters of the expected output, such as
        // "1990-03-13", so a row states its day only once.
        ASSERT_TRUE(parse_iso_day(c.out, 10, date));
        EXPECT_EQ(c.page ? page_line(date, c.line) : block_line(date, c.line), c.expected) << c.out;
    }
}

// Entries are compared by the time they mean, not by how it was typed: "3pm" and "15:00" are the
// same appointment, while "4pm" takes a new line.
TEST_F(AddCommand, TheSameEntryTwiceIsAlreadyThere) {
    ASSERT_EQ(add({"tomorrow", "3pm", "Dentist"}).status, 0);
    const std::string before = file_bytes("app03-13.90");
    const CommandRun again = add({"tomorrow", "15:00", "Dentist"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "1990-03-13 page line 4, already there\n");
    EXPECT_EQ(file_bytes("app03-13.90"), before);
    // Another time is another appointment.
    EXPECT_EQ(add({"tomorrow", "4pm", "Dentist"}).out, "1990-03-13 page line 5\n");
    // In the block: where the lines stand already.
    ASSERT_EQ(add({"tomorrow", "Holiday"}).out, "1990-03-13 block line 1\n");
    ASSERT_EQ(add({"tomorrow", "Conference", "in", "Berlin"}).out, "1990-03-13 block lines 2-3\n");
    EXPECT_EQ(add({"tomorrow", "Conference", "in", "Berlin"}).out,
              "1990-03-13 block line 2, already there\n");
}

// The count is of characters, not bytes: the three UTF-8 bytes of the second word make one "?".
// The "?" the user typed looks the same on the page but is not counted, so the message says 1
// although two stand there.
TEST_F(AddCommand, TextBecomesCodePage437AndWhatItLacksIsSaid) {
    const CommandRun run = add({"tomorrow", "8am", "Caf\xC3\xA9", "\xE2\x98\x95", "?"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1990-03-13 page line 4\n");
    EXPECT_EQ(run.err, "kalviro add: 1 character code page 437 lacks written as \"?\"\n");
    EXPECT_EQ(page_line(on(1990, 3, 13), 4),
              "08:00 am\xB3 \xB3"
              "Caf\x82 ? ?");
}

// The cut keeps whole words where it can: the line ends with word10, and no part of word11 stays.
TEST_F(AddCommand, ALongTextIsCutAtAWordAndSaysSo) {
    std::vector<std::string> words = {"tomorrow", "10:00"};
    for (int n = 0; n < 12; ++n) words.push_back("word" + std::to_string(n));  // 71 characters
    const CommandRun run = add(words);
    EXPECT_EQ(run.out, "1990-03-13 page line 4, cut\n");
    EXPECT_NE(run.err.find("cut to fit the line"), std::string::npos) << run.err;
    EXPECT_EQ(page_line(on(1990, 3, 13), 4).substr(text_column),
              "word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10");
    // A long address after a short word: the address is cut, as import cuts it, rather
    // than the line keeping the one word.
    const std::string address = "https://example.org/" + std::string(60, 'x');
    // "See " takes four columns, which leaves text_width - 4 for the address. The address has no
    // blank inside, so the only word boundary to cut at would be the one after "See".
    const CommandRun cut = add({"tomorrow", "11:00", "See", address});
    EXPECT_EQ(cut.out, "1990-03-13 page line 5, cut\n");
    EXPECT_EQ(page_line(on(1990, 3, 13), 5).substr(text_column),
              "See " + address.substr(0, text_width - 4));
}

TEST_F(AddCommand, AFullDayIsExitOneAndWritesNothing) {
    // The number in the text makes each entry different. With equal texts the second run would
    // find its entry already there and take no line, and the page would never fill up.
    for (int n = first_appointment_line; n < page_lines; ++n)
        ASSERT_EQ(add({"tomorrow", "8am", "No", std::to_string(n)}).status, 0);
    const std::string before = file_bytes("app03-13.90");
    const CommandRun run = add({"tomorrow", "9am", "One", "too", "many"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kalviro add: 1990-03-13: no blank appointment line left on that page\n");
    EXPECT_EQ(file_bytes("app03-13.90"), before);
}

TEST_F(AddCommand, AFileThatCannotBeWrittenIsExitOne) {
    // A folder where the page file would stand: it reads as no file and cannot be
    // replaced, for root too.
    ASSERT_EQ(mkdir("app03-13.90", 0700), 0);
    // With a time the entry goes to the page file; the later run without one goes to the month's
    // block, so the two runs meet the two different blocked names.
    const CommandRun run = add({"tomorrow", "3pm", "Dentist"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The message names the reason, as the full screen's does.
    EXPECT_EQ(run.err, "kalviro add: app03-13.90: Unable to write to file: Is a directory\n");
    ASSERT_EQ(mkdir("CAL3.90", 0700), 0);
    EXPECT_EQ(add({"tomorrow", "Holiday"}).err,
              "kalviro add: CAL3.90: Unable to write to file: Is a directory\n");
}

// Usage errors exit with 2, where a full page or a failed write exits with 1. In the row "today 3
// pm" both words are taken as the time, so no text remains to add.
TEST_F(AddCommand, BadArgumentsAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        const char* first_line;
    } cases[] = {
        {{}, "kalviro add: which day?"},
        {{"someday", "Dentist"}, "kalviro add: someday is no date"},
        {{"today", "25:00", "Dentist"}, "kalviro add: 25:00 is no time"},
        {{"today", "3", "pm"}, "kalviro add: what to add? (TEXT)"},
        {{"today"}, "kalviro add: what to add? (TEXT)"},
        {{"today", "--alarm", "Dentist"}, "kalviro add: an alarm needs a TIME to ring at"},
        {{"today", "3pm", "--alarm", "--loud", "x"}, "kalviro add: --alarm or --loud, not both"},
        {{"today", "3pm", "--soon", "x"},
         "kalviro add: unknown option --soon (-- before text that starts with -)"},
    };
    for (const Case& c : cases) {
        const CommandRun run = add(c.arguments);
        EXPECT_EQ(run.status, 2) << c.first_line;
        EXPECT_EQ(run.out, "");
        // Only the first line is compared exactly; the usage text after it just has to be there.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
        EXPECT_NE(run.err.find("usage: kalviro add DATE"), std::string::npos);
    }
    // Several rows have a valid date and fail later in their arguments, so this shows that nothing
    // is written before all arguments are accepted.
    EXPECT_EQ(folder_names(), std::vector<std::string>{});
}

// Another copy has typed into line 4 of the page and the day's first note line, not
// saved: its recovery copy shows it, and add goes past those lines.
TEST_F(AddCommand, PassesTheLinesAnotherCopyIsTypingIn) {
    // The copies store their folder as an absolute path, and find_held_lines matches it against
    // the one it is given.
    char here[PATH_MAX];
    ASSERT_NE(realpath(".", here), nullptr);
    // The add runs at the end are not told of any recovery folder, so the copies must stand where
    // the command itself looks.
    const std::string recovery = folder + "/state/kalviro/recovery";
    const Day date = on(1990, 3, 13);

    RecoveryCopy page_copy{};
    page_copy.kind = RecoveryKind::page;
    std::strcpy(page_copy.file_name, "app03-13.90");
    std::strcpy(page_copy.folder, here);
    page_copy.content_size = page_file_size;
    DayPage page;
    read_page(calendar, noon_of(date), page);
    format_page_file(page, reinterpret_cast<char(&)[page_file_size]>(page_copy.base));
    std::memcpy(page.lines[4] + text_column, "Typing here", 11);
    format_page_file(page, reinterpret_cast<char(&)[page_file_size]>(page_copy.edited));
    ASSERT_TRUE(write_recovery_file(recovery.c_str(), "0123456789abcdef", page_copy));

    RecoveryCopy month_copy{};
    month_copy.kind = RecoveryKind::month;
    std::strcpy(month_copy.file_name, "CAL3.90");
    std::strcpy(month_copy.folder, here);
    month_copy.content_size = month_file_size;
    MonthGrid grid;
    build_month(noon_of(date), grid);
    format_month_file(grid, reinterpret_cast<char(&)[month_file_size]>(month_copy.base));
    // Only the 13th is changed, though the copy covers the whole month.
    for (DayCell& cell : grid.cells)
        if (cell_day_number(cell) == 13) std::memcpy(cell.lines[1] + 1, "Typing", 6);
    format_month_file(grid, reinterpret_cast<char(&)[month_file_size]>(month_copy.edited));
    // Both copies are written under the same name argument, and the checks below need both, so the
    // second must not replace the first.
    ASSERT_TRUE(write_recovery_file(recovery.c_str(), "0123456789abcdef", month_copy));

    HeldLines held{};
    find_held_lines(recovery.c_str(), here, date, held);
    for (int n = 0; n < page_lines; ++n) EXPECT_EQ(held.page[n], n == 4) << n;
    EXPECT_TRUE(held.block[1]);
    EXPECT_FALSE(held.block[2]);
    // A copy of another day, or of another folder, holds nothing here.
    for (const Day& other_day : {on(1990, 3, 14), on(1991, 3, 13)}) {
        // The 14th shares its month with the month copy, but its own block is unchanged there. The
        // same day in 1991 shows that the year counts too.
        HeldLines other{};
        find_held_lines(recovery.c_str(), here, other_day, other);
        for (bool line : other.page) EXPECT_FALSE(line);
        for (bool line : other.block) EXPECT_FALSE(line);
    }
    HeldLines elsewhere{};
    find_held_lines(recovery.c_str(), "/elsewhere", date, elsewhere);
    for (bool line : elsewhere.page) EXPECT_FALSE(line);

    EXPECT_EQ(add({"tomorrow", "3pm", "Dentist"}).out, "1990-03-13 page line 5\n");
    EXPECT_EQ(add({"tomorrow", "Holiday"}).out, "1990-03-13 block line 2\n");
}

}  // namespace
