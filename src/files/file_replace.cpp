// Saving a file whole: the new bytes go to a temporary file beside the old one,
// which is replaced by a rename only once the new file is complete and on disk.
// A reader therefore always finds the old file or the new one, never a mix.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

using files_internal::split_path;
using files_internal::SplitPath;

// Temporary files are "<folder>/.<name>.kalviro-<pid>.tmp": hidden, never a name the
// program reads, and marked with the process that writes them.
constexpr const char* temporary_infix = ".kalviro-";
constexpr const char* temporary_suffix = ".tmp";

bool temporary_name(const SplitPath& split, long pid, char (&name)[PATH_MAX]) {
    const int length = std::snprintf(name, sizeof name, "%s/.%s%s%ld%s", split.folder, split.name,
                                     temporary_infix, pid, temporary_suffix);
    return length > 0 && static_cast<std::size_t>(length) < sizeof name;
}

// The pid in a temporary file's name for target name, or 0 when the entry is not one.
long temporary_file_pid(const char* entry, const char* name) {
    if (entry[0] != '.') return 0;
    ++entry;
    const std::size_t name_length = std::strlen(name);
    if (std::strncmp(entry, name, name_length) != 0) return 0;
    entry += name_length;
    const std::size_t infix_length = std::strlen(temporary_infix);
    if (std::strncmp(entry, temporary_infix, infix_length) != 0) return 0;
    entry += infix_length;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(entry, &end, 10);
    if (errno != 0 || end == entry || pid <= 0 || std::strcmp(end, temporary_suffix) != 0) return 0;
    return pid;
}

// The temporary files of saves whose process is gone, in one folder, as the first
// save there in this run found them: a sweep of the whole folder at every save made
// an import of many pages cost the folder's size for each page. The folder is held
// open, so that its inode, by which it is known, cannot pass to a folder made later
// in the run. A file left by a save that dies later in the run goes at the next run.
constexpr int most_stale = 16;  // remembered of a folder; with more it is read each time
constexpr std::size_t longest_stale = 64;

struct FolderLeftovers {
    int fd;  // the folder, -1 for a free record
    dev_t device;
    ino_t inode;
    bool all;  // stale holds every such file found; else the folder is read each time
    int count;
    char stale[most_stale][longest_stale];  // their names in the folder
};

// The folders of this run, a few at most (the calendar folder, the state folder);
// process-wide because that is what a run is. Further ones are read at each save.
FolderLeftovers known_folders[8] = {{-1, 0, 0, false, 0, {}}, {-1, 0, 0, false, 0, {}},
                                    {-1, 0, 0, false, 0, {}}, {-1, 0, 0, false, 0, {}},
                                    {-1, 0, 0, false, 0, {}}, {-1, 0, 0, false, 0, {}},
                                    {-1, 0, 0, false, 0, {}}, {-1, 0, 0, false, 0, {}}};

// Removes the stale temporary files of name that the folder holds now.
void sweep(const SplitPath& split) {
    DIR* folder = opendir(split.folder);
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
        const long pid = temporary_file_pid(entry->d_name, split.name);
        if (pid == 0 || !files_internal::process_gone(pid)) continue;
        char stale[PATH_MAX];
        if (temporary_name(split, pid, stale)) unlink(stale);
    }
    closedir(folder);
}

// Reads the folder for temporary files of any name whose process is gone.
void find_stale(DIR* folder, FolderLeftovers& known) {
    known.all = true;
    known.count = 0;
    while (const dirent* entry = readdir(folder)) {
        const char* infix = std::strstr(entry->d_name, temporary_infix);
        if (entry->d_name[0] != '.' || infix == nullptr || infix == entry->d_name) continue;
        char name[longest_stale];
        const auto length = static_cast<std::size_t>(infix - entry->d_name - 1);
        if (length >= sizeof name || std::strlen(entry->d_name) >= longest_stale ||
            known.count == most_stale) {
            known.all = false;
            continue;
        }
        std::memcpy(name, entry->d_name + 1, length);
        name[length] = '\0';
        const long pid = temporary_file_pid(entry->d_name, name);
        if (pid == 0 || !files_internal::process_gone(pid)) continue;
        std::strcpy(known.stale[known.count++], entry->d_name);
    }
}

// The folder's leftovers, read at the first save there; nullptr when no record is
// free or the folder cannot be read.
FolderLeftovers* leftovers_of(const char* path) {
    struct stat status {};
    if (stat(path, &status) != 0) return nullptr;
    FolderLeftovers* free_record = nullptr;
    for (FolderLeftovers& known : known_folders) {
        if (known.fd < 0) {
            if (free_record == nullptr) free_record = &known;
            continue;
        }
        if (known.device == status.st_dev && known.inode == status.st_ino) return &known;
    }
    if (free_record == nullptr) return nullptr;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat held {};
    const int listing_fd = dup(fd);
    DIR* folder = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
    if (fstat(fd, &held) != 0 || folder == nullptr) {
        if (folder != nullptr)
            closedir(folder);
        else if (listing_fd >= 0)
            close(listing_fd);
        close(fd);
        return nullptr;
    }
    find_stale(folder, *free_record);
    closedir(folder);
    free_record->fd = fd;
    free_record->device = held.st_dev;
    free_record->inode = held.st_ino;
    return free_record;
}

