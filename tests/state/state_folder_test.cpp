// The state folder: where it is named from, the private folders made for it, and the
// folders it refuses or closes.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "files.h"
#include "files_internal.h"
#include "files_test_support.h"
#include "state.h"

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

// Runs body in a child, where the once-only notice of the state folder starts afresh;
// gives its exit code (99 when it was killed).
int in_child(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A shared state home lets others make the kalviro folder, or write one of the user's:
// another user's folder is not used, a loose one of the user's is closed first.
TEST_F(StateFolderTest, OnlyTheUsersOwnFolderIsUsedAndALooseOneIsClosedFirst) {
    constexpr uid_t other_id = 12345;
    const struct {
        const char* name;
        const char* folder;  // made under the state home, then given owner and mode
        uid_t owner;
        mode_t mode;
        bool used;
        const char* notice;  // how the notice starts, or null for none
        mode_t mode_after;
    } cases[] = {
        {"the user's, private", "kalviro", 0, 0700, true, nullptr, 0700},
        {"the user's, readable by others", "kalviro", 0, 0755, true, nullptr, 0755},
        {"the user's, world-writable", "kalviro", 0, 01777, true, "Closed ", 0700},
        {"the user's, group-writable", "kalviro", 0, 0770, true, "Closed ", 0700},
        {"another user's", "kalviro", other_id, 0700, false, "Not using ", 0700},
        {"another user's saves folder in the user's", "kalviro/saves", other_id, 0700, false,
         "Not using ", 0700},
        {"a loose saves folder in the user's", "kalviro/saves", 0, 0777, true, "Closed ", 0700},
    };
    const std::string home_path = folder + "/shared";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home_path);
        const std::string made = home_path + "/" + c.folder;
        std::filesystem::create_directories(made);
        ASSERT_EQ(chown(made.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(made.c_str(), c.mode), 0);
        ScopedEnvironment xdg("XDG_STATE_HOME", home_path.c_str());
        const int result = in_child([&c] {
            char path[PATH_MAX];
            const bool used = state_folder("saves", path, true);
            const char* notice = take_state_folder_notice();
            const bool notice_right =
                c.notice == nullptr
                    ? notice == nullptr
                    : notice != nullptr &&
                          std::strncmp(notice, c.notice, std::strlen(c.notice)) == 0 &&
                          std::strstr(notice, c.folder) != nullptr;
            // Said once: a second look finds nothing more to say.
            state_folder("saves", path, true);
            const bool once = take_state_folder_notice() == nullptr;
            return (used == c.used ? 0 : 1) | (notice_right ? 0 : 2) | (once ? 0 : 4);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(file_mode(made.c_str()), c.mode_after);
    }
}

// A loose kalviro folder is closed, then another user's sub folder in it is refused:
// the refusal is what the user must hear, since it costs the recovery copies.
TEST_F(StateFolderTest, ARefusalBelowAClosedFolderIsWhatIsSaid) {
    constexpr uid_t other_id = 12345;
    const std::string home_path = folder + "/shared";
    std::filesystem::remove_all(home_path);
    std::filesystem::create_directories(home_path + "/kalviro/recovery");
    ASSERT_EQ(chmod((home_path + "/kalviro").c_str(), 0777), 0);
    ASSERT_EQ(chown((home_path + "/kalviro/recovery").c_str(), other_id, other_id), 0);
    ScopedEnvironment xdg("XDG_STATE_HOME", home_path.c_str());
    const int result = in_child([] {
        char path[PATH_MAX];
        const bool used = state_folder("recovery", path, false);
        const char* notice = take_state_folder_notice();
        const bool refusal_said = notice != nullptr &&
                                  std::strncmp(notice, "Not using ", 10) == 0 &&
                                  std::strstr(notice, "kalviro/recovery") != nullptr;
        return (used ? 1 : 0) | (refusal_said ? 0 : 2);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file_mode((home_path + "/kalviro").c_str()), 0700u);
}

TEST_F(StateFolderTest, ALinkStandingForTheFolderIsNotUsed) {
    ASSERT_EQ(mkdir("elsewhere", 0700), 0);
    ASSERT_EQ(mkdir("shared", 0700), 0);
    ASSERT_EQ(symlink("../elsewhere", "shared/kalviro"), 0);
    const std::string home_path = folder + "/shared";
    ScopedEnvironment xdg("XDG_STATE_HOME", home_path.c_str());
    EXPECT_EQ(in_child([] {
                  char path[PATH_MAX];
                  return state_folder("recovery", path, true) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(names_in("elsewhere"), std::vector<std::string>{});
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
