// Bringing recovered text onto what the user's file holds now. When the file is as
// it was when the edits began, the copy's text is simply shown; when someone changed
// it since, the copy's text is merged onto it unit by unit, as the merging save
// merges two copies, so that neither side's work is lost where the two do not touch.
#include <cstring>

#include "recovery_internal.h"

Recovered recovery_internal::bring_back(const StoredKind& kind, const RecoveryCopy& copy,
                                        bool file_exists, const StoredText& fresh,
                                        const StoredText& loaded, StoredText& ours) {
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

Recovered recover_month(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                        MonthGrid& grid) {
    return recovery_internal::recover_record(month_record, RecoveryKind::month, date, copy,
                                             file_exists, grid);
}

Recovered recover_page(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                       DayPage& page) {
    return recovery_internal::recover_record(page_record, RecoveryKind::page, date, copy,
                                             file_exists, page);
}
