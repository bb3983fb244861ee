// The calls that reach the file system, gathered so that a test can stand in for any
// of them and fail it at the very step it wants to see handled.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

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
int posix_truncate(int fd, long long length) {
    return ::ftruncate(fd, static_cast<off_t>(length));
}

}  // namespace

const FileSystemCalls posix_file_system_calls{posix_open, posix_write, ::fsync,   ::close,
                                              ::rename,   ::unlink,    posix_read};
const InPlaceCalls posix_in_place_calls{posix_truncate};
