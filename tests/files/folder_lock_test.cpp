// The folder lock: one holder at a time, freed by a holder's death, and found in the
// runtime folder when the folder itself cannot hold a lock file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "files.h"
#include "files_test_support.h"

namespace {

using FolderLockTest = ConsoleTest;

long milliseconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

// Tries the lock in a child process (a second copy of the program) and gives the
// result; 90 when the child did not end.
int lock_result_in_child(const char* target, int timeout_ms, long* waited_ms = nullptr) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return 90;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        const auto start = std::chrono::steady_clock::now();
        FolderLock lock{-1};
        const LockResult result = lock_folder_of(target, lock, timeout_ms);
        const long waited = milliseconds_since(start);
        (void)!write(pipe_ends[1], &waited, sizeof waited);
        _exit(static_cast<int>(result));
    }
    close(pipe_ends[1]);
    long waited = -1;
    (void)!read(pipe_ends[0], &waited, sizeof waited);
    close(pipe_ends[0]);
    if (waited_ms != nullptr) *waited_ms = waited;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 90;
}

// A child that takes the lock and holds it until killed; its pid, or -1.
pid_t holder_child(const char* target) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        FolderLock lock{-1};
        const char held = lock_folder_of(target, lock, 0) == LockResult::held ? 'y' : 'n';
        (void)!write(pipe_ends[1], &held, 1);
        for (;;) pause();
    }
    close(pipe_ends[1]);
    char held = 'n';
    (void)!read(pipe_ends[0], &held, 1);
    close(pipe_ends[0]);
    if (held == 'y') return child;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

constexpr int as_int(LockResult result) {
    return static_cast<int>(result);
}

TEST_F(FolderLockTest, SecondCopyWaitsTheTimeoutAndFindsTheLockBusy) {
    FolderLock lock{-1};
    ASSERT_EQ(lock_folder_of("CAL3.90", lock, 1000), LockResult::held);
    EXPECT_GE(lock.fd, 0);
    long waited = 0;
    EXPECT_EQ(lock_result_in_child("CAL3.90", 300, &waited), as_int(LockResult::busy));
    // It kept asking for the whole timeout rather than giving up at once.
    EXPECT_GE(waited, 290);
    // Another name in the same folder is the same lock.
    EXPECT_EQ(lock_result_in_child("CAL4.90", 0), as_int(LockResult::busy));
    unlock_folder(lock);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_EQ(lock_result_in_child("CAL3.90", 0), as_int(LockResult::held));
    // The lock file stays for the next save.
    EXPECT_EQ(folder_names(), std::vector<std::string>{".kalviro.lock"});
}

TEST_F(FolderLockTest, LockFileGetsUsualPermissions) {
    const mode_t old_mask = umask(022);
    FolderLock lock{-1};
    ASSERT_EQ(lock_folder_of("CAL3.90", lock, 0), LockResult::held);
    umask(old_mask);
    unlock_folder(lock);
    EXPECT_EQ(file_mode(".kalviro.lock"), 0644u);
}

// Whether process pid sleeps now, as a copy waiting for the lock does between tries.
bool sleeping(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    char state = 0;
    // The name in parentheses may hold blanks; the state follows its closing one.
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != ')') {
    }
    const bool read = c == ')' && std::fscanf(file, " %c", &state) == 1;
    std::fclose(file);
    return read && state == 'S';
}

