// The one way placing writes and arms, and one entry placed into the folder's files.
#include "placing.h"

namespace {

// Another copy that saves the same line between our reading and our save makes us
// read and place again; a copy that saves every moment must not keep us forever.
constexpr int placing_tries = 3;

// Reads a file, places, saves: place_in_text reads the file of kind for date into
// base and places the entry into what it read, and when placed gives the text to
// write and what the lines the file lacks hold. Reads and places again when another
// copy saved the same line in between.
template <typename PlaceInText>
PlacingResult place_and_save(const StoredKind& kind, const std::tm& date, bool on_page,
                             const PlaceInText& place_in_text) {
    PlacingResult result{{Placing::no_room, on_page, 0}, false};
    for (int attempt = 0; attempt < placing_tries; ++attempt) {
        StoredFile base;
        StoredText fresh;
        StoredText text;
        result.at = place_in_text(base, fresh, text);
        if (result.at.placing != Placing::placed) return {result.at, true};
        const SaveOutcome outcome = save_stored(kind, date, fresh, text, base, false);
        if (outcome == SaveOutcome::saved) return {result.at, true};
        if (outcome != SaveOutcome::conflict) break;
    }
    return result;
}

// Into the day's block. placed.placing is no_room when the block has no room, and
// nothing is written then.
PlacingResult place_into_month(const PlacingEntry& entry, const HeldLines* held) {
    const std::tm month = noon_of(entry.date);
    return place_and_save(month_file_kind, month, false,
                          [&](StoredFile& base, StoredText& fresh, StoredText& text) {
                              // A month without a file starts as the full screen would show it,
                              // laid out from the weekday of a day it knows.
                              read_month_file(month, base);
                              MonthGrid grid;
                              month_from_text(base.base, grid);
                              const PlacedAt at = place_in_block(entry, grid, held);
                              if (at.placing == Placing::placed) {
                                  fresh_month_text(month, fresh);
                                  month_to_text(grid, text);
                              }
                              return at;
                          });
}

PlacingResult place_onto_page(const PlacingEntry& entry, const HeldLines* held) {
    const std::tm day = noon_of(entry.date);
    const PlacingResult result = place_and_save(
        page_file_kind, day, true, [&](StoredFile& base, StoredText& fresh, StoredText& text) {
            read_page(day, base);
            DayPage page;
            page_from_text(day, base.base, page);
            const PlacedAt at = place_on_page(entry, page, held);
            if (at.placing == Placing::placed) {
                blank_stored_text(page_file_kind, fresh);
                page_to_text(page, text);
            }
            return at;
        });
    if (result.written && result.at.placing == Placing::placed) arm_alarm_after_placing(day);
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
