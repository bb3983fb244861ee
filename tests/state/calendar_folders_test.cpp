// The list of calendar folders in use: noting a use, dropping only what has been gone
// for long by a steady clock, the file's form, and the state file itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state.h"
#include "test_console.h"

namespace {

constexpr int64_t day_seconds = 24 * 3600;
// Fixed rather than read from the clock, so the expected file bytes can be spelled out: now + 1 is
// the 1773576001 in the tests below.
constexpr int64_t now = 1773576000;  // 2026-03-15 12:00 UTC

// Renders each entry as its last use and its path, such as "300 /a", in list order, so one
// comparison checks times, paths and places. missing_since is left out and has to be checked by
// itself.
std::vector<std::string> paths_of(const CalendarFolders& list) {
    std::vector<std::string> paths;
    for (int i = 0; i < list.count; ++i)
        paths.push_back(std::to_string(list.folders[i].last_used) + " " + list.folders[i].path);
    return paths;
}

// Lists of hundreds of 4 KB paths are kept out of the stack.
CalendarFolders& empty_list() {
    // Two lists take turns, so a test can hold one while it reads a file into the other; a third
    // call hands out the first again, emptied.
    static CalendarFolders lists[2];
    static int next = 0;
    CalendarFolders& list = lists[next++ % 2];
    // Entries past count keep what earlier tests left, so a list may be read only up to count.
    list.count = 0;
    list.written = 0;
    return list;
}

TEST(CalendarFolders, NotingAUse) {
    CalendarFolders& list = empty_list();
    EXPECT_TRUE(note_folder_use(list, "/a", 100));
    EXPECT_TRUE(note_folder_use(list, "/b", 200));
    EXPECT_TRUE(note_folder_use(list, "/a", 300));  // moves on, keeps its place
    EXPECT_TRUE(note_folder_use(list, "/b", 150));  // an older use moves nothing back
    EXPECT_EQ(paths_of(list), (std::vector<std::string>{"300 /a", "200 /b"}));
    // Refused with no change: a relative path, one with a line end, which would split its line in
    // the file, and an empty one.
    EXPECT_FALSE(note_folder_use(list, "relative", 400));
    EXPECT_FALSE(note_folder_use(list, "/a\nb", 400));
    EXPECT_FALSE(note_folder_use(list, "", 400));
    EXPECT_EQ(list.count, 2);
}

TEST(CalendarFolders, HundredsAreKeptAndAFullListLosesTheFolderUsedLongestAgo) {
    CalendarFolders& list = empty_list();
    for (int i = 0; i < 300; ++i)
        note_folder_use(list, ("/f" + std::to_string(i)).c_str(), 1000 + i);
    EXPECT_EQ(list.count, 300);
    EXPECT_STREQ(list.folders[299].path, "/f299");
    // /f303 gets 1000 - 500 = 500, the oldest use although it stands in the middle, so dropping by
    // place instead of by time would show.
    for (int i = 300; i < most_calendar_folders; ++i)
        note_folder_use(list, ("/f" + std::to_string(i)).c_str(), 1000 + (i == 303 ? -500 : i));
    EXPECT_EQ(list.count, most_calendar_folders);
    EXPECT_TRUE(note_folder_use(list, "/new", 2000));
    EXPECT_EQ(list.count, most_calendar_folders);
    const std::vector<std::string> paths = paths_of(list);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "500 /f303"), 0);
    EXPECT_EQ(paths.back(), "2000 /new");
    // One older than every folder kept pushes none out.
    EXPECT_TRUE(note_folder_use(list, "/old", 10));
    EXPECT_EQ(paths_of(list), paths);
    // A folder missing goes before any that is there, however long ago that was used.
    list.folders[400].missing_since = 1500;
    // /f0, last used at 1000, is older, yet entry 400 goes because it is marked missing.
    // paths[400] still names it, as the mark changes neither its use nor its path.
    EXPECT_TRUE(note_folder_use(list, "/newer", 2100));
    const std::vector<std::string> after = paths_of(list);
    EXPECT_EQ(std::count(after.begin(), after.end(), paths[400]), 0);
    EXPECT_EQ(after.back(), "2100 /newer");
}

// b_exists gets nothing but a path, so the loop tells it through this variable whether /b is
// there.
bool b_there = true;
bool b_exists(const char* path) {
    return std::string(path) == "/a" || b_there;
}

