// The month screen over a file that could not be read whole: what it shows, and F3's
// question before the merging save replaces the file.
#include <cerrno>
#include <cstdio>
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

class MonthSaveTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        recording::forbid("the month file");
    }

    static MonthGrid file_grid() {
        MonthGrid grid;
        EXPECT_TRUE(load_calendar(test_calendar(), date, grid));
        return grid;
    }

    static inline const std::tm date = march_1990();
};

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
    start_month(calendar, date, grid, editing, calls_failing_after(8 * 79 + 30));
    EXPECT_EQ(editing.file.end, TextEnd::read_error);
    EXPECT_TRUE(editing.file.found);
    EXPECT_STREQ(editing.message, read_failure_message);
    EXPECT_EQ(cell_text(grid.cells[4], 1), notes("early"));
    EXPECT_EQ(cell_text(grid.cells[18], 1), notes(""));
    EXPECT_EQ(cell_text(grid.cells[39], 3), notes(""));

    // load_calendar reads through the same seam.
    MonthGrid loaded;
    EXPECT_TRUE(load_calendar(calendar, date, loaded, calls_failing_after(8 * 79 + 30)));
    EXPECT_TRUE(same_grid(grid, loaded));

    // F3 asks before it replaces the file; no writes nothing and leaves the notes typed.
    grid = edited(grid, {{20, 1, "typed"}});
    const MonthGrid typed_grid = grid;
    script_steps({look([] { EXPECT_EQ(screen_text(24, 0, 41), not_read_whole_question); }),
                  key_step(keys::ch('n'))});
    save_month_screen(calendar, date, grid, editing);
    EXPECT_TRUE(editing.modified);
    EXPECT_EQ(file_bytes("CAL3.90"), on_disk);
    EXPECT_TRUE(same_grid(typed_grid, grid));
    // Overwriting takes the notes of the file, now read whole, wherever ours only
    // lacked them for the failure.
    script_keys({keys::ch('y')});
    save_month_screen(calendar, date, grid, editing);
    EXPECT_FALSE(editing.modified);
    EXPECT_TRUE(same_grid(edited(noted, {{20, 1, "typed"}}), file_grid()));
    EXPECT_TRUE(same_grid(file_grid(), grid));
}

// Two copies that each wrote a note on the same blank line wrote two notes: the later
// save keeps its own there and moves the other's to the block's next blank line, asking
// nothing. A block with no blank line left asks, as any clash does.
TEST_F(MonthSaveTest, TwoCopiesFillingOneBlankLineKeepBothNotes) {
    const struct Case {
        const char* name;
        std::vector<Edit> first, second, expected;
        bool asks;
    } cases[] = {
        {"a blank line below",
         {{18, 1, "Mine"}},
         {{18, 1, "Yours"}},
         {{18, 1, "Yours"}, {18, 2, "Mine"}},
         false},
        {"round to the top",
         {{18, 3, "Mine"}},
         {{18, 1, "Top"}, {18, 3, "Yours"}},
         {{18, 1, "Top"}, {18, 2, "Mine"}, {18, 3, "Yours"}},
         false},
        {"no blank line left",
         {{18, 1, "Mine"}},
         {{18, 1, "Yours"}, {18, 2, "b"}, {18, 3, "c"}},
         {{18, 1, "Mine"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("CAL3.90");
        MonthEditing first{};
        MonthEditing second{};
        MonthGrid first_grid;
        MonthGrid second_grid;
        start_month(calendar, date, first_grid, first);
        start_month(calendar, date, second_grid, second);
        first_grid = edited(first_grid, c.first);
        save_month_screen(calendar, date, first_grid, first);
        ASSERT_FALSE(first.modified);
        second_grid = edited(second_grid, c.second);
        if (c.asks) {
            script_steps(
                {look([] { EXPECT_EQ(screen_text(24, 0, 39), changed_elsewhere_question); }),
                 key_step(keys::ch('n'))});
        }
        save_month_screen(calendar, date, second_grid, second);
        EXPECT_EQ(second.modified, c.asks);
        EXPECT_TRUE(same_grid(edited(fresh_month(date), c.expected), file_grid()));
    }
}

}  // namespace
