// The owners of recovery copies: each running copy of the program draws a name of
// its own and holds an flock on "<name>.lock" in the recovery folder while it runs.
// Whether an owner still runs is asked of its lock, never of a pid: pids are reused,
// and two machines that share a home have pids of their own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files.h"
#include "recovery.h"
#include "recovery_internal.h"

namespace {

constexpr const char* lock_suffix = ".lock";
constexpr const char* copy_suffix = ".rec";

bool lock_path(const char* folder, const char* owner, char (&path)[PATH_MAX]) {
    const int length = std::snprintf(path, sizeof path, "%s/%s%s", folder, owner, lock_suffix);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

bool hex_digits(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

// Whether owner's lock is held by some process: its copies are in use.
bool owner_running(const char* folder, const char* owner) {
    char path[PATH_MAX];
    if (!lock_path(folder, owner, path)) return false;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool running = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // lets go of the shared lock, if it was taken
    return running;
}

// The owner part of a copy's name for prefix ("<hash>-<file name>"): true, with
// owner "" or 16 digits, when name is a copy of that file.
bool copy_owner(const char* name, const char* prefix, char (&owner)[recovery_owner_digits + 1]) {
    const std::size_t prefix_length = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefix_length) != 0) return false;
    const char* rest = name + prefix_length;
    if (std::strcmp(rest, copy_suffix) == 0) {
        owner[0] = '\0';
        return true;
    }
    if (rest[0] != '.' ||
        std::strlen(rest) != 1 + recovery_owner_digits + std::strlen(copy_suffix) ||
        !hex_digits(rest + 1, recovery_owner_digits) ||
        std::strcmp(rest + 1 + recovery_owner_digits, copy_suffix) != 0)
        return false;
    std::memcpy(owner, rest + 1, recovery_owner_digits);
    owner[recovery_owner_digits] = '\0';
    return true;
}

}  // namespace

void new_recovery_owner(RecoveryOwner& owner) {
    unsigned char bytes[recovery_owner_digits / 2] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t count = getrandom(bytes + got, sizeof bytes - got, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    // Without the kernel's randomness the clock and the pid still make a name no other
    // running copy has.
    if (got < sizeof bytes) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const uint64_t mixed = fnv1a_64(&now, sizeof now) ^ static_cast<uint64_t>(getpid());
        std::memcpy(bytes, &mixed, sizeof bytes);
    }
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(owner.name + 2 * i, 3, "%02x", bytes[i]);
    owner.lock_fd = -1;
}

bool hold_recovery_owner_lock(const char* folder, RecoveryOwner& owner) {
    if (owner.lock_fd >= 0) return true;
    char path[PATH_MAX];
    if (!lock_path(folder, owner.name, path) || !recovery_internal::make_recovery_folder(folder))
        return false;
    const int fd =
        ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(0600));
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    owner.lock_fd = fd;
    return true;
}

int find_left_copies(const char* folder, const char* calendar_folder, const char* file_name,
                     const char* own, LeftCopy (&found)[left_copy_limit]) {
    char name[recovery_file_name_size];
    if (!recovery_file_name(calendar_folder, file_name, "", name)) return 0;
    name[std::strlen(name) - std::strlen(copy_suffix)] = '\0';  // "<hash>-<file name>"
    DIR* listing = opendir(folder);
    if (listing == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(listing)) {
        LeftCopy left{};
        if (!copy_owner(entry->d_name, name, left.owner) || std::strcmp(left.owner, own) == 0)
            continue;
        if (left.owner[0] != '\0' && owner_running(folder, left.owner)) continue;
        char path[PATH_MAX];
        struct stat status {};
        const int length = std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path ||
            lstat(path, &status) != 0)
            continue;
        left.written_ns =
            static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        // Oldest first; past the limit the newest are kept, the ones most worth having.
        int at = count < left_copy_limit ? count++ : left_copy_limit;
        if (at == left_copy_limit) {
            if (left.written_ns <= found[0].written_ns) continue;
            for (int i = 1; i < left_copy_limit; ++i) found[i - 1] = found[i];
            at = left_copy_limit - 1;
        }
        while (at > 0 && found[at - 1].written_ns > left.written_ns) {
            found[at] = found[at - 1];
            --at;
        }
        found[at] = left;
    }
    closedir(listing);
    return count;
}

