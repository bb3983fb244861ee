// The month file: its name, its bytes and loading damaged files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calendar_test_support.h"

namespace {

// Nine rule characters after the two day places fill a cell line of 11.
const std::string rule(9, '\xC4');
const std::string crlf = "\r\n";

// The last line gets its line end too, as in a complete file.
std::string join(const std::vector<std::string>& lines, const std::string& line_end) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + line_end;
    return bytes;
}

std::string file_of(const MonthGrid& grid) {
    char bytes[month_file_size];
    format_month_file(grid, bytes);
    return {bytes, sizeof bytes};
}

// The 24 text lines of a complete month file, without their line ends.
std::vector<std::string> text_lines(const std::string& file) {
    std::vector<std::string> lines;
    // Each line starts 77 + 2 = 79 bytes after the one before, so this works only on files whose
    // lines all have full width and end in CR LF.
    for (int t = 0; t < month_file_lines; ++t)
        lines.push_back(file.substr(t * (month_file_line_width + 2), month_file_line_width));
    return lines;
}

// Puts a text line's 77 characters (blank-filled) into the seven cells it belongs to.
void set_text_line(MonthGrid& grid, int t, std::string text) {
    // The resize also cuts: characters past the 77th are dropped, just as the tests expect of a
    // load.
    text.resize(month_file_line_width, ' ');
    for (int weekday = 0; weekday < 7; ++weekday)
        set_cell_text(grid.cells[t / 4 * 7 + weekday], t % 4,
                      text.substr(weekday * cell_width, cell_width));
}

// March 1990 with a different, blank-free note in every cell line, so that any
// shifted, lost or invented character shows.
MonthGrid noted_month() {
    MonthGrid grid = fresh_month(march_1990());
    for (int index = 0; index < grid_cells; ++index) {
        for (int line = 1; line < cell_lines; ++line) {
            char text[cell_width + 1];
            std::snprintf(text, sizeof text, "\xB3%c%02dl%d~~~~~", 'a' + index % 26, index, line);
            set_cell_text(grid.cells[index], line, text);
        }
    }
    return grid;
}

// A grid that holds nothing a load may keep.
MonthGrid garbage_grid() {
    MonthGrid grid;
    // The fill covers rows, columns and terminators as well, so a load has to write all of them
    // before the grid can compare equal.
    std::memset(&grid, '#', sizeof grid);
    return grid;
}

// A grid with room behind it, to see that reading writes nowhere else.
struct GuardedGrid {
    MonthGrid grid;
    char behind[4096];

    // One fill covers the grid and the room behind it. Only a write into the 4096 bytes that
    // changes a '#' is noticed, so input that may contain '#' can hide one.
    GuardedGrid() { std::memset(this, '#', sizeof *this); }
    bool untouched_behind() const {
        for (char byte : behind)
            if (byte != '#') return false;
        return true;
    }
};

// Lines 0 to count - 1 from one grid, the rest from another.
MonthGrid first_lines_of(const MonthGrid& head, int count, const MonthGrid& tail) {
    MonthGrid grid = tail;
    const std::vector<std::string> lines = text_lines(file_of(head));
    for (int t = 0; t < count; ++t) set_text_line(grid, t, lines[t]);
    return grid;
}

// The folder's names but the lock file the saves keep for good.
std::vector<std::string> names_beside_the_lock() {
    // The names are compared as a whole list, so a temporary file left by a save would show up
    // too.
    std::vector<std::string> names = folder_names();
    std::erase(names, ".kalviro.lock");
    return names;
}

// A save by the only copy: the base is the file as it stands.
SaveOutcome save_as_only_copy(const std::tm& date, MonthGrid grid) {
    StoredFile file;
    read_month_file(test_calendar(), date, file);
    return save_month(test_calendar(), date, grid, file);
}

TEST(MonthFile, NameIsMonthAndYearsSince1900) {
    struct Case {
        int mon, year;
        const char* name;
    };
    // The month counts from 1 without a leading zero, and the year is tm_year as it stands:
    // January 2000 gives CAL1.100, not CAL1.00.
    const Case cases[] = {{2, 90, "CAL3.90"}, {11, 89, "CAL12.89"},  {0, 100, "CAL1.100"},
                          {0, 0, "CAL1.0"},   {9, 999, "CAL10.999"}, {5, 7, "CAL6.7"}};
    for (const Case& c : cases) {
        char name[32];
        calendar_file_name(calendar_date(1, 0, c.mon, c.year), name);
        EXPECT_STREQ(name, c.name);
    }
}

class MonthFileTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        recording::forbid("the month screen");
    }
};

TEST_F(MonthFileTest, FreshMonthFileHoldsTheGridLineByLine) {
    const std::tm date = march_1990();
    EXPECT_EQ(save_as_only_copy(date, fresh_month(date)), SaveOutcome::saved);
    EXPECT_EQ(names_beside_the_lock(), std::vector<std::string>{"CAL3.90"});
    const std::string bytes = file_bytes("CAL3.90");
    // Six weeks of 4 lines make 24 lines, each of 7 * 11 = 77 characters and a CR LF.
    ASSERT_EQ(bytes.size(), 24u * 79u);

    const std::string none = "  " + rule;
    // 1 March 1990 was a Thursday, so four cells without a number come before it in the first
    // week.
    EXPECT_EQ(bytes.substr(0, 79),
              none + none + none + none + " 1" + rule + " 2" + rule + " 3" + rule + crlf);
    EXPECT_EQ(bytes.substr(4 * 79, 79), " 4" + rule + " 5" + rule + " 6" + rule + " 7" + rule +
                                            " 8" + rule + " 9" + rule + "10" + rule + crlf);
    EXPECT_EQ(bytes.substr(16 * 79, 79), "25" + rule + "26" + rule + "27" + rule + "28" + rule +
                                             "29" + rule + "30" + rule + "31" + rule + crlf);
    EXPECT_EQ(bytes.substr(20 * 79, 79), none + none + none + none + none + none + none + crlf);
    std::string note_line;
    for (int weekday = 0; weekday < 7; ++weekday) note_line += "\xB3" + std::string(10, ' ');
    for (int t = 0; t < month_file_lines; ++t) {
        // Every fourth line is a day line; the three between hold only bars and blanks in a fresh
        // month.
        if (t % 4 == 0) continue;
        EXPECT_EQ(bytes.substr(t * 79, 79), note_line + crlf) << "line " << t;
    }
}

TEST_F(MonthFileTest, EditedMonthComesBackAsItWasSaved) {
    std::tm date = march_1990();
    MonthGrid grid = fresh_month(date);
    draw_month(date, grid);
    script_keys(typed("Dentist 9") + std::vector{keys::enter} + typed("\x7F~{}") +
                std::vector{keys::tab, keys::down, keys::down} + typed("end") +
                times(23, keys::tab) + std::vector{keys::ch('z'), keys::f3});
    MonthEditing editing{};
    start_month(calendar, date, grid, editing);
    edit_calendar(calendar, date, grid, editing, recording_clock, recording_store);
    ASSERT_EQ(cell_text(grid.cells[18], 1),
              "\xB3"
              "Dentist 9 ");
    ASSERT_EQ(cell_text(grid.cells[0], 1), "\xB3z         ");

    save_month_screen(calendar, date, grid, editing);
    ASSERT_FALSE(editing.modified);
    MonthGrid loaded = garbage_grid();
    EXPECT_TRUE(load_calendar(calendar, date, loaded));
    EXPECT_TRUE(same_grid(grid, loaded));
}

