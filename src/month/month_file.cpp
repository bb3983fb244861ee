// The month file: 24 lines of 77 code page 437 characters ending in CR LF, week by
// week and cell line by cell line, each holding that line of the week's seven cells,
// Sunday first. Reading, laying out and merging are the stored texts'; this is how a
// grid becomes the file's text image and back.
#include <cerrno>
#include <cstring>

#include "month.h"

namespace {

// The cell line that holds the characters of file line line from column on.
constexpr int cell_of(int line, int column) {
    return line / cell_lines * 7 + column / cell_width;
}

void month_of_text(const std::tm&, const StoredText& text, MonthGrid& grid) {
    month_from_text(text, grid);
}

}  // namespace

void month_to_text(const MonthGrid& grid, StoredText& text) {
    std::memset(&text, 0, sizeof text);
    for (int line = 0; line < month_file_lines; ++line) {
        for (int column = 0; column < month_file_line_width; column += cell_width) {
            const char* cell_line = grid.cells[cell_of(line, column)].lines[line % cell_lines];
            // A zero byte is written as a blank, so that every line keeps its length
            // and the cells after it stay in their places.
            for (int character = 0; character < cell_width; ++character)
                text.lines[line][column + character] =
                    cell_line[character] == '\0' ? ' ' : cell_line[character];
        }
    }
}

void month_from_text(const StoredText& text, MonthGrid& grid) {
    for (int line = 0; line < month_file_lines; ++line) {
        for (int column = 0; column < month_file_line_width; column += cell_width) {
            const int index = cell_of(line, column);
            DayCell& cell = grid.cells[index];
            cell.row = static_cast<int16_t>(index / 7 * cell_lines + 1);
            cell.column = static_cast<int16_t>(index % 7 * cell_width);
            char* cell_line = cell.lines[line % cell_lines];
            std::memcpy(cell_line, text.lines[line] + column, cell_width);
            cell_line[cell_width] = '\0';
        }
    }
}

void fresh_month_text(const std::tm& date, StoredText& text) {
    MonthGrid fresh;
    build_month(date, fresh);
    month_to_text(fresh, text);
}

void format_month_file(const MonthGrid& grid, char (&bytes)[month_file_size]) {
    StoredText text;
    month_to_text(grid, text);
    format_stored(month_file_kind, text, bytes);
}

void parse_month_file(const std::tm& date, const char* bytes, std::size_t size, MonthGrid& grid) {
    StoredText fresh;
    fresh_month_text(date, fresh);
    StoredText text;
    parse_stored(month_file_kind, bytes, size, fresh, text);
    month_from_text(text, grid);
}

void read_month_file(const OpenFolder& folder, const std::tm& date, StoredFile& file,
                     const FileSystemCalls& calls) {
    StoredText fresh;
    fresh_month_text(date, fresh);
    read_stored(month_file_kind, folder, date, fresh, file, calls);
}

bool load_calendar(const OpenFolder& folder, const std::tm& date, MonthGrid& grid,
                   const FileSystemCalls& calls) {
    StoredFile file;
    read_month_file(folder, date, file, calls);
    if (file.found) month_from_text(file.base, grid);
    return file.found;
}

const RecordKind<MonthGrid> month_record{month_file_kind, fresh_month_text, month_to_text,
                                         month_of_text};

SaveOutcome save_month(const OpenFolder& folder, const std::tm& date, MonthGrid& grid,
                       StoredFile& file, bool overwrite, const FileSystemCalls& calls) {
    return save_record(month_record, folder, date, grid, file, overwrite, calls);
}
