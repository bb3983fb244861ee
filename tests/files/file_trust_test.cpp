// Who else may write a file, and the state files the program trusts as its own: the
// ACL's write entries, files written private and never through a link, and locks
// another user planted.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "files.h"
#include "files_internal.h"
#include "files_test_support.h"

namespace {

using FileTrustTest = ConsoleTest;

// An access ACL as the kernel keeps it: a version, then (tag, permissions, id) entries.
std::string access_acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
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

TEST_F(FileTrustTest, AWriteEntryOfTheAclCountsOnlyWhileTheMaskLetsItWrite) {
    constexpr uint32_t nobody_else = 0xffffffff;
    const std::string acl = access_acl({{0x01, 7, nobody_else},
                                        {0x02, 7, 12345},  // a named user who may write
                                        {0x04, 5, nobody_else},
                                        {0x10, 7, nobody_else},
                                        {0x20, 5, nobody_else}});
    ASSERT_EQ(mkdir("shared", 0700), 0);
    EXPECT_FALSE(files_internal::acl_lets_others_write("shared")) << "no ACL at all";
    if (setxattr("shared", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX ACLs here: " << std::strerror(errno);
    EXPECT_TRUE(files_internal::acl_lets_others_write("shared"));
    // Closing the folder's mode takes the mask's write away, and with it the entry's.
    ASSERT_EQ(chmod("shared", 0700), 0);
    EXPECT_FALSE(files_internal::acl_lets_others_write("shared"));
}

TEST_F(FileTrustTest, StateFilesAreWrittenPrivateAndNeverThroughALink) {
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
        const mode_t previous = umask(c.mask);
        const bool written = replace_state_file("alarm", "new", 3);
        umask(previous);
        EXPECT_TRUE(written);
        struct stat status {};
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
TEST_F(FileTrustTest, AStateLockNotTheUsersIsReplacedByTheUsersOwn) {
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

}  // namespace
