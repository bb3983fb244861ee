// Repeating entries: the words add takes for a series, the file it writes, the window
// that moves on without placing twice, and a removal that keeps what the user edited.
#include "sync_series.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "days.h"
#include "sync_internal.h"
#include "sync_test_support.h"
#include "sync_vdir.h"

namespace {

class SeriesTest : public ::testing::Test, protected SyncSandbox {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(enter("/tmp/kalviro-series-XXXXXX")); }
    void TearDown() override { leave(); }

    int command(std::vector<std::string> words, const Day& day) {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(words.size());
        return words[0] == "add" ? add_series(argc, argv.data(), calendar, day)
                                 : repeats_command(argc, argv.data(), calendar, day);
    }

    std::vector<std::string> store_files() {
        std::vector<std::string> names;
        const std::string listed = dir + "/listed";
        std::system(("ls '" + dir + "/cal/repeats' > '" + listed + "' 2>/dev/null").c_str());
        const std::string text = file_text(listed);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            names.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }

    std::string series(const std::string& name) { return file_text(dir + "/cal/repeats/" + name); }

    // The days from first to last whose page holds text, in order.
    std::vector<std::string> days_with(const std::string& text, const Day& first, int days) {
        std::vector<std::string> found;
        for (int n = 0; n < days; ++n) {
            char name[iso_day_size];
            format_iso_day(add_days(first, n), name);
            const FileLines page = read_file_lines(calendar, LineKind::page, name);
            for (const std::string& line : page.texts)
                if (line.find(text) != std::string::npos) found.push_back(name);
        }
        return found;
    }

    // Writes text over page line n of day, as the full screen would save it.
    void type_over(const std::string& day, int n, const std::string& text) {
        char name[32];
        std::snprintf(name, sizeof name, "app%.2s-%.2s.%d", day.c_str() + 5, day.c_str() + 8,
                      std::atoi(day.c_str()) - 1900);
        std::string bytes = file_text(name);
        ASSERT_FALSE(bytes.empty()) << name;
        const std::size_t at = static_cast<std::size_t>(n) * 80;  // 78 and CR LF a line
        std::string padded = text;
        padded.resize(78, ' ');
        bytes.replace(at, 78, padded);
        FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    int line_of(const std::string& day, const std::string& text) {
        const FileLines page = read_file_lines(calendar, LineKind::page, day);
        for (int n = 0; n < static_cast<int>(page.texts.size()); ++n)
            if (page.texts[static_cast<std::size_t>(n)].find(text) != std::string::npos) return n;
        return -1;
    }

    const Day monday{2030, 1, 7};
};

TEST_F(SeriesTest, WordsThatMakeNoSeriesAreRefusedAndWriteNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"add", "tuesday", "7pm", "Choir"},  // no --every: plain add's, not here
        {"add", "tuesday", "--every", "fortnight", "Choir"},
        {"add", "tuesday", "--every", "week", "--interval", "0", "Choir"},
        {"add", "2030-01-08", "--every", "week", "--until", "2030-01-01", "Choir"},
        {"add", "tuesday", "--every", "week", "--until", "2030-02-01", "--count", "3", "Choir"},
        {"add", "tuesday", "--every", "week", "--alarm", "Choir"},  // an alarm needs a time
        {"add", "tuesday", "7pm", "--every", "week"},               // no text
        {"add", "someday", "--every", "week", "Choir"},
        {"add", "tuesday", "25:00", "--every", "week", "Choir"},
    };
    for (const auto& words : cases) {
        EXPECT_EQ(command(words, monday), 2) << words[3];
        EXPECT_EQ(access("repeats", F_OK), -1) << words[3];
    }
}