// Removes temporary files of saves of the same name whose process is gone: what a
// save killed half-way leaves behind. A live process's file is its save under way.
void remove_stale_temporary_files(const SplitPath& split) {
    FolderLeftovers* known = leftovers_of(split.folder);
    if (known == nullptr || !known->all) {
        sweep(split);
        return;
    }
    for (int n = 0; n < known->count;) {
        const long pid = temporary_file_pid(known->stale[n], split.name);
        char path[PATH_MAX];
        if (pid == 0 || !temporary_name(split, pid, path)) {
            ++n;
            continue;
        }
        unlink(path);
        std::memmove(known->stale[n], known->stale[n + 1],
                     static_cast<std::size_t>(known->count - n - 1) * longest_stale);
        --known->count;
    }
}

// The folders whose fsync a run of many saves owes, held open so that a folder moved
// or renamed meanwhile cannot lose them; process-wide, as the run is. A further folder
// is synced at once.
struct OwedFolders {
    bool owing;
    int count;
    int fds[8];
    dev_t devices[8];
    ino_t inodes[8];
};
OwedFolders owed_folders{};

// Syncs the folder now, or owes it when a run of many saves is on.
void sync_or_owe(const char* folder) {
    OwedFolders& owed = owed_folders;
    struct stat status {};
    if (!owed.owing || stat(folder, &status) != 0) {
        files_internal::fsync_folder(folder);
        return;
    }
    for (int n = 0; n < owed.count; ++n)
        if (owed.devices[n] == status.st_dev && owed.inodes[n] == status.st_ino) return;
    const int fd = owed.count < 8 ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    struct stat held {};
    if (fd < 0 || fstat(fd, &held) != 0) {
        if (fd >= 0) close(fd);
        files_internal::fsync_folder(folder);
        return;
    }
    owed.fds[owed.count] = fd;
    owed.devices[owed.count] = held.st_dev;
    owed.inodes[owed.count] = held.st_ino;
    ++owed.count;
}

// The target name of a temporary file's name: what stands between its leading dot and
// its last ".kalviro-"; false when entry is none.
bool temporary_file_target(const char* entry, char (&name)[NAME_MAX + 1]) {
    if (entry[0] != '.') return false;
    const char* infix = nullptr;
    for (const char* at = std::strstr(entry, temporary_infix); at != nullptr;
         at = std::strstr(at + 1, temporary_infix))
        infix = at;
    if (infix == nullptr || infix == entry + 1) return false;
    const auto length = static_cast<std::size_t>(infix - entry - 1);
    if (length > NAME_MAX) return false;
    std::memcpy(name, entry + 1, length);
    name[length] = '\0';
    return temporary_file_pid(entry, name) != 0;
}

// Whether folder holds a temporary file of a process that is gone.
bool stale_temporary_file_in(const char* folder) {
    DIR* listing = opendir(folder);
    if (listing == nullptr) return false;
    bool found = false;
    char name[NAME_MAX + 1];
    while (const dirent* entry = readdir(listing))
        if (temporary_file_target(entry->d_name, name) &&
            files_internal::process_gone(temporary_file_pid(entry->d_name, name)))
            found = true;
    closedir(listing);
    return found;
}

// Whether the link at path (lstat in status) may lead a save elsewhere: the user's
// own or root's, or one standing in a folder only its owner may write. In a shared
// folder (a sticky /tmp, a group's team folder) another user could have put it there
// to make the user's save overwrite a file of the user's own choosing, which is the
// kernel's protected-symlinks rule too.
bool link_trusted(const char* path, const struct stat& status) {
    if (status.st_uid == geteuid() || status.st_uid == 0) return true;
    SplitPath split;
    struct stat folder {};
    if (!split_path(path, split) || stat(split.folder, &folder) != 0) return false;
    return !files_internal::others_may_write(split.folder, folder);
}

}  // namespace

namespace files_internal {

bool split_path(const char* path, SplitPath& split) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(split.folder, ".");
        split.name = path;
    } else {
        const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (length >= sizeof split.folder) return false;
        std::memcpy(split.folder, path, length);
        split.folder[length] = '\0';
        split.name = slash + 1;
    }
    return *split.name != '\0';
}

