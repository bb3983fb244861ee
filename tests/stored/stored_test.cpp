// Both stored kinds: reading and laying out a text image, the merge alone over a table
// of what each side did, and the merging save that reads the file again under the
// lock and writes it. Every case runs once a row of the stored-kind table.
#include "stored.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_console.h"

namespace {

// The places of a kind's text the cases use, each the start of a merge unit.
enum Slot { a, b, same_line_1, same_line_2, first, last, slot_count };

// Both numbers count from 0 and index StoredText::lines directly; column is where the unit begins,
// and its width comes from the kind.
struct Place {
    int line;
    int column;
};

struct KindRow {
    const char* name;
    const StoredKind* kind;
    Place places[slot_count];
    const char* file_name;  // of the date the cases save
};

// The month's units are the cells' lines, so two of them share a file line; the
// first is a day number line (line 0 of cell 0). The page's are whole lines from 1.
const KindRow kind_rows[] = {
    {"month file",
     &month_file_kind,
     {{9, 44}, {10, 55}, {1, 55}, {1, 66}, {0, 0}, {23, 66}},
     "CAL3.90"},
    {"page file",
     &page_file_kind,
     {{5, 0}, {6, 0}, {7, 0}, {8, 0}, {1, 0}, {24, 0}},
     "app03-15.90"},
};

// 15 March 1990, a Thursday.
std::tm march_15_1990() {
    std::tm date{};
    date.tm_year = 90;
    date.tm_mon = 2;
    date.tm_mday = 15;
    date.tm_wday = 4;
    date.tm_hour = 12;
    return date;
}

// Cuts or pads the text to exactly one unit: with a width of 11, "Dentist" gets four blanks. An
// empty string gives a unit of blanks, which is how the cases blank one out.
std::string unit_text(const KindRow& row, const std::string& text) {
    std::string unit = text.substr(0, static_cast<std::size_t>(row.kind->unit_width));
    return unit + std::string(static_cast<std::size_t>(row.kind->unit_width) - unit.size(), ' ');
}

// Copies the unit without a terminator, so the rest of the line and its own terminator stay as
// they were. This matters for the month, where several units share a line. The place plus the unit
// width must fit in the line.
void put(const KindRow& row, StoredText& text, Slot slot, const std::string& what) {
    const Place& place = row.places[slot];
    const std::string unit = unit_text(row, what);
    std::memcpy(text.lines[place.line] + place.column, unit.data(), unit.size());
}

// The length is given because a unit in the middle of a line is followed by the next unit, not by
// a terminator.
std::string unit_at(const KindRow& row, const StoredText& text, Slot slot) {
    const Place& place = row.places[slot];
    return {text.lines[place.line] + place.column, static_cast<std::size_t>(row.kind->unit_width)};
}

// The text may be shorter or longer than a unit; put fits it to the width.
struct Edit {
    Slot slot;
    std::string text;
};

// Works on a copy, so base, ours and theirs can all branch off from one text. Edits are applied in
// order, and the later of two for the same slot wins.
StoredText edited(const KindRow& row, const StoredText& text, const std::vector<Edit>& edits) {
    StoredText result = text;
    for (const Edit& edit : edits) put(row, result, edit.slot, edit.text);
    return result;
}

// The text of a file that never was: every line of the kind a row of dots, so that
// what comes from it shows.
StoredText fresh_text(const KindRow& row) {
    // The text starts uninitialised, so it has to be blanked before the dots go in. The dots cover
    // exactly the width and leave the line ends as the blanking set them; same_text relies on
    // those, since it compares with strcmp.
    StoredText text;
    blank_stored_text(*row.kind, text);
    for (int line = 0; line < row.kind->lines; ++line)
        std::memset(text.lines[line], '.', static_cast<std::size_t>(row.kind->width));
    return text;
}

// The length comes from the kind, not from a terminator, so an end mark or a zero byte in the
// image would be kept and compared too.
std::string laid_out(const KindRow& row, const StoredText& text) {
    char bytes[stored_size_limit];
    format_stored(*row.kind, text, bytes);
    return {bytes, row.kind->size};
}

::testing::AssertionResult same_text(const KindRow& row, const StoredText& expected,
                                     const StoredText& actual) {
    // Goes through the lines the kind has and no further, so whatever lies behind them in a
    // StoredText does not count. The first line that differs is reported with both texts, as a
    // bare false would not tell which unit went wrong.
    for (int line = 0; line < row.kind->lines; ++line)
        if (std::strcmp(expected.lines[line], actual.lines[line]) != 0)
            return ::testing::AssertionFailure() << "line " << line << ": \"" << actual.lines[line]
                                                 << "\", not \"" << expected.lines[line] << "\"";
    return ::testing::AssertionSuccess();
}

StoredFile stored_file(const StoredText& text, bool found, TextEnd end) {
    StoredFile file;
    file.base = text;
    file.found = found;
    file.end = end;
    file.whole = !found || end != TextEnd::read_error;
    return file;
}

// What a kind's reader makes of bytes over a fresh text of dots: a line the bytes hold
// is blanked first, so only the lines they lack show dots.
TEST(StoredText, ALineTheBytesHoldReplacesTheFreshLineWhole) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string line_0;  // what line 0 holds, filled with blanks to the width
        bool line_1_fresh;
        TextEnd end;
    };
    for (const KindRow& row : kind_rows) {
        const auto width = static_cast<std::size_t>(row.kind->width);
        const std::string full(width, 'w');
        const Case cases[] = {
            {"no bytes", "", std::string(width, '.'), true, TextEnd::end_of_data},
            {"a short line", "ab\r\n", "ab", true, TextEnd::end_of_data},
            {"an empty line", "\r\n", "", true, TextEnd::end_of_data},
            {"a line with no end", "ab", "ab", true, TextEnd::end_of_data},
            {"a long line is cut at the width", full + "xyz\r\n", full, true, TextEnd::end_of_data},
            {"a zero byte is a blank", std::string("a\0b\n", 4), "a b", true, TextEnd::end_of_data},
            {"a bare LF ends a line", "ab\ncd", "ab", false, TextEnd::end_of_data},
            {"nothing counts after a 1Ah", "ab\x1A\r\ncd", "ab", true, TextEnd::end_mark},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ": " + c.name);
            StoredText text;
            // Filled with a character no case expects, terminators included, so a line the reader
            // forgets to set or to end shows up as a difference.
            std::memset(&text, '#', sizeof text);
            EXPECT_EQ(
                parse_stored(*row.kind, c.bytes.data(), c.bytes.size(), fresh_text(row), text),
                c.end);
            std::string line_0 = c.line_0;
            line_0.resize(width, ' ');
            EXPECT_EQ(std::string(text.lines[0]), line_0);
            EXPECT_EQ(text.lines[1] == std::string(width, '.'), c.line_1_fresh);
            // No case holds more than two lines, so the last line must come from the fresh text
            // each time, also when the reader stopped at a 1Ah.
            EXPECT_EQ(std::string(text.lines[row.kind->lines - 1]), std::string(width, '.'));
        }
    }
}

