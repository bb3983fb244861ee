// Saving whole files: a failure at any step keeps the old file and leaves nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "files_test_support.h"

namespace {

// Each value names the one file system call that the fault functions below make fail. A write that
// fails at once and one that first stores part of the bytes are separate cases, because the second
// leaves a half-filled file to clean up.
enum class Step { none, open, write, short_write, fsync, close, rename };
// Read by the fault functions on each call, so a test sets it before a save and puts it back to
// none afterwards.
Step failing_step = Step::none;
// Counts the calls to fault_write since a test last set it to zero; the short write case needs it
// to tell the first write from later ones.
int writes_seen = 0;

// The last file created through the seam, and the mode it was created with.
std::string created_path;
// The mode exactly as the caller asked for it, before the kernel takes the umask away.
unsigned created_mode = 0;

// Notes the path and mode of a creating open before it decides whether to fail, so a refused
// creation is recorded too. Opens without O_CREAT leave the record alone. The comma expression
// sets errno first and then returns -1, as a failing system call would.
int fault_open(const char* path, int flags, unsigned mode) {
    if ((flags & O_CREAT) != 0) {
        created_path = path;
        created_mode = mode;
    }
    if (failing_step == Step::open) return errno = EACCES, -1;
    return posix_file_system_calls.open(path, flags, mode);
}
long fault_write(int fd, const void* bytes, std::size_t size) {
    ++writes_seen;
    if (failing_step == Step::write) return errno = ENOSPC, -1;
    if (failing_step == Step::short_write) {
        // The first write really stores half and reports that count, so a request for 5000 bytes
        // returns 2500. The caller has to come back for the rest, and that second call fails with
        // EFBIG.
        if (writes_seen == 1) return posix_file_system_calls.write(fd, bytes, size / 2);
        return errno = EFBIG, -1;
    }
    return posix_file_system_calls.write(fd, bytes, size);
}
int fault_fsync(int fd) {
    if (failing_step == Step::fsync) return errno = EIO, -1;
    return posix_file_system_calls.fsync(fd);
}
int fault_close(int fd) {
    // The real close runs even when a failure is to be reported; otherwise each failing case would
    // leave a descriptor open in the test process.
    const int result = posix_file_system_calls.close(fd);
    if (failing_step == Step::close) return errno = EIO, -1;
    return result;
}
// A failing rename does not touch the disk, so both the old file and the finished temporary file
// still stand when the caller gets EXDEV, the error for a rename across file systems.
int fault_rename(const char* from, const char* to) {
    if (failing_step == Step::rename) return errno = EXDEV, -1;
    return posix_file_system_calls.rename(from, to);
}

// The entries are matched to the members by position, so their order must follow the struct's.
// unlink and read are the real calls: cleaning up after a simulated failure has to delete the file
// for real.
const FileSystemCalls fault_calls{fault_open,
                                  fault_write,
                                  fault_fsync,
                                  fault_close,
                                  fault_rename,
                                  posix_file_system_calls.unlink,
                                  posix_file_system_calls.read};

using ReplaceFileTest = SaveTest;

// Runs one save per failing step and checks three things after each: the call reports failure, the
// old bytes are intact, and the folder lists nothing but the old name.
TEST_F(ReplaceFileTest, FailureAtAnyStepKeepsOldFileAndLeavesNoTemporaryFile) {
    const struct {
        Step step;
        const char* name;
    } cases[] = {{Step::open, "open"},   {Step::write, "write"}, {Step::short_write, "short write"},
                 {Step::fsync, "fsync"}, {Step::close, "close"}, {Step::rename, "rename"}};
    // Much longer than the nine old bytes and made of one letter, so a partly written or mixed
    // file cannot pass for the old one.
    const std::string new_bytes(5000, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("CAL3.90", "old month");
        failing_step = c.step;
        // Starts the count again for each case; without this the short write case would see a
        // count above 1 on its first write and fail at once instead of storing half.
        writes_seen = 0;
        EXPECT_FALSE(replace_file("CAL3.90", new_bytes.data(), new_bytes.size(), fault_calls));
        EXPECT_EQ(file_bytes("CAL3.90"), "old month");
        EXPECT_EQ(folder_names(), std::vector<std::string>{"CAL3.90"});
    }
    // The variable outlives this test, and later tests in the same process save through
    // fault_calls and expect success.
    failing_step = Step::none;
}

TEST_F(ReplaceFileTest, SuccessReplacesBytesAndKeepsPermissions) {
    write_file("CAL3.90", "old month");
    // 0640 differs from the 0644 a new file gets under a umask of 022, so a save that ignored the
    // old mode would show.
    chmod("CAL3.90", 0640);
    const std::string new_bytes = "new month\r\n";
    ASSERT_TRUE(replace_file("CAL3.90", new_bytes.data(), new_bytes.size()));
    EXPECT_EQ(file_bytes("CAL3.90"), new_bytes);
    EXPECT_EQ(file_mode("CAL3.90"), 0640u);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"CAL3.90"});
}

