// The day page and its page file: naming, reading, laying out and drawing.
//
// Every line of a loaded page is 78 characters wide: the page is blanked before a
// file is read into it, so a short file line ends in blanks and a character typed
// past its end simply becomes part of the line.
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "daypage.h"
#include "files.h"

namespace {

constexpr char end_mark = 0x1A;
constexpr const char* model_page_name = "MODEL.APT";
// The copy that installing the program puts beside it, for folders without their own.
constexpr const char* installed_model_page = KALVIRO_MODEL_FOLDER "/MODEL.APT";
constexpr const char* help_hint = "F1 Help";
constexpr int16_t help_hint_column = 19;

void blank_page(DayPage& page) {
    for (auto& line : page.lines) {
        std::memset(line, ' ', page_width);
        line[page_width] = '\0';
    }
}

// A file line gives at most its first 78 characters; the rest of a longer line is
// dropped. A zero byte would cut the line short, so it is kept as a blank.
void store_character(void* context, int line, int column, char character) {
    if (column >= page_width) return;
    static_cast<DayPage*>(context)->lines[line][column] = character == '\0' ? ' ' : character;
}

void no_line_end(void*, int) {}

TextSink page_sink(DayPage& page) {
    blank_page(page);
    return {&page, store_character, no_line_end, page_lines};
}

// The page of a day that has no page file yet: the folder's MODEL.APT, else the
// installed one, else the built-in model.
void read_model_page(DayPage& page, const FileSystemCalls& calls) {
    bool found = false;
    read_named_file(model_page_name, page_sink(page), found, calls);
    if (!found) read_named_file(installed_model_page, page_sink(page), found, calls);
    if (!found) parse_page_file(built_in_model_page, built_in_model_page_size, page);
}

// Blanks past a line's zero byte are what the file holds there.
bool same_line(const char (&a)[page_width + 1], const char (&b)[page_width + 1]) {
    const std::size_t length_a = strnlen(a, page_width);
    const std::size_t length_b = strnlen(b, page_width);
    for (std::size_t column = 0; column < page_width; ++column) {
        const char x = column < length_a ? a[column] : ' ';
        const char y = column < length_b ? b[column] : ' ';
        if (x != y) return false;
    }
    return true;
}

}  // namespace

void page_file_name(const std::tm& date, char (&name)[32]) {
    std::snprintf(name, sizeof name, "app%2.2d-%2.2d.%2.2d", date.tm_mon + 1, date.tm_mday,
                  date.tm_year);
}

const char* const day_names[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                  "THURSDAY", "FRIDAY", "SATURDAY"};

void page_header(const std::tm& date, char (&header)[page_width + 1]) {
    assert(date.tm_wday >= 0 && date.tm_wday < 7);
    // The field has two places: from 2000 on it shows the year's last two digits, as
    // the years of the 1900s always did.
    int two_digits = date.tm_year % 100;
    if (two_digits < 0) two_digits += 100;
    std::snprintf(header, sizeof header, "%s %2d-%2d-%2d", day_names[date.tm_wday], date.tm_mon + 1,
                  date.tm_mday, two_digits);
}

void parse_page_file(const char* bytes, std::size_t size, DayPage& page) {
    read_text_bytes(bytes, size, page_sink(page));
}

void format_page_file(const DayPage& page, char (&bytes)[page_file_size]) {
    char* out = bytes;
    for (const auto& line : page.lines) {
        const std::size_t length = strnlen(line, page_width);
        std::memcpy(out, line, length);
        std::memset(out + length, ' ', page_width - length);
        out += page_width;
        *out++ = '\r';
        *out++ = '\n';
    }
    *out = end_mark;
}

TextEnd read_named_file(const char* name, const TextSink& sink, bool& found,
                        const FileSystemCalls& calls) {
    const int fd = open_regular_file(name, calls);
    if (fd < 0) {
        struct stat status {};
        found = ::stat(name, &status) == 0 && S_ISREG(status.st_mode);
        return found ? TextEnd::read_error : TextEnd::end_of_data;
    }
    found = true;
    const TextEnd end = read_text(fd, sink, calls);
    calls.close(fd);
    return end;
}

void read_page(const std::tm& date, PageFile& file, const FileSystemCalls& calls) {
    char name[32];
    page_file_name(date, name);
    file.end = read_named_file(name, page_sink(file.base), file.found, calls);
    if (!file.found) read_model_page(file.base, calls);
    page_header(date, file.base.lines[0]);
}

void read_page(const std::tm& date, DayPage& page, const FileSystemCalls& calls) {
    PageFile file;
    read_page(date, file, calls);
    page = file.base;
}

const char* overwrite_question(SaveOutcome outcome) {
    switch (outcome) {
        case SaveOutcome::conflict:
            return changed_elsewhere_question;
        case SaveOutcome::not_read_whole:
            return not_read_whole_question;
        case SaveOutcome::saved:
        case SaveOutcome::failed:
            break;
    }
    return nullptr;
}

bool lock_for_save(const char* name, FolderLock& lock) {
    lock.fd = -1;
    char target[PATH_MAX];
    if (!resolve_save_target(name, target)) return false;
    return lock_folder_of(target, lock, save_lock_timeout_ms) != LockResult::busy;
}

bool merge_page(const PageFile& base, const DayPage& ours, const PageFile& theirs,
                DayPage& merged) {
    merged = ours;
    if (!theirs.found) return base.found;
    if (theirs.end == TextEnd::read_error) return true;
    bool conflict = false;
    // The heading (lines 1-3) merges as the appointment lines do, though only a hand
    // edit changes it; line 0 is the header, always the date's own.
    for (int n = 1; n < page_lines; ++n) {
        const auto& was = base.base.lines[n];
        const auto& mine = ours.lines[n];
        const auto& other = theirs.base.lines[n];
        if (same_line(mine, was))
            std::memcpy(merged.lines[n], other, sizeof merged.lines[n]);
        else if (!same_line(other, was) && !same_line(other, mine))
            conflict = true;
    }
    return conflict;
}

void draw_page(const DayPage& page) {
    clear_screen();
    set_attribute(normal_attribute);
    for (int16_t n = 0; n < page_lines; ++n) put_string(n, 0, page.lines[n]);
    put_string(0, help_hint_column, help_hint);
}

SaveOutcome save_page_merging(const std::tm& date, DayPage& page, PageFile& file, bool overwrite,
                              const FileSystemCalls& calls) {
    if (file.end == TextEnd::read_error && !overwrite) return SaveOutcome::not_read_whole;
    char name[32];
    page_file_name(date, name);
    FolderLock lock;
    if (!lock_for_save(name, lock)) return SaveOutcome::failed;

    PageFile now;
    now.end = read_named_file(name, page_sink(now.base), now.found, calls);
    DayPage merged;
    if (merge_page(file, page, now, merged) && !overwrite) {
        unlock_folder(lock);
        return SaveOutcome::conflict;
    }
    char bytes[page_file_size];
    format_page_file(merged, bytes);
    const bool written = replace_file(name, bytes, sizeof bytes, calls);
    unlock_folder(lock);
    if (!written) return SaveOutcome::failed;

    // What the file now holds, as the next read would find it.
    parse_page_file(bytes, sizeof bytes, page);
    page_header(date, page.lines[0]);
    file.base = page;
    file.found = true;
    file.end = TextEnd::end_mark;
    return SaveOutcome::saved;
}
