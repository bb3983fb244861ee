// The state folder: where it is named from, and the private folders made for it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files.h"
#include "files_test_support.h"

namespace {

using StateFolderTest = ConsoleTest;

TEST_F(StateFolderTest, NamedFromTheEnvironment) {
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string user_home = user->pw_dir;
    const struct {
        const char* name;
        const char* xdg;  // null: unset
        const char* home;
        const char* sub;
        std::string expected;
    } cases[] = {
        {"state home", "/x/state", "/h", "saves", "/x/state/kalviro/saves"},
        {"state home, no sub", "/x/state", "/h", nullptr, "/x/state/kalviro"},
        {"state home, empty sub", "/x/state", "/h", "", "/x/state/kalviro"},
        {"empty state home", "", "/h", "saves", "/h/.local/state/kalviro/saves"},
        // A relative state home would follow the program into the calendar folder.
        {"relative state home", "state", "/h", "recovery", "/h/.local/state/kalviro/recovery"},
        {"no state home", nullptr, "/h", "saves", "/h/.local/state/kalviro/saves"},
        {"no home either", nullptr, nullptr, nullptr, user_home + "/.local/state/kalviro"},
        {"empty home", nullptr, "", nullptr, user_home + "/.local/state/kalviro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment xdg("XDG_STATE_HOME", c.xdg);
        ScopedEnvironment home("HOME", c.home);
        char path[PATH_MAX];
        ASSERT_TRUE(state_folder(c.sub, path, false));
        EXPECT_EQ(std::string(path), c.expected);
    }
}

TEST_F(StateFolderTest, MissingFoldersAreMadePrivateAndExistingOnesKept) {
    ASSERT_EQ(mkdir("home", 0755), 0);
    const std::string home_path = folder + "/home";
    ScopedEnvironment xdg("XDG_STATE_HOME", nullptr);
    ScopedEnvironment home("HOME", home_path.c_str());
    char path[PATH_MAX];
    ASSERT_TRUE(state_folder("saves", path, true));
    EXPECT_EQ(std::string(path), home_path + "/.local/state/kalviro/saves");
    for (const char* made : {"home/.local", "home/.local/state", "home/.local/state/kalviro",
                             "home/.local/state/kalviro/saves"}) {
        SCOPED_TRACE(made);
        struct stat info {};
        ASSERT_EQ(stat(made, &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(file_mode("home"), 0755u);
    // Asking again finds them.
    EXPECT_TRUE(state_folder("saves", path, true));
}

TEST_F(StateFolderTest, FileInTheWayFails) {
    write_file("state", "not a folder");
    const std::string xdg_path = folder + "/state";
    ScopedEnvironment xdg("XDG_STATE_HOME", xdg_path.c_str());
    char path[PATH_MAX];
    EXPECT_FALSE(state_folder("saves", path, true));
    // Naming it needs nothing on disk.
    EXPECT_TRUE(state_folder("saves", path, false));
}

TEST_F(StateFolderTest, OverlongNameFails) {
    const std::string long_home = "/" + std::string(PATH_MAX, 'h');
    ScopedEnvironment xdg("XDG_STATE_HOME", long_home.c_str());
    char path[PATH_MAX];
    EXPECT_FALSE(state_folder("saves", path, false));
}

}  // namespace
