// The one way placing writes and arms, and one entry placed into the folder's files.
#include "placing.h"

namespace {

// Another copy that saves the same line between our reading and our save makes us
// read and place again; a copy that saves every moment must not keep us forever.
constexpr int placing_tries = 3;

// Into the day's block: read the month, place, save. placed.placing is no_room when
// the block has no room, and nothing is written then.
PlacingResult place_into_month(const PlacingEntry& entry, const HeldLines* held) {
    const std::tm month = noon_of(entry.date);
    PlacingResult result{{Placing::no_room, false, 0}, false};
    for (int attempt = 0; attempt < placing_tries; ++attempt) {
        // A month without a file starts as the full screen would show it, laid out from
        // the weekday of a day it knows.
        StoredFile base;
        read_month_file(month, base);
        MonthGrid grid;
        month_from_text(base.base, grid);
        result.at = place_in_block(entry, grid, held);
        if (result.at.placing != Placing::placed) return {result.at, true};
        StoredText fresh;
        fresh_month_text(month, fresh);
        StoredText text;
        month_to_text(grid, text);
        const SaveOutcome outcome = save_stored(month_file_kind, month, fresh, text, base, false);
        if (outcome == SaveOutcome::saved) return {result.at, true};
        if (outcome != SaveOutcome::conflict) break;
    }
    return result;
}

PlacingResult place_onto_page(const PlacingEntry& entry, const HeldLines* held) {
    const std::tm day = noon_of(entry.date);
    PlacingResult result{{Placing::no_room, true, 0}, false};
    for (int attempt = 0; attempt < placing_tries; ++attempt) {
        StoredFile base;
        read_page(day, base);
        DayPage page;
        page_from_text(day, base.base, page);
        result.at = place_on_page(entry, page, held);
        if (result.at.placing != Placing::placed) return {result.at, true};
        StoredText blank;
        blank_stored_text(page_file_kind, blank);
        StoredText text;
        page_to_text(page, text);
        const SaveOutcome outcome = save_stored(page_file_kind, day, blank, text, base, false);
        if (outcome == SaveOutcome::saved) {
            arm_alarm_after_placing(day);
            return {result.at, true};
        }
        if (outcome != SaveOutcome::conflict) break;
    }
    return result;
}

}  // namespace

bool write_placed(const StoredKind& kind, const std::tm& date, const StoredText& fresh,
                  StoredText& text, StoredFile& file) {
    return save_stored(kind, date, fresh, text, file, false) == SaveOutcome::saved;
}

void arm_alarm_after_placing(const std::tm& date) {
    arm_alarm_after_save(date, system_wall_clock, system_alarm_store);
}

PlacingResult place_in_folder(const PlacingEntry& entry, const HeldLines* held) {
    if (!entry.has_time && !entry.page_only) {
        const PlacingResult in_block = place_into_month(entry, held);
        if (in_block.at.placing != Placing::no_room || !in_block.written) return in_block;
    }
    return place_onto_page(entry, held);
}