// Laying out a text and reading it back gives the text, and the reader stops at the
// kind's last line, whatever follows.
TEST(StoredText, LaidOutTextReadsBackWhole) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        const StoredText text = edited(row, fresh_text(row), {{first, "first"}, {last, "last"}});
        std::string bytes = laid_out(row, text);
        ASSERT_EQ(bytes.size(), row.kind->size);
        // Each line is laid out at its full width, so the first line end stands right after width
        // characters, even where the text is shorter.
        EXPECT_EQ(bytes.substr(static_cast<std::size_t>(row.kind->width), 2), "\r\n");
        // Whether the image closes with a 1Ah depends on the kind, and size counts that byte as
        // well.
        EXPECT_EQ(bytes.back() == '\x1A', row.kind->end_mark);
        bytes += "more\r\n";
        StoredText again;
        StoredText blank;
        // The fallback is blank here, not dotted, so dots in the text read back can only have come
        // from the bytes.
        blank_stored_text(*row.kind, blank);
        // The reader may stop at its last line or at the end mark, whichever the kind has, but it
        // must not run to the end of the data, because "more" follows.
        EXPECT_NE(parse_stored(*row.kind, bytes.data(), bytes.size(), blank, again),
                  TextEnd::end_of_data);
        EXPECT_TRUE(same_text(row, text, again));
    }
}

TEST(StoredMerge, UnitsMergeOneByOne) {
    // What a base that was found already holds. Edits to a or b in the cases are thus changes to
    // existing notes, while the other slots change from dots.
    const std::vector<Edit> noted = {{a, "Dentist"}, {b, "Lunch"}};
    struct Case {
        const char* name;
        bool base_found;  // when found, the base holds the noted units
        // Edits made to the common start, not to theirs. An empty list means this side changed
        // nothing.
        std::vector<Edit> ours;
        bool theirs_found;
        // Counts as much as the text: after read_error the merge must not take anything from
        // theirs.
        TextEnd theirs_end;
        std::vector<Edit> theirs;
        // Applied to the same start as the two sides, so a unit that neither side touched is
        // checked as well.
        std::vector<Edit> expected;  // on the base
        bool conflict;
    };
    // A conflict comes from a unit both sides changed to different texts, or from a file that was
    // there and is now gone or unreadable. Ours wins such a unit, and the others still merge: with
    // "Ours" against "Theirs" in a, the x of ours and the y of theirs both survive. A vanished
    // file is a conflict even without changes here, since saving would bring it back. A file that
    // appeared is compared with the fresh text, so it conflicts only where both wrote the same
    // unit.
    const Case cases[] = {
        {"only ours changed a unit",
         true,
         {{a, "Doctor"}},
         true,
         TextEnd::enough,
         {},
         {{a, "Doctor"}},
         false},
        {"only theirs changed a unit",
         true,
         {},
         true,
         TextEnd::enough,
         {{a, "Doctor"}},
         {{a, "Doctor"}},
         false},
        {"only theirs changed the last unit",
         true,
         {},
         true,
         TextEnd::enough,
         {{last, "theirs"}},
         {{last, "theirs"}},
         false},
        {"only theirs blanked a unit",
         true,
         {},
         true,
         TextEnd::enough,
         {{b, ""}},
         {{b, ""}},
         false},
        {"different units",
         true,
         {{a, "9 am"}},
         true,
         TextEnd::enough,
         {{b, "bring X"}},
         {{a, "9 am"}, {b, "bring X"}},
         false},
        {"different units of one file line",
         true,
         {{same_line_1, "ours"}},
         true,
         TextEnd::enough,
         {{same_line_2, "theirs"}},
         {{same_line_1, "ours"}, {same_line_2, "theirs"}},
         false},
        {"the same new text on both sides",
         true,
         {{a, "Same"}},
         true,
         TextEnd::enough,
         {{a, "Same"}},
         {{a, "Same"}},
         false},
        {"one unit changed differently, the others still merge",
         true,
         {{a, "Ours"}, {same_line_1, "x"}},
         true,
         TextEnd::enough,
         {{a, "Theirs"}, {same_line_2, "y"}},
         {{a, "Ours"}, {same_line_1, "x"}, {same_line_2, "y"}},
         true},
        {"ours blanked what theirs changed",
         true,
         {{b, ""}},
         true,
         TextEnd::enough,
         {{b, "Dinner"}},
         {{b, ""}},
         true},
        {"the first unit (a day number line, the heading) follows the file",
         true,
         {},
         true,
         TextEnd::enough,
         {{first, "99"}},
         {{first, "99"}},
         false},
        {"the file vanished",
         true,
         {{a, "Ours"}},
         false,
         TextEnd::end_of_data,
         {},
         {{a, "Ours"}},
         true},
        {"the file vanished, nothing changed here",
         true,
         {},
         false,
         TextEnd::end_of_data,
         {},
         {},
         true},
        {"the file now unreadable",
         true,
         {{a, "Ours"}},
         true,
         TextEnd::read_error,
         {{last, "half read"}},
         {{a, "Ours"}},
         true},
        {"the file appeared",
         false,
         {{same_line_1, "ours"}},
         true,
         TextEnd::enough,
         {{same_line_2, "theirs"}},
         {{same_line_1, "ours"}, {same_line_2, "theirs"}},
         false},
        {"the file appeared with the same unit",
         false,
         {{a, "ours"}},
         true,
         TextEnd::enough,
         {{a, "theirs"}},
         {{a, "ours"}},
         true},
        {"no file on either side",
         false,
         {{a, "ours"}},
         false,
         TextEnd::end_of_data,
         {},
         {{a, "ours"}},
         false},
        {"the file cut short by a 1Ah",
         true,
         {},
         true,
         TextEnd::end_mark,
         {{a, ""}, {b, ""}},
         {{a, ""}, {b, ""}},
         false},
    };
    for (const KindRow& row : kind_rows) {
        const StoredText fresh = fresh_text(row);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ": " + c.name);
            // The text both sides set out from: the noted one if a file was read, or else the
            // fresh one.
            const StoredText start = c.base_found ? edited(row, fresh, noted) : fresh;
            const StoredFile was = stored_file(start, c.base_found, TextEnd::enough);
            // A file that is not there has the fresh text as its base, just as a read without a
            // file would leave it.
            const StoredFile theirs =
                stored_file(c.theirs_found ? edited(row, start, c.theirs) : fresh, c.theirs_found,
                            c.theirs_end);
            StoredText merged;
            // The merge has to fill the whole result itself; a line it skipped would show these
            // marks.
            std::memset(&merged, '#', sizeof merged);
            EXPECT_EQ(merge_stored(*row.kind, was, edited(row, start, c.ours), theirs, merged),
                      c.conflict);
            // The text is checked on a conflict too, because an overwriting save writes this very
            // result.
            EXPECT_TRUE(same_text(row, edited(row, start, c.expected), merged));
        }
    }
}

