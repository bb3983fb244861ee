// The code page 437 table, its reverse lookup and the narrow fallback.
#include "cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Cp437, GlyphsOfKnownBytes) {
    struct Case {
        uint8_t byte;
        char32_t code_point;
    };
    const Case cases[] = {
        {0x00, U' '}, {0x01, U'☺'},      {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'}, {0x1B, U'←'},
        {0x1F, U'▼'}, {0x20, U' '},      {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'},
        {0x82, U'é'}, {0x9C, U'£'},      {0xB3, U'│'}, {0xBA, U'║'}, {0xC4, U'─'}, {0xC5, U'┼'},
        {0xCD, U'═'}, {0xDA, U'┌'},      {0xD9, U'┘'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE3, U'π'},
        {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    // The int cast makes a failure print the byte as a number, since a uint8_t would be streamed
    // as a character.
    for (const auto& c : cases)
        EXPECT_EQ(cp437_unicode[c.byte], c.code_point) << "byte " << int(c.byte);
}

TEST(Cp437, EveryByteHasItsOwnGlyph) {
    std::set<char32_t> seen;
    // Starts at 1 because byte 0x00 shows as a space, the same glyph as 0x20, and would fail as a
    // duplicate.
    for (int byte = 1; byte < 256; ++byte) {
        EXPECT_TRUE(seen.insert(cp437_unicode[byte]).second) << "byte " << byte;
        // Only 0x20 may be a plain space here; 0xFF passes because U+00A0 is a different code
        // point.
        if (byte != 0x20) {
            EXPECT_NE(cp437_unicode[byte], U' ') << "byte " << byte;
        }
        // Rejects code points below 0x20 and from 0x7F to 0x9F; U+00A0, the glyph of 0xFF, lies
        // just past that range.
        EXPECT_FALSE(cp437_unicode[byte] < 0x20 ||
                     (cp437_unicode[byte] >= 0x7F && cp437_unicode[byte] < 0xA0))
            << "byte " << byte << " maps to a control character";
    }
}

TEST(Cp437, HighBytesRoundTripThroughTheReverseLookup) {
    for (int byte = 0x80; byte < 256; ++byte)
        EXPECT_EQ(cp437_from_unicode(cp437_unicode[byte]), byte) << "byte " << byte;
}

TEST(Cp437, ReverseLookupGivesOnlyHighBytes) {
    struct Case {
        char32_t code_point;
        int byte;
    };
    // β is accepted as a second way to reach 0xE1, whose own glyph is ß. ☺ gives -1 although the
    // table has it at 0x01, because that byte is below 0x80. U+0085 must not pass through as byte
    // 0x85 just because the numbers match.
    const Case cases[] = {
        {U'é', 0x82}, {U'─', 0xC4}, {U'β', 0xE1}, {U'μ', 0xE6},
        {U'a', -1},   {U'☺', -1},   {U'€', -1},   {U'\u0085', -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp437_from_unicode(c.code_point), c.byte)
            << "U+" << std::hex << uint32_t(c.code_point);
}

TEST(Cp437, NarrowGlyphsUseLineDrawingOrAsciiOrAStandIn) {
    struct Case {
        uint8_t byte;
        char ascii;
        LineGlyph line;
    };
    const Case cases[] = {
        {'A', 'A', LineGlyph::none},
        {'~', '~', LineGlyph::none},
        {0x00, ' ', LineGlyph::none},
        {0xFF, ' ', LineGlyph::none},
        {0xC4, narrow_stand_in, LineGlyph::horizontal},
        {0xB3, narrow_stand_in, LineGlyph::vertical},
        {0xCD, narrow_stand_in, LineGlyph::horizontal},
        {0xDA, narrow_stand_in, LineGlyph::upper_left},
        {0xBF, narrow_stand_in, LineGlyph::upper_right},
        {0xC0, narrow_stand_in, LineGlyph::lower_left},
        {0xD9, narrow_stand_in, LineGlyph::lower_right},
        {0xC3, narrow_stand_in, LineGlyph::left_tee},
        {0xB4, narrow_stand_in, LineGlyph::right_tee},
        {0xC2, narrow_stand_in, LineGlyph::top_tee},
        {0xC1, narrow_stand_in, LineGlyph::bottom_tee},
        {0xC5, narrow_stand_in, LineGlyph::cross},
        {0x82, narrow_stand_in, LineGlyph::none},
        {0x0A, narrow_stand_in, LineGlyph::none},
        {0x7F, narrow_stand_in, LineGlyph::none},
    };
    for (const auto& c : cases) {
        const NarrowGlyph glyph = cp437_narrow_glyph(c.byte);
        EXPECT_EQ(glyph.ascii, c.ascii) << "byte " << int(c.byte);
        EXPECT_EQ(glyph.line, c.line) << "byte " << int(c.byte);
    }
}

// No non-ASCII byte shows as a plain ASCII letter that could be taken for text.
TEST(Cp437, NarrowGlyphsOfHighBytesAreNeverLetters) {
    // Stops before 0xFF, which narrows to a space with no line glyph and would fail the check
    // below.
    for (int byte = 0x80; byte < 0xFF; ++byte) {
        const NarrowGlyph glyph = cp437_narrow_glyph(static_cast<uint8_t>(byte));
        EXPECT_TRUE(glyph.line != LineGlyph::none || glyph.ascii == narrow_stand_in)
            << "byte " << byte;
    }
}

}  // namespace
