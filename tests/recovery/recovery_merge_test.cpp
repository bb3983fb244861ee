// Bringing a copy onto what was just loaded: as left, merged unit by unit onto a
// changed file, or nothing to give back.
#include <array>
#include <cstring>
#include <string>

#include "recovery_test_support.h"

namespace {

const std::string folder_path = "/home/ann/calendar";

// A copy brought onto the month as loaded, with the file as the copy's base, changed
// beside the copy's text, changed under it, or gone.
TEST(RecoverMonth, TheCopyComesBackOntoWhatTheFileHoldsNow) {
    const std::tm date = march_15_1990();
    MonthGrid fresh;
    build_month(date, fresh);
    const MonthGrid edited = month_with(date, 18, 1, "Dentist");

    // Changed on the 16th only, away from the copy's note, so the two changes can be joined. The
    // grid named both already holds the two of them.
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
        // Notes read back filled with blanks to ten characters, so an empty note is ten blanks and
        // not an empty string.
        std::string note_15th;  // shown afterwards
        std::string note_16th;
    };
    // The result as_left needs the file to match the base in existence as well as in content:
    // "file made since" loads the same month as the base, yet counts as merged because there was
    // no file before. On a conflict the copy's text is the one shown, here "Dentist" over
    // "Doctor".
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
        // Base and edited text are the same in every case; only the base's existence and what was
        // loaded vary.
        const RecoveryCopy copy = make_copy(RecoveryKind::month, "CAL3.90", folder_path,
                                            c.base_exists, month_bytes(fresh), month_bytes(edited));
        // Recovery changes the grid in place, so each case works on its own and c.loaded stays as
        // the reference.
        MonthGrid grid = c.loaded;
        EXPECT_EQ(recover_month(date, copy, c.file_exists, grid), c.expected) << c.what;
        EXPECT_EQ(note(grid, 18, 1), c.note_15th) << c.what;
        EXPECT_EQ(note(grid, 19, 1), c.note_16th) << c.what;
        if (c.expected == Recovered::nothing) {
            EXPECT_EQ(month_bytes(grid), month_bytes(c.loaded)) << c.what << ": grid changed";
        }
    }
}