// The three-way rule on one unit, with a change of theirs and one of ours elsewhere
// that every merge must keep.
TEST(StoredMerge, EachUnitFollowsTheThreeWayRule) {
    // The four texts of unit a. They are turned into units by unit_text, so an empty string is a
    // blanked unit, which counts as a change like any other.
    struct Case {
        const char* what;
        const char* base;
        const char* theirs;
        const char* ours;
        const char* merged;
        bool conflict;
    };
    // If ours equals the base, theirs is taken; otherwise ours stays. It is a conflict only when
    // all three differ: "dentist", "bank" and "doctor" give "doctor" and true, while "bank" on
    // both sides gives "bank" and false.
    const Case cases[] = {
        {"nobody changed it", "dentist", "dentist", "dentist", "dentist", false},
        {"only ours changed", "dentist", "dentist", "doctor", "doctor", false},
        {"only theirs changed", "dentist", "bank", "dentist", "bank", false},
        {"both changed alike", "dentist", "bank", "bank", "bank", false},
        {"both changed differently", "dentist", "bank", "doctor", "doctor", true},
        {"ours blanked it, theirs kept it", "dentist", "dentist", "", "", false},
        {"theirs blanked it, ours kept it", "dentist", "", "dentist", "", false},
        {"theirs blanked it, ours changed it", "dentist", "", "doctor", "doctor", true},
    };
    for (const KindRow& row : kind_rows) {
        const StoredText fresh = fresh_text(row);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ": " + c.what);
            const StoredText base = edited(row, fresh, {{a, c.base}});
            // The change in the last unit comes after a in the text, so it is lost if the merge
            // stops at the first conflict.
            const StoredText theirs = edited(row, fresh, {{a, c.theirs}, {last, "theirs"}});
            // Not const, since merge_units writes the merged text into ours.
            StoredText ours = edited(row, fresh, {{a, c.ours}, {first, "ours"}});
            EXPECT_EQ(merge_units(*row.kind, base, theirs, ours), c.conflict);
            EXPECT_EQ(unit_at(row, ours, a), unit_text(row, c.merged));
            EXPECT_EQ(unit_at(row, ours, last), unit_text(row, "theirs"));
            EXPECT_EQ(unit_at(row, ours, first), unit_text(row, "ours"));
        }
    }
}

// A kind's blank text as the program lays it out: the month's note lines with their
// block borders, the page's appointment lines with the model's fixed characters.
StoredText laid_out_blank(const KindRow& row) {
    StoredText text;
    blank_stored_text(*row.kind, text);
    for (int line = 0; line < row.kind->lines; ++line) {
        if (row.kind == &month_file_kind && line % 4 != 0)
            for (int column = 0; column < row.kind->width; column += month_cell_width)
                text.lines[line][column] = '\xB3';
        if (row.kind == &page_file_kind && line >= 4)
            std::memcpy(text.lines[line], "  :    m\xB3 \xB3", 11);
    }
    return text;
}

