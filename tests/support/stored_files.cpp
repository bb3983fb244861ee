#include "stored_files.h"

::testing::AssertionResult store_month(const std::tm& date, MonthGrid grid) {
    StoredFile file;
    read_month_file(date, file);
    if (save_month(date, grid, file, true) == SaveOutcome::saved)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the month file could not be saved";
}

::testing::AssertionResult store_page(const std::tm& date, DayPage page) {
    StoredFile file;
    read_page(date, file);
    if (save_page(date, page, file, true) == SaveOutcome::saved)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page file could not be saved";
}
