// The lock two copies of the program take around a save into the same folder. It is
// an flock on a file that is never removed: removing it would let a third copy lock
// a new file of the same name while the second still holds the old one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "files.h"
#include "files_internal.h"

namespace {

constexpr const char* lock_name = ".kalviro.lock";
constexpr long poll_interval_ms = 10;

long elapsed_ms(const timespec& since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1000000L;
}

// The lock file in the folder itself, which every user of the folder finds. Where
// the folder is closed to us an existing lock file can still be locked read-only.
int open_folder_lock_file(const char* folder) {
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s/%s", folder, lock_name);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    return open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// The lock file in the user's runtime folder, named by the folder's real path so
// that every spelling of the folder meets the same lock.
int open_runtime_lock_file(const char* folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return -1;
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s/kalviro-%s.lock", runtime,
                                     digest_text(folder_digest(folder)).text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return -1;
    return open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

char lock_notice[PATH_MAX + 96];
bool lock_notice_due = false;

// A lock file of another user's than the folder's owner, in a folder others may write,
// that some process holds may have been planted to keep the user's saves out for good:
// it is tried once, and when it is held the user's own lock stands in, with a notice.
bool planted_and_held(int fd, const char* folder) {
    struct stat status {};
    struct stat folder_status {};
    if (fstat(fd, &status) != 0 || status.st_uid == geteuid() ||
        stat(folder, &folder_status) != 0 || status.st_uid == folder_status.st_uid ||
        !files_internal::others_may_write(folder, folder_status))
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    if (errno != EWOULDBLOCK) return false;
    std::snprintf(lock_notice, sizeof lock_notice, "%s",
                  "Another user holds this folder's lock: saved under a lock of your own");
    lock_notice_due = true;
    return true;
}

}  // namespace

const char* take_folder_lock_notice() {
    if (!lock_notice_due) return nullptr;
    lock_notice_due = false;
    return lock_notice;
}

LockResult lock_folder_of(const char* target, FolderLock& lock, int timeout_ms) {
    lock.fd = -1;
    files_internal::SplitPath split;
    char folder[PATH_MAX];
    if (!files_internal::split_path(target, split) || realpath(split.folder, folder) == nullptr)
        return LockResult::no_place;
    int fd = open_folder_lock_file(folder);
    if (fd >= 0 && planted_and_held(fd, folder)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) fd = open_runtime_lock_file(folder);
    if (fd < 0) return LockResult::no_place;

    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock.fd = fd;
            return LockResult::held;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            close(fd);
            return LockResult::no_place;
        }
        const long left = timeout_ms - elapsed_ms(start);
        if (left <= 0) {
            close(fd);
            return LockResult::busy;
        }
        const long wait = left < poll_interval_ms ? left : poll_interval_ms;
        const timespec pause{0, wait * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

void unlock_folder(FolderLock& lock) {
    if (lock.fd < 0) return;
    flock(lock.fd, LOCK_UN);
    close(lock.fd);
    lock.fd = -1;
}