// A line blank when both copies read it and filled differently by each is two lines:
// ours stays, theirs goes to the next blank line of its day block or of the page's
// appointment lines, coming round; only when none is left is it a conflict.
TEST(StoredMerge, ALineBothFilledFromBlankIsTwoLines) {
    struct At {
        int line;
        int column;
    };
    struct Spots {
        At one, two, three;  // one group's places in order (a block's note lines)
        At other_group;      // a place of another group
        At fixed;            // a place no text goes (a day number, a page heading)
    };
    const Spots month_spots = {{9, 44}, {10, 44}, {11, 44}, {9, 55}, {8, 44}};
    const Spots page_spots = {{22, 0}, {23, 0}, {24, 0}, {4, 0}, {1, 0}};
    struct Fill {
        int spot;  // 0-2 the group's, 3 the other group's, 4 the fixed place
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Fill> base, ours, theirs, expected;
        bool conflict;
    };
    // In the page, the group's places are its last three lines, and the next blank
    // line after the last one comes round to line 4.
    const Case cases[] = {
        {"theirs goes to the next blank line",
         {},
         {{0, "mine"}},
         {{0, "theirs"}},
         {{0, "mine"}, {1, "theirs"}},
         false},
        {"past a line ours filled",
         {},
         {{0, "mine"}, {1, "more"}},
         {{0, "theirs"}},
         {{0, "mine"}, {1, "more"}, {2, "theirs"}},
         false},
        {"past a line theirs filled too",
         {},
         {{0, "mine"}},
         {{0, "theirs"}, {1, "next"}},
         {{0, "mine"}, {1, "next"}, {2, "theirs"}},
         false},
        {"the same text is one line", {}, {{0, "same"}}, {{0, "same"}}, {{0, "same"}}, false},
        {"a line that was not blank is a conflict",
         {{0, "was"}},
         {{0, "mine"}},
         {{0, "theirs"}},
         {{0, "mine"}},
         true},
        {"a line no text goes to is a conflict",
         {},
         {{4, "mine"}},
         {{4, "theirs"}},
         {{4, "mine"}},
         true},
    };
    for (const KindRow& row : kind_rows) {
        const Spots& spots = row.kind == &month_file_kind ? month_spots : page_spots;
        const At at[] = {spots.one, spots.two, spots.three, spots.other_group, spots.fixed};
        const StoredText blank = laid_out_blank(row);
        // Text at a place: in the month a note after the border, in the page a line's
        // text column.
        const int text_column = row.kind == &month_file_kind ? 1 : 11;
        auto with = [&](const std::vector<Fill>& fills) {
            StoredText text = blank;
            for (const Fill& fill : fills) {
                char* unit = text.lines[at[fill.spot].line] + at[fill.spot].column;
                std::memcpy(unit + text_column, fill.text, std::strlen(fill.text));
            }
            return text;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ": " + c.name);
            StoredText ours = with(c.ours);
            EXPECT_EQ(merge_units(*row.kind, with(c.base), with(c.theirs), ours), c.conflict);
            EXPECT_TRUE(same_text(row, with(c.expected), ours));
        }
        // A group full: theirs finds no blank line, and ours stands.
        SCOPED_TRACE(std::string(row.name) + ": a full group");
        // The page's other appointment lines are taken on every side.
        StoredText ours = with({{0, "mine"}, {1, "mine 2"}, {2, "mine 3"}});
        StoredText theirs = with({{0, "theirs"}});
        if (row.kind == &page_file_kind)
            for (int line = 4; line < 22; ++line) {
                std::memcpy(ours.lines[line] + 11, "taken", 5);
                std::memcpy(theirs.lines[line] + 11, "taken", 5);
            }
        const StoredText before = ours;
        StoredText base = blank;
        if (row.kind == &page_file_kind)
            for (int line = 4; line < 22; ++line) std::memcpy(base.lines[line] + 11, "taken", 5);
        EXPECT_TRUE(merge_units(*row.kind, base, theirs, ours));
        EXPECT_TRUE(same_text(row, before, ours));
        // The other group's blank lines are no place for it: in the month another
        // block's; the page has one group.
        if (row.kind == &month_file_kind) {
            EXPECT_EQ(
                std::string(ours.lines[spots.other_group.line] + spots.other_group.column + 1, 10),
                std::string(10, ' '));
        }
    }
}

// Line 0 of a page is made from the date: neither side's header is merged, so it is
// never a conflict and ours stays.
TEST(StoredMerge, ThePageHeaderIsNoUnit) {
    StoredText base;
    blank_stored_text(page_file_kind, base);
    StoredText theirs = base;
    StoredText ours = base;
    std::memcpy(theirs.lines[0], "SOMEDAY", 7);
    std::memcpy(ours.lines[0], "ANOTHER DAY", 11);
    // Both headers differ from the base and from each other, which in a unit would be a conflict.
    EXPECT_FALSE(merge_units(page_file_kind, base, theirs, ours));
    EXPECT_EQ(std::string(ours.lines[0], 11), "ANOTHER DAY");
    const StoredFile base_file = stored_file(base, true, TextEnd::end_mark);
    const StoredFile theirs_file = stored_file(theirs, true, TextEnd::end_mark);
    // merge_stored builds a separate result, so it has to carry our header over into it, whereas
    // merge_units just leaves it in place.
    StoredText merged;
    EXPECT_FALSE(merge_stored(page_file_kind, base_file, ours, theirs_file, merged));
    EXPECT_EQ(std::string(merged.lines[0], 11), "ANOTHER DAY");
}

