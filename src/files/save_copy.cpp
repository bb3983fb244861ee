// Save copies: the old bytes of a file being written in place, with what is needed
// to tell afterwards whether the write finished. The reader meets files after a
// crash or whatever else stands in the folder, so it checks every field and every
// byte count and trusts nothing it has not checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "files_internal.h"

namespace {

constexpr char magic[] = "kalviro save copy 1\n";
constexpr std::size_t digest_digits = 16;
constexpr std::size_t trailer_size = 4 + digest_digits + 1;  // "end " digest "\n"

// A cursor over the header bytes; every step fails once the bytes run out.
struct HeaderCursor {
    const char* bytes;
    std::size_t size;
    std::size_t next;
};

bool take_text(HeaderCursor& cursor, const char* text) {
    const std::size_t length = std::strlen(text);
    if (cursor.size - cursor.next < length) return false;
    if (std::memcmp(cursor.bytes + cursor.next, text, length) != 0) return false;
    cursor.next += length;
    return true;
}

// Decimal digits, at least one, that fit 64 bits.
bool take_number(HeaderCursor& cursor, uint64_t& value) {
    value = 0;
    const std::size_t first = cursor.next;
    while (cursor.next < cursor.size && cursor.bytes[cursor.next] >= '0' &&
           cursor.bytes[cursor.next] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(cursor.bytes[cursor.next] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++cursor.next;
    }
    return cursor.next > first;
}

bool hex_digit(char c, uint64_t& value) {
    if (c >= '0' && c <= '9') return value = static_cast<uint64_t>(c - '0'), true;
    if (c >= 'a' && c <= 'f') return value = static_cast<uint64_t>(c - 'a' + 10), true;
    return false;
}

// Exactly 16 lower-case hex digits, as the writer puts them.
bool take_digest(const char* bytes, std::size_t size, std::size_t& next, uint64_t& digest) {
    if (size - next < digest_digits) return false;
    digest = 0;
    for (std::size_t i = 0; i < digest_digits; ++i) {
        uint64_t digit = 0;
        if (!hex_digit(bytes[next + i], digit)) return false;
        digest = digest << 4 | digit;
    }
    next += digest_digits;
    return true;
}

// The target: an absolute path up to the line feed, short enough for a name, with
// no zero byte that would cut it short when used.
bool take_target(HeaderCursor& cursor, char (&target)[PATH_MAX]) {
    const void* found = std::memchr(cursor.bytes + cursor.next, '\n', cursor.size - cursor.next);
    if (found == nullptr) return false;
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const char*>(found) - (cursor.bytes + cursor.next));
    if (length == 0 || length >= sizeof target) return false;
    const char* path = cursor.bytes + cursor.next;
    if (path[0] != '/' || std::memchr(path, '\0', length) != nullptr) return false;
    std::memcpy(target, path, length);
    target[length] = '\0';
    cursor.next += length + 1;
    return true;
}

bool read_all(int fd, char* bytes, std::size_t size, std::size_t& got,
              const FileSystemCalls& calls) {
    got = 0;
    while (got < size) {
        const long count = calls.read(fd, bytes + got, size - got);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        got += static_cast<std::size_t>(count);
    }
    return true;
}

// What follows the header, taken in pieces: the old bytes, then the trailer.
struct BodyCheck {
    uint64_t old_size;
    uint64_t seen;  // old bytes so far
    uint64_t digest;
    char trailer[trailer_size];
    std::size_t trailer_seen;
    bool too_long;
};

void check_body(BodyCheck& check, const char* bytes, std::size_t size) {
    const uint64_t old_left = check.old_size - check.seen;
    const std::size_t old_part = old_left < size ? static_cast<std::size_t>(old_left) : size;
    check.digest = files_internal::digest_bytes(check.digest, bytes, old_part);
    check.seen += old_part;
    bytes += old_part;
    size -= old_part;
    const std::size_t trailer_part =
        size < trailer_size - check.trailer_seen ? size : trailer_size - check.trailer_seen;
    std::memcpy(check.trailer + check.trailer_seen, bytes, trailer_part);
    check.trailer_seen += trailer_part;
    if (size > trailer_part) check.too_long = true;
}

}  // namespace

