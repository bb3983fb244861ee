// Merging recovered text onto a changed file, unit by unit, and bringing a copy onto
// what was just loaded.
#include <string>

#include "recovery_test_support.h"

namespace {

const std::string folder_path = "/home/ann/calendar";

struct UnitCase {
    const char* what;
    const char* base;
    const char* theirs;
    const char* ours;
    const char* merged;
    int conflicts;
};

const UnitCase unit_cases[] = {
    {"nobody changed it", "dentist", "dentist", "dentist", "dentist", 0},
    {"only ours changed", "dentist", "dentist", "doctor", "doctor", 0},
    {"only theirs changed", "dentist", "bank", "dentist", "bank", 0},
    {"both changed alike", "dentist", "bank", "bank", "bank", 0},
    {"both changed differently", "dentist", "bank", "doctor", "doctor", 1},
    {"ours blanked it, theirs kept it", "dentist", "dentist", "", "", 0},
    {"theirs blanked it, ours kept it", "dentist", "", "dentist", "", 0},
    {"theirs blanked it, ours changed it", "dentist", "", "doctor", "doctor", 1},
};

TEST(UnitMerge, MonthNoteLinesFollowTheThreeWayRule) {
    const std::tm date = march_15_1990();
    for (const UnitCase& c : unit_cases) {
        // The 15th's first line carries the case; the 16th's second line a change of
        // theirs, the 14th's third a change of ours, which every merge must keep.
        MonthGrid base = month_with(date, 18, 1, c.base);
        MonthGrid theirs = month_with(date, 18, 1, c.theirs);
        MonthGrid ours = month_with(date, 18, 1, c.ours);
        set_note(theirs, 19, 2, "theirs");
        set_note(ours, 17, 3, "ours");
        EXPECT_EQ(merge_month_units(base, theirs, ours), c.conflicts) << c.what;
        EXPECT_EQ(note(ours, 18, 1), note(month_with(date, 18, 1, c.merged), 18, 1)) << c.what;
        EXPECT_EQ(note(ours, 19, 2), note(theirs, 19, 2)) << c.what;
        EXPECT_EQ(note(ours, 17, 3), "ours      ") << c.what;
    }
}

TEST(UnitMerge, PageAppointmentLinesFollowTheThreeWayRule) {
    const std::tm date = march_15_1990();
    for (const UnitCase& c : unit_cases) {
        DayPage base = model_page(date);
        set_page_line(base, 9, c.base);
        DayPage theirs = base;
        DayPage ours = base;
        set_page_line(theirs, 9, c.theirs);
        set_page_line(ours, 9, c.ours);
        set_page_line(theirs, 24, "theirs on the last line");
        set_page_line(ours, 4, "ours on the first line");
        EXPECT_EQ(merge_page_units(base, theirs, ours), c.conflicts) << c.what;
        DayPage expected = base;
        set_page_line(expected, 9, c.merged);
        EXPECT_EQ(page_line(ours, 9), page_line(expected, 9)) << c.what;
        EXPECT_EQ(page_line(ours, 24), page_line(theirs, 24)) << c.what;
        EXPECT_EQ(page_line(ours, 4), page_line(base, 4).replace(0, 22, "ours on the first line"))
            << c.what;
    }
}

TEST(UnitMerge, ThePageHeaderIsNoUnit) {
    const std::tm date = march_15_1990();
    const DayPage base = model_page(date);
    DayPage theirs = base;
    DayPage ours = base;
    set_page_line(theirs, 0, "SOMEDAY");
    set_page_line(ours, 0, "ANOTHER DAY");
    EXPECT_EQ(merge_page_units(base, theirs, ours), 0);
    EXPECT_EQ(page_line(ours, 0).substr(0, 11), "ANOTHER DAY");
}

// A copy brought onto the month as loaded, with the file as the copy's base, changed
// beside the copy's text, changed under it, or gone.
TEST(RecoverMonth, TheCopyComesBackOntoWhatTheFileHoldsNow) {
    const std::tm date = march_15_1990();
    MonthGrid fresh;
    build_month(date, fresh);
    const MonthGrid edited = month_with(date, 18, 1, "Dentist");

    MonthGrid beside = fresh;
    set_note(beside, 19, 1, "Bank");
    MonthGrid both = edited;
    set_note(both, 19, 1, "Bank");

    struct Case {
        const char* what;
        bool base_exists;  // the copy's base was a file
        MonthGrid loaded;  // the month as just loaded
        bool file_exists;  // ... from a file
        Recovered expected;
        std::string note_15th;  // shown afterwards
        std::string note_16th;
    };
    const Case cases[] = {
        {"file as the base", true, fresh, true, Recovered::as_left, "Dentist   ", "          "},
        {"no file then or now", false, fresh, false, Recovered::as_left, "Dentist   ",
         "          "},
        {"file made since", false, fresh, true, Recovered::merged, "Dentist   ", "          "},
        {"file changed beside", true, beside, true, Recovered::merged, "Dentist   ", "Bank      "},
        {"file changed under it", true, month_with(date, 18, 1, "Doctor"), true,
         Recovered::conflicts, "Dentist   ", "          "},
        {"file holds the copy's text", true, edited, true, Recovered::nothing, "Dentist   ",
         "          "},
        {"file holds it and more", true, both, true, Recovered::nothing, "Dentist   ",
         "Bank      "},
        {"file gone since", true, fresh, false, Recovered::merged, "Dentist   ", "          "},
    };
    for (const Case& c : cases) {
        const RecoveryCopy copy = make_copy(RecoveryKind::month, "CAL3.90", folder_path,
                                            c.base_exists, month_bytes(fresh), month_bytes(edited));
        MonthGrid grid = c.loaded;
        EXPECT_EQ(recover_month(date, copy, c.file_exists, grid), c.expected) << c.what;
        EXPECT_EQ(note(grid, 18, 1), c.note_15th) << c.what;
        EXPECT_EQ(note(grid, 19, 1), c.note_16th) << c.what;
        if (c.expected == Recovered::nothing) {
            EXPECT_EQ(month_bytes(grid), month_bytes(c.loaded)) << c.what << ": grid changed";
        }
    }
}

TEST(RecoverMonth, ACopyOfTheOtherKindGivesNothing) {
    const std::tm date = march_15_1990();
    MonthGrid grid;
    build_month(date, grid);
    const DayPage page = model_page(date);
    const RecoveryCopy copy = make_copy(RecoveryKind::page, "CAL3.90", folder_path, true,
                                        page_bytes(page), page_bytes(page));
    EXPECT_EQ(recover_month(date, copy, true, grid), Recovered::nothing);
    DayPage shown = page;
    EXPECT_EQ(recover_page(date,
                           make_copy(RecoveryKind::month, "x", folder_path, true, month_bytes(grid),
                                     month_bytes(grid)),
                           true, shown),
              Recovered::nothing);
}

TEST(RecoverPage, TheCopyComesBackWithTodaysHeader) {
    const std::tm date = march_15_1990();
    const DayPage model = model_page(date);
    DayPage edited = model;
    set_page_line(edited, 5, "10:00 am\xB3y\xB3 Dentist");
    // A copy taken on the page of another date name still shows this date's header.
    set_page_line(edited, 0, "MONDAY  1- 1-90");
    DayPage changed = model;
    set_page_line(changed, 6, "11:00 am\xB3 \xB3 Bank");

    struct Case {
        const char* what;
        DayPage loaded;
        bool file_exists;
        Recovered expected;
    };
    const Case cases[] = {
        {"no page file then or now", model, false, Recovered::as_left},
        {"page file made since", changed, true, Recovered::merged},
    };
    for (const Case& c : cases) {
        const RecoveryCopy copy = make_copy(RecoveryKind::page, "app03-15.90", folder_path, false,
                                            page_bytes(model), page_bytes(edited));
        DayPage page = c.loaded;
        EXPECT_EQ(recover_page(date, copy, c.file_exists, page), c.expected) << c.what;
        EXPECT_EQ(page_line(page, 0), page_line(model, 0)) << c.what;
        EXPECT_EQ(page_line(page, 5), page_line(edited, 5)) << c.what;
        EXPECT_EQ(page_line(page, 6), page_line(c.loaded, 6)) << c.what;
    }
}

}  // namespace