// A file a team shares by its group keeps the group, and its mode, across saves.
TEST_F(ReplaceFileTest, SaveKeepsTheFilesGroup) {
    // A group other than the user's own that the user may give a file: any for root,
    // else one of the user's other groups.
    gid_t team = 4243;
    if (geteuid() != 0) {
        gid_t groups[64];
        const int count = getgroups(64, groups);
        team = getegid();
        // getgroups gives -1 when the user has more than 64 groups. The loop then does nothing,
        // team stays the user's own group, and the test is skipped.
        for (int n = 0; n < count; ++n)
            if (groups[n] != getegid()) team = groups[n];
        if (team == getegid()) GTEST_SKIP() << "the user has no second group to give a file";
    }
    // 0660 is the harder case: a umask of 022 would cut a file created with it down to 0640, so
    // the group's write permission survives only if the mode is set explicitly.
    for (const mode_t mode : {0640u, 0660u}) {
        SCOPED_TRACE(mode);
        write_file("CAL3.90", "old month");
        // An owner of -1 tells chown to leave the owner as it is and change the group alone.
        ASSERT_EQ(chown("CAL3.90", static_cast<uid_t>(-1), team), 0);
        ASSERT_EQ(chmod("CAL3.90", mode), 0);
        ASSERT_TRUE(replace_file("CAL3.90", "new month", 9));
        struct stat info {};
        ASSERT_EQ(stat("CAL3.90", &info), 0);
        EXPECT_EQ(info.st_gid, team);
        // The mask 07777 drops the file type bits from st_mode and keeps the permissions with the
        // setuid, setgid and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(file_bytes("CAL3.90"), "new month");
    }
}

TEST_F(ReplaceFileTest, NewFileGetsUsualPermissions) {
    // Fixes the umask so that the expected mode does not depend on who runs the test: 0666 less
    // 022 is 0644. The old mask goes back before the check.
    const mode_t old_mask = umask(022);
    ASSERT_TRUE(replace_file("CAL4.90", "x", 1));
    umask(old_mask);
    EXPECT_EQ(file_mode("CAL4.90"), 0644u);
}

// A regular file cannot be renamed over a folder, so the save must fail, and it must not leave its
// temporary file beside the folder.
TEST_F(ReplaceFileTest, FolderStandingAtTheNameFails) {
    ASSERT_EQ(mkdir("CAL3.90", 0755), 0);
    EXPECT_FALSE(replace_file("CAL3.90", "x", 1));
    EXPECT_EQ(folder_names(), std::vector<std::string>{"CAL3.90"});
}

TEST_F(ReplaceFileTest, WritesIntoAnotherFolder) {
    ASSERT_EQ(mkdir("state", 0700), 0);
    ASSERT_TRUE(replace_file("state/alarm", "13:35:02\n", 9));
    EXPECT_EQ(file_bytes("state/alarm"), "13:35:02\n");
}

TEST_F(ReplaceFileTest, SuccessfulSaveRemovesOnlyStaleTemporaryFilesOfTheSameName) {
    // dead_pid has already waited for its child, so the number in the name no longer belongs to a
    // process, not even to a zombie.
    const std::string stale = ".CAL3.90.kalviro-" + std::to_string(dead_pid()) + ".tmp";
    // The parent of the test process is running and is not the saver itself, so its file stands
    // for another save still under way.
    const std::string live = ".CAL3.90.kalviro-" + std::to_string(getppid()) + ".tmp";
    const std::string other_month = ".CAL4.90.kalviro-" + std::to_string(dead_pid()) + ".tmp";
    // "12x" is not a whole number, so the name does not carry a pid and the file must stay
    // although the rest of it matches.
    const std::string not_ours = ".CAL3.90.kalviro-12x.tmp";
    for (const auto& name : {stale, live, other_month, not_ours}) write_file(name, "half a save");
    ASSERT_TRUE(replace_file("CAL3.90", "whole", 5));
    EXPECT_FALSE(file_exists(stale));
    EXPECT_TRUE(file_exists(live));
    EXPECT_TRUE(file_exists(other_month));
    EXPECT_TRUE(file_exists(not_ours));
    EXPECT_EQ(file_bytes("CAL3.90"), "whole");
}

