// The list of calendar folders in use: noting a use, dropping what is no longer in
// use, the file's form, and the state file itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "alarm.h"
#include "test_console.h"

namespace {

// Tests the list of calendar folders first as a structure in memory, then as bytes, then as a file
// below XDG_STATE_HOME. The current time is passed in as a fixed number and the check for a
// folder's existence as a function, so age limits can be tested to the second. Each folder is one
// line, its last use in seconds before its path, and paths_of gives the same form for comparing
// whole lists.
constexpr int64_t day_seconds = 24 * 3600;
constexpr int64_t now = 1773576000;  // 2026-03-15 12:00 UTC

// Reads just the first count entries, in list order, so a comparison covers the time, the path and
// the place of each folder.
std::vector<std::string> paths_of(const CalendarFolders& list) {
    std::vector<std::string> paths;
    for (int i = 0; i < list.count; ++i)
        paths.push_back(std::to_string(list.folders[i].last_used) + " " + list.folders[i].path);
    return paths;
}

bool every_folder_exists(const char*) {
    return true;
}
// Lets a test have /b missing without touching the disk.
bool only_a_exists(const char* path) {
    return std::string(path) == "/a";
}

TEST(CalendarFolders, NotingAUse) {
    CalendarFolders list{};
    EXPECT_TRUE(note_folder_use(list, "/a", 100));
    EXPECT_TRUE(note_folder_use(list, "/b", 200));
    EXPECT_TRUE(note_folder_use(list, "/a", 300));  // moves on, keeps its place
    EXPECT_TRUE(note_folder_use(list, "/b", 150));  // an older use moves nothing back
    EXPECT_EQ(paths_of(list), (std::vector<std::string>{"300 /a", "200 /b"}));
    // A path must start with a slash, and a line end in it would break the form of one folder to a
    // line. A refused path leaves the list as it was.
    EXPECT_FALSE(note_folder_use(list, "relative", 400));
    EXPECT_FALSE(note_folder_use(list, "/a\nb", 400));
    EXPECT_FALSE(note_folder_use(list, "", 400));
    EXPECT_EQ(list.count, 2);
}

TEST(CalendarFolders, AFullListLosesTheFolderUsedLongestAgo) {
    // Folder i gets the time 1000 + i, except that folder 3 gets 1000 - 500 = 500. The oldest is
    // thus neither first nor last, and dropping by place instead of by time would fail.
    CalendarFolders list{};
    for (int i = 0; i < most_calendar_folders; ++i)
        note_folder_use(list, ("/f" + std::to_string(i)).c_str(), 1000 + (i == 3 ? -500 : i));
    EXPECT_TRUE(note_folder_use(list, "/new", 2000));
    EXPECT_EQ(list.count, most_calendar_folders);
    const std::vector<std::string> paths = paths_of(list);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "500 /f3"), 0);
    EXPECT_EQ(paths.back(), "2000 /new");
    // One older than every folder kept pushes none out.
    EXPECT_TRUE(note_folder_use(list, "/old", 10));
    // Noting /old returned true although the full list did not take it: true says that the path is
    // acceptable, not that it was kept.
    EXPECT_EQ(paths_of(list), paths);
}

TEST(CalendarFolders, DropsWhatIsNoLongerInUse) {
    // The limit is 30 days inclusive: an age of exactly 2592000 seconds is kept, one second more
    // is dropped. A missing folder goes even when it was used just now.
    const struct Case {
        const char* name;
        int64_t last_used;
        bool (*exists)(const char*);
        bool kept;
    } cases[] = {
        {"used today", now - 3600, every_folder_exists, true},
        {"used 30 days ago to the second", now - 30 * day_seconds, every_folder_exists, true},
        {"unused for 30 days and a second", now - 30 * day_seconds - 1, every_folder_exists, false},
        {"gone", now, only_a_exists, false},
    };
    // The folder /a is in use and present in each case, so it must stay in first place whatever
    // happens to /b.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarFolders list{};
        note_folder_use(list, "/a", now);
        note_folder_use(list, "/b", c.last_used);
        drop_unused_folders(list, now, c.exists);
        EXPECT_EQ(list.count, c.kept ? 2 : 1);
        EXPECT_STREQ(list.folders[0].path, "/a");
    }
}

