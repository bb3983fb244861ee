// The month file: 24 lines of 77 code page 437 characters ending in CR LF, week by
// week and cell line by cell line, each holding that line of the week's seven cells,
// Sunday first.
//
// Files may have been edited by hand, cut short or damaged, so the reader goes line
// by line: a bad line spoils only its own cells, and the lines a file lacks come
// from a fresh month, never from what the grid held before.
#include <cstdio>
#include <cstring>

#include "calendar.h"

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';

struct MonthFileReader {
    MonthGrid* grid;
    int started_line;  // the last text line the file has shown, -1 before the first
};

DayCell& cell_at(MonthGrid& grid, int line, int column) {
    return grid.cells[line / cell_lines * 7 + column / cell_width];
}

// A line the file has is blank wherever the file gives it no character.
void start_line(MonthFileReader& reader, int line) {
    if (reader.started_line == line) return;
    reader.started_line = line;
    for (int column = 0; column < month_file_line_width; column += cell_width)
        std::memset(cell_at(*reader.grid, line, column).lines[line % cell_lines], ' ', cell_width);
}

void take_character(void* context, int line, int column, char character) {
    auto& reader = *static_cast<MonthFileReader*>(context);
    start_line(reader, line);
    if (column >= month_file_line_width) return;  // the rest of a long line is dropped
    // A zero byte would cut the cell line short.
    cell_at(*reader.grid, line, column).lines[line % cell_lines][column % cell_width] =
        character == '\0' ? ' ' : character;
}

void end_line(void* context, int line) {
    start_line(*static_cast<MonthFileReader*>(context), line);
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
    build_month(date, grid);
    MonthFileReader reader{&grid, -1};
    read_text_bytes(bytes, size, {&reader, take_character, end_line, month_file_lines});
}

void read_month_file(const std::tm& date, MonthFile& file, const FileSystemCalls& calls) {
    char name[32];
    calendar_file_name(date, name);
    build_month(date, file.base);
    MonthFileReader reader{&file.base, -1};
    file.end = read_named_file(name, {&reader, take_character, end_line, month_file_lines},
                               file.found, calls);
}

bool load_calendar(const std::tm& date, MonthGrid& grid, const FileSystemCalls& calls) {
    MonthFile file;
    read_month_file(date, file, calls);
    if (file.found) grid = file.base;
    return file.found;
}

bool merge_month(const MonthFile& base, const MonthGrid& ours, const MonthFile& theirs,
                 MonthGrid& merged) {
    merged = ours;
    if (!theirs.found) return base.found;
    if (theirs.end == TextEnd::read_error) return true;
    bool conflict = false;
    for (int index = 0; index < grid_cells; ++index) {
        // Day number lines merge as note lines do; only a hand edit ever changes one.
        for (int line = 0; line < cell_lines; ++line) {
            const char* was = base.base.cells[index].lines[line];
            const char* mine = ours.cells[index].lines[line];
            const char* other = theirs.base.cells[index].lines[line];
            if (std::memcmp(mine, was, cell_width) == 0)
                std::memcpy(merged.cells[index].lines[line], other, cell_width);
            else if (std::memcmp(other, was, cell_width) != 0 &&
                     std::memcmp(other, mine, cell_width) != 0)
                conflict = true;
        }
    }
    return conflict;
}

SaveOutcome save_month(const std::tm& date, MonthGrid& grid, MonthFile& file, bool overwrite,
                       const FileSystemCalls& calls) {
    if (file.end == TextEnd::read_error && !overwrite) return SaveOutcome::not_read_whole;
    char name[32];
    calendar_file_name(date, name);
    FolderLock lock;
    if (!lock_for_save(name, lock)) return SaveOutcome::failed;

    MonthFile now;
    read_month_file(date, now, calls);
    MonthGrid merged;
    if (merge_month(file, grid, now, merged) && !overwrite) {
        unlock_folder(lock);
        return SaveOutcome::conflict;
    }
    char bytes[month_file_size];
    format_month_file(merged, bytes);
    const bool written = replace_file(name, bytes, sizeof bytes, calls);
    unlock_folder(lock);
    if (!written) return SaveOutcome::failed;

    // What the file now holds, as the next load would find it.
    parse_month_file(date, bytes, sizeof bytes, grid);
    file.base = grid;
    file.found = true;
    file.end = TextEnd::enough;
    return SaveOutcome::saved;
}