// At the start of a run: what killed saves left of any file goes, unless its process
// lives or a save holds the folder's lock; a folder without any is left as it is.
TEST_F(ReplaceFileTest, StaleTemporaryFilesOfAnyFileGoWhenNoSaveHoldsTheFolder) {
    const std::string here = std::filesystem::current_path().string();
    remove_stale_temporary_files_in(here.c_str());
    // The list must be empty, so the sweep may not even leave a lock file behind in a folder with
    // nothing to remove.
    EXPECT_EQ(folder_names(), std::vector<std::string>{});

    const std::string month = ".CAL3.126.kalviro-" + std::to_string(dead_pid()) + ".tmp";
    const std::string page = ".app01-02.127.kalviro-" + std::to_string(dead_pid()) + ".tmp";
    const std::string live = ".CAL3.126.kalviro-" + std::to_string(getppid()) + ".tmp";
    const std::string not_ours = ".notes.kalviro-x.tmp";
    for (const auto& name : {month, page, live, not_ours}) write_file(name, "half a save");

    FolderLock held{-1};
    // The lock covers the folder, not the one file: CAL3.126 does not exist here, and holding its
    // lock also protects the leftover of the app01-02.127 page.
    ASSERT_EQ(lock_folder_of("CAL3.126", held, 0), LockResult::held);
    // flock is per open file: the lock held here is busy to the sweep's own.
    remove_stale_temporary_files_in(here.c_str());
    EXPECT_TRUE(file_exists(month));  // a save of this folder is under way
    unlock_folder(held);

    remove_stale_temporary_files_in(here.c_str());
    EXPECT_FALSE(file_exists(month));
    EXPECT_FALSE(file_exists(page));
    EXPECT_TRUE(file_exists(live));
    EXPECT_TRUE(file_exists(not_ours));
}

TEST_F(ReplaceFileTest, TemporaryFileIsNeverReadableByMoreThanTheFinalFile) {
    const struct {
        mode_t old_mode;  // 0 for no old file
        mode_t final_mode;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0400, 0400}, {0644, 0644}, {0, 0644}};
    const mode_t old_mask = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old_mode);
        // Each case must start without the file the one before it saved, above all the last, where
        // no old file may lend its mode.
        unlink("CAL3.90");
        if (c.old_mode != 0) {
            write_file("CAL3.90", "old month");
            chmod("CAL3.90", c.old_mode);
        }
        // Cleared so that a path recorded in an earlier case cannot satisfy the check below.
        created_path.clear();
        ASSERT_TRUE(replace_file("CAL3.90", "new", 3, fault_calls));
        EXPECT_NE(created_path.find(".CAL3.90.kalviro-"), std::string::npos) << created_path;
        // What the file has from its creation on: the mode open is given less the umask.
        const unsigned at_creation = created_mode & ~022u & 0777u;
        // No permission may be present at creation that the final mode lacks. Creating with 0666
        // for a final 0600 would give 0644 at first, and 0644 & ~0600 = 0044 would fail here;
        // creating with 0600 gives 0.
        EXPECT_EQ(at_creation & ~static_cast<unsigned>(c.final_mode), 0u)
            << std::oct << created_mode;
        EXPECT_EQ(file_mode("CAL3.90"), c.final_mode);
        EXPECT_EQ(file_bytes("CAL3.90"), "new");
    }
    umask(old_mask);
}

