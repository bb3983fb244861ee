// Taking a left copy in: the copy's text is merged onto what the screen holds with the
// merging saves' own merge, and where the two changed one line differently neither
// text is lost: the newer keeps the line, the other moves to a blank line near it.
#include <cstring>
#include <initializer_list>

#include "recovery.h"

namespace {

constexpr int first_note_line = 1;  // line 0 of a cell is its day number

bool same_line(const char* a, const char* b, std::size_t width) {
    return std::memcmp(a, b, width) == 0;
}

// Whether the three versions of a line changed it differently on both sides.
bool conflicting(const char* base, const char* theirs, const char* ours, std::size_t width) {
    return !same_line(ours, base, width) && !same_line(theirs, base, width) &&
           !same_line(ours, theirs, width);
}

// A note line with no character in its ten places.
bool blank_note_line(const char* line) {
    for (int place = 1; place < cell_width; ++place)
        if (line[place] != ' ') return false;
    return true;
}

// An appointment line with no time digit, no am/pm, no flag and no text: the model
// page's separators do not count.
bool blank_appointment_line(const char* line) {
    for (int column : {0, 1, 3, 4})
        if (line[column] >= '0' && line[column] <= '9') return false;
    if (line[6] == 'a' || line[6] == 'p' || line[9] == 'y' || line[9] == 'Y') return false;
    for (int column = 11; column < page_width; ++column)
        if (line[column] != ' ') return false;
    return true;
}

// The next blank line after line among first..last, coming round to first; -1 when
// there is none.
template <typename Blank>
int next_blank(int line, int first, int last, Blank blank) {
    const int count = last - first + 1;
    for (int step = 1; step < count; ++step) {
        const int candidate = first + (line - first + step) % count;
        if (blank(candidate)) return candidate;
    }
    return -1;
}

}  // namespace

TakenIn take_in_month(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                      bool copy_newer, MonthGrid& grid) {
    // Scratch records too large for the stack of the editors' calls.
    static MonthGrid theirs;
    static MonthGrid base;
    static MonthGrid ours;
    theirs = grid;
    const Recovered recovered = recover_month(date, copy, file_exists, grid);
    if (recovered != Recovered::conflicts) return {recovered, 0};

    parse_month_file(date, copy.base, month_file_size, base);
    parse_month_file(date, copy.edited, month_file_size, ours);
    int kept_back = 0;
    for (int index = 0; index < grid_cells; ++index) {
        DayCell& merged = grid.cells[index];
        // A line that conflicts itself is no place for another's text, blank or not.
        bool conflict[cell_lines] = {};
        for (int line = first_note_line; line < cell_lines; ++line)
            conflict[line] =
                conflicting(base.cells[index].lines[line], theirs.cells[index].lines[line],
                            ours.cells[index].lines[line], cell_width);
        for (int line = first_note_line; line < cell_lines; ++line) {
            if (!conflict[line]) continue;
            const char* their_line = theirs.cells[index].lines[line];
            const char* our_line = ours.cells[index].lines[line];
            // A line one side blanked holds nothing to move: the other's text keeps it.
            if (blank_note_line(their_line) || blank_note_line(our_line)) {
                std::memcpy(merged.lines[line], blank_note_line(our_line) ? their_line : our_line,
                            cell_width);
                continue;
            }
            const int spot = next_blank(line, first_note_line, cell_lines - 1, [&](int candidate) {
                return !conflict[candidate] && blank_note_line(merged.lines[candidate]);
            });
            if (spot < 0) {
                std::memcpy(merged.lines[line], their_line, cell_width);
                ++kept_back;
                continue;
            }
            std::memcpy(merged.lines[line], copy_newer ? our_line : their_line, cell_width);
            std::memcpy(merged.lines[spot], copy_newer ? their_line : our_line, cell_width);
        }
    }
    char now[month_file_size];
    char taken[month_file_size];
    format_month_file(theirs, now);
    format_month_file(grid, taken);
    if (std::memcmp(now, taken, sizeof now) == 0) return {Recovered::nothing, kept_back};
    return {Recovered::merged, kept_back};
}

TakenIn take_in_page(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                     bool copy_newer, DayPage& page) {
    static DayPage theirs;
    static DayPage base;
    static DayPage ours;
    theirs = page;
    const Recovered recovered = recover_page(date, copy, file_exists, page);
    if (recovered != Recovered::conflicts) return {recovered, 0};

    parse_page_file(copy.base, page_file_size, base);
    parse_page_file(copy.edited, page_file_size, ours);
    int kept_back = 0;
    bool conflict[page_lines] = {};
    for (int line = 1; line < page_lines; ++line)
        conflict[line] =
            conflicting(base.lines[line], theirs.lines[line], ours.lines[line], page_width);
    // Line 0 is the header, made from the date; the heading lines have no blank line
    // to move to, so a text of the copy's that conflicts there stays back.
    for (int line = 1; line < page_lines; ++line) {
        if (!conflict[line]) continue;
        const char* their_line = theirs.lines[line];
        const char* our_line = ours.lines[line];
        if (line >= first_appointment_line &&
            (blank_appointment_line(their_line) || blank_appointment_line(our_line))) {
            std::memcpy(page.lines[line], blank_appointment_line(our_line) ? their_line : our_line,
                        page_width);
            continue;
        }
        const int spot =
            line < first_appointment_line
                ? -1
                : next_blank(line, first_appointment_line, page_lines - 1, [&](int candidate) {
                      return !conflict[candidate] && blank_appointment_line(page.lines[candidate]);
                  });
        if (spot < 0) {
            std::memcpy(page.lines[line], their_line, page_width);
            ++kept_back;
            continue;
        }
        std::memcpy(page.lines[line], copy_newer ? our_line : their_line, page_width);
        std::memcpy(page.lines[spot], copy_newer ? their_line : our_line, page_width);
    }
    char now[page_file_size];
    char taken[page_file_size];
    format_page_file(theirs, now);
    format_page_file(page, taken);
    if (std::memcmp(now, taken, sizeof now) == 0) return {Recovered::nothing, kept_back};
    return {Recovered::merged, kept_back};
}
