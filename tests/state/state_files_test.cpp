// Where the state files stand and the digest that names a calendar folder's own: what
// earlier runs left must still be found, so the names and digests are pinned.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "files_test_support.h"
#include "state.h"

namespace {

// FNV-1a, 64 bits, as 16 lower-case hex digits; values worked out apart from the code.
TEST(StateDigest, IsTheOneEarlierRunsNamedTheirFilesWith) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "cbf29ce484222325"},
        {"a", "af63dc4c8601ec8c"},
        {"/home/ana/calendar", "2da4d53ae216204b"},
        {"https://example.org/dav/cal/", "0d6ae2b9eaf06320"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(digest_of(c.text, std::strlen(c.text)).text, c.digest);
        // Both ways to a name must agree: the text digested straight to digits, and the folder's
        // number written out afterwards.
        EXPECT_STREQ(digest_text(folder_digest(c.text)).text, c.digest);
    }
    // Leading zeros are kept: every name is 16 digits long.
    EXPECT_STREQ(digest_text(0x1f).text, "000000000000001f");
    EXPECT_STREQ(digest_text(UINT64_MAX).text, "ffffffffffffffff");
}

// Fixture whose state home is a path under the test's own folder. SetUp only names that path; what
// a test needs there is made by the calls it tries.
class StateFilesTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        state = folder + "/state";
        xdg.emplace("XDG_STATE_HOME", state.c_str());
    }
    // Ends the change to the environment before the base's TearDown, the reverse of the order in
    // SetUp.
    void TearDown() override {
        xdg.reset();
        ConsoleTest::TearDown();
    }
    std::string state;
    // Optional because its value is known only once SetUp has built state, and so that TearDown
    // can end it at a set point.
    std::optional<ScopedEnvironment> xdg;
};

TEST_F(StateFilesTest, EachFileStandsWhereEarlierRunsLeftIt) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {alarm_setting_name, "alarm"},    {calendar_folders_name, "folders"},
        {ring_record_name, "rung"},       {ringer_lock_name, "ringer.lock"},
        {ringer_checked_name, "checked"}, {ringer_waiting_name, "waiting"},
        {save_copies_name, "saves"},      {recovery_copies_name, "recovery"},
        {sync_folders_name, "sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        char path[PATH_MAX];
        // false asks for the name alone, so nothing has to exist on disk.
        ASSERT_TRUE(state_file_path(c.name, path, false));
        EXPECT_EQ(std::string(path), state + "/kalviro/" + c.file);
    }
    char whole[PATH_MAX];
    ASSERT_TRUE(program_state_folder(whole, false));
    EXPECT_EQ(std::string(whole), state + "/kalviro");

    // The last part is the digest of /home/ana/calendar pinned in the first test: the sync folder
    // is named by the calendar folder's path.
    const std::string sync = state + "/kalviro/sync/2da4d53ae216204b";
    char path[PATH_MAX];
    ASSERT_TRUE(sync_state_folder("/home/ana/calendar", path, false));
    EXPECT_EQ(std::string(path), sync);
    EXPECT_FALSE(file_exists(sync)) << "only named, not made";
    EXPECT_EQ(sync_status_path(sync, "0d6ae2b9eaf06320"), sync + "/status-0d6ae2b9eaf06320.sqlite");
    EXPECT_EQ(sync_lock_path(sync, "vdir-0d6ae2b9eaf06320"), sync + "/lock-vdir-0d6ae2b9eaf06320");
}

TEST_F(StateFilesTest, ANameTooLongForAPathFails) {
    // The name alone has PATH_MAX characters, leaving no room in path for the folder before it or
    // the closing zero.
    const std::string name(PATH_MAX, 'x');
    char path[PATH_MAX];
    errno = 0;
    EXPECT_FALSE(state_file_path(name.c_str(), path, false));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(StateFilesTest, TheSyncNoticeIsSaidOnceAndTakenAwayWhenAllWentWell) {
    const char* calendar = "/home/ana/calendar";
    // Room for 80 characters and the closing zero.
    char notice[81];
    EXPECT_FALSE(take_sync_notice(calendar, notice, sizeof notice)) << "no sync has run";

    char sync[PATH_MAX];
    // true makes the folder, with mode 0700 as checked below; the notice is then written into it.
    ASSERT_TRUE(sync_state_folder(calendar, sync, true));
    struct stat info {};
    ASSERT_EQ(stat(sync, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    write_sync_notice(sync, "Last sync: 1 conflict (kalviro sync --report)");
    // The file holds the line and its end, as the full screen of earlier versions read it.
    EXPECT_EQ(file_bytes(std::string(sync) + "/notice"),
              "Last sync: 1 conflict (kalviro sync --report)\n");
    ASSERT_TRUE(take_sync_notice(calendar, notice, sizeof notice));
    EXPECT_STREQ(notice, "Last sync: 1 conflict (kalviro sync --report)");
    // Taking the notice removed it, so a second take finds none.
    EXPECT_FALSE(take_sync_notice(calendar, notice, sizeof notice)) << "said once";

    // Another folder's notice is not this one's.
    write_sync_notice(sync, "Last sync: 2 failed (kalviro sync --report)");
    // The other calendar's digest leads to another sync folder, so this take finds nothing and
    // leaves the notice in place for the next step to clear.
    EXPECT_FALSE(take_sync_notice("/home/ana/other", notice, sizeof notice));
    // A clean run takes an older notice away.
    write_sync_notice(sync, nullptr);
    EXPECT_FALSE(file_exists(std::string(sync) + "/notice"));
    EXPECT_FALSE(take_sync_notice(calendar, notice, sizeof notice));
}

TEST_F(StateFilesTest, ATakenNoticeIsCutToItsFirstLineAndToTheRoomGiven) {
    const char* calendar = "/home/ana/calendar";
    char sync[PATH_MAX];
    ASSERT_TRUE(sync_state_folder(calendar, sync, true));
    const std::string file = std::string(sync) + "/notice";
    struct Case {
        const char* bytes;
        std::size_t room;  // the caller's buffer, its zero included
        const char* said;  // nullptr: nothing to say
    };
    // A CR before the LF goes with the line end. With room for 10, nine characters and the zero
    // fit, so 0123456789abcdef comes out as 012345678. A file holding only a line end has nothing
    // to say, yet it is removed like the others.
    const Case cases[] = {
        {"Last sync: 1 failed\r\nmore\n", 81, "Last sync: 1 failed"},
        {"no line end", 81, "no line end"},
        {"\n", 81, nullptr},
        {"", 81, nullptr},
        {"0123456789abcdef\n", 10, "012345678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Written anew for each case, as a take removes it.
        write_file(file, c.bytes);
        char notice[81];
        EXPECT_EQ(take_sync_notice(calendar, notice, c.room), c.said != nullptr);
        if (c.said != nullptr) {
            EXPECT_STREQ(notice, c.said);
        }
        // For an empty file only the false result is checked, not whether the file stays.
        EXPECT_FALSE(file_exists(file) && c.bytes[0] != '\0') << "a notice read goes";
    }
}

}  // namespace