// The folder /b through a series of writes of the list, each at its time and with /b
// there or not: whether it is still in the list after each.
TEST(CalendarFolders, AFolderLeavesOnlyWhenGoneFor30DaysByASteadyClock) {
    struct Write {
        int64_t at;
        bool there;
        bool kept;
    };
    const int64_t d = day_seconds;
    // The count runs from the first write that missed /b and ends at exactly 30 days; one second
    // less keeps it. It starts again when /b is found, or when two writes lie more than a week
    // apart: with a gap from day 6 to day 14 it restarts at 14 and ends at 44. Writes 6 days apart
    // let it run on.
    const struct Case {
        const char* name;
        std::vector<Write> writes;
    } cases[] = {
        {"missing for a moment at a start, back at the next",
         {{now, false, true}, {now + 60, true, true}, {now + 31 * d, false, true}}},
        {"gone for 30 days, the list written every few days",
         {{now, false, true},
          {now + 6 * d, false, true},
          {now + 12 * d, false, true},
          {now + 18 * d, false, true},
          {now + 24 * d, false, true},
          {now + 30 * d - 1, false, true},
          {now + 30 * d, false, false}}},
        {"back once in the 30 days: the count starts again",
         {{now, false, true},
          {now + 6 * d, false, true},
          {now + 7 * d, true, true},
          {now + 13 * d, false, true},
          {now + 19 * d, false, true},
          {now + 25 * d, false, true},
          {now + 31 * d, false, true},
          {now + 37 * d, false, true},
          {now + 43 * d, false, false}}},
        {"one run 40 days ahead drops nothing, nor do the runs after it",
         {{now, false, true},
          {now + 40 * d, false, true},
          {now + d, false, true},
          {now + 2 * d, false, true}}},
        {"one run in 2000 drops nothing, nor do the runs after it",
         {{now, false, true},
          {946684800, false, true},
          {now + 31 * d, false, true},
          {now + 32 * d, false, true}}},
        {"a gap of more than a week in the writes starts the count again",
         {{now, false, true},
          {now + 6 * d, false, true},
          {now + 14 * d, false, true},
          {now + 20 * d, false, true},
          {now + 26 * d, false, true},
          {now + 32 * d, false, true},
          {now + 38 * d, false, true},
          {now + 44 * d, false, false}}},
        {"there, and unused for 40 days: kept", {{now + 40 * d, true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarFolders& list = empty_list();
        note_folder_use(list, "/a", now - d);
        note_folder_use(list, "/b", now - d);
        // The last write lies a day back, so a first write at now follows without a long gap.
        list.written = now - d;
        for (const Write& write : c.writes) {
            SCOPED_TRACE(write.at);
            b_there = write.there;
            // Only /a is used again; /b keeps its old use, so what becomes of it rests on the
            // looks alone.
            note_folder_use(list, "/a", write.at);
            look_at_folders(list, write.at, b_exists);
            // Moved on only after the look, which still finds the previous write's time in
            // written. Set earlier, the two times would be equal and no gap would show.
            list.written = write.at;
            // The list goes through its file between runs.
            static char bytes[calendar_folders_bytes];
            // Laid out before empty_list is called: with two lists taking turns, every second
            // write gets list itself back as read, emptied, and its contents then survive only in
            // bytes.
            const std::size_t size = format_calendar_folders(list, bytes);
            CalendarFolders& read = empty_list();
            parse_calendar_folders(bytes, size, read);
            ASSERT_EQ(read.written, write.at);
            ASSERT_EQ(read.count, list.count);
            // The next write starts from what the file held, so a missing_since lost on the way
            // would show in later steps.
            list = read;
            const bool kept = list.count == 2 && std::string(list.folders[1].path) == "/b";
            EXPECT_EQ(kept, write.kept);
            ASSERT_STREQ(list.folders[0].path, "/a");
            if (kept) {
                // The missing time is set exactly when the look did not find /b; once /b is back
                // it is zero again.
                EXPECT_EQ(list.folders[1].missing_since != 0, !write.there);
            }
        }
    }
}

TEST(CalendarFolders, TheFileReadsBackAndABadLineCostsOnlyItself) {
    CalendarFolders& list = empty_list();
    note_folder_use(list, "/home/a/calendar", now);
    note_folder_use(list, "/home/a/work cal", now - 5);
    list.written = now + 1;
    // A folder marked missing gets a second number after a comma: now - 5 and now - 2 give
    // "1773575995,1773575998".
    list.folders[1].missing_since = now - 2;
    static char bytes[calendar_folders_bytes];
    const std::size_t size = format_calendar_folders(list, bytes);
    EXPECT_EQ(std::string(bytes, size),
              "written 1773576001\n1773576000 /home/a/calendar\n"
              "1773575995,1773575998 /home/a/work cal\n");
    CalendarFolders& back = empty_list();
    parse_calendar_folders(bytes, size, back);
    EXPECT_EQ(back.written, now + 1);
    ASSERT_EQ(paths_of(back), paths_of(list));
    EXPECT_EQ(back.folders[0].missing_since, 0);
    EXPECT_EQ(back.folders[1].missing_since, now - 2);

    // Good lines stand among bad ones to show that reading goes on. 99999999999999999999 is past
    // the range of int64_t, and a missing time of 0 is refused, zero being the mark for not
    // missing. The line with a zero byte is built with its length, 22, or it would end at that
    // byte. The second /home/a/calendar line moves that entry on to 1773576100 in its old place.
    const std::string file =
        "x /bad-time\n" + std::string(bytes, size) +
        "1773570000 relative\n1773570000\n /no-time\n99999999999999999999 /overflow\n"
        "-5 /negative\n1773570000, /no-missing-time\n1773570000,x /bad-missing-time\n"
        "1773570000,0 /missing-since-zero\nwritten x\n" +
        std::string("1773570000 /zero\0byte\n", 22) +
        "1773576100 /home/a/calendar\n1773576200 /last, no line end";
    CalendarFolders& read = empty_list();
    parse_calendar_folders(file.data(), file.size(), read);
    EXPECT_EQ(read.written, now + 1);  // "written x" costs only itself
    EXPECT_EQ(paths_of(read), (std::vector<std::string>{"1773576100 /home/a/calendar",
                                                        "1773575995 /home/a/work cal",
                                                        "1773576200 /last, no line end"}));
}

// The state file itself, in a state folder of the test's own.
class FolderListTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        const char* old = std::getenv("XDG_STATE_HOME");
        // Copied before setenv, which may invalidate the pointer getenv gave.
        if (old != nullptr) saved_ = old;
        setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
        std::filesystem::create_directories(folder + "/cal");
    }
    void TearDown() override {
        if (saved_)
            setenv("XDG_STATE_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        ConsoleTest::TearDown();
    }

  private:
    // Empty when the variable was not set at all, so that TearDown unsets it instead of leaving an
    // empty text.
    std::optional<std::string> saved_;
};

TEST_F(FolderListTest, RecordingWritesTheListWholeForTheUserAlone) {
    const std::string cal = folder + "/cal";
    ASSERT_TRUE(record_calendar_folder(cal.c_str(), now));
    // A folder not there (yet) stays, marked missing since the write.
    ASSERT_TRUE(record_calendar_folder((folder + "/late").c_str(), now + 1));
    const std::string list_file = folder + "/state/kalviro/folders";
    struct stat info {};
    ASSERT_EQ(stat(list_file.c_str(), &info), 0);
    // The mask takes in the set-id and sticky bits too, so the mode must be 0600 and nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The two numbers for /late are equal, as it was noted and first missed in the same write.
    EXPECT_EQ(file_bytes(list_file), "written 1773576001\n1773576000 " + cal + "\n" +
                                         "1773576001,1773576001 " + folder + "/late\n");

    // Read as it stands, however late: the ringer itself drops nothing.
    CalendarFolders& read = empty_list();
    ASSERT_TRUE(read_calendar_folders(read));
    EXPECT_EQ(paths_of(read),
              (std::vector<std::string>{"1773576000 " + cal, "1773576001 " + folder + "/late"}));
    // Once there, it is no longer missing.
    std::filesystem::create_directories(folder + "/late");
    // Noting a use of /cal also looks at the other folders: /late is found and loses its missing
    // time, while its last use stays 1773576001.
    ASSERT_TRUE(record_calendar_folder(cal.c_str(), now + 2));
    EXPECT_EQ(file_bytes(list_file),
              "written 1773576002\n1773576002 " + cal + "\n" + "1773576001 " + folder + "/late\n");
}

TEST_F(FolderListTest, AListTheProgramDidNotWriteIsNotReadAndIsWrittenAnew) {
    const std::string cal = folder + "/cal";
    std::filesystem::create_directories(folder + "/other");
    std::filesystem::create_directories(folder + "/state/kalviro");
    const std::string list_file = folder + "/state/kalviro/folders";
    // Readable by others: not one the program wrote, so its folders are not taken.
    write_file(list_file, "1773570000 " + folder + "/other\n");
    chmod(list_file.c_str(), 0644);
    CalendarFolders& read = empty_list();
    // A list that is not taken reads as an empty one, with success. The folder it names does
    // exist, so that is not why it is left out.
    ASSERT_TRUE(read_calendar_folders(read));
    EXPECT_EQ(read.count, 0);
    ASSERT_TRUE(record_calendar_folder(cal.c_str(), now));
    struct stat info {};
    ASSERT_EQ(stat(list_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(file_bytes(list_file), "written 1773576000\n1773576000 " + cal + "\n");

    // A link planted in its place is not followed when read.
    std::filesystem::remove(list_file);
    write_file(folder + "/planted", "1773570000 " + cal + "\n");
    // The target has the mode the program gives its own list, so being reached through a link is
    // what sets it apart.
    chmod((folder + "/planted").c_str(), 0600);
    std::filesystem::create_symlink(folder + "/planted", list_file);
    ASSERT_TRUE(read_calendar_folders(read));
    EXPECT_EQ(read.count, 0);
}

TEST_F(FolderListTest, AStateFolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    std::filesystem::create_directories(folder + "/state/kalviro");
    ASSERT_EQ(chown((folder + "/state/kalviro").c_str(), 65534, 65534), 0);  // nobody's
    // Cleared so that the check below sees a value set by the call, not one left over.
    errno = 0;
    EXPECT_FALSE(record_calendar_folder((folder + "/cal").c_str(), now));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(std::filesystem::exists(folder + "/state/kalviro/folders"));
}

TEST_F(FolderListTest, AStateFolderThatCannotBeMadeIsReported) {
    // The file stands where the state folder would be made, so going below it fails with ENOTDIR.
    write_file("state", "not a folder");
    errno = 0;
    EXPECT_FALSE(record_calendar_folder((folder + "/cal").c_str(), now));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(file_bytes("state"), "not a folder");
}

}  // namespace