// Reads that deliver the first `good` bytes of a file, then fail as a bad disk does.
std::size_t good_bytes = 0;
// Added up over all reads since calls_failing_after, not per file or per descriptor.
std::size_t delivered = 0;
// Takes the place of the read call. The limit is kept in the two counters above because a plain
// function has nowhere else to hold it.
long failing_read(int fd, void* bytes, std::size_t size) {
    if (delivered >= good_bytes) {
        errno = EIO;
        return -1;
    }
    // The request is cut so that delivery ends exactly at the limit: with 100 good bytes and 60
    // delivered, a read of 512 asks for 40, and the next one fails with EIO.
    const long count =
        posix_file_system_calls.read(fd, bytes, std::min(size, good_bytes - delivered));
    // An end of file or a real error is passed on as it is; adding -1 to the unsigned count would
    // wrap it.
    if (count > 0) delivered += static_cast<std::size_t>(count);
    return count;
}
// Sets the shared counters anew, so each use needs its own call, and two such sets of calls cannot
// be used side by side. Everything but read stays the real thing, so writes go through.
FileSystemCalls calls_failing_after(std::size_t bytes) {
    good_bytes = bytes;
    delivered = 0;
    FileSystemCalls calls = posix_file_system_calls;
    calls.read = failing_read;
    return calls;
}

// The folder's names but the lock file the saves keep for good.
std::vector<std::string> names_beside_the_lock() {
    std::vector<std::string> names = folder_names();
    std::erase(names, ".kalviro.lock");
    return names;
}

// One copy of the program with a file of a kind open: what it read, and what it shows.
struct Copy {
    // The base is the file as last read or saved. The next save tells by it which side changed a
    // unit.
    StoredFile file;
    // The cases make their edits here and leave the base alone; otherwise a change would look like
    // something the file had held all along.
    StoredText text;
};

class StoredSaveTest : public ConsoleTest {
  protected:
    static Copy read_copy(const KindRow& row,
                          const FileSystemCalls& calls = posix_file_system_calls) {
        Copy copy;
        read_stored(*row.kind, test_calendar(), date, fresh_text(row), copy.file, calls);
        copy.text = copy.file.base;
        return copy;
    }

    static SaveOutcome save(const KindRow& row, Copy& copy, bool overwrite,
                            const FileSystemCalls& calls = posix_file_system_calls) {
        return save_stored(*row.kind, test_calendar(), date, fresh_text(row), copy.text, copy.file,
                           overwrite, calls);
    }

    // The file as the next copy would read it.
    static StoredText file_text(const KindRow& row) {
        Copy copy = read_copy(row);
        // Nonfatal checks, because the function returns a value. They keep a missing or half-read
        // file from passing as a text of dots.
        EXPECT_TRUE(copy.file.found);
        EXPECT_NE(copy.file.end, TextEnd::read_error);
        return copy.file.base;
    }

    static inline const std::tm date = march_15_1990();
};

TEST_F(StoredSaveTest, FileNamesComeFromTheDate) {
    for (const KindRow& row : kind_rows) {
        char name[32];
        // The two kinds write the month differently: CAL3.90 has no leading zero, app03-15.90 has
        // one.
        row.kind->file_name(date, name);
        EXPECT_STREQ(name, row.file_name);
    }
}

// A folder's entries read back as the files they name only when the program gives that
// date that very name; the round trip covers every day of the years at both ends.
TEST(CalendarFileNames, OnlyTheNamesTheProgramWritesReadBack) {
    using Kind = CalendarFileKind;
    const struct Case {
        const char* name;
        Kind kind;
        int year, month, day;
    } cases[] = {
        {"CAL3.90", Kind::month, 1990, 3, 1},
        {"CAL12.0", Kind::month, 1900, 12, 1},
        {"CAL1.100", Kind::month, 2000, 1, 1},
        {"CAL12.8099", Kind::month, 9999, 12, 1},
        {"app03-15.90", Kind::page, 1990, 3, 15},
        {"app01-01.00", Kind::page, 1900, 1, 1},
        {"app02-29.100", Kind::page, 2000, 2, 29},
        {"app02-29.124", Kind::page, 2024, 2, 29},
        {"app12-31.8099", Kind::page, 9999, 12, 31},
        // Not written so by the program.
        {"CAL03.90", Kind::neither, 0, 0, 0},
        {"CAL3.090", Kind::neither, 0, 0, 0},
        {"CAL+3.90", Kind::neither, 0, 0, 0},
        {"CAL 3.90", Kind::neither, 0, 0, 0},
        {"CAL3.90~", Kind::neither, 0, 0, 0},
        {"CAL3.90.bak", Kind::neither, 0, 0, 0},
        {"cal3.90", Kind::neither, 0, 0, 0},
        {"CAL3", Kind::neither, 0, 0, 0},
        {"app3-15.90", Kind::neither, 0, 0, 0},
        {"app03-5.90", Kind::neither, 0, 0, 0},
        {"app03-15.90 ", Kind::neither, 0, 0, 0},
        {"app03-15", Kind::neither, 0, 0, 0},
        {"APP03-15.90", Kind::neither, 0, 0, 0},
        // Dates that do not exist or lie outside 1900-9999.
        {"CAL0.90", Kind::neither, 0, 0, 0},
        {"CAL13.90", Kind::neither, 0, 0, 0},
        {"CAL257.90", Kind::neither, 0, 0, 0},  // 257 would narrow to month 1
        {"CAL1.-5", Kind::neither, 0, 0, 0},
        {"CAL1.8100", Kind::neither, 0, 0, 0},
        {"app02-30.90", Kind::neither, 0, 0, 0},
        {"app02-29.00", Kind::neither, 0, 0, 0},  // 1900 was no leap year
        {"app02-29.123", Kind::neither, 0, 0, 0},
        {"app04-31.90", Kind::neither, 0, 0, 0},
        {"app00-10.90", Kind::neither, 0, 0, 0},
        {"app01-00.90", Kind::neither, 0, 0, 0},
        {"app01-01.-05", Kind::neither, 0, 0, 0},
        {"app01-01.8100", Kind::neither, 0, 0, 0},
        {"app01-01.99999999999", Kind::neither, 0, 0, 0},
        {"", Kind::neither, 0, 0, 0},
        {".", Kind::neither, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CalendarFileName file = calendar_file_of_name(c.name);
        EXPECT_EQ(file.kind, c.kind);
        if (c.kind == Kind::neither) continue;
        EXPECT_EQ(file.date.year, c.year);
        EXPECT_EQ(file.date.month, c.month);
        EXPECT_EQ(file.date.day, c.day);
    }
    for (const int year : {1900, 1999, 2000, 9999}) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= month_length(year, month); ++day) {
                const Day date{static_cast<int16_t>(year), static_cast<int8_t>(month),
                               static_cast<int8_t>(day)};
                char name[32];
                page_file_name(noon_of(date), name);
                const CalendarFileName page = calendar_file_of_name(name);
                ASSERT_EQ(page.kind, Kind::page) << name;
                ASSERT_EQ(day_number(page.date), day_number(date)) << name;
                if (day != 1) continue;
                calendar_file_name(noon_of(date), name);
                const CalendarFileName month_file = calendar_file_of_name(name);
                ASSERT_EQ(month_file.kind, Kind::month) << name;
                ASSERT_EQ(day_number(month_file.date), day_number(date)) << name;
            }
        }
    }
}

