// The calendar folders the ringer reads: the folder list's, the setting's and its own,
// each watched with inotify for its page file of today, each with the flagged lines
// of that page that wait for their time.
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "ringer_internal.h"

namespace {

// A page file written whole (a rename over it or a write closed) or removed; the
// folder itself going ends the watch.
constexpr uint32_t folder_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

int find_folder(const RingerFolders& watched, const char* path) {
    for (int i = 0; i < watched.count; ++i)
        if (std::strcmp(watched.folders[i].path, path) == 0) return i;
    return -1;
}

bool is_folder(const char* path) {
    struct stat info {};
    return path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Two names of one folder (a link) share one watch: it goes with the last of them.
void end_watch(const RingerFolders& watched, const WatchedFolder& folder) {
    if (folder.watch < 0 || watched.inotify < 0) return;
    for (int i = 0; i < watched.count; ++i)
        if (&watched.folders[i] != &folder && watched.folders[i].watch == folder.watch) return;
    inotify_rm_watch(watched.inotify, folder.watch);
}

struct Wanted {
    int16_t count;
    const char* paths[most_watched_folders];
};

void want(Wanted& wanted, const char* path) {
    if (path == nullptr || !is_folder(path) || wanted.count == most_watched_folders) return;
    for (int i = 0; i < wanted.count; ++i)
        if (std::strcmp(wanted.paths[i], path) == 0) return;
    wanted.paths[wanted.count++] = path;
}

}  // namespace

void read_folder_page(WatchedFolder& folder, const Day& day, std::time_t seen_since) {
    DayPage page;
    const bool read = read_page_file_in(folder.path, noon_of(day), page);
    take_page_rings(read ? &page : nullptr, day, seen_since, folder.rings);
    folder.changed = false;
}

void gather_folders(RingerFolders& watched, const char* current, const char* setting_folder,
                    std::time_t now, std::time_t seen_since) {
    CalendarFolders list;
    if (!read_calendar_folders(list, now)) list.count = 0;
    Wanted wanted{};
    want(wanted, current);
    if (setting_folder != nullptr && setting_folder[0] != '\0') want(wanted, setting_folder);
    for (int i = 0; i < list.count; ++i) want(wanted, list.folders[i].path);

    for (int i = 0; i < watched.count;) {
        bool kept = false;
        for (int w = 0; w < wanted.count && !kept; ++w)
            kept = std::strcmp(wanted.paths[w], watched.folders[i].path) == 0;
        if (kept) {
            ++i;
            continue;
        }
        end_watch(watched, watched.folders[i]);
        std::memmove(&watched.folders[i], &watched.folders[i + 1],
                     sizeof watched.folders[0] * static_cast<std::size_t>(watched.count - i - 1));
        --watched.count;
    }
    const Day today = local_day_of(now);
    for (int w = 0; w < wanted.count; ++w) {
        if (find_folder(watched, wanted.paths[w]) >= 0) continue;
        WatchedFolder& folder = watched.folders[watched.count++];
        std::snprintf(folder.path, sizeof folder.path, "%s", wanted.paths[w]);
        folder.key = folder_key_of(folder.path);
        folder.watch = watched.inotify >= 0
                           ? inotify_add_watch(watched.inotify, folder.path, folder_events)
                           : -1;
        folder.rings = {};
        read_folder_page(folder, today, seen_since);
    }
}

bool note_folder_event(RingerFolders& watched, int wd, uint32_t mask, const char* name,
                       const Day& today) {
    char page_name[32];
    page_file_name(noon_of(today), page_name);
    bool gone = false;
    for (int i = 0; i < watched.count; ++i) {
        WatchedFolder& folder = watched.folders[i];
        if (folder.watch != wd) continue;
        if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            folder.watch = -1;
            gone = true;
        }
        if (name != nullptr && std::strcmp(name, page_name) == 0) folder.changed = true;
    }
    return gone;
}
