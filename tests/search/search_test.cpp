// kalviro search over a small folder: what matches (case, accents in code page 437,
// regular expressions, the range), the order, the JSON, unreadable files, arguments.
#include "search.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calendar.h"
#include "command_runs.h"
#include "stored_files.h"
#include "test_console.h"

namespace {

std::tm day(int year, int month, int mday) {
    return noon_of(
        Day{static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(mday)});
}

CommandRun search(std::vector<std::string> arguments,
                  const FileSystemCalls& calls = posix_file_system_calls) {
    arguments.insert(arguments.begin(), "search");
    return run_command(arguments, [&](int argc, char** argv, std::FILE* out, std::FILE* err) {
        return search_command(argc, argv, test_calendar(), day(2027, 1, 11), out, err, calls);
    });
}

void set_note(MonthGrid& grid, int mday, int line, const char* text) {
    for (DayCell& cell : grid.cells)
        if (cell_day_number(cell) == mday)
            std::memcpy(cell.lines[line] + 1, text, std::strlen(text));
}

DayPage model_page() {
    DayPage page;
    parse_page_file(built_in_model_page, built_in_model_page_size, page);
    return page;
}

// Three days over two years and a month file of notes:
//   1990-03-15  notes "Caf\x82 Ren\x82" (Café René) and "STRA\xE1E" (STRAßE); page:
//               11:45 am y "Dentist, Dr. M\x81ller"; 09:00 am "Dentist again"
//   1990-03-16  page: a line without a time, "dentist?"
//   1991-07-01  page: 03:00 pm Y "Lunch \x84rger" (Lunch ärger)
class SearchFolder : public CommandFolder {
  protected:
    void SetUp() override {
        CommandFolder::SetUp();
        MonthGrid grid;
        build_month(day(1990, 3, 15), grid);
        set_note(grid, 15, 1, "Caf\x82 Ren\x82");
        set_note(grid, 15, 3,
                 "STRA\xE1"
                 "E");
        ASSERT_TRUE(store_month(day(1990, 3, 15), grid));
        DayPage page = model_page();
        set_page_line(page, 4, "11:45 am", 'y', "Dentist, Dr. M\x81ller");
        set_page_line(page, 6, "09:00 am", ' ', "Dentist again");
        ASSERT_TRUE(store_page(day(1990, 3, 15), page));
        page = model_page();
        set_page_line(page, 5, "        ", ' ', "dentist?");
        ASSERT_TRUE(store_page(day(1990, 3, 16), page));
        page = model_page();
        set_page_line(page, 4, "03:00 pm", 'Y', "Lunch \x84rger");
        ASSERT_TRUE(store_page(day(1991, 7, 1), page));
        // Names the program would not give a file: never read.
        write_file("CAL3.090", "not a month");
        write_file("app3-15.90", "not a page");
    }
};

TEST_F(SearchFolder, FindsWhatHoldsTheTextNewestDayFirst) {
    const std::string dentist_915 = "Thursday 15 March 1990  09:00 am     Dentist again\n";
    const std::string dentist_1145 = "Thursday 15 March 1990  11:45 am  y  Dentist, Dr. Müller\n";
    // A line without a time: its blank time columns and flag, as the agenda prints it.
    const std::string dentist_16 = "Friday 16 March 1990" + std::string(15, ' ') + "dentist?\n";
    const std::string cafe = "Thursday 15 March 1990  Café René\n";
    const std::string strasse = "Thursday 15 March 1990  STRAßE\n";
    const std::string lunch = "Monday 1 July 1991  03:00 pm  Y  Lunch ärger\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        // Case folded; within a day the agenda's order: notes, then lines by time.
        {{"DENTIST"}, dentist_16 + dentist_915 + dentist_1145},
        {{"dentist"}, dentist_16 + dentist_915 + dentist_1145},
        // Accents folded either way, in the files' code page 437 and in the query.
        {{"muller"}, dentist_1145},
        {{"MÜLLER"}, dentist_1145},
        {{"cafe rene"}, cafe},
        {{"Café"}, cafe},
        {{"arger"}, lunch},
        // ß folds to ss, both ways.
        {{"strasse"}, strasse},
        {{"Straße"}, strasse},
        // A POSIX extended regular expression, over the folded text.
        {{"--regex", "^dentist[,?]"}, dentist_16 + dentist_1145},
        {{"--regex", "DR\\. M(U|Ü)LLER"}, dentist_1145},
        {{"--regex", "a(ga)?in$"}, dentist_915},
        {{"--regex", "\\<rene\\>"}, cafe},
        // Without --regex the same characters are plain text.
        {{"dr. m"}, dentist_1145},
        {{"^dentist"}, ""},
        // The range, both ends included.
        {{"dentist", "--from", "1990-03-16"}, dentist_16},
        {{"dentist", "--to", "1990-03-15"}, dentist_915 + dentist_1145},
        {{"e", "--from", "1991-01-01", "--to", "1991-12-31"}, lunch},
        {{"dentist", "--from", "1991-01-01"}, ""},
        {{"dentist", "--from=1990-03-16", "--to=1990-03-16"}, dentist_16},
        {{"--", "--regex"}, ""},
    };
    for (const Case& c : cases) {
        const CommandRun run = search(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments[0] << run.err;
        EXPECT_EQ(run.out, c.out) << c.arguments[0];
        EXPECT_EQ(run.err, "");
    }
}

// Pages the program did not write: read by the line reader as the full screen reads
// them, found all the same.
TEST_F(SearchFolder, PagesEditedByHandAreFoundToo) {
    std::string lines(first_appointment_line, '\n');
    write_file("app03-17.90", lines + "10:00 am   Dentist by hand\n");
    std::string page;
    for (int n = 0; n < page_lines; ++n) {
        std::string line = n == 4 ? std::string(
                                        "08:00 am\xB3 \xB3"
                                        "Den") +
                                        '\0' + "tist"
                                  : "";
        line.resize(page_width, ' ');
        page += line + "\r\n";
    }
    write_file("app03-18.90", page + '\x1A');
    const CommandRun run = search({"dentist by", "--from", "1990-03-17"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Saturday 17 March 1990  10:00 am     Dentist by hand\n");
    // A zero byte reads as a blank, in a page as the program writes it too.
    EXPECT_EQ(search({"den tist"}).out, "Sunday 18 March 1990  08:00 am     Den tist\n");
}

TEST_F(SearchFolder, JsonGivesThePlaceLineTimeAndAlarm) {
    const CommandRun run = search({"--json", "r"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "[\n"
              "  {\"date\": \"1991-07-01\", \"place\": \"page\", \"line\": 4, \"time\": "
              "\"15:00\", \"shown\": \"03:00 pm\", \"alarm\": \"Y\", \"text\": \"Lunch "
              "ärger\"},\n"
              "  {\"date\": \"1990-03-15\", \"place\": \"block\", \"line\": 1, \"text\": \"Café "
              "René\"},\n"
              "  {\"date\": \"1990-03-15\", \"place\": \"block\", \"line\": 3, \"text\": "
              "\"STRAßE\"},\n"
              "  {\"date\": \"1990-03-15\", \"place\": \"page\", \"line\": 4, \"time\": "
              "\"11:45\", \"shown\": \"11:45 am\", \"alarm\": \"y\", \"text\": \"Dentist, Dr. "
              "Müller\"}\n"
              "]\n");
    EXPECT_EQ(search({"--json", "nothing like it"}).out, "[]\n");
}

TEST_F(SearchFolder, AFileThatCannotBeReadIsNamedAndTheRestSearched) {
    refused_names = {"app03-15.90", "CAL3.90"};
    const CommandRun run = search({"e"}, refusing_file_system_calls());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "Monday 1 July 1991  03:00 pm  Y  Lunch ärger\n"
              "Friday 16 March 1990" +
                  std::string(15, ' ') + "dentist?\n");
    EXPECT_EQ(run.err,
              "kalviro search: cannot read CAL3.90: Permission denied\n"
              "kalviro search: cannot read app03-15.90: Permission denied\n");
}

TEST_F(SearchFolder, BadArgumentsAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        const char* first_line;
    } cases[] = {
        {{}, "kalviro search: what to look for? (TEXT)"},
        {{""}, "kalviro search: what to look for? (TEXT)"},
        {{"a", "b"}, "kalviro search: one TEXT only, not also b (quote the words)"},
        {{"a", "--from"}, "kalviro search: nothing is no date (YYYY-MM-DD, today or tomorrow)"},
        {{"a", "--to", "soon"}, "kalviro search: soon is no date (YYYY-MM-DD, today or tomorrow)"},
        {{"a", "--to="}, "kalviro search: nothing is no date (YYYY-MM-DD, today or tomorrow)"},
        {{"a", "--from", "tomorrow", "--to", "today"}, "kalviro search: --from is after --to"},
        {{"a", "--soon"},
         "kalviro search: unknown option --soon (-- before a TEXT that starts "
         "with -)"},
        {{"--regex", "(unclosed"},
         "kalviro search: (unclosed is no regular expression: Unmatched ( or \\("},
        {{"\xC3"}, "kalviro search: TEXT is no UTF-8, or too long"},
    };
    for (const Case& c : cases) {
        const CommandRun run = search(c.arguments);
        EXPECT_EQ(run.status, 2) << c.first_line;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    }
}

TEST(TextFold, CodePage437AndUtf8FoldAlike) {
    TextFold fold;
    ASSERT_TRUE(make_text_fold(fold));
    struct Case {
        const char* cp437;
        const char* utf8;
        const char* folded;
    } cases[] = {
        {"Caf\x82", "CAFÉ", "cafe"},
        {"\x8E\x99\x9A", "ÄÖÜ", "aou"},
        {"\xE1", "ß", "ss"},
        {"\xA4\xA5", "Ññ", "nn"},
        {"\x91\x92", "æÆ", "ææ"},
        // What has no case or accent stays itself, line drawing too.
        {"\xC4\xB3 1-2", "─│ 1-2", "─│ 1-2"},
    };
    for (const Case& c : cases) {
        char from_cp437[64];
        fold_cp437(fold, c.cp437, std::strlen(c.cp437), from_cp437, sizeof from_cp437);
        EXPECT_STREQ(from_cp437, c.folded) << c.utf8;
        char from_utf8[64];
        ASSERT_TRUE(fold_utf8(c.utf8, false, from_utf8, sizeof from_utf8));
        EXPECT_STREQ(from_utf8, c.folded) << c.utf8;
    }
    // In a regular expression the character after a backslash stays as it is.
    char pattern[64];
    ASSERT_TRUE(fold_utf8("\\W\\S É\\.", true, pattern, sizeof pattern));
    EXPECT_STREQ(pattern, "\\W\\S e\\.");
}

}  // namespace