TEST_F(StoredSaveTest, TwoCopiesSavingDifferentUnitsKeepBoth) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        // Both copies read before any file exists, so each has the fresh text as its base. The
        // local first also hides the slot of that name in this test.
        Copy first = read_copy(row);
        Copy second = read_copy(row);
        first.text = edited(row, first.text, {{same_line_1, "First"}});
        second.text = edited(row, second.text, {{same_line_2, "Second"}});

        ASSERT_EQ(save(row, first, false), SaveOutcome::saved);
        // This save finds a file where its copy had read none. That is no conflict, as the two
        // changed different units; in the month these even share a file line.
        ASSERT_EQ(save(row, second, false), SaveOutcome::saved);

        const StoredText both =
            edited(row, fresh_text(row), {{same_line_1, "First"}, {same_line_2, "Second"}});
        EXPECT_TRUE(same_text(row, both, file_text(row)));
        EXPECT_EQ(file_bytes(row.file_name), laid_out(row, both));
        // The second copy now shows the file, and holds it as the base of its next save.
        EXPECT_TRUE(same_text(row, both, second.text));
        // If the old base were kept, the unit taken from the first copy would look like a change
        // of ours at the next save.
        EXPECT_TRUE(same_text(row, both, second.file.base));
        EXPECT_TRUE(second.file.found);
        EXPECT_NE(second.file.end, TextEnd::read_error);
        // The first copy sees the second's unit at its next save, changed or not.
        EXPECT_EQ(save(row, first, false), SaveOutcome::saved);
        EXPECT_TRUE(same_text(row, both, first.text));
        EXPECT_TRUE(same_text(row, both, file_text(row)));

        // Both change one unit now, from a file both read: the later save must ask.
        first.text = edited(row, first.text, {{a, "first again"}});
        second.text = edited(row, second.text, {{a, "second again"}, {last, "second"}});
        ASSERT_EQ(save(row, second, false), SaveOutcome::saved);
        // Kept so that the refused save can be shown to leave the file unchanged to the byte.
        const std::string second_bytes = file_bytes(row.file_name);
        const StoredText first_before = first.text;
        EXPECT_EQ(save(row, first, false), SaveOutcome::conflict);
        EXPECT_EQ(file_bytes(row.file_name), second_bytes);
        EXPECT_TRUE(same_text(row, first_before, first.text));
        EXPECT_EQ(save(row, first, true), SaveOutcome::saved);
        EXPECT_EQ(unit_at(row, file_text(row), a), unit_text(row, "first again"));
        // Overwriting decides just the unit in conflict; the last unit, changed by the second copy
        // alone, is still taken over.
        EXPECT_EQ(unit_at(row, first.text, last), unit_text(row, "second"));
    }
}

// The folder a read or a save is handed is where it goes, whatever the process's
// current folder is meanwhile: a second folder there with its own file of the same
// name is neither read nor written.
TEST_F(StoredSaveTest, ReadsAndSavesInTheFolderItIsHandedNotTheCurrentOne) {
    ASSERT_EQ(mkdir("elsewhere", 0700), 0);
    ASSERT_EQ(chdir("elsewhere"), 0);
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        write_file(row.file_name, "not the calendar's\r\n");
        Copy copy = read_copy(row);
        EXPECT_FALSE(copy.file.found);
        copy.text = edited(row, copy.text, {{a, "Handed"}});
        ASSERT_EQ(save(row, copy, false), SaveOutcome::saved);
        EXPECT_EQ(file_bytes(folder + "/" + row.file_name), laid_out(row, copy.text));
        EXPECT_EQ(file_bytes(row.file_name), "not the calendar's\r\n");
        EXPECT_EQ(unit_at(row, file_text(row), a), unit_text(row, "Handed"));
    }
}

