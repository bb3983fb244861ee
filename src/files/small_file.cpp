// Opening a file only when it is a regular one, and reading a small one whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "files.h"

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

long read_small_file(const char* path, char* bytes, std::size_t capacity) {
    const int fd = open_regular_file(path);
    if (fd < 0) return -1;
    std::size_t size = 0;
    while (size < capacity) {
        const ssize_t got = ::read(fd, bytes + size, capacity - size);
        if (got < 0 && errno == EINTR) continue;
        // A failed read is no end of the file: what came before it is not the whole.
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return static_cast<long>(size);
}
