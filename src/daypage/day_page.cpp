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

#include "calendar.h"
#include "console.h"
#include "daypage.h"

namespace {

constexpr char end_of_data = 0x1A;
constexpr const char* model_page_name = "MODEL.APT";
constexpr const char* help_hint = "F1 Help";
constexpr int16_t help_hint_column = 19;

// Text-mode reading of a page file fed in pieces: CR LF or a bare LF end a line, 1Ah
// ends the data, a line gives at most its first 78 characters.
struct PageReader {
    int line;              // page line being read, 0-25 (25: every line read)
    int column;            // characters stored in that line so far, 0-78
    bool carriage_return;  // a CR was read and waits to see whether LF follows
    bool ended;            // the data has ended (1Ah met)
};

void blank_page(DayPage& page) {
    for (auto& line : page.lines) {
        std::memset(line, ' ', page_width);
        line[page_width] = '\0';
    }
}

void start_reading(PageReader& reader, DayPage& page) {
    reader = {0, 0, false, false};
    blank_page(page);
}

bool reading_done(const PageReader& reader) {
    return reader.ended || reader.line >= page_lines;
}

void store_character(PageReader& reader, DayPage& page, char character) {
    if (reader.column >= page_width) return;  // the rest of a long line is dropped
    // A zero byte would cut the line short; the line keeps its width instead.
    page.lines[reader.line][reader.column++] = character == '\0' ? ' ' : character;
}

void end_line(PageReader& reader) {
    ++reader.line;
    reader.column = 0;
}

// Feeds bytes to the reader; returns whether it needs no more.
bool feed_page_bytes(PageReader& reader, DayPage& page, const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size && !reading_done(reader); ++i) {
        const char byte = bytes[i];
        if (reader.carriage_return) {
            reader.carriage_return = false;
            if (byte == '\n') {
                end_line(reader);
                continue;
            }
            store_character(reader, page, '\r');  // a lone CR is an ordinary character
        }
        if (byte == end_of_data) {
            reader.ended = true;
        } else if (byte == '\r') {
            reader.carriage_return = true;
        } else if (byte == '\n') {
            end_line(reader);
        } else {
            store_character(reader, page, byte);
        }
    }
    return reading_done(reader);
}

void finish_reading(PageReader& reader, DayPage& page) {
    if (reader.carriage_return && !reading_done(reader)) store_character(reader, page, '\r');
    reader.carriage_return = false;
}

// Reads the file open on fd into page, no further than its 25 lines need.
void read_page_file(int fd, DayPage& page) {
    PageReader reader;
    start_reading(reader, page);
    char chunk[page_file_size];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        if (feed_page_bytes(reader, page, chunk, static_cast<std::size_t>(count))) break;
    }
    finish_reading(reader, page);
}

void read_page(const std::tm& date, DayPage& page) {
    char name[32];
    page_file_name(date, name);
    int fd = open_regular_file(name);
    if (fd < 0) fd = open_regular_file(model_page_name);
    if (fd < 0) {
        parse_page_file(built_in_model_page, built_in_model_page_size, page);
        return;
    }
    read_page_file(fd, page);
    ::close(fd);
}

}  // namespace

void page_file_name(const std::tm& date, char (&name)[32]) {
    std::snprintf(name, sizeof name, "app%2.2d-%2.2d.%2.2d", date.tm_mon + 1, date.tm_mday,
                  date.tm_year);
}

void page_header(const std::tm& date, char (&header)[page_width + 1]) {
    assert(date.tm_wday >= 0 && date.tm_wday < 7);
    std::snprintf(header, sizeof header, "%s %2d-%2d-%2d", day_names[date.tm_wday], date.tm_mon + 1,
                  date.tm_mday, date.tm_year);
}

void parse_page_file(const char* bytes, std::size_t size, DayPage& page) {
    PageReader reader;
    start_reading(reader, page);
    feed_page_bytes(reader, page, bytes, size);
    finish_reading(reader, page);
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
    *out = end_of_data;
}

void load_page(const std::tm& date, DayPage& page, bool load) {
    clear_screen();
    if (load) read_page(date, page);
    set_attribute(normal_attribute);
    for (int16_t n = 1; n < page_lines; ++n) put_string(n, 0, page.lines[n]);
    page_header(date, page.lines[0]);
    set_attribute(normal_attribute);
    put_string(0, 0, page.lines[0]);
    put_string(0, help_hint_column, help_hint);
}

bool save_page(const std::tm& date, const DayPage& page) {
    char name[32];
    page_file_name(date, name);
    char bytes[page_file_size];
    format_page_file(page, bytes);
    return replace_file(name, bytes, sizeof bytes);
}
