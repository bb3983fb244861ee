// Bringing recovered text onto what the user's file holds now. When the file is as
// it was when the edits began, the copy's text is simply shown; when someone changed
// it since, the copy's text is merged onto it unit by unit, as the merging save
// merges two copies, so that neither side's work is lost where the two do not touch.
#include <cstring>

#include "recovery.h"

namespace {

// Both kinds, on text images: loaded is what was just read, ours the copy's text
// already parsed, fresh what a file lacks. Leaves the recovered text in ours.
Recovered bring_back(const StoredKind& kind, const RecoveryCopy& copy, bool file_exists,
                     const StoredText& fresh, const StoredText& loaded, StoredText& ours) {
    char now[stored_size_limit];
    format_stored(kind, loaded, now);
    const bool file_unchanged =
        copy.base_exists == file_exists && std::memcmp(copy.base, now, kind.size) == 0;
    Recovered result = Recovered::as_left;
    if (!file_unchanged) {
        StoredText base;
        parse_stored(kind, copy.base, kind.size, fresh, base);
        // Taking in places two texts of one line by which is newer, so every clash
        // counts here.
        result =
            merge_units(kind, base, loaded, ours, false) ? Recovered::conflicts : Recovered::merged;
    }
    // Compared as laid out, so that a copy whose text the file holds already has
    // nothing to give back, whatever the lines hold past their ends.
    char recovered[stored_size_limit];
    format_stored(kind, ours, recovered);
    if (std::memcmp(recovered, now, kind.size) == 0) return Recovered::nothing;
    return result;
}

}  // namespace

Recovered recover_month(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                        MonthGrid& grid) {
    if (copy.kind != RecoveryKind::month || copy.content_size != month_file_size)
        return Recovered::nothing;
    StoredText fresh;
    fresh_month_text(date, fresh);
    StoredText loaded;
    month_to_text(grid, loaded);
    StoredText ours;
    parse_stored(month_file_kind, copy.edited, month_file_size, fresh, ours);
    const Recovered result = bring_back(month_file_kind, copy, file_exists, fresh, loaded, ours);
    if (result != Recovered::nothing) month_from_text(ours, grid);
    return result;
}

Recovered recover_page(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                       DayPage& page) {
    if (copy.kind != RecoveryKind::page || copy.content_size != page_file_size)
        return Recovered::nothing;
    StoredText blank;
    blank_stored_text(page_file_kind, blank);
    StoredText loaded;
    page_to_text(page, loaded);
    // The header is the date's, whatever the copy kept in its place.
    DayPage edited;
    parse_page_file(copy.edited, page_file_size, edited);
    page_header(date, edited.lines[0]);
    StoredText ours;
    page_to_text(edited, ours);
    const Recovered result = bring_back(page_file_kind, copy, file_exists, blank, loaded, ours);
    if (result != Recovered::nothing) page_from_text(date, ours, page);
    return result;
}