TEST_F(ReplaceFileTest, SavingThroughALinkReplacesItsTargetAndKeepsTheLink) {
    const std::string absolute_target = folder + "/sync/CAL3.90";
    const struct {
        const char* name;
        const char* link;    // the link's own name
        std::string points;  // what it holds
        const char* target;  // the file the save must write, from the test folder
        bool target_exists;
    } cases[] = {
        {"relative, same folder", "CAL3.90", "CAL3.90.real", "CAL3.90.real", true},
        {"absolute", "CAL3.90", absolute_target, "sync/CAL3.90", true},
        {"relative, from the link's folder", "cal/CAL3.90", "../sync/CAL3.90", "sync/CAL3.90",
         true},
        {"dangling", "CAL3.90", "sync/CAL3.90", "sync/CAL3.90", false},
        {"chain of two", "cal/CAL3.90", "../CAL3.90.link", "sync/CAL3.90", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Links and targets from the previous case would make mkdir or symlink fail, or turn the
        // dangling link into one with a target.
        std::filesystem::remove_all("sync");
        std::filesystem::remove_all("cal");
        unlink("CAL3.90");
        unlink("CAL3.90.real");
        unlink("CAL3.90.link");
        ASSERT_EQ(mkdir("sync", 0755), 0);
        ASSERT_EQ(mkdir("cal", 0755), 0);
        // The middle link for the chain case: cal/CAL3.90 leads to ../CAL3.90.link, which leads to
        // sync/CAL3.90. Each relative link is read from the folder it stands in.
        symlink("sync/CAL3.90", "CAL3.90.link");
        if (c.target_exists) write_file(c.target, "old month");
        ASSERT_EQ(symlink(c.points.c_str(), c.link), 0);

        char resolved[PATH_MAX];
        ASSERT_TRUE(resolve_save_target(c.link, resolved));
        struct stat resolved_file {
        }, target_file{};
        if (c.target_exists) {
            ASSERT_EQ(stat(resolved, &resolved_file), 0) << resolved;
            ASSERT_EQ(stat(c.target, &target_file), 0);
            // Compares inodes rather than text, since one file has many spellings, such as
            // cal/../sync/CAL3.90 and sync/CAL3.90.
            EXPECT_EQ(resolved_file.st_ino, target_file.st_ino) << resolved;
        }

        created_path.clear();
        ASSERT_TRUE(replace_file(c.link, "new month", 9, fault_calls));
        EXPECT_EQ(file_bytes(c.target), "new month");
        struct stat link_file {};
        ASSERT_EQ(lstat(c.link, &link_file), 0);
        EXPECT_TRUE(S_ISLNK(link_file.st_mode));
        char held[PATH_MAX] = {};
        // readlink does not add a terminating zero; the zeroed array and the one byte held back
        // supply it.
        ASSERT_GT(readlink(c.link, held, sizeof held - 1), 0);
        EXPECT_EQ(std::string(held), c.points);
        // The temporary file must stand beside the target for the rename to work
        // and to be atomic.
        const auto folder_of = [](const std::string& path) {
            // Only the parent folder is made canonical, because the temporary file itself is gone
            // after the rename. absolute comes first, as a bare name has an empty parent path.
            return std::filesystem::canonical(std::filesystem::absolute(path).parent_path());
        };
        EXPECT_EQ(folder_of(created_path), folder_of(c.target)) << created_path;
    }
}

// A leads to B and B back to A, so following them never reaches a file. Both calls must give up,
// and no file may appear beside the two links.
TEST_F(ReplaceFileTest, LinkLoopIsRefused) {
    ASSERT_EQ(symlink("B", "A"), 0);
    ASSERT_EQ(symlink("A", "B"), 0);
    char resolved[PATH_MAX];
    EXPECT_FALSE(resolve_save_target("A", resolved));
    EXPECT_FALSE(replace_file("A", "x", 1));
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"A", "B"}));
}

