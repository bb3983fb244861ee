// Shared by the fuzz targets that read month grids: what every grid must hold,
// whatever file it came from.
#pragma once

#include <cstring>

#include "fuzz_check.h"
#include "month.h"

// Every cell sits at its place on the screen and every cell line is 11 characters and
// its zero byte, so that drawing and the editors never run off a line.
inline void fuzz_check_grid_cells(const MonthGrid& grid) {
    for (int index = 0; index < grid_cells; ++index) {
        const DayCell& cell = grid.cells[index];
        FUZZ_REQUIRE(cell.row == index / 7 * cell_lines + 1);
        FUZZ_REQUIRE(cell.column == index % 7 * cell_width);
        for (const auto& line : cell.lines) {
            FUZZ_REQUIRE(line[cell_width] == '\0');
            FUZZ_REQUIRE(std::memchr(line, '\0', cell_width) == nullptr);
        }
    }
}
