// The day page and its page file: naming, reading, laying out and drawing.
//
// Every line of a loaded page is 78 characters wide: the page is blanked before a
// file is read into it, so a short file line ends in blanks and a character typed
// past its end simply becomes part of the line.
#include <unistd.h>

#include <cassert>
#include <cerrno>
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

void read_page_lines(const std::tm& date, DayPage& page) {
    char name[32];
    page_file_name(date, name);
    int fd = open_regular_file(name);
    if (fd < 0) fd = open_regular_file(model_page_name);
    if (fd < 0) fd = open_regular_file(installed_model_page);
    if (fd < 0) {
        parse_page_file(built_in_model_page, built_in_model_page_size, page);
        return;
    }
    read_text(fd, page_sink(page));
    ::close(fd);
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

void read_page(const std::tm& date, DayPage& page) {
    read_page_lines(date, page);
    page_header(date, page.lines[0]);
}

void draw_page(const DayPage& page) {
    clear_screen();
    set_attribute(normal_attribute);
    for (int16_t n = 0; n < page_lines; ++n) put_string(n, 0, page.lines[n]);
    put_string(0, help_hint_column, help_hint);
}

bool save_page(const std::tm& date, const DayPage& page) {
    char name[32];
    page_file_name(date, name);
    char bytes[page_file_size];
    format_page_file(page, bytes);
    return replace_file(name, bytes, sizeof bytes);
}