TEST(CalendarFolders, TheFileReadsBackAndABadLineCostsOnlyItself) {
    CalendarFolders list{};
    note_folder_use(list, "/home/a/calendar", now);
    note_folder_use(list, "/home/a/work cal", now - 5);
    // Static storage keeps the buffer off the stack.
    static char bytes[calendar_folders_bytes];
    const std::size_t size = format_calendar_folders(list, bytes);
    EXPECT_EQ(std::string(bytes, size),
              "1773576000 /home/a/calendar\n1773575995 /home/a/work cal\n");

    // Two good lines stand among bad ones: no number, a relative path, no path, no time, a number
    // too large for 64 bits, a negative time and a zero byte. The length 22 is given for that last
    // one because a plain string literal would end at the zero.
    const std::string file =
        "x /bad-time\n" + std::string(bytes, size) +
        "1773570000 relative\n1773570000\n /no-time\n99999999999999999999 /overflow\n"
        "-5 /negative\n" +
        std::string("1773570000 /zero\0byte\n", 22) +
        "1773576100 /home/a/calendar\n1773576200 /last, no line end";
    CalendarFolders read{};
    // The second line for /home/a/calendar moves its time on to 1773576100 but keeps its first
    // place, as noting a use does. The last line counts even without a line end.
    parse_calendar_folders(file.data(), file.size(), read);
    EXPECT_EQ(paths_of(read), (std::vector<std::string>{"1773576100 /home/a/calendar",
                                                        "1773575995 /home/a/work cal",
                                                        "1773576200 /last, no line end"}));
}

// The state file itself, in a state folder of the test's own.
class FolderListTest : public ConsoleTest {
  protected:
    // Makes the calendar folder but not the state folder, so the first recording has to create
    // that one itself.
    void SetUp() override {
        ConsoleTest::SetUp();
        const char* old = std::getenv("XDG_STATE_HOME");
        if (old != nullptr) saved_ = old;
        setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
        std::filesystem::create_directories(folder + "/cal");
    }
    // Restores the variable, or unsets it when it was not set before, so later tests in the same
    // process see the environment they started with.
    void TearDown() override {
        if (saved_)
            setenv("XDG_STATE_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        ConsoleTest::TearDown();
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(FolderListTest, RecordingWritesTheListWholeForTheUserAlone) {
    const std::string cal = folder + "/cal";
    // Both calls succeed, though the second names a folder that was never made. Its absence from
    // the file is no error.
    ASSERT_TRUE(record_calendar_folder(cal.c_str(), now));
    // A folder gone since is dropped at the next write.
    ASSERT_TRUE(record_calendar_folder((folder + "/gone").c_str(), now));
    const std::string list_file = folder + "/state/kalviro/folders";
    struct stat info {};
    ASSERT_EQ(stat(list_file.c_str(), &info), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(file_bytes(list_file), "1773576000 " + cal + "\n");

    CalendarFolders read{};
    // Reading drops old folders from the result but leaves the file alone. That is why the second
    // read, with an earlier time, finds the folder again.
    ASSERT_TRUE(read_calendar_folders(read, now + 31 * day_seconds));
    EXPECT_EQ(read.count, 0);  // unused for 31 days by then
    ASSERT_TRUE(read_calendar_folders(read, now + day_seconds));
    EXPECT_EQ(paths_of(read), std::vector<std::string>{"1773576000 " + cal});
}

TEST_F(FolderListTest, AListTheProgramDidNotWriteIsNotReadAndIsWrittenAnew) {
    const std::string cal = folder + "/cal";
    std::filesystem::create_directories(folder + "/other");
    std::filesystem::create_directories(folder + "/state/kalviro");
    const std::string list_file = folder + "/state/kalviro/folders";
    // Readable by others: not one the program wrote, so its folders are not taken.
    write_file(list_file, "1773570000 " + folder + "/other\n");
    // Sets the mode outright, so that the umask of the test run does not decide it.
    chmod(list_file.c_str(), 0644);
    CalendarFolders read{};
    // A list that is not accepted reads as an empty one and not as a failure, so the next
    // recording can go on and replace it.
    ASSERT_TRUE(read_calendar_folders(read, now));
    EXPECT_EQ(read.count, 0);
    // The folder named in the refused list does exist, so its absence afterwards shows that the
    // old content was not merged in.
    ASSERT_TRUE(record_calendar_folder(cal.c_str(), now));
    struct stat info {};
    ASSERT_EQ(stat(list_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(file_bytes(list_file), "1773576000 " + cal + "\n");

    // A link planted in its place is not followed when read.
    std::filesystem::remove(list_file);
    write_file(folder + "/planted", "1773570000 " + cal + "\n");
    // The target has the right mode and a well-formed line for a folder that exists, so the link
    // itself is the one reason left for not reading it.
    chmod((folder + "/planted").c_str(), 0600);
    std::filesystem::create_symlink(folder + "/planted", list_file);
    ASSERT_TRUE(read_calendar_folders(read, now));
    EXPECT_EQ(read.count, 0);
}

TEST_F(FolderListTest, AStateFolderThatCannotBeMadeIsReported) {
    write_file("state", "not a folder");
    // Cleared so that ENOTDIR can only come from the call below. It arises because the kalviro
    // folder would have to be made inside a plain file, which must keep its content.
    errno = 0;
    EXPECT_FALSE(record_calendar_folder((folder + "/cal").c_str(), now));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(file_bytes("state"), "not a folder");
}

}  // namespace