// Tried both ways, a page copy on a month and a month copy on a page. The two kinds differ in size
// and layout, so the kind has to decide before any content is used.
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
    // The file holds the copy's text under this date's header: nothing to give back.
    DayPage holds_it = edited;
    std::memcpy(holds_it.lines[0], model.lines[0], sizeof model.lines[0]);

    struct Case {
        const char* what;
        DayPage loaded;
        bool file_exists;
        Recovered expected;
    };
    const Case cases[] = {
        {"no page file then or now", model, false, Recovered::as_left},
        {"page file made since", changed, true, Recovered::merged},
        {"page file holds the copy's text", holds_it, true, Recovered::nothing},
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

namespace {

// A left copy taken in where it and the screen changed the 15th's lines differently:
// the newer text keeps each line, the other takes the next blank one of the block,
// never a line that clashes itself, and with none left the screen's text stays.
TEST(TakeInMonth, ClashingLinesGoToTheNextBlankLineOfTheBlock) {
    const std::tm date = march_15_1990();
    using Lines = std::array<std::string, 3>;  // the 15th's note lines 1-3
    const auto month_of = [&date](const Lines& lines) {
        MonthGrid grid;
        build_month(date, grid);
        for (int line = 1; line <= 3; ++line) set_note(grid, 18, line, lines[line - 1]);
        return grid;
    };
    struct Case {
        const char* what;
        Lines base, screen, copy;
        bool copy_newer;
        Lines expected;
        int kept_back;
        int gave_way = 0;
        Lines file = {"", "", ""};  // what the file held when opened
    };
    const Case cases[] = {
        {"the copy newer",
         {"", "", ""},
         {"Doctor", "", ""},
         {"Dentist", "", ""},
         true,
         {"Dentist", "Doctor", ""},
         0},
        {"the screen newer",
         {"", "", ""},
         {"Doctor", "", ""},
         {"Dentist", "", ""},
         false,
         {"Doctor", "Dentist", ""},
         0},
        {"from the last line round to the first blank one",
         {"", "", ""},
         {"Lunch", "", "Gym"},
         {"", "", "Swim"},
         true,
         {"Lunch", "Gym", "Swim"},
         0},
        {"a line that clashes itself is no place, blank or not",
         {"", "Old", ""},
         {"Doctor", "New", ""},
         {"Dentist", "", ""},
         true,
         {"Dentist", "New", "Doctor"},
         0},
        {"a line the newer blanked keeps the other's text",
         {"Old", "", ""},
         {"Doctor", "", ""},
         {"", "", ""},
         true,
         {"Doctor", "", ""},
         0},
        {"no blank line left",
         {"", "", ""},
         {"Doctor", "Lunch", "Gym"},
         {"Dentist", "", ""},
         true,
         {"Doctor", "Lunch", "Gym"},
         1,
         0,
         {"Doctor", "Lunch", "Gym"}},
        {"a whole block: the newer copy's over an earlier copy's",
         {"", "", ""},
         {"A one", "A two", "A three"},
         {"B one", "B two", "B three"},
         true,
         {"B one", "B two", "B three"},
         0,
         3},
        {"a whole block: an earlier copy's over an older copy's",
         {"", "", ""},
         {"A one", "A two", "A three"},
         {"B one", "B two", "B three"},
         false,
         {"A one", "A two", "A three"},
         3},
        {"a whole block: the file's text nowhere else stays",
         {"", "", ""},
         {"F one", "F two", "F three"},
         {"B one", "B two", "B three"},
         true,
         {"F one", "F two", "F three"},
         3,
         0,
         {"F one", "F two", "F three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RecoveryCopy copy =
            make_copy(RecoveryKind::month, "CAL3.90", folder_path, true,
                      month_bytes(month_of(c.base)), month_bytes(month_of(c.copy)));
        MonthGrid grid = month_of(c.screen);
        const std::string file = month_bytes(month_of(c.file));
        const TakenIn taken = take_in_month(date, copy, true, c.copy_newer, grid, file.data());
        for (int line = 1; line <= 3; ++line)
            EXPECT_EQ(note(grid, 18, line), note(month_of(c.expected), 18, line))
                << "line " << line;
        EXPECT_EQ(taken.kept_back, c.kept_back);
        EXPECT_EQ(taken.gave_way, c.gave_way);
        const bool unchanged = month_bytes(grid) == month_bytes(month_of(c.screen));
        EXPECT_EQ(taken.result, unchanged ? Recovered::nothing : Recovered::merged);
    }
}

}  // namespace

namespace {

// A left page copy taken in where it and the screen changed one appointment line
// differently: the other text goes to the next blank line, and a line is blank by what
// it holds, not by the am/pm letters a folder's own model page brings.
TEST(TakeInPage, ClashingLinesGoToTheNextBlankAppointmentLine) {
    const std::tm date = march_15_1990();
    struct Case {
        const char* what;
        const char* model_line;  // every appointment line of the base
    };
    const Case cases[] = {
        {"the built-in model page", nullptr},
        {"a model page with am on every line", "  :   am\xB3 \xB3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DayPage base = model_page(date);
        if (c.model_line != nullptr)
            for (int n = first_appointment_line; n < page_lines; ++n)
                set_page_line(base, n, c.model_line);
        DayPage edited = base;
        set_page_line(edited, first_appointment_line,
                      "10:00 am\xB3y\xB3"
                      "Dentist");
        DayPage page = base;
        set_page_line(page, first_appointment_line,
                      "09:00 am\xB3 \xB3"
                      "Doctor");
        const RecoveryCopy copy = make_copy(RecoveryKind::page, "app03-15.90", folder_path, true,
                                            page_bytes(base), page_bytes(edited));
        const TakenIn taken = take_in_page(date, copy, true, true, page);
        EXPECT_EQ(taken.kept_back, 0);
        EXPECT_EQ(taken.result, Recovered::merged);
        EXPECT_EQ(page_line(page, first_appointment_line),
                  page_line(edited, first_appointment_line));
        DayPage doctor = base;
        set_page_line(doctor, first_appointment_line + 1,
                      "09:00 am\xB3 \xB3"
                      "Doctor");
        EXPECT_EQ(page_line(page, first_appointment_line + 1),
                  page_line(doctor, first_appointment_line + 1));
    }
}

}  // namespace
