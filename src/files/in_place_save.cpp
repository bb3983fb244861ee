// Saving in place, for a writable file in a folder the user may not write: no
// temporary file can stand beside it, so the file itself is overwritten. A copy of
// its old bytes in the state folder, complete and synced before the first byte is
// overwritten, lets a failed or killed save be undone: at once when the failure is
// seen, or at the next start by restore_interrupted_saves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "files_internal.h"

namespace {

constexpr const char* copy_suffix = ".copy";
constexpr const char* temporary_suffix = ".copy.tmp";
// A save at program start waits this long for a save under way in the same folder.
constexpr int restore_lock_timeout_ms = 2000;

struct CopyNames {
    char copy[PATH_MAX];       // "<saves>/<digest>-<pid>.copy"
    char temporary[PATH_MAX];  // the same with ".tmp" added, while being written
};

bool copy_names(const char* saves, const char* target, long pid, CopyNames& names) {
    const DigestText digest = digest_of(target, std::strlen(target));
    const int length = std::snprintf(names.copy, sizeof names.copy, "%s/%s-%ld%s", saves,
                                     digest.text, pid, copy_suffix);
    const int temporary_length =
        std::snprintf(names.temporary, sizeof names.temporary, "%s/%s-%ld%s", saves, digest.text,
                      pid, temporary_suffix);
    return length > 0 && static_cast<std::size_t>(length) < sizeof names.copy &&
           temporary_length > 0 &&
           static_cast<std::size_t>(temporary_length) < sizeof names.temporary;
}

enum class EntryKind : uint8_t { other, copy, temporary };

// What a name in the saves folder is, and the pid of the process that wrote it.
EntryKind entry_kind(const char* name, long& pid) {
    for (int i = 0; i < 16; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return EntryKind::other;
    }
    if (name[16] != '-') return EntryKind::other;
    const char* digits = name + 17;
    if (*digits < '1' || *digits > '9') return EntryKind::other;
    char* end = nullptr;
    errno = 0;
    pid = std::strtol(digits, &end, 10);
    if (errno != 0 || pid <= 0) return EntryKind::other;
    if (std::strcmp(end, copy_suffix) == 0) return EntryKind::copy;
    if (std::strcmp(end, temporary_suffix) == 0) return EntryKind::temporary;
    return EntryKind::other;
}

int open_for_in_place(const char* target, const FileSystemCalls& calls) {
    const int fd = calls.open(target, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        calls.close(fd);
        return -1;
    }
    return fd;
}

// Cuts the file to length and makes it durable; closes fd either way.
bool finish_in_place(int fd, uint64_t length, const FileSystemCalls& calls,
                     const InPlaceCalls& in_place) {
    bool complete = in_place.truncate(fd, static_cast<long long>(length)) == 0;
    complete = complete && calls.fsync(fd) == 0;
    return calls.close(fd) == 0 && complete;
}

bool write_bytes_in_place(const char* target, const void* bytes, std::size_t size,
                          const FileSystemCalls& calls, const InPlaceCalls& in_place) {
    const int fd = open_for_in_place(target, calls);
    if (fd < 0) return false;
    if (!files_internal::write_all(fd, static_cast<const char*>(bytes), size, calls)) {
        calls.close(fd);
        return false;
    }
    return finish_in_place(fd, size, calls, in_place);
}

// Writes the old bytes of the copy open on copy_fd back over its target.
bool put_old_bytes_back(const SaveCopy& copy, int copy_fd, const FileSystemCalls& calls,
                        const InPlaceCalls& in_place) {
    if (lseek(copy_fd, static_cast<off_t>(copy.old_offset), SEEK_SET) < 0) return false;
    const int fd = open_for_in_place(copy.target, calls);
    if (fd < 0) return false;
    uint64_t left = copy.old_size;
    char chunk[4096];
    while (left > 0) {
        const std::size_t want =
            left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
        const long count = calls.read(copy_fd, chunk, want);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0 ||
            !files_internal::write_all(fd, chunk, static_cast<std::size_t>(count), calls)) {
            calls.close(fd);
            return false;
        }
        left -= static_cast<uint64_t>(count);
    }
    return finish_in_place(fd, copy.old_size, calls, in_place);
}