void remove_left_owner_lock(const char* folder, const char* owner) {
    if (owner[0] == '\0' || owner_running(folder, owner)) return;
    DIR* listing = opendir(folder);
    if (listing == nullptr) return;
    char suffix[recovery_owner_digits + 8];
    std::snprintf(suffix, sizeof suffix, ".%s%s", owner, copy_suffix);
    const std::size_t suffix_length = std::strlen(suffix);
    bool has_copies = false;
    while (const dirent* entry = readdir(listing)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length > suffix_length &&
            std::strcmp(entry->d_name + length - suffix_length, suffix) == 0)
            has_copies = true;
    }
    closedir(listing);
    char path[PATH_MAX];
    if (!has_copies && lock_path(folder, owner, path)) unlink(path);
}

void remove_left_owner_locks(const char* folder) {
    DIR* listing = opendir(folder);
    if (listing == nullptr) return;
    // Names first: removing while reading the folder could skip entries.
    char owners[left_copy_limit * 4][recovery_owner_digits + 1];
    int count = 0;
    const std::size_t lock_length = recovery_owner_digits + std::strlen(lock_suffix);
    while (const dirent* entry = readdir(listing)) {
        if (count == static_cast<int>(sizeof owners / sizeof owners[0])) break;
        if (std::strlen(entry->d_name) != lock_length ||
            !hex_digits(entry->d_name, recovery_owner_digits) ||
            std::strcmp(entry->d_name + recovery_owner_digits, lock_suffix) != 0)
            continue;
        std::memcpy(owners[count], entry->d_name, recovery_owner_digits);
        owners[count++][recovery_owner_digits] = '\0';
    }
    closedir(listing);
    for (int n = 0; n < count; ++n) remove_left_owner_lock(folder, owners[n]);
}

int files_with_left_copies(const char* folder, const char* calendar_folder, const char* own,
                           char (*names)[recovery_name_limit], int limit) {
    char prefix[recovery_file_name_size];
    // "<hash>-" of the calendar folder: the name of any file's copy, cut after the hash.
    if (!recovery_file_name(calendar_folder, "x", "", prefix)) return 0;
    prefix[recovery_owner_digits + 1] = '\0';
    DIR* listing = opendir(folder);
    if (listing == nullptr) return 0;
    char candidates[left_copy_limit * 4][recovery_name_limit];
    int candidate_count = 0;
    while (const dirent* entry = readdir(listing)) {
        if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) != 0) continue;
        const char* file = entry->d_name + std::strlen(prefix);
        // The file name runs to the owner's dot or to ".rec"; file names hold one dot.
        const char* first_dot = std::strchr(file, '.');
        const char* second_dot = first_dot != nullptr ? std::strchr(first_dot + 1, '.') : nullptr;
        if (second_dot == nullptr) continue;
        const auto length = static_cast<std::size_t>(second_dot - file);
        if (length >= recovery_name_limit) continue;
        char name[recovery_name_limit];
        std::memcpy(name, file, length);
        name[length] = '\0';
        bool known = false;
        for (int n = 0; n < candidate_count; ++n)
            known = known || std::strcmp(candidates[n], name) == 0;
        if (known || candidate_count == static_cast<int>(sizeof candidates / sizeof candidates[0]))
            continue;
        std::memcpy(candidates[candidate_count++], name, sizeof name);
    }
    closedir(listing);
    int count = 0;
    for (int n = 0; n < candidate_count && count < limit; ++n) {
        LeftCopy found[left_copy_limit];
        if (find_left_copies(folder, calendar_folder, candidates[n], own, found) == 0) continue;
        std::memcpy(names[count++], candidates[n], recovery_name_limit);
    }
    return count;
}
