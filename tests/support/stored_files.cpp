/*
 * Each writer first reads the date's existing file into a StoredFile, then hands that to the save
 * together with the new contents. Any outcome but saved becomes a failed assertion, so callers
 * must check the result.
 */
#include "stored_files.h"

#include "test_console.h"

::testing::AssertionResult store_month(const std::tm& date, MonthGrid grid) {
    StoredFile file;
    read_month_file(test_calendar(), date, file);
    if (save_month(test_calendar(), date, grid, file, true) == SaveOutcome::saved)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the month file could not be saved";
}

::testing::AssertionResult store_page(const std::tm& date, DayPage page) {
    StoredFile file;
    read_page(test_calendar(), date, file);
    if (save_page(test_calendar(), date, page, file, true) == SaveOutcome::saved)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page file could not be saved";
}
