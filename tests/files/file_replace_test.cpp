// Saving whole files: a failure at any step keeps the old file and leaves nothing behind.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files.h"
#include "test_console.h"

namespace {

enum class Step { none, open, write, short_write, fsync, close, rename };
Step failing_step = Step::none;
int writes_seen = 0;

int fault_open(const char* path, int flags, unsigned mode) {
    if (failing_step == Step::open) return errno = EACCES, -1;
    return posix_file_system_calls.open(path, flags, mode);
}
long fault_write(int fd, const void* bytes, std::size_t size) {
    ++writes_seen;
    if (failing_step == Step::write) return errno = ENOSPC, -1;
    if (failing_step == Step::short_write) {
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
    const int result = posix_file_system_calls.close(fd);
    if (failing_step == Step::close) return errno = EIO, -1;
    return result;
}
int fault_rename(const char* from, const char* to) {
    if (failing_step == Step::rename) return errno = EXDEV, -1;
    return posix_file_system_calls.rename(from, to);
}

const FileSystemCalls fault_calls{fault_open,
                                  fault_write,
                                  fault_fsync,
                                  fault_close,
                                  fault_rename,
                                  posix_file_system_calls.unlink,
                                  posix_file_system_calls.read};

mode_t file_mode(const char* path) {
    struct stat info {};
    stat(path, &info);
    return info.st_mode & 07777;
}

// A pid that belonged to a process that has ended.
long dead_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

using ReplaceFileTest = ConsoleTest;

TEST_F(ReplaceFileTest, FailureAtAnyStepKeepsOldFileAndLeavesNoTemporaryFile) {
    const struct {
        Step step;
        const char* name;
    } cases[] = {{Step::open, "open"},   {Step::write, "write"}, {Step::short_write, "short write"},
                 {Step::fsync, "fsync"}, {Step::close, "close"}, {Step::rename, "rename"}};
    const std::string new_bytes(5000, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("CAL3.90", "old month");
        failing_step = c.step;
        writes_seen = 0;
        EXPECT_FALSE(replace_file("CAL3.90", new_bytes.data(), new_bytes.size(), fault_calls));
        EXPECT_EQ(file_bytes("CAL3.90"), "old month");
        EXPECT_EQ(folder_names(), std::vector<std::string>{"CAL3.90"});
    }
    failing_step = Step::none;
}

TEST_F(ReplaceFileTest, SuccessReplacesBytesAndKeepsPermissions) {
    write_file("CAL3.90", "old month");
    chmod("CAL3.90", 0640);
    const std::string new_bytes = "new month\r\n";
    ASSERT_TRUE(replace_file("CAL3.90", new_bytes.data(), new_bytes.size()));
    EXPECT_EQ(file_bytes("CAL3.90"), new_bytes);
    EXPECT_EQ(file_mode("CAL3.90"), 0640u);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"CAL3.90"});
}

TEST_F(ReplaceFileTest, NewFileGetsUsualPermissions) {
    const mode_t old_mask = umask(022);
    ASSERT_TRUE(replace_file("CAL4.90", "x", 1));
    umask(old_mask);
    EXPECT_EQ(file_mode("CAL4.90"), 0644u);
}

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
    const std::string stale = ".CAL3.90.kalviro-" + std::to_string(dead_pid()) + ".tmp";
    const std::string live = ".CAL3.90.kalviro-" + std::to_string(getppid()) + ".tmp";
    const std::string other_month = ".CAL4.90.kalviro-" + std::to_string(dead_pid()) + ".tmp";
    const std::string not_ours = ".CAL3.90.kalviro-12x.tmp";
    for (const auto& name : {stale, live, other_month, not_ours}) write_file(name, "half a save");
    ASSERT_TRUE(replace_file("CAL3.90", "whole", 5));
    EXPECT_FALSE(file_exists(stale));
    EXPECT_TRUE(file_exists(live));
    EXPECT_TRUE(file_exists(other_month));
    EXPECT_TRUE(file_exists(not_ours));
    EXPECT_EQ(file_bytes("CAL3.90"), "whole");
}

}  // namespace
