// The one way placing writes and arms, and one entry placed into the folder's files.
#include <cerrno>

#include "placing.h"

namespace {

// Another copy that saves the same line between our reading and our save makes us
// read and place again; a copy that saves every moment must not keep us forever.
constexpr int placing_tries = 3;

// Reads a file, places, saves: place_and_save_once reads the file for the entry's
// day, places the entry into what it read and, when placed, saves it through the
// month's or the page's save, saying how the save ended. Reads and places again when
// another copy saved the same line in between.
template <typename PlaceAndSave>
PlacingResult place_and_save(bool on_page, const PlaceAndSave& place_and_save_once) {
    PlacingResult result{{Placing::no_room, on_page, 0}, false, SaveOutcome::failed, 0};
    for (int attempt = 0; attempt < placing_tries; ++attempt) {
        SaveOutcome outcome = SaveOutcome::saved;
        result.at = place_and_save_once(outcome);
        if (result.at.placing != Placing::placed || outcome == SaveOutcome::saved)
            return {result.at, true, SaveOutcome::saved, 0};
        result.outcome = outcome;
        result.error = errno;
        if (outcome != SaveOutcome::conflict) break;
    }
    return result;
}

// Into the day's block. placed.placing is no_room when the block has no room, and
// nothing is written then.
PlacingResult place_into_month(const OpenFolder& folder, const PlacingEntry& entry,
                               const HeldLines* held) {
    const std::tm month = noon_of(entry.date);
    return place_and_save(false, [&](SaveOutcome& outcome) {
        // A month without a file starts as the full screen would show it, laid out
        // from the weekday of a day it knows.
        StoredFile base;
        read_month_file(folder, month, base);
        MonthGrid grid;
        month_from_text(base.base, grid);
        const PlacedAt at = place_in_block(entry, grid, held);
        if (at.placing == Placing::placed) outcome = save_month(folder, month, grid, base);
        return at;
    });
}

PlacingResult place_onto_page(const OpenFolder& folder, const PlacingEntry& entry,
                              const HeldLines* held) {
    const std::tm day = noon_of(entry.date);
    const PlacingResult result = place_and_save(true, [&](SaveOutcome& outcome) {
        StoredFile base;
        read_page(folder, day, base);
        DayPage page;
        page_from_text(day, base.base, page);
        const PlacedAt at = place_on_page(entry, page, held);
        if (at.placing == Placing::placed) outcome = save_page(folder, day, page, base);
        return at;
    });
    if (result.written && result.at.placing == Placing::placed)
        arm_alarm_after_placing(folder, day);
    return result;
}

}  // namespace

void arm_alarm_after_placing(const OpenFolder& folder, const std::tm& date) {
    arm_alarm_after_save(folder, date, system_wall_clock, system_alarm_store);
}

PlacingResult place_in_folder(const OpenFolder& folder, const PlacingEntry& entry,
                              const HeldLines* held) {
    if (!entry.has_time && !entry.page_only) {
        const PlacingResult in_block = place_into_month(folder, entry, held);
        if (in_block.at.placing != Placing::no_room || !in_block.written) return in_block;
    }
    return place_onto_page(folder, entry, held);
}
