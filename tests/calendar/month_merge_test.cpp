// Saves that merge: the note lines of two copies of one month, the merge alone over a
// table of what each side did, and the save that reads the file again and writes it.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "calendar_test_support.h"

namespace {

// A note line of a cell: the left rule and ten places.
std::string notes(const std::string& places) {
    return "\xB3" + places + std::string(10 - places.size(), ' ');
}

// One note line given new text.
struct Edit {
    int cell;  // 0-41
    int line;  // 0-3; 0 is the day number line
    std::string places;
};

MonthGrid edited(const MonthGrid& grid, const std::vector<Edit>& edits) {
    MonthGrid result = grid;
    for (const Edit& edit : edits) {
        if (edit.line == 0)
            set_cell_text(result.cells[edit.cell], 0, edit.places);
        else
            set_cell_text(result.cells[edit.cell], edit.line, notes(edit.places));
    }
    return result;
}

MonthFile month_file(const MonthGrid& grid, bool found, TextEnd end) {
    MonthFile file;
    file.base = grid;
    file.found = found;
    file.end = end;
    return file;
}

TEST(MonthMerge, NoteLinesMergeOneByOne) {
    const MonthGrid fresh = fresh_month(march_1990());
    const std::vector<Edit> noted = {{18, 1, "Dentist"}, {19, 2, "Lunch"}};
    const std::string other_day_number = "99" + std::string(9, '\xC4');

    struct Case {
        const char* name;
        bool base_found;
        std::vector<Edit> base_edits;  // on the fresh month, when the base was found
        std::vector<Edit> ours;
        bool theirs_found;
        TextEnd theirs_end;
        std::vector<Edit> theirs;
        std::vector<Edit> expected;  // on the base
        bool conflict;
    };
    const Case cases[] = {
        {"only ours changed a line",
         true,
         noted,
         {{18, 1, "Doctor"}},
         true,
         TextEnd::enough,
         {},
         {{18, 1, "Doctor"}},
         false},
        {"only theirs changed a line",
         true,
         noted,
         {},
         true,
         TextEnd::enough,
         {{18, 1, "Doctor"}},
         {{18, 1, "Doctor"}},
         false},
        {"only theirs blanked a line",
         true,
         noted,
         {},
         true,
         TextEnd::enough,
         {{19, 2, ""}},
         {{19, 2, ""}},
         false},
        {"different lines of one day",
         true,
         noted,
         {{18, 2, "9 am"}},
         true,
         TextEnd::enough,
         {{18, 3, "bring X"}},
         {{18, 2, "9 am"}, {18, 3, "bring X"}},
         false},
        {"different days",
         true,
         noted,
         {{4, 1, "ours"}},
         true,
         TextEnd::enough,
         {{41, 3, "theirs"}},
         {{4, 1, "ours"}, {41, 3, "theirs"}},
         false},
        {"the same new text on both sides",
         true,
         noted,
         {{18, 1, "Same"}},
         true,
         TextEnd::enough,
         {{18, 1, "Same"}},
         {{18, 1, "Same"}},
         false},
        {"one line changed differently",
         true,
         noted,
         {{18, 1, "Ours"}, {5, 1, "a"}},
         true,
         TextEnd::enough,
         {{18, 1, "Theirs"}, {6, 1, "b"}},
         {{18, 1, "Ours"}, {5, 1, "a"}, {6, 1, "b"}},
         true},
        {"ours blanked what theirs changed",
         true,
         noted,
         {{19, 2, ""}},
         true,
         TextEnd::enough,
         {{19, 2, "Dinner"}},
         {{19, 2, ""}},
         true},
        {"a day number line follows the file like a note line",
         true,
         noted,
         {},
         true,
         TextEnd::enough,
         {{10, 0, other_day_number}},
         {{10, 0, other_day_number}},
         false},
        {"the file vanished",
         true,
         noted,
         {{18, 1, "Ours"}},
         false,
         TextEnd::end_of_data,
         {},
         {{18, 1, "Ours"}},
         true},
        {"the file vanished, nothing changed here",
         true,
         noted,
         {},
         false,
         TextEnd::end_of_data,
         {},
         {},
         true},
        {"the file now unreadable",
         true,
         noted,
         {{18, 1, "Ours"}},
         true,
         TextEnd::read_error,
         {{20, 1, "half read"}},
         {{18, 1, "Ours"}},
         true},
        {"the file appeared",
         false,
         {},
         {{4, 1, "ours"}},
         true,
         TextEnd::enough,
         {{5, 1, "theirs"}},
         {{4, 1, "ours"}, {5, 1, "theirs"}},
         false},
        {"the file appeared with the same line",
         false,
         {},
         {{4, 1, "ours"}},
         true,
         TextEnd::enough,
         {{4, 1, "theirs"}},
         {{4, 1, "ours"}},
         true},
        {"no file on either side",
         false,
         {},
         {{4, 1, "ours"}},
         false,
         TextEnd::end_of_data,
         {},
         {{4, 1, "ours"}},
         false},
        {"the file cut short by a 1Ah",
         true,
         noted,
         {},
         true,
         TextEnd::end_mark,
         {{18, 1, ""}, {19, 2, ""}},
         {{18, 1, ""}, {19, 2, ""}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MonthGrid start = edited(fresh, c.base_edits);
        const MonthFile was = month_file(start, c.base_found, TextEnd::enough);
        const MonthGrid ours = edited(start, c.ours);
        const MonthFile theirs = month_file(c.theirs_found ? edited(start, c.theirs) : fresh,
                                            c.theirs_found, c.theirs_end);
        MonthGrid merged;
        std::memset(&merged, '#', sizeof merged);
        EXPECT_EQ(merge_month(was, ours, theirs, merged), c.conflict);
        EXPECT_TRUE(same_grid(edited(start, c.expected), merged));
    }
}

// The month file of one copy: what it read, and the notes it shows.
struct Copy {
    MonthFile file;
    MonthGrid grid;
};

class MonthSaveTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        recording::forbid("the month file");
    }

    // A copy reading the month as a start on its screen would.
    static Copy read_copy() {
        Copy copy;
        read_month_file(date, copy.file);
        copy.grid = copy.file.base;
        return copy;
    }

    static MonthGrid file_grid() {
        MonthGrid grid;
        EXPECT_TRUE(load_calendar(date, grid));
        return grid;
    }

    static inline const std::tm date = march_1990();
};

TEST_F(MonthSaveTest, TwoCopiesSavingDifferentDaysKeepBothNotes) {
    Copy first = read_copy();
    Copy second = read_copy();
    first.grid = edited(first.grid, {{18, 1, "First"}});
    second.grid = edited(second.grid, {{25, 2, "Second"}});

    ASSERT_EQ(save_month(date, first.grid, first.file, false), SaveOutcome::saved);
    ASSERT_EQ(save_month(date, second.grid, second.file, false), SaveOutcome::saved);

    const MonthGrid both = edited(fresh_month(date), {{18, 1, "First"}, {25, 2, "Second"}});
    EXPECT_TRUE(same_grid(both, file_grid()));
    // The second copy now shows the file, and holds it as the base of its next save.
    EXPECT_TRUE(same_grid(both, second.grid));
    EXPECT_TRUE(same_grid(both, second.file.base));
    // The first copy sees the second's note at its next save, changed or not.
    EXPECT_EQ(save_month(date, first.grid, first.file, false), SaveOutcome::saved);
    EXPECT_TRUE(same_grid(both, first.grid));
    EXPECT_TRUE(same_grid(both, file_grid()));
}

TEST_F(MonthSaveTest, ConflictWritesNothingUnlessOverwriteAndThenOursWins) {
    Copy first = read_copy();
    Copy second = read_copy();
    first.grid = edited(first.grid, {{18, 1, "First"}});
    second.grid = edited(second.grid, {{18, 1, "Second"}, {30, 3, "mine too"}});
    ASSERT_EQ(save_month(date, first.grid, first.file, false), SaveOutcome::saved);
    const std::string first_bytes = file_bytes("CAL3.90");
    const MonthGrid second_before = second.grid;

    EXPECT_EQ(save_month(date, second.grid, second.file, false), SaveOutcome::conflict);
    EXPECT_EQ(file_bytes("CAL3.90"), first_bytes);
    EXPECT_TRUE(same_grid(second_before, second.grid));
    EXPECT_TRUE(same_grid(fresh_month(date), second.file.base));

    EXPECT_EQ(save_month(date, second.grid, second.file, true), SaveOutcome::saved);
    EXPECT_TRUE(same_grid(second_before, file_grid()));
}

// Reads that deliver the first `good` bytes of a file, then fail as a bad disk does.
std::size_t good_bytes = 0;
std::size_t delivered = 0;
long failing_read(int fd, void* bytes, std::size_t size) {
    if (delivered >= good_bytes) {
        errno = EIO;
        return -1;
    }
    const std::size_t wanted = std::min(size, good_bytes - delivered);
    const long count = posix_file_system_calls.read(fd, bytes, wanted);
    if (count > 0) delivered += static_cast<std::size_t>(count);
    return count;
}
FileSystemCalls calls_failing_after(std::size_t bytes) {
    good_bytes = bytes;
    delivered = 0;
    FileSystemCalls calls = posix_file_system_calls;
    calls.read = failing_read;
    return calls;
}

TEST_F(MonthSaveTest, FileNotReadWholeShowsWhatWasReadAndIsReplacedOnlyWhenAsked) {
    const MonthGrid noted =
        edited(fresh_month(date), {{4, 1, "early"}, {18, 1, "Dentist"}, {39, 3, "late"}});
    char bytes[month_file_size];
    format_month_file(noted, bytes);
    write_file("CAL3.90", std::string(bytes, sizeof bytes));
    const std::string on_disk = file_bytes("CAL3.90");

    // Lines 0-7 (weeks 0 and 1) come through; the failure hits line 8.
    MonthEditing editing{};
    MonthGrid grid;
    start_month(date, grid, editing, calls_failing_after(8 * 79 + 30));
    EXPECT_EQ(editing.file.end, TextEnd::read_error);
    EXPECT_TRUE(editing.file.found);
    EXPECT_STREQ(editing.message, read_failure_message);
    EXPECT_EQ(cell_text(grid.cells[4], 1), notes("early"));
    EXPECT_EQ(cell_text(grid.cells[18], 1), notes(""));
    EXPECT_EQ(cell_text(grid.cells[39], 3), notes(""));

    // load_calendar reads through the same seam.
    MonthGrid loaded;
    EXPECT_TRUE(load_calendar(date, loaded, calls_failing_after(8 * 79 + 30)));
    EXPECT_TRUE(same_grid(grid, loaded));

    grid = edited(grid, {{20, 1, "typed"}});
    EXPECT_EQ(save_month(date, grid, editing.file, false), SaveOutcome::not_read_whole);
    EXPECT_EQ(file_bytes("CAL3.90"), on_disk);
    // Overwriting takes the notes of the file, now read whole, wherever ours only
    // lacked them for the failure.
    EXPECT_EQ(save_month(date, grid, editing.file, true), SaveOutcome::saved);
    EXPECT_TRUE(same_grid(edited(noted, {{20, 1, "typed"}}), file_grid()));
}

TEST_F(MonthSaveTest, ReadFailingAgainAtTheSaveIsAConflict) {
    write_file("CAL3.90", std::string(month_file_size, ' '));
    Copy copy = read_copy();
    copy.grid = edited(copy.grid, {{20, 1, "typed"}});
    const std::string on_disk = file_bytes("CAL3.90");
    EXPECT_EQ(save_month(date, copy.grid, copy.file, false, calls_failing_after(100)),
              SaveOutcome::conflict);
    EXPECT_EQ(file_bytes("CAL3.90"), on_disk);
    EXPECT_EQ(save_month(date, copy.grid, copy.file, true, calls_failing_after(100)),
              SaveOutcome::saved);
    EXPECT_EQ(cell_text(file_grid().cells[20], 1), notes("typed"));
}

}  // namespace
