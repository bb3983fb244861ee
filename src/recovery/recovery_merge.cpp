// Bringing recovered text onto what the user's file holds now. When the file is as
// it was when the edits began, the copy's text is simply shown; when someone changed
// it since, the copy's text is merged onto it unit by unit, so that neither side's
// work is lost where the two do not touch.
#include <cstring>

#include "recovery.h"

// The copy's base and the file as it is now, as the merging save sees a file read
// whole: the shared merge then decides every unit, as it does for two copies.
int merge_month_units(const MonthGrid& base, const MonthGrid& theirs, MonthGrid& ours) {
    static MonthFile base_file;
    static MonthFile theirs_file;
    static MonthGrid merged;
    base_file = {base, true, TextEnd::end_of_data};
    theirs_file = {theirs, true, TextEnd::end_of_data};
    const bool conflict = merge_month(base_file, ours, theirs_file, merged);
    ours = merged;
    return conflict ? 1 : 0;
}

int merge_page_units(const DayPage& base, const DayPage& theirs, DayPage& ours) {
    static PageFile base_file;
    static PageFile theirs_file;
    static DayPage merged;
    base_file = {base, true, TextEnd::end_of_data};
    theirs_file = {theirs, true, TextEnd::end_of_data};
    const bool conflict = merge_page(base_file, ours, theirs_file, merged);
    ours = merged;
    return conflict ? 1 : 0;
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