TEST_F(StoredSaveTest, ConflictWritesNothingUnlessOverwriteAndThenOursWins) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        Copy first = read_copy(row);
        Copy second = read_copy(row);
        first.text = edited(row, first.text, {{a, "First"}, {b, "first too"}});
        second.text = edited(row, second.text, {{a, "Second"}, {last, "mine too"}});
        ASSERT_EQ(save(row, first, false), SaveOutcome::saved);
        const std::string first_bytes = file_bytes(row.file_name);
        const StoredText second_before = second.text;

        EXPECT_EQ(save(row, second, false), SaveOutcome::conflict);
        EXPECT_EQ(file_bytes(row.file_name), first_bytes);
        EXPECT_TRUE(same_text(row, second_before, second.text));  // a conflict leaves ours alone
        // The old base must survive the refusal. Had it moved on to the file, our untouched b
        // would look like an edit of "first too", and the overwriting save below would wipe that
        // note out.
        EXPECT_TRUE(same_text(row, fresh_text(row), second.file.base));
        EXPECT_FALSE(second.file.found);

        // Ours wins the conflicting unit; the unit only the first copy changed stays.
        EXPECT_EQ(save(row, second, true), SaveOutcome::saved);
        // Our text with b from the file. Unit a is "Second", since ours wins there, and the last
        // unit was changed by us alone.
        const StoredText expected = edited(row, second_before, {{b, "first too"}});
        EXPECT_TRUE(same_text(row, expected, file_text(row)));
        EXPECT_TRUE(same_text(row, expected, second.text));
    }
}

TEST_F(StoredSaveTest, FileNotReadWholeIsReplacedOnlyWhenAsked) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        const StoredText noted =
            edited(row, fresh_text(row), {{a, "early"}, {b, "Dentist"}, {last, "late"}});
        write_file(row.file_name, laid_out(row, noted));
        const std::string on_disk = file_bytes(row.file_name);

        // Every line up to a's comes through, and a little of b's; the failure hits the
        // rest, which is fresh.
        const int line_bytes = row.kind->width + 2;
        Copy copy =
            read_copy(row, calls_failing_after(static_cast<std::size_t>(
                               (row.places[b].line) * line_bytes + row.places[b].column + 3)));
        EXPECT_TRUE(copy.file.found);
        EXPECT_EQ(copy.file.end, TextEnd::read_error);
        EXPECT_EQ(unit_at(row, copy.text, a), unit_text(row, "early"));
        // The rest of b is blank, not dotted, because a line that has begun to arrive is blanked
        // first.
        EXPECT_EQ(unit_at(row, copy.text, b), unit_text(row, "Den"));
        EXPECT_EQ(unit_at(row, copy.text, last), unit_at(row, fresh_text(row), last));

        // The one unit that differs from the base. In b, base and ours both hold "Den", so the
        // overwriting save takes "Dentist" from the file.
        copy.text = edited(row, copy.text, {{same_line_1, "typed"}});
        EXPECT_EQ(save(row, copy, false), SaveOutcome::not_read_whole);
        EXPECT_EQ(file_bytes(row.file_name), on_disk);
        // Overwriting takes the units of the file, now read whole, wherever ours only
        // lacked them for the failure.
        EXPECT_EQ(save(row, copy, true), SaveOutcome::saved);
        EXPECT_TRUE(same_text(row, edited(row, noted, {{same_line_1, "typed"}}), file_text(row)));
        std::filesystem::remove(row.file_name);
    }
}

// A file read whole is one whose every byte the image holds, so that writing the image
// back loses nothing; anything past the layout, or a file cut short, is not.
TEST_F(StoredSaveTest, WhatLiesPastTheLayoutOrACutMakesAFileNotWhole) {
    for (const KindRow& row : kind_rows) {
        const std::string laid = laid_out(row, edited(row, fresh_text(row), {{last, "last"}}));
        // The layout without its closing 1Ah, where the kind has one.
        const std::string unmarked = row.kind->end_mark ? laid.substr(0, laid.size() - 1) : laid;
        std::string widened = laid;
        widened.insert(static_cast<std::size_t>(row.kind->width), "xy");
        const struct Case {
            const char* name;
            std::string bytes;
            bool whole;
        } cases[] = {
            {"the layout", laid, true},
            {"the layout without a 1Ah", unmarked, true},
            {"the layout then a 1Ah", unmarked + "\x1A", true},
            {"an empty file", "", true},
            {"one more line", unmarked + "more\r\n", false},
            {"one more empty line", unmarked + "\r\n", false},
            {"a character after the last line", unmarked + "x", false},
            {"a character after the 1Ah", unmarked + "\x1Ax", false},
            {"more than the reader looks at", unmarked + std::string(text_byte_bound, 'z'), false},
            {"the first line widened to 80 columns", widened, false},
            {"cut short in a line", laid.substr(0, laid.size() / 2), false},
            {"cut short after a line",
             laid.substr(0, static_cast<std::size_t>(row.kind->width) + 2), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ": " + c.name);
            StoredText text;
            bool whole = !c.whole;
            parse_stored(*row.kind, c.bytes.data(), c.bytes.size(), fresh_text(row), text, &whole);
            EXPECT_EQ(whole, c.whole);
            // The file's reader says the same of the file.
            write_file(row.file_name, c.bytes);
            StoredFile file;
            file.whole = !c.whole;
            read_stored(*row.kind, test_calendar(), date, fresh_text(row), file);
            EXPECT_TRUE(file.found);
            EXPECT_EQ(file.whole, c.whole);
            std::filesystem::remove(row.file_name);
        }
    }
}

