// The calendar folders the ringer reads: the folder list's, the setting's and its own,
// each watched with inotify for its page file of today, each with the flagged lines
// of that page that wait for their time.
#include <sys/inotify.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ringer_internal.h"
#include "state.h"

namespace {

// A page file written whole (a rename over it or a write closed), made (a link) or
// removed; the folder itself going ends the watch. One mask for every watch: a watch
// on a file or folder that is already watched for another folder is the same watch.
constexpr uint32_t watch_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

int find_folder(const RingerFolders& watched, const char* path) {
    for (int i = 0; i < watched.count; ++i)
        if (std::strcmp(watched.folders[i].path, path) == 0) return i;
    return -1;
}

bool is_folder(const char* path) {
    struct stat info {};
    return path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether a slot of a watched folder other than slot holds watch.
bool watch_in_use(const RingerFolders& watched, int watch, const int* slot) {
    for (int i = 0; i < watched.count; ++i) {
        const WatchedFolder& other = watched.folders[i];
        for (const int* held : {&other.watch, &other.page_watch, &other.target_watch})
            if (held != slot && *held == watch) return true;
    }
    return false;
}

// Two names of one file or folder (a link) share one watch: it goes with the last of
// them.
void end_watch(const RingerFolders& watched, int& watch) {
    if (watch >= 0 && watched.inotify >= 0 && !watch_in_use(watched, watch, &watch))
        inotify_rm_watch(watched.inotify, watch);
    watch = -1;
}

void end_watches(const RingerFolders& watched, WatchedFolder& folder) {
    end_watch(watched, folder.watch);
    end_watch(watched, folder.page_watch);
    end_watch(watched, folder.target_watch);
}

// Sets slot to a watch on path, ending the one it held when that is another.
void move_watch(const RingerFolders& watched, int& slot, const char* path) {
    const int watch = path != nullptr && watched.inotify >= 0
                          ? inotify_add_watch(watched.inotify, path, watch_events)
                          : -1;
    if (watch != slot) end_watch(watched, slot);
    slot = watch;
}

// Watches what folder's page of day resolves to, when that is not the page file in
// the folder itself: a symbolic link's target (and its folder), or a file with other
// names.
void watch_page_target(const RingerFolders& watched, WatchedFolder& folder, const Day& day) {
    char name[32];
    page_file_name(noon_of(day), name);
    char path[alarm_path_size + sizeof name];
    std::snprintf(path, sizeof path, "%s/%s", folder.path, name);
    struct stat link_info {};
    struct stat info {};
    const bool there = lstat(path, &link_info) == 0 && stat(path, &info) == 0;
    const bool symbolic = there && S_ISLNK(link_info.st_mode);
    const bool linked = symbolic || (there && info.st_nlink > 1);
    move_watch(watched, folder.page_watch, linked ? path : nullptr);

    char target[PATH_MAX];
    const char* target_folder = nullptr;
    folder.target_name[0] = '\0';
    if (symbolic && realpath(path, target) != nullptr) {
        char* slash = std::strrchr(target, '/');
        if (slash != nullptr && std::strlen(slash + 1) < sizeof folder.target_name) {
            std::snprintf(folder.target_name, sizeof folder.target_name, "%s", slash + 1);
            *slash = '\0';
            target_folder = target[0] != '\0' ? target : "/";
        }
    }
    move_watch(watched, folder.target_watch, target_folder);
}

struct Wanted {
    int16_t count;
    const char* paths[most_watched_folders];
};

// False when the path is not a folder now.
bool want(Wanted& wanted, const char* path) {
    if (path == nullptr || !is_folder(path)) return false;
    if (wanted.count == most_watched_folders) return true;
    for (int i = 0; i < wanted.count; ++i)
        if (std::strcmp(wanted.paths[i], path) == 0) return true;
    wanted.paths[wanted.count++] = path;
    return true;
}

}  // namespace

bool read_page_at(const char* folder, const Day& day, DayPage& page) {
    OpenFolder opened{};
    if (!open_folder(folder, opened)) return false;
    const bool read = read_page_file_in(opened, noon_of(day), page);
    close_folder(opened);
    return read;
}

void read_page_rings(const char* folder, const Day& day, std::time_t last_check, std::time_t now,
                     PageRings& rings, const RingRecord* waiting) {
    DayPage page;
    const bool read = read_page_at(folder, day, page);
    // Looked at after the read: a save between the two only makes the page newer.
    std::time_t written = now;
    if (read) {
        char name[32];
        page_file_name(noon_of(day), name);
        char path[alarm_path_size + sizeof name];
        std::snprintf(path, sizeof path, "%s/%s", folder, name);
        struct stat info {};
        if (stat(path, &info) == 0) written = info.st_mtim.tv_sec;
    }
    const WaitingLines lines{waiting, folder_key_of(folder), last_check};
    take_page_rings(read ? &page : nullptr, day, lines_count_after(last_check, written, now), rings,
                    waiting != nullptr ? &lines : nullptr);
}

void read_folder_page(RingerFolders& watched, WatchedFolder& folder, const Day& day,
                      std::time_t last_check, std::time_t now, const RingRecord* waiting) {
    read_page_rings(folder.path, day, last_check, now, folder.rings, waiting);
    watch_page_target(watched, folder, day);
    folder.changed = false;
}

void gather_folders(RingerFolders& watched, const char* current, const char* setting_folder,
                    std::time_t now, std::time_t last_check, bool starting,
                    const RingRecord* waiting) {
    const bool tell = !starting;
    // Hundreds of folders of 4 KB paths: kept out of the stack.
    static CalendarFolders list;
    if (!read_calendar_folders(list)) list.count = 0;
    static Wanted wanted;
    wanted.count = 0;
    watched.some_missing = false;
    want(wanted, current);
    if (setting_folder != nullptr && setting_folder[0] != '\0') want(wanted, setting_folder);
    for (int i = 0; i < list.count; ++i)
        if (!want(wanted, list.folders[i].path)) watched.some_missing = true;

    for (int i = 0; i < watched.count;) {
        bool kept = false;
        for (int w = 0; w < wanted.count && !kept; ++w)
            kept = std::strcmp(wanted.paths[w], watched.folders[i].path) == 0;
        if (kept) {
            // A folder whose watch ended (it was moved away, and another stands there
            // now) is watched anew.
            if (watched.folders[i].watch < 0) {
                move_watch(watched, watched.folders[i].watch, watched.folders[i].path);
                watched.folders[i].changed = true;
            }
            ++i;
            continue;
        }
        if (tell) {
            const char* why =
                !is_folder(watched.folders[i].path) ? "it is not there" : "it left the folder list";
            std::fprintf(stderr, "kalviro alarms: no longer watching %s: %s\n",
                         watched.folders[i].path, why);
        }
        end_watches(watched, watched.folders[i]);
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
        folder.watch = -1;
        folder.page_watch = -1;
        folder.target_watch = -1;
        move_watch(watched, folder.watch, folder.path);
        folder.rings = {};
        read_folder_page(watched, folder, today, last_check, now, waiting);
        if (tell) std::fprintf(stderr, "kalviro alarms: now watching %s\n", folder.path);
    }
    if (!starting) return;
    // One line at the start: what is watched, and what of the list is not there now;
    // written at once, so that no ring on standard output lands inside it.
    // Made in memory by the C library's stream, so that the ringer needs no C++ runtime.
    char* line = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&line, &size);
    if (out == nullptr) return;
    std::fprintf(out, "kalviro alarms: watching %d folder%s", watched.count,
                 watched.count == 1 ? ":" : "s:");
    for (int i = 0; i < watched.count; ++i)
        std::fprintf(out, "%s%s", i == 0 ? " " : ", ", watched.folders[i].path);
    bool first = true;
    for (int i = 0; i < list.count; ++i) {
        if (is_folder(list.folders[i].path)) continue;
        std::fprintf(out, "%s%s", first ? "; not there now: " : ", ", list.folders[i].path);
        first = false;
    }
    std::fputc('\n', out);
    const bool made = std::fclose(out) == 0;
    std::fflush(stdout);
    if (made) std::fwrite(line, 1, size, stderr);
    std::free(line);
}

bool note_folder_event(RingerFolders& watched, int wd, uint32_t mask, const char* name,
                       const Day& today) {
    char page_name[32];
    page_file_name(noon_of(today), page_name);
    const bool ended = (mask & IN_IGNORED) != 0;
    bool gone = false;
    for (int i = 0; i < watched.count; ++i) {
        WatchedFolder& folder = watched.folders[i];
        if (folder.watch == wd) {
            if (ended || (mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
                // The watch followed the folder away; what stands at its path is
                // looked at when the folders are gathered again.
                if (ended)
                    folder.watch = -1;
                else
                    end_watch(watched, folder.watch);
                gone = true;
            }
            if (name != nullptr && std::strcmp(name, page_name) == 0) folder.changed = true;
        }
        // What the page resolves to: any change of the file, or of its target's name.
        if (folder.page_watch == wd) {
            folder.changed = true;
            if (ended) folder.page_watch = -1;
        }
        if (folder.target_watch == wd) {
            if (name != nullptr && std::strcmp(name, folder.target_name) == 0)
                folder.changed = true;
            if (ended) {
                folder.target_watch = -1;
                folder.changed = true;
            }
        }
    }
    return gone;
}
