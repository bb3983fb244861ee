// The page file: its name, its bytes, reading it back, the model page, and a page
// not read whole.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daypage.h"
#include "daypage_test_support.h"
#include "test_console.h"

namespace {

using PageFileTest = ConsoleTest;

// Turns the character array of a line into a string, which ends at the line's terminator, so a
// line that was not filled to 78 shows up as shorter.
std::string page_text(const DayPage& page, int n) {
    return page.lines[n];
}

DayPage parsed(const std::string& bytes) {
    DayPage page;
    std::memset(&page, 'Q', sizeof page);  // nothing of this may survive the parse
    // The size is passed along, so a zero byte inside the data reaches the parser instead of
    // ending it.
    parse_page_file(bytes.data(), bytes.size(), page);
    return page;
}

// The folder's names but the lock file the saves keep for good.
std::vector<std::string> names_beside_the_lock() {
    std::vector<std::string> names = folder_names();
    std::erase(names, ".kalviro.lock");
    return names;
}

// A save by the only copy: the base is the day's file as it stands.
SaveOutcome save_as_only_copy(const std::tm& date, DayPage page, StoredFile& file) {
    // Hands over the base that the caller read earlier, so a test can keep a base that was not
    // read whole. The page comes by value: nothing done to it here reaches the caller's.
    return save_page(test_calendar(), date, page, file);
}
SaveOutcome save_as_only_copy(const std::tm& date, const DayPage& page) {
    StoredFile file;
    // Reading right before the save makes the base equal to what is on disk, so no line can count
    // as changed by another copy.
    read_page(test_calendar(), date, file);
    return save_as_only_copy(date, page, file);
}

std::string built_in_model() {
    // Built from pointer and size, so the comparison covers exactly the model's bytes without
    // relying on a terminator.
    return {built_in_model_page, built_in_model_page_size};
}

// The last part of the name is the year less 1900 with at least two digits, not the last two
// digits of the year. So 1905 gives 05, 2000 gives 100 and 2024 gives 124, and a page of 2000
// can't take the name of one of 1900.
TEST_F(PageFileTest, FileNamesHaveTwoDigitFieldsAndTheFullYearsSince1900) {
    const struct Case {
        std::tm date;
        const char* name;
    } cases[] = {
        {make_date(1990, 12, 25), "app12-25.90"}, {make_date(2000, 3, 1), "app03-01.100"},
        {make_date(1990, 3, 13), "app03-13.90"},  {make_date(1905, 1, 5), "app01-05.05"},
        {make_date(2024, 2, 29), "app02-29.124"},
    };
    for (const Case& c : cases) {
        char name[32];
        page_file_name(c.date, name);
        EXPECT_STREQ(name, c.name);
    }
}

// Month, day and the year's last two digits are each filled with a blank, not a zero, so
// 2000-03-01 reads " 3- 1- 0", just as 1900-03-01 does. The longest heading has 18 characters,
// which leaves one blank before the help text in column 19.
TEST_F(PageFileTest, HeaderOnRowZeroWithHelpAtColumn19) {
    const struct Case {
        std::tm date;
        const char* header;
        const char* row;  // row 0's first 30 characters
    } cases[] = {
        {make_date(1990, 10, 10), "WEDNESDAY 10-10-90", "WEDNESDAY 10-10-90 F1 Help    "},
        {make_date(1990, 3, 13), "TUESDAY  3-13-90", "TUESDAY  3-13-90   F1 Help    "},
        {make_date(2000, 3, 1), "WEDNESDAY  3- 1- 0", "WEDNESDAY  3- 1- 0 F1 Help    "},
        {make_date(1900, 3, 1), "THURSDAY  3- 1- 0", "THURSDAY  3- 1- 0  F1 Help    "},
        {make_date(2026, 12, 22), "TUESDAY 12-22-26", "TUESDAY 12-22-26   F1 Help    "},
        {make_date(2109, 9, 4), "WEDNESDAY  9- 4- 9", "WEDNESDAY  9- 4- 9 F1 Help    "},
        {make_date(1990, 3, 15), "THURSDAY  3-15-90", "THURSDAY  3-15-90  F1 Help    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        char header[page_width + 1];
        page_header(c.date, header);
        EXPECT_STREQ(header, c.header);

        // Whatever line 0 of the file holds is never shown.
        write_file("MODEL.APT", page_file({"LINE ZERO OF THE FILE, NOT SHOWN", "heading"}));
        reset_console();
        DayPage page;
        read_page(calendar, c.date, page);
        draw_page(page);
        EXPECT_EQ(screen_text(0, 0, 30), c.row);
        EXPECT_EQ(screen_text(0, 30, 50), std::string(50, ' '));
        // The line in memory holds the bare heading; the help text is added when the page is drawn
        // and must not get into the saved file.
        EXPECT_STREQ(page.lines[0], c.header);
        EXPECT_EQ(row_attributes(0), std::string(80, normal_attribute));
    }
}

// Line n starts at byte n * 80: 78 characters, then CR LF. With the end mark, 25 lines make 25 *
// 80 + 1 = 2001 bytes.
TEST_F(PageFileTest, SavedFileIs25LinesOf78CharactersCrLfThenEndMark) {
    const std::tm date = make_date(1990, 12, 25);
    DayPage page;
    // Parsing no bytes gives a page of blank lines, which the next statements then change in a few
    // places.
    parse_page_file("", 0, page);
    std::strcpy(page.lines[0], "TUESDAY 12-25-90");
    std::strcpy(page.lines[1], "short");
    std::memset(page.lines[4], 'x', page_width);
    page.lines[4][page_width] = '\0';
    ASSERT_EQ(save_as_only_copy(date, page), SaveOutcome::saved);

    const std::string bytes = file_bytes("app12-25.90");
    ASSERT_EQ(bytes.size(), page_file_size);
    ASSERT_EQ(page_file_size, 2001u);
    for (int n = 0; n < page_lines; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(bytes.substr(n * 80 + 78, 2), "\r\n");
    }
    EXPECT_EQ(bytes.back(), '\x1A');
    EXPECT_EQ(page_file_line(bytes, 0), padded("TUESDAY 12-25-90"));
    EXPECT_EQ(page_file_line(bytes, 1), padded("short"));
    EXPECT_EQ(page_file_line(bytes, 4), std::string(78, 'x'));
    EXPECT_EQ(page_file_line(bytes, 24), std::string(78, ' '));
    EXPECT_EQ(names_beside_the_lock(), std::vector<std::string>{"app12-25.90"});
}

TEST_F(PageFileTest, RoundTripChangesOnlyLineZero) {
    std::vector<std::string> lines;
    for (int n = 0; n < page_lines; ++n) {
        std::string line;
        // The characters run from '!' to 'z' and each line starts seven further on than the one
        // before, so a line or column that slipped in reading or writing can't compare equal.
        for (int c = 0; c < page_width; ++c) line += static_cast<char>('!' + (n * 7 + c) % 90);
        lines.push_back(line);
    }
    lines[2] = "\xB3\xC4\xC5 box drawing and 7F \x7F and high bytes \xFE\xFF";
    const std::string original = page_file(lines);
    write_file("app10-10.90", original);

    const std::tm date = make_date(1990, 10, 10);
    DayPage page;
    read_page(calendar, date, page);
    draw_page(page);
    ASSERT_EQ(save_as_only_copy(date, page), SaveOutcome::saved);

    std::string expected = original;
    expected.replace(0, 78, padded("WEDNESDAY 10-10-90"));
    EXPECT_EQ(file_bytes("app10-10.90"), expected);
}

// The parser finds lines by their ends, cuts each at 78 characters and fills the rest with blanks.
// LF ends a line and takes one CR right before it along; any other CR is kept as a character. Data
// stops at 1Ah or after the 25th line.
TEST_F(PageFileTest, LinesEndAtCrLfOrLfAndTheDataAt1Ah) {
    const std::string a78(78, 'a');
    const struct Case {
        const char* name;
        // The case with a zero byte gives its length of 10 explicitly, as the literal would
        // otherwise end at that byte. In the 1Ah case the literal is split, since the c and d
        // behind it would be read as more hex digits.
        std::string bytes;
        std::vector<std::string> lines;  // expected texts of lines 0.., the rest blank
    } cases[] = {
        {"empty file", "", {}},
        {"file ending after 10 lines",
         "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"last line without its line end", "0\r\n1\r\nlast", {"0", "1", "last"}},
        {"bare LF ends a line as CR LF does", "0\none\r\ntwo\nthree", {"0", "one", "two", "three"}},
        {"a lone CR is a character", "0\r\na\rb\r\nc\r", {"0", "a\rb", "c\r"}},
        {"CR CR LF keeps the first CR", "0\r\nx\r\r\ny", {"0", "x\r", "y"}},
        {"1Ah ends the data",
         "0\r\n1\r\nab\x1A"
         "cd\r\nmore\r\n",
         {"0", "1", "ab"}},
        {"1Ah right after CR", "0\r\nab\r\x1A\nmore", {"0", "ab\r"}},
        {"79-character line keeps the following lines in place",
         "0\r\n" + a78 + "B\r\nnext\r\n",
         {"0", a78, "next"}},
        {"very long line",
         "0\r\n" + std::string(5000, 'z') + "\nnext\n",
         {"0", std::string(78, 'z'), "next"}},
        {"a zero byte reads as a blank", std::string("0\r\nab\0cd\r\n", 10), {"0", "ab cd"}},
        {"lines after the 25th are not read",
         std::string(24, '\n') + "line 24\nline 25\nline 26\n",
         {"", "", "", "", "", "", "", "", "", "", "", "",       "",
          "", "", "", "", "", "", "", "", "", "", "", "line 24"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DayPage page = parsed(c.bytes);
        for (int n = 0; n < page_lines; ++n) {
            // Lines the case doesn't list must be blank. As parsed() fills the page with Q
            // beforehand, a line that the parser left alone would fail here.
            const std::string expected = n < static_cast<int>(c.lines.size()) ? c.lines[n] : "";
            EXPECT_EQ(page_text(page, n), padded(expected)) << "line " << n;
        }
    }
}

TEST_F(PageFileTest, LongLineInAFullFileLosesNoLaterLine) {
    std::vector<std::string> lines;
    for (int n = 0; n < page_lines; ++n) lines.push_back("line " + std::to_string(n));
    std::string bytes = page_file(lines);
    // Line 6 of the file gets a 79th and 80th character.
    bytes.insert(6 * 80 + 78, "XY");
    write_file("app10-10.90", bytes);

    DayPage page;
    read_page(calendar, make_date(1990, 10, 10), page);
    draw_page(page);
    EXPECT_EQ(page_text(page, 6), padded("line 6"));
    EXPECT_EQ(page_text(page, 7), padded("line 7"));
    EXPECT_EQ(page_text(page, 24), padded("line 24"));
    EXPECT_EQ(row_text(24), padded("line 24") + "  ");
}

// read_page is the step that touches files, and draw_page shows just what is in memory. The file
// is changed between two draws to prove it, and the text left on row 12 must be cleared by the
// second.
TEST_F(PageFileTest, ReadingPutsTheHeaderAndRedrawReadsNoFile) {
    write_file("app10-10.90", page_file({"", "heading one", "", "", "10:00 am appointment"}));
    const std::tm date = make_date(1990, 10, 10);
    DayPage page;
    read_page(calendar, date, page);
    draw_page(page);
    EXPECT_EQ(row_text(1), padded("heading one") + "  ");
    EXPECT_EQ(row_text(4), padded("10:00 am appointment") + "  ");

    // A redraw shows the page as it is in memory, whatever the files now hold.
    page.lines[4][20] = '!';
    write_file("app10-10.90", page_file({"", "changed on disk"}));
    put_string(12, 0, "left over from another screen");
    draw_page(page);
    EXPECT_EQ(row_text(1), padded("heading one") + "  ");
    EXPECT_EQ(row_text(4), padded("10:00 am appointment!") + "  ");
    EXPECT_EQ(row_text(12), std::string(80, ' '));
    EXPECT_EQ(screen_text(0, 0, 26), "WEDNESDAY 10-10-90 F1 Help");
    EXPECT_STREQ(page.lines[0], "WEDNESDAY 10-10-90");
}

// The order is page file, then MODEL.APT, then the built-in model. A folder at the page's name
// counts as a missing page file and not as an error.
TEST_F(PageFileTest, PageComesFromItsFileElseModelFileElseBuiltInModel) {
    const struct Case {
        const char* name;
        bool page_file_present;
        bool page_name_is_folder;
        bool model_present;
        std::string line1;
    } cases[] = {
        {"page file", true, false, true, "from the page file"},
        {"model file when the page file is missing", false, false, true, "from MODEL.APT"},
        {"model file when a folder stands at the page's name", false, true, true, "from MODEL.APT"},
        {"built-in model when neither opens", false, false, false, built_in_model().substr(80, 78)},
    };
    const std::tm date = make_date(1990, 10, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may have left a folder at this name, so remove_all is used; it does nothing when
        // the name is free.
        std::filesystem::remove_all("app10-10.90");
        std::filesystem::remove("MODEL.APT");
        if (c.page_file_present) write_file("app10-10.90", page_file({"", "from the page file"}));
        if (c.page_name_is_folder) {
            ASSERT_EQ(mkdir("app10-10.90", 0755), 0);
        }
        // The model is made with its fixed columns in place, since a model page without them is
        // refused in favour of the built-in one.
        if (c.model_present) write_file("MODEL.APT", model_page_file({"", "from MODEL.APT"}));
        DayPage page;
        read_page(calendar, date, page);
        draw_page(page);
        EXPECT_EQ(page_text(page, 1), padded(c.line1));
        EXPECT_EQ(screen_text(1, 0, 78), padded(c.line1));
    }
}

// A model page that lost its fixed columns, was cut short or holds more than a page
// would give new pages where times can't ring: the built-in model stands in, and says so.
TEST_F(PageFileTest, DamagedModelFileGivesWayToTheBuiltInModelWithANotice) {
    const std::string good = model_page_file({"", "from MODEL.APT"});
    const struct Case {
        const char* name;
        std::string model;
        bool used;
    } cases[] = {
        {"a whole model", good, true},
        {"an empty model", "", false},
        {"a model without its columns", page_file({"", "from MODEL.APT"}), false},
        {"a model cut short", good.substr(0, 500), false},
        {"a model with more after it", good + "more", false},
    };
    const std::tm date = make_date(1990, 10, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("MODEL.APT", c.model);
        DayPage page;
        read_page(calendar, date, page);
        // Taking the notice also clears it: the second call at the end of the loop must give null,
        // so one damaged model is reported once and not again for the next page.
        const char* notice = take_model_page_notice();
        EXPECT_EQ(page_text(page, 1),
                  padded(c.used ? "from MODEL.APT" : built_in_model().substr(80, 78)));
        EXPECT_EQ(page_text(page, 4), built_in_model().substr(4 * 80, 78));
        EXPECT_STREQ(notice, c.used ? nullptr : damaged_model_message);
        EXPECT_EQ(take_model_page_notice(), nullptr);
    }
}

// The model exists twice, in the program and as a file, and the two must agree byte for byte. A
// change to one has to be made in the other.
TEST_F(PageFileTest, BuiltInModelIsTheShippedModelFile) {
    EXPECT_EQ(built_in_model(), file_bytes(KALVIRO_MODEL_PAGE));
}

// Checks the columns the editor and the reader of appointments rely on: the colon in 2, the m in 7
// and separators in 8 and 10, with the typed columns blank. The text takes 67 columns from 11 on,
// which fills the line to 78.
TEST_F(PageFileTest, ShippedModelHasTheAppointmentLayout) {
    const std::string model = file_bytes(KALVIRO_MODEL_PAGE);
    ASSERT_EQ(model.size(), page_file_size);
    EXPECT_EQ(model.back(), '\x1A');
    for (int n = 0; n < page_lines; ++n) {
        SCOPED_TRACE(n);
        const std::string line = page_file_line(model, n);
        EXPECT_EQ(model.substr(n * 80 + 78, 2), "\r\n");
        // A line end or end mark inside a line would break the page when it is read back. The
        // length of 4 is given so that the zero byte belongs to the searched set.
        EXPECT_EQ(line.find_first_of(std::string("\r\n\x1A\0", 4)), std::string::npos);
        if (n < first_appointment_line) continue;
        EXPECT_EQ(line[2], ':');
        EXPECT_EQ(line[5], ' ');
        EXPECT_EQ(line[7], 'm');
        EXPECT_NE(line[8], ' ');
        EXPECT_NE(line[10], ' ');
        for (int column : {0, 1, 3, 4, 6, 9}) EXPECT_EQ(line[column], ' ') << "column " << column;
        EXPECT_EQ(line.substr(11), std::string(67, ' '));
        AppointmentLine held{};
        // The reader must agree with the layout: a fresh line has no time and no flag, so a new
        // page has nothing to ring.
        read_appointment_line(line.c_str(), held);
        EXPECT_FALSE(held.has_time);
        EXPECT_EQ(held.flag, 0);
        EXPECT_TRUE(appointment_line_blank(line.c_str()));
    }
    EXPECT_NE(page_file_line(model, 1) + page_file_line(model, 2) + page_file_line(model, 3),
              std::string(3 * 78, ' '));
}

// Reads that deliver the first `good` bytes of a file, then fail as a bad disk does.
std::size_t good_bytes = 0;
// Kept between calls because one file may be read in several pieces. It is global, like the limit,
// since a plain function standing in for read has nowhere else to hold it, so a test must set it
// back to 0 before reading.
std::size_t delivered = 0;
long failing_read(int fd, void* bytes, std::size_t size) {
    if (delivered >= good_bytes) {
        errno = EIO;
        return -1;
    }
    const long count =
        posix_file_system_calls.read(fd, bytes, std::min(size, good_bytes - delivered));
    if (count > 0) delivered += static_cast<std::size_t>(count);
    return count;
}

TEST_F(PageFileTest, PageNotReadWholeShowsWhatWasReadAndIsReplacedOnlyWhenAsked) {
    const std::tm date = make_date(1990, 10, 10);
    write_file("app10-10.90", page_file({"", "heading", "", "", "line 4", "line 5", "line 6"}));
    const std::string on_disk = file_bytes("app10-10.90");
    // A copy of the real calls with read replaced. It is passed to the first read alone; the saves
    // below use the normal calls and can read the file whole.
    FileSystemCalls calls = posix_file_system_calls;
    calls.read = failing_read;
    good_bytes = 5 * 80 + 3;  // up to "lin" of line 5
    delivered = 0;

    StoredFile file;
    read_page(calendar, date, file, calls);
    EXPECT_TRUE(file.found);
    EXPECT_EQ(file.end, TextEnd::read_error);
    EXPECT_EQ(std::string(file.base.lines[4]), padded("line 4"));
    EXPECT_EQ(std::string(file.base.lines[5]), padded("lin"));
    EXPECT_EQ(std::string(file.base.lines[6]), padded(""));

    // The page as read is a base the merging save accepts only when asked; then the
    // file, read whole again, gives the lines the failure kept from it.
    DayPage page;
    page_from_text(date, file.base, page);
    // Five characters go into a line already filled with blanks, without a terminator, so the line
    // keeps its full width.
    std::memcpy(page.lines[10], "typed", 5);
    EXPECT_EQ(save_as_only_copy(date, page, file), SaveOutcome::not_read_whole);
    EXPECT_EQ(file_bytes("app10-10.90"), on_disk);
    EXPECT_EQ(save_page(calendar, date, page, file, true), SaveOutcome::saved);
    const std::string saved = file_bytes("app10-10.90");
    EXPECT_EQ(page_file_line(saved, 5), padded("line 5"));
    EXPECT_EQ(page_file_line(saved, 6), padded("line 6"));
    EXPECT_EQ(page_file_line(saved, 10), padded("typed"));
}

}  // namespace
