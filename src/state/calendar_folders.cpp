// The list of calendar folders in use, kept in the state folder for the ringer: the
// time it was written by, then one line a folder, "<last use>[,<missing since>]
// <absolute path>".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "state.h"

namespace {

// A folder's line begins with a digit, so this word at the head of a line can't be taken for a
// time.
constexpr const char* written_word = "written";

// A path must leave room for its closing zero. A line break inside it would split its line in the
// file, and a zero byte would cut it short.
bool usable_path(const char* path, std::size_t length) {
    return length > 0 && length < folder_path_size && path[0] == '/' &&
           std::memchr(path, '\n', length) == nullptr && std::memchr(path, '\0', length) == nullptr;
}

// Paths are compared byte for byte, so two spellings of one folder are two entries.
int find_folder(const CalendarFolders& list, const char* path) {
    for (int i = 0; i < list.count; ++i)
        if (std::strcmp(list.folders[i].path, path) == 0) return i;
    return -1;
}

// Closes the gap and keeps the order of the rest: with 5 folders, removing index 1 moves 3 records
// down. For the last folder nothing is moved. at must be below count.
void remove_at(CalendarFolders& list, int at) {
    std::memmove(&list.folders[at], &list.folders[at + 1],
                 sizeof list.folders[0] * static_cast<std::size_t>(list.count - at - 1));
    --list.count;
}

// The folder a full list gives up for a new one: the one missing longest, or else the
// one used longest ago.
int folder_to_give_up(const CalendarFolders& list) {
    // Expects at least one folder, as index 0 is the answer when nothing beats it.
    int chosen = 0;
    for (int i = 1; i < list.count; ++i) {
        const CalendarFolder& folder = list.folders[i];
        const CalendarFolder& best = list.folders[chosen];
        const bool missing = folder.missing_since != 0;
        const bool best_missing = best.missing_since != 0;
        // A missing folder goes before one that is there, whatever their times; the times decide
        // only between two of the same kind.
        if (missing != best_missing) {
            if (missing) chosen = i;
        } else if (missing ? folder.missing_since < best.missing_since
                           : folder.last_used < best.last_used) {
            chosen = i;
        }
    }
    return chosen;
}

// Adds or moves on a folder whose path is length bytes at path (not zero-terminated).
bool note_use(CalendarFolders& list, const char* path, std::size_t length, int64_t when,
              int64_t missing_since = 0) {
    // False means an unusable path and nothing else: a full list that turns the folder away still
    // returns true.
    if (!usable_path(path, length)) return false;
    char name[folder_path_size];
    std::memcpy(name, path, length);
    name[length] = '\0';
    const int found = find_folder(list, name);
    if (found >= 0) {
        // An older or equal time changes nothing, so of two lines for one path the latest use
        // wins, along with its missing time.
        if (when > list.folders[found].last_used) {
            list.folders[found].last_used = when;
            list.folders[found].missing_since = missing_since;
        }
        return true;
    }
    if (list.count == most_calendar_folders) {
        const int given_up = folder_to_give_up(list);
        // A folder used longer ago than every one kept does not push one out.
        if (list.folders[given_up].missing_since == 0 && list.folders[given_up].last_used > when)
            return true;
        remove_at(list, given_up);
    }
    CalendarFolder& folder = list.folders[list.count++];
    folder.last_used = when;
    folder.missing_since = missing_since;
    std::memcpy(folder.path, name, length + 1);
    return true;
}

// A line's time: decimal digits, at most 18 of them, so that it cannot overflow.
bool read_seconds(const char* text, std::size_t length, int64_t& seconds) {
    if (length == 0 || length > 18) return false;
    // Signs and blanks are refused below, so no negative time comes out of the file. After a false
    // return seconds may hold part of a number.
    seconds = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        seconds = seconds * 10 + (text[i] - '0');
    }
    return true;
}

bool list_path(char (&path)[folder_path_size], bool create) {
    return state_file_path(calendar_folders_name, path, create);
}

