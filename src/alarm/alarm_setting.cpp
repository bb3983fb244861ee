// The alarm setting kept in a small file that outlives the program as a clock alarm
// would: the file alarm_setting_name of the state folder. Its first line is "HH:MM:SS", each field
// the two hex digits of a BCD byte; the second the day it was armed for, "YYYY-MM-DD"; the third
// the absolute path of the calendar folder whose page armed it. Whatever answers the alarm reads
// that file; a file of the first line alone comes from before the day and folder were kept.
//
// A setting is replaced by a rename, never removed first: a failed write leaves the
// one before in place, and the caller learns of the failure.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alarm.h"
#include "files.h"

namespace {

// The alarm file's path; with create set, makes the folders on the way.
bool alarm_path(char (&path)[alarm_path_size], bool create) {
    return state_file_path(alarm_setting_name, path, create);
}

void remove_alarm_setting() {
    char path[alarm_path_size];
    if (alarm_path(path, false)) unlink(path);
}

bool write_alarm_setting(const AlarmSetting& setting) {
    char path[alarm_path_size];
    errno = 0;
    if (!alarm_path(path, true)) {
        if (errno == 0) errno = ENOENT;  // no home to name a state folder in
        return false;
    }
    char bytes[alarm_setting_bytes];
    const std::size_t size = format_alarm_setting(setting, bytes);
    if (size == 0) {
        errno = EINVAL;
        return false;
    }
    return replace_state_file(path, bytes, size);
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
    // What the last look found: it must outlive the call to spare the next one a read.
    static SettingSeen seen;
    char path[alarm_path_size];
    struct stat info {};
    if (!alarm_path(path, false) || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        seen.valid = false;
        return false;
    }
    if (!same_file(seen, info)) {
        // One byte more than the longest setting, so that a longer file reads as damaged.
        char bytes[alarm_setting_bytes + 1];
        const long size = read_small_file(path, bytes, sizeof bytes);
        seen = {size >= 0, info.st_dev, info.st_ino, info.st_size, info.st_mtim, false, {}};
        seen.parsed =
            size >= 0 && parse_alarm_setting(bytes, static_cast<std::size_t>(size), seen.setting);
    }
    if (seen.parsed) setting = seen.setting;
    return seen.parsed;
}

// The time's fields are BCD bytes in the file, two decimal digits in one byte with the
// tens in the upper four bits, written as their two hex digits.
bool is_bcd(uint8_t byte, int limit) {
    return (byte >> 4) <= 9 && (byte & 0x0F) <= 9 && (byte >> 4) * 10 + (byte & 0x0F) <= limit;
}

uint8_t to_bcd(int value) {
    return static_cast<uint8_t>((value + 6 * (value / 10)) & 0xFF);
}

int8_t from_bcd(uint8_t byte) {
    return static_cast<int8_t>((byte >> 4) * 10 + (byte & 0x0F));
}

bool in_range(int value, int limit) {
    return value >= 0 && value <= limit;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One line of the setting's bytes, CR before the LF dropped. False when no line is left.
bool next_line(const char* bytes, std::size_t size, std::size_t& at, ByteLine& line) {
    if (!next_byte_line(bytes, size, at, line)) return false;
    if (line.length > 0 && line.text[line.length - 1] == '\r') --line.length;
    return true;
}

bool parse_time_line(const ByteLine& line, AlarmSetting& setting) {
    if (line.length != 8 || line.text[2] != ':' || line.text[5] != ':') return false;
    uint8_t fields[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hex_digit(line.text[i * 3]);
        const int low = hex_digit(line.text[i * 3 + 1]);
        if (high < 0 || low < 0) return false;
        fields[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (!is_bcd(fields[0], 23) || !is_bcd(fields[1], 59) || !is_bcd(fields[2], 59)) return false;
    setting.time = {from_bcd(fields[0]), from_bcd(fields[1])};
    setting.seconds = from_bcd(fields[2]);
    return true;
}

bool parse_day_line(const ByteLine& line, AlarmSetting& setting) {
    return parse_iso_day(line.text, line.length, setting.day);
}

bool parse_folder_line(const ByteLine& line, AlarmSetting& setting) {
    if (line.length == 0 || line.text[0] != '/' || line.length >= sizeof setting.folder)
        return false;
    if (std::memchr(line.text, '\0', line.length) != nullptr) return false;
    std::memcpy(setting.folder, line.text, line.length);
    setting.folder[line.length] = '\0';
    return true;
}

}  // namespace

bool same_setting(const AlarmSetting& a, const AlarmSetting& b) {
    return same_time(a.time, b.time) && a.seconds == b.seconds && compare_days(a.day, b.day) == 0 &&
           std::strcmp(a.folder, b.folder) == 0;
}

std::size_t format_alarm_setting(const AlarmSetting& setting, char (&bytes)[alarm_setting_bytes]) {
    if (!in_range(setting.time.hour, 23) || !in_range(setting.time.minute, 59) ||
        !in_range(setting.seconds, 59))
        return 0;
    if (!is_real_day(setting.day)) return 0;
    const std::size_t folder_length = strnlen(setting.folder, sizeof setting.folder);
    if (folder_length == 0 || folder_length >= sizeof setting.folder || setting.folder[0] != '/')
        return 0;
    // A line end in the folder's name would read back as a damaged setting.
    if (std::memchr(setting.folder, '\n', folder_length) != nullptr) return 0;
    if (setting.folder[folder_length - 1] == '\r') return 0;
    char day[iso_day_size];
    format_iso_day(setting.day, day);
    const int length =
        std::snprintf(bytes, sizeof bytes, "%02X:%02X:%02X\n%s\n%s\n", to_bcd(setting.time.hour),
                      to_bcd(setting.time.minute), to_bcd(setting.seconds), day, setting.folder);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof bytes) return 0;
    return static_cast<std::size_t>(length);
}

bool parse_alarm_setting(const char* bytes, std::size_t size, AlarmSetting& setting) {
    // A whole setting is read before any of it is taken.
    AlarmSetting read{};
    std::size_t at = 0;
    ByteLine line{};
    if (!next_line(bytes, size, at, line) || !parse_time_line(line, read)) return false;
    if (at < size) {
        if (!next_line(bytes, size, at, line) || !parse_day_line(line, read)) return false;
        if (!next_line(bytes, size, at, line) || !parse_folder_line(line, read)) return false;
        if (at < size) return false;
    }
    setting = read;
    return true;
}

const AlarmStore system_alarm_store{remove_alarm_setting, write_alarm_setting, read_alarm_setting,
                                    record_calendar_folder};
