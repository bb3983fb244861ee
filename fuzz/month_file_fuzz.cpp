// Fuzzes the month file reader with any bytes a file could hold.
//
// Input: five bytes that choose the date (month, year high and low, day, weekday),
// then the file's bytes. The date only matters for the lines the file lacks, which
// come from a fresh month.
//
// What the rest of the program relies on after a load, whatever the file held:
// every cell sits at its place on the screen, every cell line is 11 characters and
// its zero byte (draw_cell and the editors would otherwise run off the line), the
// grid written out and read back is the same grid, the day number reads back as
// "%2d" gives it, and the month draws. A save's merge of that grid with a fresh month
// takes whichever side changed, whatever the lines hold, and finds no conflict.
#include <cstring>
#include <ctime>

#include "calendar.h"
#include "console.h"
#include "fuzz_check.h"
#include "fuzz_grid.h"

namespace {

std::tm fuzz_date(FuzzBytes& input) {
    std::tm date{};
    date.tm_mon = fuzz_byte(input) % 12;
    const int high = fuzz_byte(input);
    date.tm_year = (high * 256 + fuzz_byte(input)) % 1000;
    const int length = month_length(date.tm_year + 1900, date.tm_mon + 1);
    date.tm_mday = 1 + fuzz_byte(input) % length;
    date.tm_wday = fuzz_byte(input) % 7;
    return date;
}

void check_cells(const MonthGrid& grid) {
    fuzz_check_grid_cells(grid);
    for (const DayCell& cell : grid.cells) {
        const int day = cell_day_number(cell);
        // "%2d" reads at most two characters, a sign included.
        FUZZ_REQUIRE(day >= -9 && day <= 99);
    }
}

bool same_grid(const MonthGrid& a, const MonthGrid& b) {
    for (int index = 0; index < grid_cells; ++index) {
        const DayCell& x = a.cells[index];
        const DayCell& y = b.cells[index];
        if (x.row != y.row || x.column != y.column) return false;
        if (std::memcmp(x.lines, y.lines, sizeof x.lines) != 0) return false;
    }
    return true;
}

// The grid covers rows 1-24 and columns 0-76 of the screen, each character in the
// attribute of normal_attributes at its place.
void check_screen(const MonthGrid& grid) {
    for (const DayCell& cell : grid.cells) {
        for (int line = 0; line < cell_lines; ++line) {
            for (int character = 0; character < cell_width; ++character) {
                const ScreenCell shown = screen_cell(cell.row + line, cell.column + character);
                FUZZ_REQUIRE(shown.character == static_cast<uint8_t>(cell.lines[line][character]));
                FUZZ_REQUIRE(shown.attribute == normal_attributes[line][character]);
            }
        }
    }
    for (int row = 1; row < screen_rows; ++row)
        for (int column = 7 * cell_width; column < screen_columns; ++column)
            FUZZ_REQUIRE(screen_cell(row, column).character == ' ');
}

void check_header(const std::tm& date) {
    char row[screen_columns + 1];
    screen_row_text(0, row);
    const char* name = month_names[date.tm_mon];
    FUZZ_REQUIRE(std::strncmp(row, name, std::strlen(name)) == 0);
    FUZZ_REQUIRE(std::strncmp(row + 15, "F1 Help", 7) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzBytes input{data, size, 0};
    const std::tm date = fuzz_date(input);
    const char* file = reinterpret_cast<const char*>(data + input.next);
    const std::size_t file_size = size - input.next;

    // The result must not depend on what the grid held before the load.
    static MonthGrid grid;
    static MonthGrid other;
    std::memset(&grid, 0, sizeof grid);
    std::memset(&other, 0xA5, sizeof other);
    parse_month_file(date, file, file_size, grid);
    parse_month_file(date, file, file_size, other);
    FUZZ_REQUIRE(same_grid(grid, other));
    check_cells(grid);

    if (file_size == 0) {
        build_month(date, other);
        FUZZ_REQUIRE(same_grid(grid, other));
    }

    static char bytes[month_file_size];
    format_month_file(grid, bytes);
    fuzz_check_text_lines(bytes, month_file_lines, month_file_line_width);
    static MonthGrid again;
    parse_month_file(date, bytes, sizeof bytes, again);
    FUZZ_REQUIRE(same_grid(grid, again));

    static StoredFile fresh;
    static StoredFile loaded;
    fresh_month_text(date, fresh.base);
    fresh.found = loaded.found = true;
    fresh.end = loaded.end = TextEnd::enough;
    fresh.whole = loaded.whole = true;
    month_to_text(grid, loaded.base);
    static StoredText ours;
    static StoredText merged;
    FUZZ_REQUIRE(!merge_stored(month_file_kind, fresh, fresh.base, loaded, merged));
    month_from_text(merged, other);
    FUZZ_REQUIRE(same_grid(grid, other));
    month_to_text(grid, ours);
    FUZZ_REQUIRE(!merge_stored(month_file_kind, fresh, ours, fresh, merged));
    month_from_text(merged, other);
    FUZZ_REQUIRE(same_grid(grid, other));

    reset_console();
    draw_month(date, grid);
    check_screen(grid);
    check_header(date);
    return 0;
}