// In a folder others may write, another user's link must not steer the user's save
// onto a file of the user's own. The saver is nobody; 12345 is another user.
TEST_F(ReplaceFileTest, AnotherUsersLinkIsFollowedOnlyInAFolderOnlyItsOwnerWrites) {
    constexpr uid_t other_id = 12345;
    // The child running as nobody must be able to pass through the test folder to reach "shared".
    chmod(folder.c_str(), 0755);
    const struct {
        const char* name;
        mode_t folder_mode;  // of "shared", which holds the link
        uid_t folder_owner;
        uid_t link_owner;
        // The expected rule: a link of the user's own or of root's is followed even in a 01777
        // folder; another user's only where neither group nor others may write, as with 0755.
        bool followed;
    } cases[] = {
        {"the user's own link in a sticky world-writable folder", 01777, 0, nobody_id, true},
        {"root's link there", 01777, 0, 0, true},
        {"another user's link there", 01777, 0, other_id, false},
        {"another user's link in a group-writable folder", 0775, 0, other_id, false},
        {"another user's link in a folder only its owner writes", 0755, other_id, other_id, true},
        {"another user's link in a world-writable folder without the sticky bit", 0777, 0, other_id,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("shared");
        ASSERT_EQ(mkdir("shared", 0755), 0);
        ASSERT_EQ(chown("shared", c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(chmod("shared", c.folder_mode), 0);
        ASSERT_EQ(symlink("../victim", "shared/CAL3.90"), 0);
        // lchown changes the owner of the link itself. chown would go on to "victim", which does
        // not exist.
        ASSERT_EQ(lchown("shared/CAL3.90", c.link_owner, c.link_owner), 0);
        // The child's answer separates the outcomes: 1 for the expected path, 2 for some other
        // path, 0 for a refusal with EACCES, 3 for a refusal with another error. Only 0 and 1 can
        // match, so a wrong path or wrong errno fails the case.
        const int followed = run_as_nobody([] {
            char resolved[PATH_MAX];
            if (resolve_save_target("shared/CAL3.90", resolved))
                return std::strcmp(resolved, "shared/../victim") == 0 ? 1 : 2;
            return errno == EACCES ? 0 : 3;
        });
        EXPECT_EQ(followed, c.followed ? 1 : 0);
    }

    // The second link of a chain is judged in its own folder.
    std::filesystem::remove_all("shared");
    ASSERT_EQ(mkdir("shared", 01777), 0);
    // mkdir is subject to the umask: under 022 the folder would come out as 01755, which others
    // cannot write, and the second link would rightly be followed.
    ASSERT_EQ(chmod("shared", 01777), 0);
    ASSERT_EQ(mkdir("mine", 0755), 0);
    // This first link belongs to root and stands in a 0755 folder, so it passes; the refusal must
    // come from the second.
    ASSERT_EQ(symlink("../shared/CAL3.90", "mine/CAL3.90"), 0);
    ASSERT_EQ(symlink("../victim", "shared/CAL3.90"), 0);
    ASSERT_EQ(lchown("shared/CAL3.90", other_id, other_id), 0);
    char resolved[PATH_MAX];
    EXPECT_EQ(run_as_nobody([&resolved] { return resolve_save_target("mine/CAL3.90", resolved); }),
              0);
}

// rename would put a regular file over a pipe without complaint, so the save has to look at the
// type of what stands there and refuse.
TEST_F(ReplaceFileTest, PipeStandingAtTheNameIsNotReplaced) {
    ASSERT_EQ(mkfifo("CAL3.90", 0644), 0);
    EXPECT_FALSE(replace_file("CAL3.90", "x", 1));
    struct stat info {};
    ASSERT_EQ(lstat("CAL3.90", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The permission checks below hold only for a user other than root.
TEST_F(ReplaceFileTest, FileTheUserMayNotWriteIsRefusedAndUntouched) {
    chmod(folder.c_str(), 0755);
    ASSERT_EQ(mkdir("mine", 0755), 0);
    // nobody owns the folder and could rename a new file into it. The file's own mode 0444 is the
    // one thing that speaks against the save.
    ASSERT_EQ(chown("mine", nobody_id, nobody_id), 0);
    write_file("mine/CAL3.90", "old month");
    ASSERT_EQ(chown("mine/CAL3.90", nobody_id, nobody_id), 0);
    ASSERT_EQ(chmod("mine/CAL3.90", 0444), 0);
    struct stat before {};
    stat("mine/CAL3.90", &before);

    const int saved = run_as_nobody([] { return replace_file("mine/CAL3.90", "new", 3) ? 1 : 0; });
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(file_bytes("mine/CAL3.90"), "old month");
    EXPECT_EQ(file_mode("mine/CAL3.90"), 0444u);
    struct stat after {};
    stat("mine/CAL3.90", &after);
    // An unchanged inode shows that the file was not swapped for a copy with the same bytes and
    // mode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(names_in("mine"), std::vector<std::string>{"CAL3.90"});
}

}  // namespace

using SmallFileTest = ConsoleTest;

// A small file is read whole or not at all: a read that fails part way is a failure,
// never the end of the file.
TEST_F(SmallFileTest, ReadsWholeOrFails) {
    write_file("setting", "11:45:02\n");
    write_file("empty", "");
    ASSERT_EQ(mkdir("folder", 0755), 0);
    // Nothing writes to this pipe, and a plain open for reading would wait for a writer for ever;
    // the reader has to return -1 instead.
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    // Reading the process's memory at offset 0 fails with EIO, through a regular file.
    ASSERT_EQ(symlink("/proc/self/mem", "unreadable"), 0);
    const struct Case {
        const char* name;
        // The most bytes the call may store. The nine-byte file read with a capacity of 5 gives 5
        // and "11:45", so a longer file is cut at the capacity and not reported as a failure.
        std::size_t capacity;
        // An empty file gives 0 and a failure -1, so a caller can tell the two apart.
        long size;
        const char* bytes;
    } cases[] = {
        {"setting", 64, 9, "11:45:02\n"}, {"setting", 5, 5, "11:45"}, {"empty", 64, 0, ""},
        {"missing", 64, -1, ""},          {"folder", 64, -1, ""},     {"pipe", 64, -1, ""},
        {"unreadable", 64, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char bytes[64] = {};
        const long size = read_small_file(c.name, bytes, c.capacity);
        ASSERT_EQ(size, c.size);
        // A size of -1 turned into size_t would be an enormous length, so the bytes are compared
        // only after a successful read.
        if (size >= 0) {
            EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(size)), c.bytes);
        }
    }
}
