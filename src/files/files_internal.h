// What the files room's own sources share: splitting a path into folder and name,
// writing a whole buffer, an fsync of a folder, and the digest that names and checks
// save copies and runtime lock files.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "files.h"

namespace files_internal {

struct SplitPath {
    char folder[PATH_MAX];  // "." for a bare name
    const char* name;       // points into the original path
};

// False when path has no name after its last slash or its folder overflows.
bool split_path(const char* path, SplitPath& split);

// Writes all size bytes, retrying interrupted and short writes; false on failure.
bool write_all(int fd, const char* bytes, std::size_t size, const FileSystemCalls& calls);

// Makes a rename or removal in folder durable by an fsync of the folder itself;
// failures only cost durability.
void fsync_folder(const char* folder);

// 64-bit FNV-1a, continued from hash over size more bytes.
inline constexpr uint64_t digest_start = 14695981039346656037ull;
inline uint64_t digest_bytes(uint64_t hash, const void* bytes, std::size_t size) {
    return fnv1a_64(bytes, size, hash);
}

// The absolute path of path's folder, resolved, followed by "/" and its name.
bool absolute_path(const char* path, char (&absolute)[PATH_MAX]);

// Whether the process whose pid a file name holds has ended: its files are
// leftovers. This process's own pid counts as ended, since a leftover with it
// belongs to an earlier process that had the same pid.
bool process_gone(long pid);

// Whether path's access ACL lets a named user or group write it (a plain mode, or no
// ACL support, gives false).
bool acl_lets_others_write(const char* path);

// Whether anyone but the owner may write path, whose lstat or stat is status: group or
// world write bits, or a write entry in its ACL.
bool others_may_write(const char* path, const struct stat& status);

// Writes the save copy of a save in place to temporary, syncs it and renames it to
// copy: its header for target (absolute) and the new bytes, then old_size old bytes
// read from old_fd where it stands. False, with nothing left behind, on any failure
// or when old_fd does not hold exactly old_size bytes.
bool write_save_copy(const char* copy, const char* temporary, const char* target,
                     const void* new_bytes, std::size_t new_size, int old_fd, uint64_t old_size,
                     const FileSystemCalls& calls);

// Writes bytes over the file target in place, keeping its old bytes in a save copy
// until the new ones are synced; false with the old bytes back (or kept in the copy
// for restore_interrupted_saves) on any failure.
bool save_in_place(const char* target, const void* bytes, std::size_t size,
                   const FileSystemCalls& calls, const InPlaceCalls& in_place);

}  // namespace files_internal
