// What the recovery room's own sources share.
#pragma once

#include <ctime>

#include "recovery.h"

namespace recovery_internal {

// Makes folder and every folder above it that is missing, 0700; true when folder is
// a folder then.
bool make_recovery_folder(const char* folder);

// Brings a copy's text, ours (already parsed), onto loaded, what was just read, as
// the kind's text images; fresh is what a file lacks. Leaves the recovered text in
// ours.
Recovered bring_back(const StoredKind& kind, const RecoveryCopy& copy, bool file_exists,
                     const StoredText& fresh, const StoredText& loaded, StoredText& ours);

// recover_month and recover_page, one walk over the kind: copy_kind is the kind of
// copy that holds the kind's text.
template <typename Record>
Recovered recover_record(const RecordKind<Record>& kind, RecoveryKind copy_kind,
                         const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                         Record& record) {
    if (copy.kind != copy_kind || copy.content_size != kind.stored.size) return Recovered::nothing;
    StoredText fresh;
    kind.fresh_text(date, fresh);
    StoredText loaded;
    kind.to_text(record, loaded);
    StoredText ours;
    parse_stored(kind.stored, copy.edited, kind.stored.size, fresh, ours);
    // The copy's text passes through the record, so that what the record makes of the
    // date holds whatever the copy kept in its place: a page's header is the date's.
    Record edited;
    kind.from_text(date, ours, edited);
    kind.to_text(edited, ours);
    const Recovered result = bring_back(kind.stored, copy, file_exists, fresh, loaded, ours);
    if (result != Recovered::nothing) kind.from_text(date, ours, record);
    return result;
}

}  // namespace recovery_internal
