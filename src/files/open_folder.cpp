// A calendar folder held open by its descriptor, with its real path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "files.h"

namespace {

// The real path of the folder open on fd, not of what any path names by now.
bool learn_path(OpenFolder& folder) {
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", folder.fd);
    return realpath(own, folder.path) != nullptr && folder.path[0] == '/';
}

}  // namespace

bool open_folder(const char* path, OpenFolder& folder) {
    folder.path[0] = '\0';
    folder.fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) return false;
    if (!learn_path(folder)) {
        const int error = errno;
        close_folder(folder);
        errno = error;
        return false;
    }
    return true;
}

bool take_folder(int fd, OpenFolder& folder) {
    folder.path[0] = '\0';
    folder.fd = -1;
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
    folder.fd = fd;
    if (!learn_path(folder)) {
        folder.fd = -1;
        folder.path[0] = '\0';
        return false;
    }
    return true;
}

void close_folder(OpenFolder& folder) {
    if (folder.fd >= 0) close(folder.fd);
    folder.fd = -1;
}

bool path_in_folder(const OpenFolder& folder, const char* name, char (&path)[PATH_MAX]) {
    const int length = std::snprintf(path, sizeof path, "%s/%s", folder.path, name);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
        path[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

DIR* list_folder(const OpenFolder& folder) {
    // An O_PATH descriptor cannot be read; one opened through it for reading can.
    const int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return listing;
}
