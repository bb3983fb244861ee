/*
 * Builds month grids, day pages and recovery copies in memory and turns them back into the bytes
 * their files would hold, so that a test can compare whole files as strings. Notes and page lines
 * are filled with blanks to their full width on the way in, so what is read back has that width
 * too. The clock is one counter that all callers share, and nothing here sets it back, so tests
 * should measure from its current value.
 */
#include "recovery_test_support.h"

#include <cstring>

namespace {
int64_t clock_now_ms = 1000;
}  // namespace

std::tm march_15_1990() {
    std::tm date{};
    date.tm_mday = 15;
    // tm_wday and tm_mon count from 0 and tm_year from 1900: 4 is Thursday, 2 is March, 90 is
    // 1990.
    date.tm_wday = 4;
    date.tm_mon = 2;
    date.tm_year = 90;
    return date;
}

void set_note(MonthGrid& grid, int cell, int line, const std::string& text) {
    std::string places = text;
    // Resizing fills a short text and cuts a long one, so exactly cell_width - 1 bytes are
    // written; the first column of the line stays as it was.
    places.resize(cell_width - 1, ' ');
    std::memcpy(grid.cells[cell].lines[line] + 1, places.data(), places.size());
}

std::string note(const MonthGrid& grid, int cell, int line) {
    return {grid.cells[cell].lines[line] + 1, cell_width - 1};
}

MonthGrid month_with(const std::tm& date, int cell, int line, const std::string& text) {
    MonthGrid grid;
    build_month(date, grid);
    set_note(grid, cell, line, text);
    return grid;
}

DayPage model_page(const std::tm& date) {
    DayPage page;
    parse_page_file(built_in_model_page, built_in_model_page_size, page);
    page_header(date, page.lines[0]);
    return page;
}

void set_page_line(DayPage& page, int n, const std::string& text) {
    std::string line = text;
    line.resize(page_width, ' ');
    std::memcpy(page.lines[n], line.data(), page_width);
    // The zero follows the page_width characters, so a line's array needs one byte more.
    page.lines[n][page_width] = '\0';
}

std::string page_line(const DayPage& page, int n) {
    return {page.lines[n], page_width};
}

std::string month_bytes(const MonthGrid& grid) {
    char bytes[month_file_size];
    format_month_file(grid, bytes);
    return {bytes, sizeof bytes};
}

std::string page_bytes(const DayPage& page) {
    char bytes[page_file_size];
    format_page_file(page, bytes);
    return {bytes, sizeof bytes};
}

RecoveryCopy make_copy(RecoveryKind kind, const char* file_name, const std::string& folder,
                       bool base_exists, const std::string& base, const std::string& edited) {
    RecoveryCopy copy{};
    copy.kind = kind;
    copy.base_exists = base_exists;
    std::snprintf(copy.file_name, sizeof copy.file_name, "%s", file_name);
    std::snprintf(copy.folder, sizeof copy.folder, "%s", folder.c_str());
    // The one size comes from base, so base and edited are expected to be of the same length, and
    // both have to fit the copy's arrays.
    copy.content_size = static_cast<uint16_t>(base.size());
    std::memcpy(copy.base, base.data(), base.size());
    std::memcpy(copy.edited, edited.data(), edited.size());
    return copy;
}

std::string copy_file_bytes(const RecoveryCopy& copy) {
    static char bytes[recovery_file_limit];
    const std::size_t size = format_recovery_copy(copy, bytes);
    return {bytes, size};
}

int64_t test_clock_ms() {
    return clock_now_ms;
}

void advance_clock(int64_t ms) {
    clock_now_ms += ms;
}
