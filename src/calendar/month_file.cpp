// The month file: 24 DOS text lines of 77 characters, week by week and cell line by
// cell line, each holding that line of the week's seven cells, Sunday first.
//
// Files may have been edited by hand, cut short or damaged, so the reader goes line
// by line: a bad line spoils only its own cells, and the lines a file lacks come
// from a fresh month, never from what the grid held before.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "calendar.h"

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_of_data = 0x1A;

// Reads a month file's bytes as they come, in pieces of any size.
struct MonthFileReader {
    MonthGrid* grid;
    int line;             // text line being read, 0-23; 24 once all are read
    int column;           // characters of the line so far (the 78th and later are dropped)
    bool line_started;    // the file has this line: it no longer shows the fresh month
    bool pending_return;  // a CR that is a line end only if LF follows
    bool ended;           // 1Ah seen or 24 lines read: nothing more is taken
};

void start_reading(const std::tm& date, MonthGrid& grid, MonthFileReader& reader) {
    build_month(date, grid);
    reader = {&grid, 0, 0, false, false, false};
}

DayCell& cell_at(MonthFileReader& reader, int column) {
    return reader.grid->cells[reader.line / cell_lines * 7 + column / cell_width];
}

// A line the file has is blank wherever the file gives it no character.
void start_line(MonthFileReader& reader) {
    if (reader.line_started) return;
    reader.line_started = true;
    for (int column = 0; column < month_file_line_width; column += cell_width)
        std::memset(cell_at(reader, column).lines[reader.line % cell_lines], ' ', cell_width);
}

void take_character(MonthFileReader& reader, char character) {
    start_line(reader);
    if (reader.column >= month_file_line_width) return;
    // A zero byte would cut the cell line short.
    cell_at(reader, reader.column).lines[reader.line % cell_lines][reader.column % cell_width] =
        character == '\0' ? ' ' : character;
    ++reader.column;
}

void end_line(MonthFileReader& reader) {
    start_line(reader);
    ++reader.line;
    reader.column = 0;
    reader.line_started = false;
    if (reader.line == month_file_lines) reader.ended = true;
}

// DOS text mode: CR LF or a bare LF ends a line, a lone CR is a character, 1Ah ends
// the data.
void read_bytes(MonthFileReader& reader, const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size && !reader.ended; ++i) {
        const char byte = bytes[i];
        if (reader.pending_return) {
            reader.pending_return = false;
            if (byte == line_feed) {
                end_line(reader);
                continue;
            }
            take_character(reader, carriage_return);
        }
        if (byte == end_of_data) {
            reader.ended = true;
        } else if (byte == carriage_return) {
            start_line(reader);
            reader.pending_return = true;
        } else if (byte == line_feed) {
            end_line(reader);
        } else {
            take_character(reader, byte);
        }
    }
}

void finish_reading(MonthFileReader& reader) {
    if (reader.pending_return) take_character(reader, carriage_return);
    reader.pending_return = false;
}

}  // namespace

void calendar_file_name(const std::tm& date, char (&name)[32]) {
    std::snprintf(name, sizeof name, "CAL%d.%d", date.tm_mon + 1, date.tm_year);
}

void format_month_file(const MonthGrid& grid, char (&bytes)[month_file_size]) {
    std::size_t next = 0;
    for (int week = 0; week < grid_weeks; ++week) {
        for (int line = 0; line < cell_lines; ++line) {
            for (int weekday = 0; weekday < 7; ++weekday) {
                const char* text = grid.cells[week * 7 + weekday].lines[line];
                // A zero byte is written as a blank, so that every line keeps its
                // length and the cells after it stay in their places.
                for (int character = 0; character < cell_width; ++character)
                    bytes[next++] = text[character] == '\0' ? ' ' : text[character];
            }
            bytes[next++] = carriage_return;
            bytes[next++] = line_feed;
        }
    }
}

void parse_month_file(const std::tm& date, const char* bytes, std::size_t size, MonthGrid& grid) {
    MonthFileReader reader;
    start_reading(date, grid, reader);
    read_bytes(reader, bytes, size);
    finish_reading(reader);
}

bool load_calendar(const std::tm& date, MonthGrid& grid) {
    char name[32];
    calendar_file_name(date, name);
    const int fd = open_regular_file(name);
    if (fd < 0) return false;

    MonthFileReader reader;
    start_reading(date, grid, reader);
    char chunk[512];
    while (!reader.ended) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        // A read that fails ends the data like the end of the file does.
        if (count <= 0) break;
        read_bytes(reader, chunk, static_cast<std::size_t>(count));
    }
    finish_reading(reader);
    close(fd);
    return true;
}

bool save_calendar(const std::tm& date, const MonthGrid& grid) {
    char name[32];
    calendar_file_name(date, name);
    char bytes[month_file_size];
    format_month_file(grid, bytes);
    if (replace_file(name, bytes, sizeof bytes)) return true;
    put_string(24, 0, save_failure_message);
    return false;
}
