// Bringing recovered text onto what the user's file holds now. When the file is as
// it was when the edits began, the copy's text is simply shown; when someone changed
// it since, the copy's text is merged onto it unit by unit, so that neither side's
// work is lost where the two do not touch.
#include <cstring>

#include "recovery.h"

namespace {

enum class Unit { same, ours, theirs, conflict };

// Which side a unit takes, from its three texts of width bytes each.
Unit merge_unit(const char* base, const char* theirs, const char* ours, std::size_t width) {
    const bool ours_changed = std::memcmp(ours, base, width) != 0;
    const bool theirs_changed = std::memcmp(theirs, base, width) != 0;
    if (!theirs_changed) return ours_changed ? Unit::ours : Unit::same;
    if (!ours_changed) return Unit::theirs;
    return std::memcmp(ours, theirs, width) == 0 ? Unit::same : Unit::conflict;
}

// Merges one unit into ours; true for a conflict.
bool merge_into(const char* base, const char* theirs, char* ours, std::size_t width) {
    const Unit unit = merge_unit(base, theirs, ours, width);
    if (unit == Unit::theirs) std::memcpy(ours, theirs, width);
    return unit == Unit::conflict;
}

}  // namespace

int merge_month_units(const MonthGrid& base, const MonthGrid& theirs, MonthGrid& ours) {
    int conflicts = 0;
    for (int index = 0; index < grid_cells; ++index)
        for (int line = 0; line < cell_lines; ++line)
            conflicts += merge_into(base.cells[index].lines[line], theirs.cells[index].lines[line],
                                    ours.cells[index].lines[line], cell_width);
    return conflicts;
}

int merge_page_units(const DayPage& base, const DayPage& theirs, DayPage& ours) {
    int conflicts = 0;
    for (int n = 1; n < page_lines; ++n)
        conflicts += merge_into(base.lines[n], theirs.lines[n], ours.lines[n], page_width);
    return conflicts;
}

Recovered recover_month(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                        MonthGrid& grid) {
    if (copy.kind != RecoveryKind::month || copy.content_size != month_file_size)
        return Recovered::nothing;
    char now[month_file_size];
    format_month_file(grid, now);

    const bool file_unchanged =
        copy.base_exists == file_exists && std::memcmp(copy.base, now, sizeof now) == 0;
    static MonthGrid ours;
    parse_month_file(date, copy.edited, month_file_size, ours);
    Recovered result = Recovered::as_left;
    if (!file_unchanged) {
        static MonthGrid base;
        parse_month_file(date, copy.base, month_file_size, base);
        result = merge_month_units(base, grid, ours) > 0 ? Recovered::conflicts : Recovered::merged;
    }
    // A copy whose text the file holds already has nothing to give back.
    char recovered[month_file_size];
    format_month_file(ours, recovered);
    if (std::memcmp(recovered, now, sizeof now) == 0) return Recovered::nothing;
    std::memcpy(&grid, &ours, sizeof grid);
    return result;
}

Recovered recover_page(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                       DayPage& page) {
    if (copy.kind != RecoveryKind::page || copy.content_size != page_file_size)
        return Recovered::nothing;
    char now[page_file_size];
    format_page_file(page, now);

    const bool file_unchanged =
        copy.base_exists == file_exists && std::memcmp(copy.base, now, sizeof now) == 0;
    static DayPage ours;
    parse_page_file(copy.edited, page_file_size, ours);
    page_header(date, ours.lines[0]);
    Recovered result = Recovered::as_left;
    if (!file_unchanged) {
        static DayPage base;
        parse_page_file(copy.base, page_file_size, base);
        result = merge_page_units(base, page, ours) > 0 ? Recovered::conflicts : Recovered::merged;
    }
    // Compared as laid out, so that the header and the line ends count as the file's.
    char recovered[page_file_size];
    format_page_file(ours, recovered);
    if (std::memcmp(recovered, now, sizeof now) == 0) return Recovered::nothing;
    std::memcpy(&page, &ours, sizeof page);
    return result;
}