bool read_save_copy_header(const char* bytes, std::size_t size, SaveCopy& copy) {
    HeaderCursor cursor{bytes, size < save_copy_header_bound ? size : save_copy_header_bound, 0};
    if (!take_text(cursor, magic) || !take_text(cursor, "target ") ||
        !take_target(cursor, copy.target))
        return false;
    if (!take_text(cursor, "new ") || !take_number(cursor, copy.new_size) ||
        !take_text(cursor, " ") ||
        !take_digest(cursor.bytes, cursor.size, cursor.next, copy.new_digest) ||
        !take_text(cursor, "\n"))
        return false;
    if (!take_text(cursor, "old ") || !take_number(cursor, copy.old_size) ||
        !take_text(cursor, "\n\n"))
        return false;
    copy.old_digest = 0;
    copy.old_offset = cursor.next;
    return true;
}

bool read_save_copy(int fd, SaveCopy& copy, const FileSystemCalls& calls) {
    char head[save_copy_header_bound];
    std::size_t got = 0;
    if (!read_all(fd, head, sizeof head, got, calls) || !read_save_copy_header(head, got, copy))
        return false;
    BodyCheck check{copy.old_size, 0, files_internal::digest_start, {}, 0, false};
    check_body(check, head + copy.old_offset, got - copy.old_offset);
    char chunk[4096];
    for (;;) {
        if (check.too_long) return false;
        const long count = calls.read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        check_body(check, chunk, static_cast<std::size_t>(count));
    }
    if (check.too_long || check.seen != copy.old_size || check.trailer_seen != trailer_size)
        return false;
    std::size_t next = 4;
    uint64_t stored = 0;
    if (std::memcmp(check.trailer, "end ", 4) != 0 ||
        !take_digest(check.trailer, trailer_size, next, stored) || check.trailer[next] != '\n')
        return false;
    if (stored != check.digest) return false;
    copy.old_digest = stored;
    return true;
}

namespace files_internal {

bool write_save_copy(const char* copy, const char* temporary, const char* target,
                     const void* new_bytes, std::size_t new_size, int old_fd, uint64_t old_size,
                     const FileSystemCalls& calls) {
    char header[save_copy_header_bound];
    const uint64_t new_digest = digest_bytes(digest_start, new_bytes, new_size);
    const int header_length =
        std::snprintf(header, sizeof header, "%starget %s\nnew %llu %s\nold %llu\n\n", magic,
                      target, static_cast<unsigned long long>(new_size),
                      digest_text(new_digest).text, static_cast<unsigned long long>(old_size));
    if (header_length <= 0 || static_cast<std::size_t>(header_length) >= sizeof header)
        return false;

    calls.unlink(temporary);
    const int fd =
        calls.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The restore at the next start trusts only a copy of mode 0600, whatever the umask.
    fchmod(fd, 0600);
    bool complete = write_all(fd, header, static_cast<std::size_t>(header_length), calls);
    uint64_t copied = 0;
    uint64_t old_digest = digest_start;
    char chunk[4096];
    while (complete) {
        const long count = calls.read(old_fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            complete = count == 0;
            break;
        }
        old_digest = digest_bytes(old_digest, chunk, static_cast<std::size_t>(count));
        copied += static_cast<uint64_t>(count);
        complete = write_all(fd, chunk, static_cast<std::size_t>(count), calls);
    }
    // A file that changed length under us would leave a copy that is not its old state.
    complete = complete && copied == old_size;
    char trailer[trailer_size + 1];
    std::snprintf(trailer, sizeof trailer, "end %s\n", digest_text(old_digest).text);
    complete = complete && write_all(fd, trailer, trailer_size, calls);
    complete = complete && calls.fsync(fd) == 0;
    complete = calls.close(fd) == 0 && complete;
    complete = complete && calls.rename(temporary, copy) == 0;
    if (!complete) {
        calls.unlink(temporary);
        return false;
    }
    return true;
}

}  // namespace files_internal
