// Placing's own part: text shaped to the page's text columns and the block's note
// lines, and the lines another copy holds passed by. Where entries go otherwise is
// import's and add's to show.
#include "placing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ShapingText, PageTextIsCutAtAWordAndBlockLinesBreakAtBlanks) {
    const std::string long_words = std::string(60, 'a') + " bbbbbbbbbb";  // 71 characters
    struct Case {
        std::string text;
        bool cut;
        std::string page;
        int lines_needed;
        std::vector<std::string> notes;
    } cases[] = {
        {"Dentist", false, "Dentist", 1, {"Dentist"}},
        {"Conference in Berlin", false, "Conference in Berlin", 2, {"Conference", "in Berlin"}},
        // A word longer than a note line is split.
        {"Supercalifragilistic!",
         false,
         "Supercalifragilistic!",
         3,
         {"Supercalif", "ragilistic", "!"}},
        // More than the block holds: the lines it needs, the first three kept.
        {"one two three four five six seven",
         false,
         "one two three four five six seven",
         4,
         {"one two", "three four", "five six"}},
        {"trailing   ", false, "trailing", 1, {"trailing"}},
        {long_words, true, std::string(60, 'a'), 7, {"aaaaaaaaaa", "aaaaaaaaaa", "aaaaaaaaaa"}},
        // 67 characters exactly, then a blank: nothing but blanks is lost.
        {std::string(67, 'c') + "   ",
         false,
         std::string(67, 'c'),
         7,
         {"cccccccccc", "cccccccccc", "cccccccccc"}},
    };
    for (const Case& c : cases) {
        PlacingEntry entry{};
        EXPECT_EQ(shape_entry_text(c.text.c_str(), entry), c.cut) << c.text;
        EXPECT_EQ(entry.text, c.page) << c.text;
        EXPECT_EQ(entry.lines_needed, c.lines_needed) << c.text;
        ASSERT_EQ(entry.note_count, static_cast<int16_t>(c.notes.size())) << c.text;
        for (std::size_t n = 0; n < c.notes.size(); ++n) EXPECT_EQ(entry.notes[n], c.notes[n]);
    }
}

DayPage blank_page() {
    DayPage page;
    parse_page_file(built_in_model_page, built_in_model_page_size, page);
    return page;
}

TEST(HeldLines, PlacingPassesThemByOnThePageAndInTheBlock) {
    PlacingEntry entry{};
    entry.date = {1990, 3, 15};
    entry.has_time = true;
    entry.time = {15, 0};
    entry.flag = 'y';
    shape_entry_text("Dentist", entry);
    HeldLines held{};
    held.page[4] = held.page[5] = true;
    DayPage page = blank_page();
    EXPECT_EQ(place_on_page(entry, page, &held).line, 6);
    // The line it asks for is passed by too when held.
    entry.page_line = 4;
    page = blank_page();
    EXPECT_EQ(place_on_page(entry, page, &held).line, 6);
    for (int n = first_appointment_line; n < page_lines; ++n) held.page[n] = true;
    page = blank_page();
    EXPECT_EQ(place_on_page(entry, page, &held).placing, Placing::no_room);

    PlacingEntry note{};
    note.date = {1990, 3, 15};
    shape_entry_text("Conference in Berlin", note);
    MonthGrid grid;
    build_month(noon_of(note.date), grid);
    HeldLines block{};
    block.block[1] = true;
    EXPECT_EQ(place_in_block(note, grid, &block).line, 2);
    // Two lines wanted, one blank line left beside the held one: no room.
    build_month(noon_of(note.date), grid);
    block.block[2] = true;
    EXPECT_EQ(place_in_block(note, grid, &block).placing, Placing::no_room);
}

}  // namespace
