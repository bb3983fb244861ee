// The system clock, and the alarm setting kept in a small file that outlives the
// program as a clock alarm would: $XDG_STATE_HOME/kalviro/alarm, or
// ~/.local/state/kalviro/alarm. The file holds one line, "HH:MM:SS", each field the
// two hex digits of a BCD byte. Whatever answers the alarm reads that file.
//
// Failures are silent: the page is saved whether or not the alarm could be set.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daypage.h"
#include "files.h"

namespace {

constexpr const char* alarm_folder = "kalviro";
constexpr const char* alarm_file = "alarm";

// The folder that holds the program's state, or false when none can be named.
bool state_home(char (&folder)[PATH_MAX]) {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && *xdg != '\0') {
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

// The alarm file's path; with create set, makes the folders on the way.
bool alarm_path(char (&path)[PATH_MAX], bool create) {
    char folder[PATH_MAX];
    if (!state_home(folder)) return false;
    const int length =
        std::snprintf(path, sizeof path, "%s/%s/%s", folder, alarm_folder, alarm_file);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
    if (!create) return true;

    // Every folder above the file, from the top: each slash ends one.
    char partial[PATH_MAX];
    std::memcpy(partial, path, static_cast<std::size_t>(length) + 1);
    for (char* slash = std::strchr(partial + 1, '/'); slash != nullptr;
         slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        if (mkdir(partial, 0700) != 0 && errno != EEXIST) return false;
        *slash = '/';
    }
    return true;
}

std::tm system_local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void remove_alarm_setting() {
    char path[PATH_MAX];
    if (alarm_path(path, false)) unlink(path);
}

void write_alarm_setting(uint8_t hours, uint8_t minutes, uint8_t seconds) {
    char path[PATH_MAX];
    if (!alarm_path(path, true)) return;
    char line[16];
    const int length =
        std::snprintf(line, sizeof line, "%02X:%02X:%02X\n", hours, minutes, seconds);
    replace_file(path, line, static_cast<std::size_t>(length));
}

}  // namespace

const Clock system_clock{system_local_time, remove_alarm_setting, write_alarm_setting};