// The rule as typed, and the occurrences placed from it in the year ahead.
TEST_F(SeriesTest, TheRuleIsWrittenAsTypedAndItsOccurrencesPlaced) {
    struct Case {
        std::vector<std::string> words;
        const char* rule;
        std::vector<std::string> days;  // with the text, in the 90 days from monday
    };
    const Case cases[] = {
        {{"add", "tuesday", "7pm", "--every", "week", "--interval", "3", "Choir"},
         "RRULE:FREQ=WEEKLY;INTERVAL=3\r\n",
         {"2030-01-08", "2030-01-29", "2030-02-19", "2030-03-12", "2030-04-02"}},
        {{"add", "2030-01-31", "9am", "--every", "month", "--count", "2", "Rent"},
         "RRULE:FREQ=MONTHLY;COUNT=2\r\n",
         {"2030-01-31", "2030-03-31"}},  // February has no 31st
        {{"add", "2030-01-10", "0930", "--every", "day", "--until", "2030-01-12", "Standup"},
         "RRULE:FREQ=DAILY;UNTIL=20300112T235959Z\r\n",
         {"2030-01-10", "2030-01-11", "2030-01-12"}},
        {{"add", "2030-01-20", "--every", "year", "--", "-20% sale"},
         "RRULE:FREQ=YEARLY\r\n",
         {}},  // without a time it goes into the block, not onto the page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        const std::vector<std::string> before = store_files();
        ASSERT_EQ(command(c.words, monday), 0);
        std::vector<std::string> after = store_files();
        ASSERT_EQ(after.size(), before.size() + 1);
        std::string name;
        for (const std::string& file : after)
            if (std::find(before.begin(), before.end(), file) == before.end()) name = file;
        const std::string text = series(name);
        EXPECT_NE(text.find(c.rule), std::string::npos) << text;
        EXPECT_NE(text.find("UID:" + name.substr(0, name.size() - 4) + "\r\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("SUMMARY:" + c.words.back() + "\r\n"), std::string::npos) << text;
        EXPECT_EQ(days_with(c.words.back(), monday, 90), c.days);
    }
    const FileLines block = read_file_lines(calendar, LineKind::note, "2030-01-20");
    EXPECT_NE(
        std::find_if(block.texts.begin(), block.texts.end(),
                     [](const std::string& t) { return t.find("-20%") != std::string::npos; }),
        block.texts.end());
}

// Months on, the window has moved: the weeks that came into it are placed, once.
TEST_F(SeriesTest, TheWindowMovesOnAndPlacesNothingTwice) {
    ASSERT_EQ(command({"add", "tuesday", "7pm", "--every", "week", "Choir"}, monday), 0);
    const Day later = add_days(monday, 150);
    EXPECT_TRUE(days_with("Choir", add_days(monday, 366), 150).empty());
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(command({"repeats", "--window"}, later), 0);
        const std::vector<std::string> days = days_with("Choir", monday, 150 + 366);
        EXPECT_EQ(days.size(), 74u) << run;  // each Tuesday once, 2030-01-08 to 2031-06-03
        EXPECT_EQ(days.back(), "2031-06-03") << run;
        EXPECT_EQ(std::adjacent_find(days.begin(), days.end()), days.end()) << run;
    }
}

// An occurrence edited on its page is an override; --remove blanks the others and
// keeps it; the store is empty after and the window places nothing of it again.
TEST_F(SeriesTest, RemovingASeriesKeepsTheOccurrenceTheUserEdited) {
    ASSERT_EQ(command({"add", "tuesday", "7pm", "--every", "week", "Choir"}, monday), 0);
    ASSERT_EQ(command({"add", "2030-03-04", "--every", "year", "Birthday"}, monday), 0);
    const int line = line_of("2030-01-15", "Choir");
    ASSERT_GE(line, 4);
    type_over("2030-01-15", line,
              "07:30 pm\xb3 \xb3"
              "Choir at Ann");
    ASSERT_EQ(command({"repeats", "--window"}, monday), 0);
    const std::vector<std::string> files = store_files();
    ASSERT_EQ(files.size(), 2u);
    std::string choir;
    for (const std::string& name : files)
        if (series(name).find("SUMMARY:Choir\r\n") != std::string::npos) choir = name;
    ASSERT_FALSE(choir.empty());
    EXPECT_NE(series(choir).find("RECURRENCE-ID:20300115T190000Z"), std::string::npos)
        << series(choir);

    // Listed by text: the birthday first, the choir second.
    ASSERT_EQ(command({"repeats", "--remove", "2"}, monday), 0);
    EXPECT_EQ(store_files().size(), 1u);
    EXPECT_EQ(days_with("Choir", monday, 400), std::vector<std::string>{"2030-01-15"});
    EXPECT_GE(line_of("2030-01-15", "Choir at Ann"), 4);
    ASSERT_EQ(command({"repeats", "--window"}, add_days(monday, 30)), 0);
    EXPECT_EQ(days_with("Choir", monday, 430), std::vector<std::string>{"2030-01-15"});
    EXPECT_EQ(command({"repeats", "--remove", "2"}, monday), 1);
}

// Synced with another calendar (a khal vdir here, a server alike), a series made here
// goes there as one event with its rule, its occurrences stay on the pages once, and
// the store lets it go.
TEST_F(SeriesTest, ASeriesGoesToTheOtherCalendarAsOneEvent) {
    ASSERT_EQ(command({"add", "tuesday", "7pm", "--every", "week", "Choir"}, monday), 0);
    ASSERT_EQ(mkdir((dir + "/khal").c_str(), 0700), 0);
    const VdirRun run{false, false, false, true, false, nullptr, nullptr, &monday};
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(run_vdir_sync(calendar, dir + "/khal", run), 0) << pass;
        const std::string listed = dir + "/khal-listed";
        ASSERT_EQ(std::system(("ls '" + dir + "/khal' > '" + listed + "'").c_str()), 0);
        const std::string names = file_text(listed);
        ASSERT_EQ(std::count(names.begin(), names.end(), '\n'), 1) << names;
        const std::string text = file_text(dir + "/khal/" + names.substr(0, names.size() - 1));
        EXPECT_NE(text.find("RRULE:FREQ=WEEKLY\r\n"), std::string::npos) << text;
        EXPECT_TRUE(store_files().empty()) << pass;
        const std::vector<std::string> days = days_with("Choir", monday, 400);
        EXPECT_EQ(std::adjacent_find(days.begin(), days.end()), days.end()) << pass;
        EXPECT_FALSE(days.empty());
    }
}

}  // namespace
