// The state folder: where it is named from, and the private folders made for it.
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

namespace {

using StateFolderTest = ConsoleTest;

TEST_F(StateFolderTest, NamedFromTheEnvironment) {
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    // The home in the user database is the last resort when HOME is unset or empty. It is looked
    // up because it depends on who runs the test.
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
        // With false the folder is only named, so the call succeeds although nothing has been made
        // under /x/state or /h.
        ASSERT_TRUE(state_folder(c.sub, path, false));
        EXPECT_EQ(std::string(path), c.expected);
    }
}

TEST_F(StateFolderTest, MissingFoldersAreMadePrivateAndExistingOnesKept) {
    // Made beforehand with 0755, unlike the 0700 of the folders state_folder makes, so the check
    // at the end can tell that an existing folder kept its mode.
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
    // A failed expectation in the child would not reach the parent's test result, so the body
    // returns what it found. Only the low 8 bits of that number get through; the bodies here give
    // at most 7.
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A shared state home lets others make the kalviro folder, or write one of the user's:
// another user's folder is not used, a loose one of the user's is closed first.
TEST_F(StateFolderTest, OnlyTheUsersOwnFolderIsUsedAndALooseOneIsClosedFirst) {
    constexpr uid_t other_id = 12345;
    // Owner 0 stands for the user running the test. Only write access for others makes a folder
    // loose: 0755 is kept as it is, while 0770, 0777 and 01777 become 0700 before use, the sticky
    // bit making no difference. A folder of another user keeps its mode, since it is refused and
    // not changed.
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
        // Set outright, because the umask may have taken bits from the folder as it was created.
        ASSERT_EQ(chmod(made.c_str(), c.mode), 0);
        ScopedEnvironment xdg("XDG_STATE_HOME", home_path.c_str());
        const int result = in_child([&c] {
            char path[PATH_MAX];
            const bool used = state_folder("saves", path, true);
            const char* notice = take_state_folder_notice();
            // Right when no notice comes where none is expected, or when it starts with the given
            // word and names the folder. The null check comes first, since strncmp must not get a
            // null pointer.
            const bool notice_right =
                c.notice == nullptr
                    ? notice == nullptr
                    : notice != nullptr &&
                          std::strncmp(notice, c.notice, std::strlen(c.notice)) == 0 &&
                          std::strstr(notice, c.folder) != nullptr;
            // Said once: a second look finds nothing more to say.
            state_folder("saves", path, true);
            // The foreign folder is still there and refused again by this second call, so a null
            // here shows that the notice is not repeated.
            const bool once = take_state_folder_notice() == nullptr;
            // Each wrong answer sets its own bit: 0 means all is right, 5 would mean a wrong use
            // and a repeated notice.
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

// An access ACL as the kernel keeps it: a version, then (tag, permissions, id) entries.
std::string access_acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
    // Written as a list of characters, because the zero bytes would end a string literal read as
    // text. Each entry adds 2 + 2 + 4 = 8 bytes, so five entries after the 4 of the version make
    // 44.
    std::string bytes = {2, 0, 0, 0};
    for (const auto& entry : entries) {
        const uint16_t tag = static_cast<uint16_t>(entry[0]);
        const uint16_t permissions = static_cast<uint16_t>(entry[1]);
        bytes.append(reinterpret_cast<const char*>(&tag), 2);
        bytes.append(reinterpret_cast<const char*>(&permissions), 2);
        bytes.append(reinterpret_cast<const char*>(&entry[2]), 4);
    }
    return bytes;
}

TEST_F(StateFolderTest, AWriteEntryOfTheAclCountsOnlyWhileTheMaskLetsItWrite) {
    // The id field of entries that name no particular user.
    constexpr uint32_t nobody_else = 0xffffffff;
    const std::string acl = access_acl({{0x01, 7, nobody_else},
                                        {0x02, 7, 12345},  // a named user who may write
                                        {0x04, 5, nobody_else},
                                        {0x10, 7, nobody_else},
                                        {0x20, 5, nobody_else}});
    ASSERT_EQ(mkdir("shared", 0700), 0);
    EXPECT_FALSE(files_internal::acl_lets_others_write("shared")) << "no ACL at all";
    // Not every file system takes ACLs, so a refusal skips the rest; the check without an ACL has
    // run by then.
    if (setxattr("shared", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX ACLs here: " << std::strerror(errno);
    EXPECT_TRUE(files_internal::acl_lets_others_write("shared"));
    // Closing the folder's mode takes the mask's write away, and with it the entry's.
    ASSERT_EQ(chmod("shared", 0700), 0);
    // The named user's entry still says 7, but it grants only what the mask shares with it: 7 & 7
    // = 7 before the chmod, 7 & 0 = 0 after it.
    EXPECT_FALSE(files_internal::acl_lets_others_write("shared"));
}

TEST_F(StateFolderTest, ALinkStandingForTheFolderIsNotUsed) {
    // Both folders are the user's own and private, so only the link can be the reason for the
    // refusal. Its text is resolved from inside shared, which makes "../elsewhere" the folder
    // beside it.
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

TEST_F(StateFolderTest, StateFilesAreWrittenPrivateAndNeverThroughALink) {
    // The file must end up 0600 under every umask. With 0277, a mode of 0600 given at creation
    // alone would come out as 0400.
    const struct {
        const char* name;
        void (*before)();  // what stands at "alarm" first
        mode_t mask;
    } cases[] = {
        {"a new file, no umask", [] {}, 0},
        {"a new file, a umask that would take the owner's write", [] {}, 0277},
        {"a file readable by all",
         [] {
             write_file("alarm", "old");
             chmod("alarm", 0644);
         },
         022},
        {"a link to another file", [] { EXPECT_EQ(symlink("victim", "alarm"), 0); }, 022},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink("alarm");
        write_file("victim", "the user's own");
        c.before();
        // The umask belongs to the whole process, so it is put back before a failed check can
        // leave the test; files made later would otherwise get the wrong mode.
        const mode_t previous = umask(c.mask);
        const bool written = replace_state_file("alarm", "new", 3);
        umask(previous);
        EXPECT_TRUE(written);
        struct stat status {};
        // lstat does not follow links, so a regular file here means that the link was replaced,
        // not that it leads to one.
        ASSERT_EQ(lstat("alarm", &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(file_bytes("alarm"), "new");
        EXPECT_EQ(file_bytes("victim"), "the user's own");
        EXPECT_EQ(names_in("."), (std::vector<std::string>{"alarm", "victim"}));
    }
}

// A lock file of the state folder that another user put there while the folder was open
// to others (and may hold), or a link, is not the user's lock: it goes, and the user's
// own is made; the user's own is kept as it is.
TEST_F(StateFolderTest, AStateLockNotTheUsersIsReplacedByTheUsersOwn) {
    constexpr uid_t other_id = 12345;
    write_file("mine.lock", "1\n");
    chmod("mine.lock", 0600);
    write_file("planted.lock", "4242\n");
    ASSERT_EQ(chown("planted.lock", other_id, other_id), 0);
    write_file("target", "kept");
    ASSERT_EQ(symlink("target", "linked.lock"), 0);
    struct stat before {};
    ASSERT_EQ(stat("mine.lock", &before), 0);
    for (const char* name : {"mine.lock", "planted.lock", "linked.lock", "new.lock"}) {
        SCOPED_TRACE(name);
        const int fd = open_state_lock(name);
        ASSERT_GE(fd, 0);
        struct stat status {};
        ASSERT_EQ(fstat(fd, &status), 0);
        EXPECT_EQ(status.st_uid, geteuid());
        struct stat at_name {};
        ASSERT_EQ(lstat(name, &at_name), 0);
        EXPECT_TRUE(S_ISREG(at_name.st_mode));
        EXPECT_EQ(at_name.st_ino, status.st_ino);
        close(fd);
    }
    struct stat after {};
    ASSERT_EQ(stat("mine.lock", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(file_bytes("target"), "kept");
}

TEST_F(StateFolderTest, FileInTheWayFails) {
    // The path is absolute and therefore used, but it ends in a plain file, under which no folder
    // can be made.
    write_file("state", "not a folder");
    const std::string xdg_path = folder + "/state";
    ScopedEnvironment xdg("XDG_STATE_HOME", xdg_path.c_str());
    char path[PATH_MAX];
    EXPECT_FALSE(state_folder("saves", path, true));
    // Naming it needs nothing on disk.
    EXPECT_TRUE(state_folder("saves", path, false));
}

TEST_F(StateFolderTest, OverlongNameFails) {
    // This has PATH_MAX + 1 characters, too many for the buffer even before "/kalviro/saves" is
    // added. The call must fail rather than give a cut-off name, which would point to another
    // folder.
    const std::string long_home = "/" + std::string(PATH_MAX, 'h');
    ScopedEnvironment xdg("XDG_STATE_HOME", long_home.c_str());
    char path[PATH_MAX];
    EXPECT_FALSE(state_folder("saves", path, false));
}

}  // namespace
