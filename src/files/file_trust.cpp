// Who else may write a file or a folder: its mode bits and its POSIX access ACL; and
// which files of the state folder are the program's own.
// A folder others may write is where another user can plant a link or a file under
// a name the program is about to use, so links and copies found in one are not
// taken on trust.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "files_internal.h"

namespace {

// The kernel's layout of "system.posix_acl_access": a 4-byte version, then entries
// of a 2-byte tag, 2-byte permissions and 4-byte id, all little-endian.
constexpr const char* access_acl = "system.posix_acl_access";
constexpr std::size_t acl_header_size = 4;
constexpr std::size_t acl_entry_size = 8;
constexpr uint16_t acl_named_user = 0x02;
constexpr uint16_t acl_named_group = 0x08;
constexpr uint16_t acl_mask = 0x10;
constexpr uint16_t acl_write = 0x02;
constexpr std::size_t acl_entry_limit = 64;

uint16_t little_16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

namespace files_internal {

bool acl_lets_others_write(const char* path) {
    unsigned char acl[acl_header_size + acl_entry_limit * acl_entry_size];
    const ssize_t size = getxattr(path, access_acl, acl, sizeof acl);
    // No ACL (or no ACL support) leaves the mode bits to say it all; one too long
    // to read is taken as the worst.
    if (size < 0) return errno == ERANGE;
    bool named_write = false;
    bool mask_write = true;  // without a mask the named entries count as they stand
    for (std::size_t at = acl_header_size; at + acl_entry_size <= static_cast<std::size_t>(size);
         at += acl_entry_size) {
        const uint16_t tag = little_16(acl + at);
        const bool write = (little_16(acl + at + 2) & acl_write) != 0;
        if ((tag == acl_named_user || tag == acl_named_group) && write) named_write = true;
        if (tag == acl_mask) mask_write = write;
    }
    return named_write && mask_write;
}

bool others_may_write(const char* path, const struct stat& status) {
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || acl_lets_others_write(path);
}

}  // namespace files_internal

int open_own_state_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 07777) != 0600) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int open_state_lock(const char* path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat status {};
        if (fd >= 0) {
            if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid())
                return fd;
            ::close(fd);
        } else {
            // One that will not open is the user's own trouble only when it is the user's.
            const int error = errno;
            if (lstat(path, &status) != 0 ||
                (status.st_uid == geteuid() && !S_ISLNK(status.st_mode))) {
                errno = error;
                return -1;
            }
        }
        // Another user's file, or a link, put there while the folder was open to others:
        // not the user's lock. The folder is the user's, so it can go.
        if (unlink(path) != 0) return -1;
    }
    errno = EACCES;
    return -1;
}

bool replace_state_file(const char* path, const void* bytes, std::size_t size) {
    char temporary[PATH_MAX];
    const int length = std::snprintf(temporary, sizeof temporary, "%s.tmp", path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof temporary) return false;
    // A leftover of a write of the same file that was cut short.
    unlink(temporary);
    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool complete = fchmod(fd, 0600) == 0 &&
                    files_internal::write_all(fd, static_cast<const char*>(bytes), size,
                                              posix_file_system_calls) &&
                    fsync(fd) == 0;
    complete = ::close(fd) == 0 && complete;
    complete = complete && std::rename(temporary, path) == 0;
    if (!complete) unlink(temporary);
    return complete;
}
