// The state folder: what the program keeps between runs that is not a calendar (the
// alarm setting, save copies), in the place the XDG base directories give it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "files_internal.h"
#include "state.h"

namespace {

constexpr const char* program_folder = "kalviro";

// The folder that holds every program's state, or false when none can be named.
bool state_home(char (&folder)[PATH_MAX]) {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A relative one would put the state wherever the program happens to run, maybe
    // beside the user's calendar files, so it counts as unset.
    if (xdg != nullptr && xdg[0] == '/') {
        const int length = std::snprintf(folder, sizeof folder, "%s", xdg);
        return length > 0 && static_cast<std::size_t>(length) < sizeof folder;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') return false;
    const int length = std::snprintf(folder, sizeof folder, "%s/.local/state", home);
    return length > 0 && static_cast<std::size_t>(length) < sizeof folder;
}

// Makes every missing folder of path, from the top, 0700: the state of one user
// is nobody else's business. Folders already there keep their permissions.
bool make_folders(const char* path) {
    char partial[PATH_MAX];
    std::snprintf(partial, sizeof partial, "%s", path);
    for (char* slash = std::strchr(partial + 1, '/');; slash = std::strchr(slash + 1, '/')) {
        if (slash != nullptr) *slash = '\0';
        if (partial[0] != '\0' && mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
        if (slash == nullptr) break;
        *slash = '/';
    }
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// What the check of the state folder found, said once where the user looks. A refusal
// outranks a closing found before it (the kalviro folder closed, then a folder in it
// refused): the closing is done, while the refusal costs the user something.
char notice[state_notice_size];
bool notice_taken = false;
bool notice_refuses = false;

void set_notice(const char* format, const char* folder, bool refuses) {
    if (notice_taken || (notice[0] != '\0' && (notice_refuses || !refuses))) return;
    std::snprintf(notice, sizeof notice, format, folder);
    notice_refuses = refuses;
}

// Whether folder, when it exists, may hold the program's state: a folder of the
// user's own. Another user could have made it where the state home is shared, and
// whatever stands in it could be theirs: it is refused. One of the user's own that
// others may write is closed to them first, since they could plant files in it.
bool folder_trusted(const char* folder) {
    struct stat status {};
    if (lstat(folder, &status) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        set_notice("Not using %s: it is not a folder of yours. No recovery copies or alarms.",
                   folder, true);
        errno = EACCES;  // the reason a caller gives for what it could not keep there
        return false;
    }
    if (files_internal::others_may_write(folder, status)) {
        if (chmod(folder, 0700) != 0) {
            set_notice("Not using %s: others may write it. No recovery copies or alarms.", folder,
                       true);
            return false;
        }
        set_notice("Closed %s to other users: others could write it.", folder, false);
    }
    return true;
}

}  // namespace

bool state_folder(const char* sub, char (&path)[PATH_MAX], bool create) {
    char home[PATH_MAX];
    if (!state_home(home)) return false;
    char base[PATH_MAX];
    const int base_length = std::snprintf(base, sizeof base, "%s/%s", home, program_folder);
    if (base_length <= 0 || static_cast<std::size_t>(base_length) >= sizeof base) return false;
    const bool has_sub = sub != nullptr && *sub != '\0';
    const int length =
        std::snprintf(path, sizeof path, "%s%s%s", base, has_sub ? "/" : "", has_sub ? sub : "");
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
    if (!folder_trusted(base) || (has_sub && !folder_trusted(path))) return false;
    return !create || make_folders(path);
}

const char* take_state_folder_notice() {
    if (notice_taken || notice[0] == '\0') return nullptr;
    notice_taken = true;
    return notice;
}