// F3 over a file that holds more than its layout asks first, and one that grew past
// it since it was read is changed elsewhere; only the answer "y" writes over either.
TEST_F(StoredSaveTest, FileHoldingMoreThanItsLayoutIsReplacedOnlyWhenAsked) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        const std::string laid = laid_out(row, edited(row, fresh_text(row), {{a, "kept"}}));
        write_file(row.file_name, laid + "an extra line\r\n");
        const std::string on_disk = file_bytes(row.file_name);
        Copy copy = read_copy(row);
        EXPECT_FALSE(copy.file.whole);
        copy.text = edited(row, copy.text, {{b, "typed"}});
        EXPECT_EQ(save(row, copy, false), SaveOutcome::not_read_whole);
        EXPECT_EQ(file_bytes(row.file_name), on_disk);
        EXPECT_EQ(save(row, copy, true), SaveOutcome::saved);
        EXPECT_TRUE(copy.file.whole);
        EXPECT_EQ(unit_at(row, file_text(row), b), unit_text(row, "typed"));

        Copy later = read_copy(row);
        EXPECT_TRUE(later.file.whole);
        write_file(row.file_name, file_bytes(row.file_name) + "grown");
        later.text = edited(row, later.text, {{a, "later"}});
        EXPECT_EQ(save(row, later, false), SaveOutcome::conflict);
        EXPECT_EQ(unit_at(row, file_text(row), a), unit_text(row, "kept"));
        std::filesystem::remove(row.file_name);
    }
}

TEST_F(StoredSaveTest, ReadFailingAgainAtTheSaveIsAConflict) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        write_file(row.file_name, laid_out(row, fresh_text(row)));
        Copy copy = read_copy(row);
        copy.text = edited(row, copy.text, {{b, "typed"}});
        const std::string on_disk = file_bytes(row.file_name);
        EXPECT_EQ(save(row, copy, false, calls_failing_after(100)), SaveOutcome::conflict);
        EXPECT_EQ(file_bytes(row.file_name), on_disk);
        EXPECT_EQ(save(row, copy, true, calls_failing_after(100)), SaveOutcome::saved);
        EXPECT_EQ(unit_at(row, file_text(row), b), unit_text(row, "typed"));
    }
}

TEST_F(StoredSaveTest, SaveReplacesTheWholeOldFile) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        write_file(row.file_name, std::string(5000, 'x'));
        Copy copy = read_copy(row);
        copy.text = edited(row, fresh_text(row), {{a, "noted"}});
        const StoredText ours = copy.text;
        EXPECT_EQ(save(row, copy, true), SaveOutcome::saved);
        EXPECT_EQ(file_bytes(row.file_name), laid_out(row, ours));
        EXPECT_EQ(file_bytes(row.file_name).size(), row.kind->size);
        // No temporary file may be left beside the saved one.
        EXPECT_EQ(names_beside_the_lock(), std::vector<std::string>{row.file_name});
        EXPECT_EQ(row_text(24), std::string(80, ' '));
        // The next row expects its own file to be the only name beside the lock.
        std::filesystem::remove(row.file_name);
    }
}

TEST_F(StoredSaveTest, SaveOverAFolderFailsAndLeavesEverythingAsItWas) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(mkdir(row.file_name, 0755), 0);
        Copy copy = read_copy(row);
        // A folder is no file, but it is named as unreadable.
        EXPECT_FALSE(copy.file.found);
        EXPECT_EQ(copy.file.end, TextEnd::read_error);
        EXPECT_EQ(errno, EISDIR);
        copy.text = edited(row, copy.text, {{a, "noted"}});
        const Copy before = copy;

        EXPECT_EQ(save(row, copy, false), SaveOutcome::failed);
        // The editor says so where the user looks; the save itself draws nothing.
        EXPECT_EQ(row_text(24), std::string(80, ' '));
        EXPECT_EQ(names_beside_the_lock(), std::vector<std::string>{row.file_name});
        struct stat info {};
        ASSERT_EQ(stat(row.file_name, &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_TRUE(std::filesystem::is_empty(row.file_name));
        EXPECT_TRUE(same_text(row, before.text, copy.text));
        EXPECT_TRUE(same_text(row, before.file.base, copy.file.base));
        EXPECT_FALSE(copy.file.found);
        std::filesystem::remove(row.file_name);
    }
}

TEST_F(StoredSaveTest, SaveThatCannotWriteEverythingKeepsTheOldFile) {
    for (const KindRow& row : kind_rows) {
        SCOPED_TRACE(row.name);
        const std::string old_file = laid_out(row, fresh_text(row));
        write_file(row.file_name, old_file);
        Copy copy = read_copy(row);
        copy.text = edited(row, copy.text, {{a, "noted"}});

        // A file size limit below the file's size makes the writes fail part way.
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit limited = previous;
        // Lowers the soft limit alone; the hard limit stays, so the old value can be set again
        // without special rights.
        limited.rlim_cur = 1000;
        // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error the save can report, so this must come before the
        // limit is set.
        auto* previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The outcome is only stored here and checked once the limit is lifted, as the limit holds
        // for the whole process, including any file the checks themselves might write to.
        const SaveOutcome saved = save(row, copy, false);
        // The limit goes first and the handler after it, so no write can meet the limit with the
        // default handler back in place.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previous_handler);

        EXPECT_EQ(saved, SaveOutcome::failed);
        // A save that breaks off part way must not have touched the old bytes, so the new text may
        // not be written straight over them.
        EXPECT_EQ(file_bytes(row.file_name), old_file);
        EXPECT_EQ(names_beside_the_lock(), std::vector<std::string>{row.file_name});
        std::filesystem::remove(row.file_name);
    }
}

TEST(OverwriteQuestion, AskedOnlyWhereASaveWouldUndoSomething) {
    EXPECT_STREQ(overwrite_question(SaveOutcome::conflict), changed_elsewhere_question);
    EXPECT_STREQ(overwrite_question(SaveOutcome::not_read_whole), not_read_whole_question);
    // Null tells the caller there is nothing to ask: the save is done, or it failed in a way that
    // consent to overwrite would not change.
    EXPECT_EQ(overwrite_question(SaveOutcome::saved), nullptr);
    EXPECT_EQ(overwrite_question(SaveOutcome::failed), nullptr);
}

}  // namespace