TEST_F(FolderLockTest, WaitingCopyGetsTheLockOnceTheHolderLetsGo) {
    const pid_t holder = holder_child("CAL3.90");
    ASSERT_GT(holder, 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t waiter = fork();
    if (waiter == 0) {
        close(pipe_ends[0]);
        const char starting = 's';
        (void)!write(pipe_ends[1], &starting, 1);
        const auto start = std::chrono::steady_clock::now();
        FolderLock lock{-1};
        const LockResult result = lock_folder_of("CAL3.90", lock, 5000);
        const long waited = milliseconds_since(start);
        (void)!write(pipe_ends[1], &waited, sizeof waited);
        _exit(as_int(result));
    }
    close(pipe_ends[1]);
    // The holder lets go only once the waiter has found the lock taken and sleeps
    // between its tries: the wait this test is about has begun.
    char starting = 0;
    ASSERT_EQ(read(pipe_ends[0], &starting, 1), 1);
    const auto asked = std::chrono::steady_clock::now();
    bool waiting = false;
    while (!waiting && milliseconds_since(asked) < 4000) {
        waiting = sleeping(waiter);
        if (!waiting) usleep(1000);
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    long waited = -1;
    (void)!read(pipe_ends[0], &waited, sizeof waited);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(waiter, &status, 0);
    ASSERT_TRUE(waiting) << "the second copy never waited for the lock";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), as_int(LockResult::held));
    EXPECT_GT(waited, 0);
}

TEST_F(FolderLockTest, KilledHolderNeverBlocks) {
    const pid_t holder = holder_child("CAL3.90");
    ASSERT_GT(holder, 0);
    FolderLock lock{-1};
    EXPECT_EQ(lock_folder_of("CAL3.90", lock, 100), LockResult::busy);
    EXPECT_EQ(lock.fd, -1);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock_folder_of("CAL3.90", lock, 100), LockResult::held);
    unlock_folder(lock);
}

TEST_F(FolderLockTest, EverySpellingOfTheFolderMeetsTheSameLock) {
    ASSERT_EQ(mkdir("sync", 0755), 0);
    ASSERT_EQ(symlink("sync", "linked"), 0);
    FolderLock lock{-1};
    ASSERT_EQ(lock_folder_of("sync/CAL3.90", lock, 0), LockResult::held);
    const std::string absolute = folder + "/sync/../sync/CAL3.90";
    for (const char* other : {"linked/CAL3.90", "./sync/CAL4.90", absolute.c_str()}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(lock_result_in_child(other, 0), as_int(LockResult::busy));
    }
    unlock_folder(lock);
}

TEST_F(FolderLockTest, ALinkPlantedAtTheLockFileIsNeverFollowed) {
    ASSERT_EQ(symlink("victim", ".kalviro.lock"), 0);
    FolderLock lock{-1};
    lock_folder_of("CAL3.90", lock, 0);
    unlock_folder(lock);
    struct stat status {};
    EXPECT_NE(lstat("victim", &status), 0) << "the lock created the link's target";
}

TEST_F(FolderLockTest, MissingFolderHasNoPlaceForALock) {
    FolderLock lock{-1};
    EXPECT_EQ(lock_folder_of("gone/CAL3.90", lock, 0), LockResult::no_place);
    EXPECT_EQ(lock.fd, -1);
}

// A folder the user may not write holds no lock file of theirs: the lock goes to the
// runtime folder, and without one there is none.
class ClosedFolderLockTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        chmod(folder.c_str(), 0755);
        ASSERT_EQ(mkdir("closed", 0755), 0);
        ASSERT_EQ(mkdir("run", 0700), 0);
        ASSERT_EQ(chown("run", nobody_id, nobody_id), 0);
        ASSERT_EQ(mkdir("closed-run", 0755), 0);
        runtime = folder + "/run";
    }
    std::string runtime;
};