bool write_all(int fd, const char* bytes, std::size_t size, const FileSystemCalls& calls) {
    while (size > 0) {
        const long written = calls.write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void fsync_folder(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

bool absolute_path(const char* path, char (&absolute)[PATH_MAX]) {
    SplitPath split;
    char folder[PATH_MAX];
    if (!split_path(path, split) || realpath(split.folder, folder) == nullptr) return false;
    const char* separator = std::strcmp(folder, "/") == 0 ? "" : "/";
    const int length =
        std::snprintf(absolute, sizeof absolute, "%s%s%s", folder, separator, split.name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof absolute;
}

bool process_gone(long pid) {
    if (pid == static_cast<long>(getpid())) return true;
    return kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

}  // namespace files_internal

bool resolve_save_target(const char* path, char (&target)[PATH_MAX]) {
    const int length = std::snprintf(target, sizeof target, "%s", path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
    // As many links as the kernel itself follows before it calls the chain a loop.
    for (int links = 0; links < 40; ++links) {
        struct stat status {};
        if (lstat(target, &status) != 0 || !S_ISLNK(status.st_mode)) return true;
        if (!link_trusted(target, status)) {
            errno = EACCES;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t link_length = readlink(target, link, sizeof link);
        if (link_length <= 0 || static_cast<std::size_t>(link_length) >= sizeof link) return false;
        link[link_length] = '\0';
        if (link[0] == '/') {
            std::memcpy(target, link, static_cast<std::size_t>(link_length) + 1);
            continue;
        }
        SplitPath split;
        if (!split_path(target, split)) return false;
        // A relative link names a file from the folder the link stands in.
        char joined[PATH_MAX];
        const int joined_length = std::snprintf(joined, sizeof joined, "%s/%s", split.folder, link);
        if (joined_length <= 0 || static_cast<std::size_t>(joined_length) >= sizeof joined)
            return false;
        std::memcpy(target, joined, static_cast<std::size_t>(joined_length) + 1);
    }
    errno = ELOOP;
    return false;
}

bool replace_file(const char* path, const void* bytes, std::size_t size,
                  const FileSystemCalls& calls) {
    return replace_file(path, bytes, size, calls, posix_in_place_calls);
}

bool replace_file(const char* path, const void* bytes, std::size_t size,
                  const FileSystemCalls& calls, const InPlaceCalls& in_place) {
    char target[PATH_MAX];
    SplitPath split;
    char temporary[PATH_MAX];
    if (!resolve_save_target(path, target) || !split_path(target, split) ||
        !temporary_name(split, static_cast<long>(getpid()), temporary))
        return false;

    struct stat old_file {};
    const bool exists = stat(target, &old_file) == 0;
    if (!exists && errno != ENOENT) return false;
    // A folder, pipe or device at the name is not ours to replace; errno says which.
    if (exists && !S_ISREG(old_file.st_mode)) {
        errno = S_ISDIR(old_file.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // Renaming over a file needs only the folder's permission; the user's own
    // protection of the file must still hold, as it would for an editor writing it.
    if (exists && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) return false;

    // A file left by an earlier save of this process that could not remove it.
    calls.unlink(temporary);
    // Created with the old file's permissions, so that a private file's new bytes
    // are never readable by others even for a moment; the umask may take bits away,
    // which fchmod gives back below.
    const unsigned mode = exists ? old_file.st_mode & 0777 : 0666;
    const int fd =
        calls.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        // The folder is closed to us but the file is not: writing in place is the
        // only way to save, so it is taken then and only then.
        if (exists && (errno == EACCES || errno == EPERM))
            return files_internal::save_in_place(target, bytes, size, calls, in_place);
        return false;
    }
    if (exists) {
        // The group a team gave the file stays where the user may give it (a group of
        // the user's); elsewhere the new file has the user's, as a new file would.
        if (old_file.st_gid != getegid()) (void)fchown(fd, static_cast<uid_t>(-1), old_file.st_gid);
        // After the group, which may clear the set-group-id bit.
        fchmod(fd, old_file.st_mode & 07777);
    }

    bool complete = files_internal::write_all(fd, static_cast<const char*>(bytes), size, calls);
    complete = complete && calls.fsync(fd) == 0;
    complete = calls.close(fd) == 0 && complete;
    complete = complete && calls.rename(temporary, target) == 0;
    if (!complete) {
        // The reason is the failed step's, not the tidying's.
        const int reason = errno;
        calls.unlink(temporary);
        errno = reason;
        return false;
    }
    sync_or_owe(split.folder);
    remove_stale_temporary_files(split);
    return true;
}

void start_saving_many() {
    owed_folders.owing = true;
}

void finish_saving_many() {
    OwedFolders& owed = owed_folders;
    for (int n = 0; n < owed.count; ++n) {
        fsync(owed.fds[n]);
        close(owed.fds[n]);
    }
    owed = {};
}

void remove_stale_temporary_files_in(const char* folder) {
    if (!stale_temporary_file_in(folder)) return;
    char any_file[PATH_MAX];
    const int length = std::snprintf(any_file, sizeof any_file, "%s/.", folder);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof any_file) return;
    FolderLock lock{-1};
    if (lock_folder_of(any_file, lock, 0) == LockResult::busy) return;
    DIR* listing = opendir(folder);
    if (listing != nullptr) {
        char name[NAME_MAX + 1];
        while (const dirent* entry = readdir(listing)) {
            if (!temporary_file_target(entry->d_name, name)) continue;
            const long pid = temporary_file_pid(entry->d_name, name);
            char path[PATH_MAX];
            const int path_length =
                std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
            if (files_internal::process_gone(pid) && path_length > 0 &&
                static_cast<std::size_t>(path_length) < sizeof path)
                unlink(path);
        }
        closedir(listing);
    }
    unlock_folder(lock);
}
