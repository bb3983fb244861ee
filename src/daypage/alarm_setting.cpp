// The system clock, and the alarm setting kept in a small file that outlives the
// program as a clock alarm would: the file "alarm" in $XDG_STATE_HOME/kalviro, or
// ~/.local/state/kalviro. Its first line is "HH:MM:SS", each field the two hex digits
// of a BCD byte; the second the day it was armed for, "YYYY-MM-DD"; the third the
// absolute path of the calendar folder whose page armed it. Whatever answers the
// alarm reads that file; a file of the first line alone comes from before the day
// and folder were kept.
//
// Failures are silent: the page is saved whether or not the alarm could be set.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daypage.h"
#include "files.h"

namespace {

constexpr const char* alarm_file = "alarm";

// The alarm file's path; with create set, makes the folders on the way.
bool alarm_path(char (&path)[alarm_path_size], bool create) {
    char folder[alarm_path_size];
    if (!alarm_state_folder(folder, create)) return false;
    const int length = std::snprintf(path, sizeof path, "%s/%s", folder, alarm_file);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

std::tm system_local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void remove_alarm_setting() {
    char path[alarm_path_size];
    if (alarm_path(path, false)) unlink(path);
}

void write_alarm_setting(const AlarmSetting& setting) {
    char path[alarm_path_size];
    if (!alarm_path(path, true)) return;
    static char bytes[alarm_setting_bytes];
    const std::size_t size = format_alarm_setting(setting, bytes);
    if (size > 0) replace_state_file(path, bytes, size);
}

// The full-screen calendar looks at the setting every second. Every write of it is a
// new file (a rename), so the same file, size and time mean the same setting: one
// stat then stands in for reading it again.
struct SettingSeen {
    bool valid;
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    bool parsed;  // the file held a setting
    AlarmSetting setting;
};

bool same_file(const SettingSeen& seen, const struct stat& info) {
    return seen.valid && seen.device == info.st_dev && seen.inode == info.st_ino &&
           seen.size == info.st_size && seen.modified.tv_sec == info.st_mtim.tv_sec &&
           seen.modified.tv_nsec == info.st_mtim.tv_nsec;
}

bool read_alarm_setting(AlarmSetting& setting) {
    static SettingSeen seen;
    char path[alarm_path_size];
    struct stat info {};
    if (!alarm_path(path, false) || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        seen.valid = false;
        return false;
    }
    if (!same_file(seen, info)) {
        // One byte more than the longest setting, so that a longer file reads as damaged.
        static char bytes[alarm_setting_bytes + 1];
        const long size = read_small_file(path, bytes, sizeof bytes);
        seen = {size >= 0, info.st_dev, info.st_ino, info.st_size, info.st_mtim, false, {}};
        seen.parsed =
            size >= 0 && parse_alarm_setting(bytes, static_cast<std::size_t>(size), seen.setting);
    }
    if (seen.parsed) setting = seen.setting;
    return seen.parsed;
}

bool is_bcd(uint8_t byte, int limit) {
    return (byte >> 4) <= 9 && (byte & 0x0F) <= 9 && (byte >> 4) * 10 + (byte & 0x0F) <= limit;
}

// A real day of the Gregorian calendar: what timegm makes of it comes back unchanged.
bool is_real_day(int year, int month, int day) {
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = 12;
    const std::time_t instant = timegm(&date);
    std::tm back{};
    gmtime_r(&instant, &back);
    return back.tm_year == year - 1900 && back.tm_mon == month - 1 && back.tm_mday == day;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int decimal(const char* text, int digits) {
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// One line of the setting's bytes: from *at to its LF (or the end), CR before the LF
// dropped. False when no line is left.
struct Line {
    const char* text;
    std::size_t length;
};

bool next_line(const char* bytes, std::size_t size, std::size_t& at, Line& line) {
    if (at >= size) return false;
    const char* start = bytes + at;
    const void* lf = std::memchr(start, '\n', size - at);
    const std::size_t length =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : size - at;
    at += length + (lf != nullptr ? 1 : 0);
    line = {start, length};
    if (line.length > 0 && line.text[line.length - 1] == '\r') --line.length;
    return true;
}

bool parse_time_line(const Line& line, AlarmSetting& setting) {
    if (line.length != 8 || line.text[2] != ':' || line.text[5] != ':') return false;
    uint8_t fields[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hex_digit(line.text[i * 3]);
        const int low = hex_digit(line.text[i * 3 + 1]);
        if (high < 0 || low < 0) return false;
        fields[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (!is_bcd(fields[0], 23) || !is_bcd(fields[1], 59) || !is_bcd(fields[2], 59)) return false;
    setting.hours = fields[0];
    setting.minutes = fields[1];
    setting.seconds = fields[2];
    return true;
}

bool parse_day_line(const Line& line, AlarmSetting& setting) {
    if (line.length != 10 || line.text[4] != '-' || line.text[7] != '-') return false;
    const int year = decimal(line.text, 4);
    const int month = decimal(line.text + 5, 2);
    const int day = decimal(line.text + 8, 2);
    if (!is_real_day(year, month, day)) return false;
    setting.year = static_cast<int16_t>(year);
    setting.month = static_cast<int8_t>(month);
    setting.day = static_cast<int8_t>(day);
    return true;
}

bool parse_folder_line(const Line& line, AlarmSetting& setting) {
    if (line.length == 0 || line.text[0] != '/' || line.length >= sizeof setting.folder)
        return false;
    if (std::memchr(line.text, '\0', line.length) != nullptr) return false;
    std::memcpy(setting.folder, line.text, line.length);
    setting.folder[line.length] = '\0';
    return true;
}

}  // namespace

bool alarm_state_folder(char (&folder)[alarm_path_size], bool create) {
    static_assert(alarm_path_size == PATH_MAX);
    return state_folder(nullptr, folder, create);
}

bool current_calendar_folder(char (&folder)[alarm_path_size]) {
    return getcwd(folder, sizeof folder) != nullptr && folder[0] == '/';
}

std::size_t format_alarm_setting(const AlarmSetting& setting, char (&bytes)[alarm_setting_bytes]) {
    if (!is_bcd(setting.hours, 23) || !is_bcd(setting.minutes, 59) || !is_bcd(setting.seconds, 59))
        return 0;
    if (!is_real_day(setting.year, setting.month, setting.day)) return 0;
    const std::size_t folder_length = strnlen(setting.folder, sizeof setting.folder);
    if (folder_length == 0 || folder_length >= sizeof setting.folder || setting.folder[0] != '/')
        return 0;
    // A line end in the folder's name would read back as a damaged setting.
    if (std::memchr(setting.folder, '\n', folder_length) != nullptr) return 0;
    if (setting.folder[folder_length - 1] == '\r') return 0;
    const int length = std::snprintf(bytes, sizeof bytes, "%02X:%02X:%02X\n%04d-%02d-%02d\n%s\n",
                                     setting.hours, setting.minutes, setting.seconds, setting.year,
                                     setting.month, setting.day, setting.folder);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof bytes) return 0;
    return static_cast<std::size_t>(length);
}

bool parse_alarm_setting(const char* bytes, std::size_t size, AlarmSetting& setting) {
    static AlarmSetting read;
    read = {};
    std::size_t at = 0;
    Line line{};
    if (!next_line(bytes, size, at, line) || !parse_time_line(line, read)) return false;
    if (at < size) {
        if (!next_line(bytes, size, at, line) || !parse_day_line(line, read)) return false;
        if (!next_line(bytes, size, at, line) || !parse_folder_line(line, read)) return false;
        if (at < size) return false;
    }
    setting = read;
    return true;
}

const Clock system_clock{system_local_time, remove_alarm_setting, write_alarm_setting,
                         read_alarm_setting};
