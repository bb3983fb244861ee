// Where each file of the state folder stands, the digest that names a calendar
// folder's files there, and the taking of the sync's notice. The full screen uses
// them and links no C++ runtime library: what needs std::string is in
// sync_state_files.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "state.h"

bool program_state_folder(char (&folder)[PATH_MAX], bool create) {
    return state_folder(nullptr, folder, create);
}

bool state_file_path(const char* name, char (&path)[PATH_MAX], bool create) {
    char folder[PATH_MAX];
    errno = 0;
    if (!program_state_folder(folder, create)) {
        if (errno == 0) errno = ENOENT;  // no home to name a state folder in
        return false;
    }
    const int length = std::snprintf(path, sizeof path, "%s/%s", folder, name);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool sync_state_folder(const char* calendar_folder, char (&path)[PATH_MAX], bool create) {
    char folders[PATH_MAX];
    if (!state_folder(sync_folders_name, folders, create)) return false;
    const int length = std::snprintf(path, sizeof path, "%s/%s", folders,
                                     digest_text(folder_digest(calendar_folder)).text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
    return !create || mkdir(path, 0700) == 0 || errno == EEXIST;
}

bool take_sync_notice(const char* calendar_folder, char* notice, std::size_t size) {
    char folder[PATH_MAX];
    if (size == 0 || !sync_state_folder(calendar_folder, folder, false)) return false;
    char path[PATH_MAX + 16];
    std::snprintf(path, sizeof path, "%s/%s", folder, sync_notice_name);
    const long read = read_small_file(path, notice, size - 1);
    if (read <= 0) return false;
    notice[read] = '\0';
    notice[std::strcspn(notice, "\r\n")] = '\0';
    unlink(path);
    return notice[0] != '\0';
}
