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

namespace {

int posix_open(const char* path, int flags, unsigned mode) {
    return ::open(path, flags, static_cast<mode_t>(mode));
}
long posix_write(int fd, const void* bytes, std::size_t size) {
    return ::write(fd, bytes, size);
}
long posix_read(int fd, void* bytes, std::size_t size) {
    return ::read(fd, bytes, size);
}

// Temporary files are "<folder>/.<name>.kalviro-<pid>.tmp": hidden, never a name the
// program reads, and marked with the process that writes them.
constexpr const char* temporary_infix = ".kalviro-";
constexpr const char* temporary_suffix = ".tmp";

struct SplitPath {
    char folder[PATH_MAX];  // "." for a bare name
    const char* name;       // points into the original path
};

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

// Removes temporary files of saves of the same name whose process is gone: what a
// save killed half-way leaves behind. A live process's file is its save under way.
void remove_stale_temporary_files(const SplitPath& split) {
    DIR* folder = opendir(split.folder);
    if (folder == nullptr) return;
    const long own_pid = static_cast<long>(getpid());
    while (const dirent* entry = readdir(folder)) {
        const long pid = temporary_file_pid(entry->d_name, split.name);
        if (pid == 0) continue;
        const bool gone =
            pid == own_pid || (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH);
        if (!gone) continue;
        char stale[PATH_MAX];
        if (temporary_name(split, pid, stale)) unlink(stale);
    }
    closedir(folder);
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

// Makes the rename itself durable; the new file is complete either way.
void sync_folder(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

}  // namespace

int open_regular_file(const char* path, const FileSystemCalls& calls) {
    const int fd = calls.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const FileSystemCalls posix_file_system_calls{posix_open, posix_write, ::fsync,   ::close,
                                              ::rename,   ::unlink,    posix_read};

bool replace_file(const char* path, const void* bytes, std::size_t size,
                  const FileSystemCalls& calls) {
    SplitPath split;
    char temporary[PATH_MAX];
    if (!split_path(path, split) || !temporary_name(split, static_cast<long>(getpid()), temporary))
        return false;

    // A file left by an earlier save of this process that could not remove it.
    calls.unlink(temporary);
    const int fd = calls.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;

    struct stat old_file {};
    if (stat(path, &old_file) == 0 && S_ISREG(old_file.st_mode))
        fchmod(fd, old_file.st_mode & 07777);

    bool complete = write_all(fd, static_cast<const char*>(bytes), size, calls);
    complete = complete && calls.fsync(fd) == 0;
    complete = calls.close(fd) == 0 && complete;
    complete = complete && calls.rename(temporary, path) == 0;
    if (!complete) {
        calls.unlink(temporary);
        return false;
    }
    sync_folder(split.folder);
    remove_stale_temporary_files(split);
    return true;
}