TEST_F(ClosedFolderLockTest, LockGoesToTheRuntimeFolder) {
    const std::string runtime_folder = runtime;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The holder, as the user.
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(nobody_id) != 0 || setuid(nobody_id) != 0)
            _exit(99);
        setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
        FolderLock lock{-1};
        const char held = lock_folder_of("closed/CAL3.90", lock, 0) == LockResult::held ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char held = 'n';
    (void)!read(ready[0], &held, 1);
    close(ready[0]);
    EXPECT_EQ(held, 'y');

    const std::string other_spelling = folder + "/closed/../closed/CAL4.90";
    const int second = run_as_nobody([&] {
        setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
        FolderLock lock{-1};
        return as_int(lock_folder_of(other_spelling.c_str(), lock, 100));
    });
    EXPECT_EQ(second, as_int(LockResult::busy));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    EXPECT_EQ(names_in("closed"), std::vector<std::string>{});
    const auto names = names_in("run");
    ASSERT_EQ(names.size(), 1u);
    // "kalviro-" 16 hex digits ".lock"
    const std::string& name = names[0];
    ASSERT_EQ(name.size(), 8u + 16u + 5u) << name;
    EXPECT_EQ(name.substr(0, 8), "kalviro-");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 8), 24u) << name;
    EXPECT_EQ(name.substr(24), ".lock");
}

// In a shared folder another user may plant a lock file and hold it: the user's save
// does not wait on it but takes a lock of the user's own, and says so. A lock file of
// another user's that no one holds is the folder's lock as usual.
TEST_F(ClosedFolderLockTest, AnotherUsersHeldLockFileIsNotWaitedOn) {
    ASSERT_EQ(mkdir("shared", 0777), 0);
    ASSERT_EQ(chmod("shared", 01777), 0);
    write_file("shared/.kalviro.lock", "");
    ASSERT_EQ(chown("shared/.kalviro.lock", 4242, 4242), 0);
    const std::string runtime_folder = runtime;
    // Bit 0: held; bit 1: a notice; bit 2: within a second.
    auto try_as_nobody = [&runtime_folder] {
        return run_as_nobody([&runtime_folder] {
            setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
            const auto start = std::chrono::steady_clock::now();
            FolderLock lock{-1};
            const bool held = lock_folder_of("shared/CAL3.90", lock, 3000) == LockResult::held;
            const bool quick = milliseconds_since(start) < 1000;
            const bool notice = take_folder_lock_notice() != nullptr;
            return (held ? 1 : 0) | (notice ? 2 : 0) | (quick ? 4 : 0);
        });
    };
    EXPECT_EQ(try_as_nobody(), 1 | 4);
    EXPECT_EQ(names_in("run"), std::vector<std::string>{});

    const pid_t holder = holder_child("shared/CAL3.90");
    ASSERT_GT(holder, 0);
    EXPECT_EQ(try_as_nobody(), 1 | 2 | 4);
    EXPECT_EQ(names_in("run").size(), 1u);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

TEST_F(ClosedFolderLockTest, NoRuntimeFolderMeansNoLock) {
    const std::string closed_runtime = folder + "/closed-run";
    const struct {
        const char* name;
        const char* runtime;  // null: unset
    } cases[] = {{"unset", nullptr}, {"empty", ""}, {"closed too", closed_runtime.c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int result = run_as_nobody([&] {
            if (c.runtime != nullptr)
                setenv("XDG_RUNTIME_DIR", c.runtime, 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
            FolderLock lock{-1};
            const LockResult got = lock_folder_of("closed/CAL3.90", lock, 0);
            return lock.fd == -1 ? as_int(got) : 50;
        });
        EXPECT_EQ(result, as_int(LockResult::no_place));
    }
}

TEST_F(ClosedFolderLockTest, ExistingLockFileInClosedFolderIsStillShared) {
    // Made while the folder was open, or by its owner.
    write_file("closed/.kalviro.lock", "");
    chmod("closed/.kalviro.lock", 0644);
    FolderLock lock{-1};
    ASSERT_EQ(lock_folder_of("closed/CAL3.90", lock, 0), LockResult::held);
    const int result = run_as_nobody([] {
        unsetenv("XDG_RUNTIME_DIR");
        FolderLock other{-1};
        return as_int(lock_folder_of("closed/CAL3.90", other, 100));
    });
    EXPECT_EQ(result, as_int(LockResult::busy));
    unlock_folder(lock);
}

}  // namespace
