// How a ring reads on the screen, on standard output and in a notification.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cp437.h"
#include "daypage_test_support.h"
#include "ringer_test_support.h"

namespace {

// Checks the text of a ring on its way from a page line to the reader. ring_line builds the screen
// line, time included, in code page 437; ring_text takes the appointment text alone, which
// cp437_to_utf8 then converts. escape_markup replaces the characters that markup would read. The
// last two tests give buffers that are too small and expect the text to end before a character or
// entity that does not fit whole.
TEST(RingText, TheLineAsThePageShowsIt) {
    const struct Case {
        const char* name;
        std::string line;
        // Given apart from the line, so the time can be shown even when the line is empty, as in
        // the last case.
        ClockTime time;
        const char* shown;  // code page 437
        const char* text;   // UTF-8
    } cases[] = {
        {"a line",
         appointment("11", "45", 'a', 'y', "Dentist, bring the X-rays"),
         {11, 45},
         "11:45 am  Dentist, bring the X-rays",
         "Dentist, bring the X-rays"},
        {"blanks inside stay, trailing ones go",
         appointment(" 1", "05", 'p', 'Y', "a  b   "),
         {13, 5},
         " 1:05 pm  a  b",
         "a  b"},
        {"code page 437 letters",
         appointment("12", "00", 'p', 'y',
                     "Caf\x82 \x81"
                     "ber \x9C"
                     "5"),
         {12, 0},
         "12:00 pm  Caf\x82 \x81"
         "ber \x9C"
         "5",
         "Café über £5"},
        {"control bytes show as their glyphs",
         appointment("12", "00", 'a', 'y', "\x1B[2J\x07"),
         {0, 0},
         "12:00 am  \x1B[2J\x07",
         "←[2J•"},
        {"no text: the time alone",
         appointment("11", "45", 'a', 'y'),
         {11, 45},
         "11:45 am appointment",
         "appointment"},
        {"no line: the time alone", "", {11, 45}, "11:45 am appointment", "appointment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ring ring{};
        // Copies no more than the ring's line can hold and ends it with a zero byte, however long
        // the case's line is.
        std::snprintf(ring.line, sizeof ring.line, "%s", c.line.c_str());
        ring.flag = 'y';
        char line[ring_line_size];
        ring_line(ring, c.time, line);
        EXPECT_STREQ(line, c.shown);
        char text[page_width + 1];
        ring_text(ring, text);
        // A UTF-8 character takes at most four bytes, so nothing is cut here; cutting has a test
        // of its own.
        char utf8[4 * sizeof text];
        cp437_to_utf8(text, std::strlen(text), utf8, sizeof utf8);
        EXPECT_STREQ(utf8, c.text);
    }
}

TEST(RingText, MarkupEntitiesForAServerThatReadsMarkup) {
    const struct Case {
        const char* name;
        const char* text;
        // The room escape_markup is told of, closing zero included. "ab&amp;" is 7 characters and
        // needs 8 bytes: with 7 the entity is dropped and the text ends at "ab", without going on
        // to the c.
        std::size_t size;
        const char* escaped;
    } cases[] = {
        {"plain text stays", "Dentist", 64, "Dentist"},
        {"the three that markup reads", "Tom & Jerry <b>x</b>", 64,
         "Tom &amp; Jerry &lt;b&gt;x&lt;/b&gt;"},
        {"quotes stay: markup text takes them as they are", "\"a\" 'b'", 64, "\"a\" 'b'"},
        {"an entity that does not fit is left off whole", "ab&c", 7, "ab"},
        {"an entity that just fits", "ab&c", 8, "ab&amp;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        const std::size_t length = escape_markup(c.text, out, c.size);
        EXPECT_STREQ(out, c.escaped);
        EXPECT_EQ(length, std::strlen(c.escaped));
    }
}

TEST(RingText, UTF8IsCutAtAWholeCharacter) {
    char out[6];
    // The letters take 1 + 2 + 2 = 5 bytes, and the closing zero fills the sixth.
    EXPECT_EQ(cp437_to_utf8("a\x82\x82", 3, out, sizeof out), 5u);
    EXPECT_STREQ(out, "aéé");
    char small[5];
    // After "aé" and the closing zero one byte is left, half of what the second é needs, so it is
    // left off and 3 is returned.
    EXPECT_EQ(cp437_to_utf8("a\x82\x82", 3, small, sizeof small), 3u);
    EXPECT_STREQ(small, "aé");
}

}  // namespace
