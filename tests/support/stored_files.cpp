/*
 * Turns a grid or a page into stored text and saves it for a date. Both helpers first read the
 * present file into a StoredFile, then build the text of a fresh month or blank page, and hand
 * save_stored both along with the new text. Any outcome but saved becomes a failed assertion
 * result.
 */
#include "stored_files.h"

::testing::AssertionResult store_month(const std::tm& date, MonthGrid grid) {
    StoredFile file;
    read_month_file(date, file);
    StoredText fresh;
    fresh_month_text(date, fresh);
    StoredText text;
    month_to_text(grid, text);
    if (save_stored(month_file_kind, date, fresh, text, file, true) == SaveOutcome::saved)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the month file could not be saved";
}

::testing::AssertionResult store_page(const std::tm& date, DayPage page) {
    StoredFile file;
    read_page(date, file);
    StoredText blank;
    blank_stored_text(page_file_kind, blank);
    StoredText text;
    page_to_text(page, text);
    if (save_stored(page_file_kind, date, blank, text, file, true) == SaveOutcome::saved)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page file could not be saved";
}