// Whether a copy may settle onto path: a regular file of the user's, itself and not
// through a link, or nothing at all (then nothing is written).
bool own_regular_file(const char* path) {
    struct stat status {};
    if (lstat(path, &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

enum class Holding : uint8_t { missing, new_content, other };

// Whether the file holds exactly the content a copy says was being written.
Holding file_holding(const SaveCopy& copy, const FileSystemCalls& calls) {
    const int fd = open_regular_file(copy.target, calls);
    if (fd < 0) return errno == ENOENT ? Holding::missing : Holding::other;
    uint64_t size = 0;
    uint64_t digest = files_internal::digest_start;
    char chunk[4096];
    bool read_whole = true;
    for (;;) {
        const long count = calls.read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            read_whole = count == 0;
            break;
        }
        digest = files_internal::digest_bytes(digest, chunk, static_cast<std::size_t>(count));
        size += static_cast<uint64_t>(count);
        if (size > copy.new_size) break;
    }
    close(fd);
    const bool same = read_whole && size == copy.new_size && digest == copy.new_digest;
    return same ? Holding::new_content : Holding::other;
}

// Settles one copy: leaves the file whole (new when the write finished, else old)
// and removes the copy. With old_wanted the old bytes go back regardless, as for a
// save that has just failed. False, with the copy kept, when that cannot be done.
bool settle_copy(const char* saves, const char* path, bool old_wanted, const FileSystemCalls& calls,
                 const InPlaceCalls& in_place) {
    // At program start the copy could be anybody's who could write the folder once:
    // only the program's own copy, onto a file of the user's own, is acted on.
    const int fd = old_wanted ? open_regular_file(path, calls) : open_own_state_file(path);
    if (fd < 0) return false;
    SaveCopy copy{};
    if (!read_save_copy(fd, copy, calls) || (!old_wanted && !own_regular_file(copy.target))) {
        close(fd);
        return false;
    }
    // At program start another copy of the program may be saving in the same
    // folder; its save must not be overwritten half-way. A save that has just
    // failed already runs under its caller's lock.
    FolderLock lock{-1};
    if (!old_wanted &&
        lock_folder_of(copy.target, lock, restore_lock_timeout_ms) == LockResult::busy) {
        close(fd);
        return false;
    }
    const Holding holding = old_wanted ? Holding::other : file_holding(copy, calls);
    const bool settled = holding != Holding::other || put_old_bytes_back(copy, fd, calls, in_place);
    unlock_folder(lock);
    close(fd);
    if (!settled) return false;
    calls.unlink(path);
    files_internal::fsync_folder(saves);
    return true;
}

}  // namespace

namespace files_internal {

bool save_in_place(const char* target, const void* bytes, std::size_t size,
                   const FileSystemCalls& calls, const InPlaceCalls& in_place) {
    char absolute[PATH_MAX];
    char saves[PATH_MAX];
    CopyNames names;
    // The copy's header keeps the name on one line.
    if (!absolute_path(target, absolute) || std::strchr(absolute, '\n') != nullptr ||
        !state_folder(save_copies_name, saves, true) ||
        !copy_names(saves, absolute, static_cast<long>(getpid()), names))
        return false;

    const int old_fd = open_regular_file(target, calls);
    if (old_fd < 0) return false;
    struct stat old_file {};
    const bool copied = fstat(old_fd, &old_file) == 0 &&
                        write_save_copy(names.copy, names.temporary, absolute, bytes, size, old_fd,
                                        static_cast<uint64_t>(old_file.st_size), calls);
    close(old_fd);
    if (!copied) return false;
    fsync_folder(saves);

    if (write_bytes_in_place(target, bytes, size, calls, in_place)) {
        calls.unlink(names.copy);
        fsync_folder(saves);
        return true;
    }
    settle_copy(saves, names.copy, true, calls, in_place);
    return false;
}

}  // namespace files_internal

void restore_interrupted_saves() {
    char saves[PATH_MAX];
    if (!state_folder(save_copies_name, saves, false)) return;
    DIR* folder = opendir(saves);
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
        long pid = 0;
        const EntryKind kind = entry_kind(entry->d_name, pid);
        if (kind == EntryKind::other || !files_internal::process_gone(pid)) continue;
        char path[PATH_MAX];
        const int length = std::snprintf(path, sizeof path, "%s/%s", saves, entry->d_name);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
        // A copy still being written when its save was killed: the file was not
        // touched yet.
        if (kind == EntryKind::temporary) {
            unlink(path);
            continue;
        }
        settle_copy(saves, path, false, posix_file_system_calls, posix_in_place_calls);
    }
    closedir(folder);
}