// Reads the list file when the program itself wrote it (open_own_state_file): another
// user's file there could name folders to be read. -1 otherwise.
long read_own_file(const char* path, char* bytes, std::size_t capacity) {
    const int fd = open_own_state_file(path);
    if (fd < 0) return -1;
    std::size_t size = 0;
    // One read may bring less than was asked for, so it goes on until the end of the file, an
    // error or a full buffer.
    while (size < capacity) {
        const ssize_t got = read(fd, bytes + size, capacity - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
    }
    close(fd);
    return static_cast<long>(size);
}

// stat follows symbolic links, so a link to a folder counts as one. Every failure of stat counts
// as missing, whatever its reason.
bool folder_exists(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// strnlen stops at folder_path_size, a length usable_path refuses, so an overlong path is turned
// away, not cut.
bool note_folder_use(CalendarFolders& list, const char* path, int64_t now) {
    return note_use(list, path, strnlen(path, folder_path_size), now);
}

void look_at_folders(CalendarFolders& list, int64_t now, bool (*exists)(const char* path)) {
    // Time away counts only if the list was written recently. Were the gap 600 and the list
    // written at 1000, a look at 1500 would be steady; one at 1700, or at 900 after the clock was
    // set back, would not.
    const bool steady = list.written != 0 && now >= list.written &&
                        now - list.written <= folder_trusted_gap_seconds;
    for (int i = 0; i < list.count;) {
        CalendarFolder& folder = list.folders[i];
        if (exists(folder.path)) {
            folder.missing_since = 0;
        } else if (folder.missing_since == 0 || !steady) {
            // Also restarts the wait of a folder already missing when the look isn't steady, so a
            // long pause alone removes nothing.
            folder.missing_since = now;
        } else if (now - folder.missing_since >= folder_missing_seconds) {
            // The next folder has moved into place i, so i stays as it is.
            remove_at(list, i);
            continue;
        }
        ++i;
    }
}

std::size_t format_calendar_folders(const CalendarFolders& list,
                                    char (&bytes)[calendar_folders_bytes]) {
    std::size_t size = 0;
    if (list.written > 0) {
        const int length = std::snprintf(bytes, sizeof bytes, "%s %lld\n", written_word,
                                         static_cast<long long>(list.written));
        if (length > 0) size = static_cast<std::size_t>(length);
    }
    for (int i = 0; i < list.count; ++i) {
        const CalendarFolder& folder = list.folders[i];
        char missing[32] = "";
        if (folder.missing_since > 0)
            std::snprintf(missing, sizeof missing, ",%lld",
                          static_cast<long long>(folder.missing_since));
        const int length =
            std::snprintf(bytes + size, sizeof bytes - size, "%lld%s %s\n",
                          static_cast<long long>(folder.last_used), missing, folder.path);
        // snprintf returns the length the whole line needs. A line that doesn't fit ends the list,
        // and size then counts whole lines only.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof bytes - size) break;
        size += static_cast<std::size_t>(length);
    }
    return size;
}

void parse_calendar_folders(const char* bytes, std::size_t size, CalendarFolders& list) {
    list.count = 0;
    list.written = 0;
    std::size_t at = 0;
    const std::size_t word_length = std::strlen(written_word);
    for (ByteLine line{}; next_byte_line(bytes, size, at, line);) {
        const char* start = line.text;
        const std::size_t length = line.length;
        // Only the first blank divides the line, so a path may hold blanks. In "1700,1650 /home/a
        // b" the head is 9 bytes and the path the 9 after the blank; the comma then splits the
        // head into 1700 and 1650.
        const void* blank = std::memchr(start, ' ', length);
        if (blank == nullptr) continue;
        const std::size_t head_length =
            static_cast<std::size_t>(static_cast<const char*>(blank) - start);
        const char* rest = start + head_length + 1;
        const std::size_t rest_length = length - head_length - 1;
        int64_t seconds = 0;
        if (head_length == word_length && std::memcmp(start, written_word, word_length) == 0) {
            if (read_seconds(rest, rest_length, seconds)) list.written = seconds;
            continue;
        }
        // "<last use>" or "<last use>,<missing since>".
        const void* comma = std::memchr(start, ',', head_length);
        const std::size_t time_length =
            comma != nullptr ? static_cast<std::size_t>(static_cast<const char*>(comma) - start)
                             : head_length;
        int64_t missing_since = 0;
        if (!read_seconds(start, time_length, seconds)) continue;
        // Zero stands for a folder that is there, so a written zero after the comma is refused,
        // and the whole line with it.
        if (comma != nullptr &&
            (!read_seconds(start + time_length + 1, head_length - time_length - 1, missing_since) ||
             missing_since == 0))
            continue;
        note_use(list, rest, rest_length, seconds, missing_since);
    }
}

// False only when the list's path can't be had; a file that can't be read gives true and an empty
// list.
bool read_calendar_folders(CalendarFolders& list) {
    list.count = 0;
    list.written = 0;
    char path[folder_path_size];
    if (!list_path(path, false)) return false;
    static char bytes[calendar_folders_bytes];
    const long size = read_own_file(path, bytes, sizeof bytes);
    if (size > 0) parse_calendar_folders(bytes, static_cast<std::size_t>(size), list);
    return true;
}

bool record_calendar_folder(const char* folder, int64_t now) {
    char path[folder_path_size];
    if (!list_path(path, true)) return false;
    // Hundreds of folders of 4 KB paths: kept out of the stack.
    static CalendarFolders list;
    // The static list still holds the last call's folders, and parsing, which would clear it, is
    // skipped when nothing was read.
    list.count = 0;
    list.written = 0;
    static char bytes[calendar_folders_bytes];
    const long size = read_own_file(path, bytes, sizeof bytes);
    if (size > 0) parse_calendar_folders(bytes, static_cast<std::size_t>(size), list);
    if (!note_folder_use(list, folder, now)) {
        // run_full_screen hands errno on to be put into words, so this refusal sets its own.
        errno = EINVAL;
        return false;
    }
    // Must come before written is set to now: it measures the gap from the previous writing, which
    // would otherwise always be zero.
    look_at_folders(list, now, folder_exists);
    list.written = now;
    // The buffer can be used again, as parsing copied every path into the list.
    const std::size_t length = format_calendar_folders(list, bytes);
    return replace_state_file(path, bytes, length);
}
