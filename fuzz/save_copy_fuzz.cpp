// Fuzzes the save copy reader with any file standing in the saves folder.
//
// Input: the whole file. It is read from memory by the header reader and from a
// memory file by the reader of whole copies, in pieces as a real file gives them.
//
// What restoring relies on: a copy accepted whole has an accepted header with the
// same fields; its target is an absolute path without line feed that fits a name;
// its old bytes lie exactly between the header and a 21-byte trailer, and their
// 64-bit FNV-1a digest is the one it gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "files.h"
#include "fuzz_check.h"

namespace {

uint64_t fnv1a(const uint8_t* bytes, std::size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

void check_target(const SaveCopy& copy) {
    const std::size_t length = strnlen(copy.target, sizeof copy.target);
    FUZZ_REQUIRE(length > 0 && length < sizeof copy.target);
    FUZZ_REQUIRE(copy.target[0] == '/');
    FUZZ_REQUIRE(std::memchr(copy.target, '\n', length) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    SaveCopy header{};
    const bool header_read = read_save_copy_header(bytes, size, header);
    if (header_read) {
        check_target(header);
        FUZZ_REQUIRE(header.old_offset <= size && header.old_offset <= save_copy_header_bound);
    }

    const int fd = memfd_create("save-copy", MFD_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = write(fd, data + written, size - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    if (written == size && lseek(fd, 0, SEEK_SET) == 0) {
        SaveCopy copy{};
        if (read_save_copy(fd, copy)) {
            FUZZ_REQUIRE(header_read);
            check_target(copy);
            FUZZ_REQUIRE(std::strcmp(copy.target, header.target) == 0);
            FUZZ_REQUIRE(copy.new_size == header.new_size);
            FUZZ_REQUIRE(copy.new_digest == header.new_digest);
            FUZZ_REQUIRE(copy.old_size == header.old_size);
            FUZZ_REQUIRE(copy.old_offset == header.old_offset);
            FUZZ_REQUIRE(copy.old_offset + copy.old_size + 21 == size);
            FUZZ_REQUIRE(fnv1a(data + copy.old_offset, copy.old_size) == copy.old_digest);
        }
    }
    close(fd);
    return 0;
}