// A write that fails as a full disk does.
long full_disk_write(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

// The month's and the page's one save: what another copy saved since our reading comes
// back into the record beside ours; a failed write leaves record and file alone and its
// reason in errno.
TEST_F(MonthFileTest, SaveMonthAndSavePageTakeTheOtherCopysLinesOrKeepTheReason) {
    const std::tm date = march_1990();
    FileSystemCalls full_disk = posix_file_system_calls;
    full_disk.write = full_disk_write;
    for (const bool fails : {false, true}) {
        const char* what = fails ? "full disk" : "written";
        std::remove("CAL3.90");
        std::remove("app03-15.90");

        MonthGrid ours = fresh_month(date);
        StoredFile month_file;
        read_month_file(calendar, date, month_file);
        MonthGrid theirs = fresh_month(date);
        set_cell_text(theirs.cells[19], 1,
                      "\xB3"
                      "Bank      ");
        ASSERT_EQ(save_as_only_copy(date, theirs), SaveOutcome::saved);
        const std::string month_before = file_bytes("CAL3.90");
        set_cell_text(ours.cells[18], 1,
                      "\xB3"
                      "Dentist   ");
        const MonthGrid typed = ours;
        errno = EINTR;  // a leftover reason must not pass for the save's
        const SaveOutcome month_saved = save_month(calendar, date, ours, month_file, false,
                                                   fails ? full_disk : posix_file_system_calls);
        const int month_error = errno;

        DayPage page;
        StoredFile page_file;
        read_page(calendar, date, page_file);
        page_from_text(date, page_file.base, page);
        DayPage their_page = page;
        std::memcpy(their_page.lines[6] + text_column, "Bank", 4);
        StoredFile their_file;  // the other copy's reading
        read_page(calendar, date, their_file);
        ASSERT_EQ(save_page(calendar, date, their_page, their_file), SaveOutcome::saved);
        const std::string page_before = file_bytes("app03-15.90");
        std::memcpy(page.lines[5] + text_column, "Dentist", 7);
        const DayPage typed_page = page;
        errno = EINTR;
        const SaveOutcome page_saved = save_page(calendar, date, page, page_file, false,
                                                 fails ? full_disk : posix_file_system_calls);
        const int page_error = errno;

        if (fails) {
            EXPECT_EQ(month_saved, SaveOutcome::failed) << what;
            EXPECT_EQ(month_error, ENOSPC) << what;
            EXPECT_TRUE(same_grid(ours, typed)) << what;
            EXPECT_EQ(file_bytes("CAL3.90"), month_before) << what;
            EXPECT_EQ(page_saved, SaveOutcome::failed) << what;
            EXPECT_EQ(page_error, ENOSPC) << what;
            EXPECT_EQ(std::memcmp(&page, &typed_page, sizeof page), 0) << what;
            EXPECT_EQ(file_bytes("app03-15.90"), page_before) << what;
            continue;
        }
        EXPECT_EQ(month_saved, SaveOutcome::saved) << what;
        EXPECT_EQ(cell_text(ours.cells[18], 1),
                  "\xB3"
                  "Dentist   ")
            << what;
        EXPECT_EQ(cell_text(ours.cells[19], 1),
                  "\xB3"
                  "Bank      ")
            << what;
        MonthGrid loaded = garbage_grid();
        EXPECT_TRUE(load_calendar(calendar, date, loaded));
        EXPECT_TRUE(same_grid(ours, loaded)) << what;
        EXPECT_EQ(page_saved, SaveOutcome::saved) << what;
        EXPECT_EQ(std::string(page.lines[5] + text_column, 7), "Dentist") << what;
        EXPECT_EQ(std::string(page.lines[6] + text_column, 4), "Bank") << what;
        DayPage page_loaded;
        read_page(calendar, date, page_loaded);
        EXPECT_EQ(std::memcmp(&page, &page_loaded, sizeof page), 0) << what;
    }
}

TEST_F(MonthFileTest, ChangedDayNumbersLoadAndSelectAsTheFileHasThem) {
    const std::tm date = march_1990();
    MonthGrid moved = fresh_month(date);
    // The 15th moves from cell 18 to cell 40.
    std::memcpy(moved.cells[18].lines[0], "  ", 2);
    std::memcpy(moved.cells[40].lines[0], "15", 2);
    write_file("CAL3.90", file_of(moved));

    MonthGrid loaded = garbage_grid();
    ASSERT_TRUE(load_calendar(calendar, date, loaded));
    EXPECT_TRUE(same_grid(moved, loaded));

    std::tm shown = date;
    MonthEditing editing{};
    start_month(calendar, shown, loaded, editing);
    EXPECT_TRUE(same_grid(moved, loaded));
    draw_month(shown, loaded);
    script_keys({keys::escape});
    edit_calendar(calendar, shown, loaded, editing, recording_clock, recording_store);
    EXPECT_EQ(screen_line_attributes(loaded.cells[40], 1), table_line(highlight_attributes, 1));
    EXPECT_EQ(screen_line_attributes(loaded.cells[18], 1), table_line(normal_attributes, 1));
}

TEST_F(MonthFileTest, DamagedFilesSpoilOnlyTheLinesTheyTouch) {
    const std::tm date = march_1990();
    const MonthGrid noted = noted_month();
    const MonthGrid fresh = fresh_month(date);
    const std::string complete = file_of(noted);
    const std::vector<std::string> lines = text_lines(complete);

    struct Case {
        const char* name;
        std::string bytes;
        MonthGrid expected;
    };
    std::vector<Case> cases;
    cases.push_back({"a complete file, byte for byte", complete, noted});
    cases.push_back({"bare LF line ends", join(lines, "\n"), noted});
    {
        MonthGrid blank_tail = noted;
        set_cell_text(blank_tail.cells[6], 1, "\xB3" + std::string(10, ' '));
        std::vector<std::string> trimmed = text_lines(file_of(blank_tail));
        trimmed[1].erase(67);
        cases.push_back({"trailing blanks trimmed by an editor", join(trimmed, crlf), blank_tail});
    }
    {
        std::vector<std::string> cut = lines;
        cut[5].erase(30);
        MonthGrid expected = noted;
        set_text_line(expected, 5, lines[5].substr(0, 30));
        cases.push_back({"a short line", join(cut, crlf), expected});
    }
    {
        std::vector<std::string> long_lines = lines;
        long_lines[2] += "XXXXXXXXXXXXXXXXXXXX";
        long_lines[23] += std::string(1000, 'Y');
        cases.push_back({"long lines", join(long_lines, crlf), noted});
    }
    {
        std::vector<std::string> split = lines;
        // Line 2 starts at byte 158: its CR is the last byte of the first 512-byte read.
        split[2] += std::string(353 - 77, 'X');
        cases.push_back({"a CR LF split between reads", join(split, crlf), noted});
    }
    {
        std::vector<std::string> more = lines;
        for (int extra = 0; extra < 6; ++extra) more.push_back(std::string(77, '!'));
        cases.push_back({"more than 24 lines", join(more, crlf), noted});
    }
    {
        const std::vector<std::string> head(lines.begin(), lines.begin() + 10);
        cases.push_back({"a short file", join(head, crlf), first_lines_of(noted, 10, fresh)});
        MonthGrid expected = first_lines_of(noted, 10, fresh);
        set_text_line(expected, 10, lines[10].substr(0, 40));
        cases.push_back(
            {"a file cut inside a line", join(head, crlf) + lines[10].substr(0, 40), expected});
    }
    cases.push_back({"an empty file", "", fresh});
    {
        std::string bytes = complete;
        bytes[7 * 79 + 33] = '\x1A';
        MonthGrid expected = first_lines_of(noted, 7, fresh);
        set_text_line(expected, 7, lines[7].substr(0, 33));
        cases.push_back({"1Ah in the middle of a line", bytes, expected});
        cases.push_back({"1Ah at the start of a line",
                         complete.substr(0, 4 * 79) + "\x1A" + complete.substr(4 * 79),
                         first_lines_of(noted, 4, fresh)});
    }
    {
        std::string bytes = complete;
        bytes[9 * 79 + 50] = '\0';
        bytes[0] = '\0';
        MonthGrid expected = noted;
        expected.cells[2 * 7 + 50 / 11].lines[1][50 % 11] = ' ';  // line 9: week 2, cell line 1
        expected.cells[0].lines[0][0] = ' ';
        cases.push_back({"zero bytes read as blanks", bytes, expected});
    }
    {
        std::string bytes = complete;
        bytes[3 * 79 + 20] = '\r';
        MonthGrid expected = noted;
        expected.cells[20 / 11].lines[3][20 % 11] = '\r';
        cases.push_back({"a lone CR is a character", bytes, expected});
    }
    {
        std::vector<std::string> doubled = lines;
        doubled[3] += "\r";
        doubled[4].erase(76);
        doubled[4] += "\r";
        MonthGrid expected = noted;
        expected.cells[7 + 76 / 11].lines[0][76 % 11] = '\r';  // line 4: week 1, cell line 0
        cases.push_back({"CR CR LF line ends", join(doubled, crlf), expected});
    }
    {
        MonthGrid expected = fresh;
        set_text_line(expected, 0, lines[0].substr(0, 20) + "\r");
        cases.push_back(
            {"a lone CR at the end of the data", lines[0].substr(0, 20) + "\r", expected});
    }
    {
        std::mt19937 noise(1990);
        std::string bytes;
        MonthGrid expected = fresh;
        for (int t = 0; t < month_file_lines; ++t) {
            std::string line;
            while (line.size() < 100) {
                const char byte = static_cast<char>(noise() % 256);
                if (byte != '\n' && byte != '\r' && byte != '\x1A' && byte != '\0') line += byte;
            }
            bytes += line + "\n";
            set_text_line(expected, t, line.substr(0, 77));
        }
        cases.push_back({"binary noise in long lines", bytes, expected});
    }
    {
        std::string bytes;
        for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(i % 256);
        MonthGrid expected = fresh;
        // 00h-09h, then 0Ah ends the line; 0Bh-19h with the CR followed by 0Eh kept,
        // then 1Ah ends the data.
        set_text_line(expected, 0, std::string(" \x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));
        set_text_line(expected, 1,
                      std::string("\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"));
        cases.push_back({"every byte value in order", bytes, expected});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedGrid parsed;
        parse_month_file(date, c.bytes.data(), c.bytes.size(), parsed.grid);
        EXPECT_TRUE(same_grid(c.expected, parsed.grid));
        EXPECT_TRUE(parsed.untouched_behind());

        write_file("CAL3.90", c.bytes);
        MonthGrid loaded = garbage_grid();
        EXPECT_TRUE(load_calendar(calendar, date, loaded));
        EXPECT_TRUE(same_grid(c.expected, loaded));
    }
}

TEST_F(MonthFileTest, NoiseNeverLeavesACellOutOfShape) {
    std::mt19937 noise(25);
    for (int round = 0; round < 200; ++round) {
        // Every byte value but the '#' that marks what the grid held before.
        std::string bytes(noise() % 3000, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(noise() % 256);
            // With no '#' in the input, one found in a cell can only be a byte the parser failed
            // to write.
            if (byte == '#') byte = '\x1A';
        }
        GuardedGrid guarded;
        parse_month_file(march_1990(), bytes.data(), bytes.size(), guarded.grid);
        ASSERT_TRUE(guarded.untouched_behind()) << "round " << round;
        for (int index = 0; index < grid_cells; ++index) {
            const DayCell& cell = guarded.grid.cells[index];
            // Positions must come from the index and not from the data: cell 18 stands at row 18 /
            // 7 * 4 + 1 = 9 and column 18 % 7 * 11 = 44.
            ASSERT_EQ(cell.row, index / 7 * 4 + 1);
            ASSERT_EQ(cell.column, index % 7 * 11);
            for (int line = 0; line < cell_lines; ++line) {
                // A length of exactly 11 shows two things at once: no zero byte inside the line
                // and a terminator right after it.
                ASSERT_EQ(std::strlen(cell.lines[line]), static_cast<std::size_t>(cell_width))
                    << "round " << round << " cell " << index << " line " << line;
                ASSERT_EQ(std::memchr(cell.lines[line], '#', cell_width), nullptr);
            }
        }
    }
}

TEST_F(MonthFileTest, MissingOrUnreadableMonthFileLeavesTheGridAlone) {
    const MonthGrid before = noted_month();
    MonthGrid grid = before;
    EXPECT_FALSE(load_calendar(calendar, march_1990(), grid));
    EXPECT_TRUE(same_grid(before, grid));

    ASSERT_EQ(mkdir("CAL3.90", 0755), 0);
    EXPECT_FALSE(load_calendar(calendar, march_1990(), grid));
    EXPECT_TRUE(same_grid(before, grid));

    // Another month's file is not this month's.
    write_file("CAL4.90", file_of(fresh_month(march_1990())));
    EXPECT_FALSE(load_calendar(calendar, march_1990(), grid));
    EXPECT_TRUE(same_grid(before, grid));
}

}  // namespace
