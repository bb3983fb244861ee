// A calendar folder held open by its descriptor, with its real path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "files.h"

bool open_folder(const char* path, OpenFolder& folder) {
    folder.path[0] = '\0';
    folder.fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) return false;
    // The real path of the folder opened, not of what path names by now.
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", folder.fd);
    if (realpath(own, folder.path) == nullptr || folder.path[0] != '/') {
        const int error = errno;
        close_folder(folder);
        errno = error;
        return false;
    }
    return true;
}

void close_folder(OpenFolder& folder) {
    if (folder.fd >= 0) close(folder.fd);
    folder.fd = -1;
}
